// Team chat from the real window: the desktop program and a Chromium page
// share a room through a real mosquitto on the test build's relay port.
import test from 'node:test';
import assert from 'node:assert/strict';
import { launch, makeHome, descendants, endProcess } from './driver.mjs';
import { relayAndKit, chatPage, joinAll, say, waitLine } from '../browser/kit/chat-kit.mjs';

const env = relayAndKit();

test('the desktop window and a browser page chat through the relay', async () => {
  const home = makeHome();
  const app = await launch(home);
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await app.exec(`
      document.querySelector('#catBar [data-c="comms"]').click();
      const h = [...document.querySelectorAll('#dock .acc-h')].find(x => x.textContent.startsWith('Team chat'));
      if (!h.closest('.acc').classList.contains('open')) h.click();
      const n = document.getElementById('ch_name');
      n.value = 'Desk';
      n.dispatchEvent(new Event('change'));
      document.getElementById('ch_gname').value = 'Ops';
      document.getElementById('ch_gpass').value = 'window pass';
      document.getElementById('ch_gadd').click();`);
    await app.waitFor('return BZ.chatCrypto.roomKey() !== null', { timeout: 30000 });
    await app.exec('document.querySelector(\'#ch_tx [data-t="net"]\').click()');
    await app.waitFor('return document.getElementById("ch_stat").textContent === "Connected · Ops"', { timeout: 30000 });
    assert.equal(await app.exec('return document.getElementById("ch_bstat").textContent'),
      'Messages are end-to-end encrypted on this computer; the Brisolan chat server relays only unreadable ciphertext.');

    await joinAll([B], 'Ops', 'window pass');
    assert.equal(await app.exec('return BZ.chatCrypto.checkCode(BZ.chat._state().topic)'),
      await B.page.evaluate(() => BZ.chatCrypto.checkCode(BZ.chat._state().topic)));

    await app.exec('document.getElementById("ch_msg").value = "from the window"; document.getElementById("ch_send").click();');
    await waitLine(B.page, 'from the window');
    await say(B.page, 'from the browser');
    await app.waitFor('return [...document.querySelectorAll("#ch_log .chtext")].some(x => x.textContent === "from the browser")', { timeout: 20000 });
    await app.waitFor('return document.getElementById("ch_members").textContent === "2 connected — you, Bee"', { timeout: 20000 });
    await B.page.waitForFunction(() => document.querySelector('#ch_log .chline.mine .mstat').textContent === '✓✓ Read by Desk', null, { timeout: 20000 });
    assert.match(env.relay.log(), new RegExp(`as qx_${await app.exec('return BZ.chatCrypto.devId()')}_`));
  } finally {
    await B.context.close();
    await app.quit();
    home.remove();
  }
});

// The program dies (kill -9) the moment a received line is on the screen: the
// relay has already had its acknowledgement and will not deliver it again,
// so the line must be in the history when the program starts again.
test('a received line survives kill -9 of the window right after it is drawn', async () => {
  const home = makeHome();
  let app = await launch(home);
  const B = await chatPage(env.kit, { name: 'Bee' });
  const openChat = `
    document.querySelector('#catBar [data-c="comms"]').click();
    const h = [...document.querySelectorAll('#dock .acc-h')].find(x => x.textContent.startsWith('Team chat'));
    if (!h.closest('.acc').classList.contains('open')) h.click();`;
  try {
    await app.exec(openChat + `
      const n = document.getElementById('ch_name');
      n.value = 'Desk';
      n.dispatchEvent(new Event('change'));
      document.getElementById('ch_gname').value = 'Crash';
      document.getElementById('ch_gpass').value = 'crash pass';
      document.getElementById('ch_gadd').click();`);
    await app.waitFor('return BZ.chatCrypto.roomKey() !== null', { timeout: 30000 });
    await app.exec('document.querySelector(\'#ch_tx [data-t="net"]\').click()');
    await app.waitFor('return document.getElementById("ch_stat").textContent === "Connected · Crash"', { timeout: 30000 });
    await joinAll([B], 'Crash', 'crash pass');
    // Give the directory and the first lines time to settle on disk.
    await say(B.page, 'before the crash');
    await app.waitFor('return [...document.querySelectorAll("#ch_log .chtext")].some(x => x.textContent === "before the crash")', { timeout: 20000 });
    await new Promise(r => setTimeout(r, 2000));

    // The moment the line is in the log, the page stops running anything
    // else (as if the program died there) and notes that it was drawn; the
    // program is killed while it is stopped.
    await app.exec(`new MutationObserver(muts => {
      if (!muts.some(m => [...m.addedNodes].some(n => (n.textContent || '').includes('drawn then killed')))) return;
      localStorage.setItem('__drawn', '1');
      for (const end = Date.now() + 8000; Date.now() < end;) { /* stopped */ }
    }).observe(document.getElementById('ch_log'), { childList: true });`);
    await say(B.page, 'drawn then killed');
    await new Promise(r => setTimeout(r, 3000));
    const helpers = descendants(app.pid);
    process.kill(app.pid, 'SIGKILL');
    for (const h of helpers) await endProcess(h, { grace: 5000 });
    app.driver.kill('SIGKILL');

    app = await launch(home);
    await app.exec(openChat + `
      document.querySelector('#ch_view [data-v="groups"]').click();`);
    await app.waitFor(`return [...document.querySelectorAll('#ch_list .chrow')].some(r => r.querySelector('.chname').textContent === 'Crash')`,
      { timeout: 20000 });
    await app.exec(`[...document.querySelectorAll('#ch_list .chrow')].find(r => r.querySelector('.chname').textContent === 'Crash')
      .querySelector('.rtbtn:not(.del)').click();`);
    await app.waitFor('return [...document.querySelectorAll("#ch_log .chtext")].some(x => x.textContent === "before the crash")', { timeout: 20000 });
    assert.equal(await app.exec('return localStorage.getItem("__drawn")'), '1', 'the line was drawn before the kill');
    assert.deepEqual(await app.exec('return [...document.querySelectorAll("#ch_log .chtext")].map(x => x.textContent)'),
      ['before the crash', 'drawn then killed']);
  } finally {
    await B.context.close();
    await app.quit().catch(() => {});
    home.remove();
  }
});
