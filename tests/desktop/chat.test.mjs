// Team chat from the real window: the desktop program and a Chromium page
// share a room through a real mosquitto on the test build's relay port.
import test from 'node:test';
import assert from 'node:assert/strict';
import { launch, makeHome } from './driver.mjs';
import { relayAndKit, chatPage, joinAll, say, waitLine } from '../browser/chat-kit.mjs';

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
