// Chat by radio end to end with no broker: two program instances, each with
// its own data folders and a pseudo-terminal standing in for its radio's KISS
// TNC; a relay here copies every whole KISS frame one radio sends to the
// other radio, as the air between two handhelds would.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome } from './driver.mjs';
import { fakeRadio, kissSplitter } from './fake-radio.mjs';

const PORT_NAME = 'usb-UV-PRO-if00';
// No system bus: Bluetooth does not start and the search goes on with serial ports.
const NO_BLUETOOTH = { DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent' };

// Starts one station; it joins `stations` at once so the caller ends what started.
async function station(stations, call, name) {
  const home = makeHome();
  const byId = join(home.runtime, 'serial', 'by-id');
  mkdirSync(byId, { recursive: true });
  const st = { home, call, frames: [], peer: null, app: null, radio: null };
  stations.push(st);
  const split = kissSplitter();
  st.radio = await fakeRadio(join(byId, PORT_NAME), {
    onData: d => {
      for (const f of split(d)) {
        st.frames.push(f);
        if (st.peer) st.peer.radio.write(f);
      }
    },
  });
  st.app = await launch(home, { env: NO_BLUETOOTH });
  await st.app.exec(`
    document.querySelector('#catBar [data-c="comms"]').click();
    const h = [...document.querySelectorAll('#dock .acc-h')].find(x => x.textContent.startsWith('Team chat'));
    if (!h.closest('.acc').classList.contains('open')) h.click();
    const n = document.getElementById('ch_name');
    n.value = ${JSON.stringify(name)};
    n.dispatchEvent(new Event('change'));
    const c = document.getElementById('ch_call');
    c.value = ${JSON.stringify(call.toLowerCase())};
    c.dispatchEvent(new Event('change'));
    document.getElementById('ch_gname').value = 'Field';
    document.getElementById('ch_gpass').value = 'no network here';
    document.getElementById('ch_gadd').click();`);
  await st.app.waitFor('return BZ.chatCrypto.roomKey() !== null', { timeout: 60000 });
  assert.equal(await st.app.exec('return document.getElementById("ch_call").value'), call);
  await st.app.exec('document.querySelector(\'#ch_tx [data-t="radio"]\').click()');
  await st.app.waitFor(`return document.getElementById("ch_rstat").textContent === "Radio connected: ${PORT_NAME} (KISS TNC)."`,
    { timeout: 30000 });
  await st.app.waitFor('return BZ.chatCrypto.roomTag() !== ""', { timeout: 60000 });
  return st;
}

const lineScript = text => `return [...document.querySelectorAll("#ch_log .chline")].map(l => ({
  name: l.querySelector("b").textContent, text: l.querySelector(".chtext").textContent,
  via: l.querySelector(".via").textContent.trim() })).find(l => l.text === ${JSON.stringify(text)}) || null`;

const type = text => `const m = document.getElementById("ch_msg"); m.value = ${JSON.stringify(text)};
  m.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return true`;

test('two program instances chat over their radios with no broker running', async () => {
  const stations = [];
  try {
    await station(stations, 'N0CALL-7', 'Anna');
    await station(stations, 'N0CALL-8', 'Ben');
    const [A, B] = stations;
    A.peer = B;
    B.peer = A;

    await A.app.exec(type('over the air, é'));
    const got = await B.app.waitFor(lineScript('over the air, é'), { timeout: 30000 });
    assert.deepEqual(got, { name: 'Anna', text: 'over the air, é', via: 'radio · N0CALL-7' });
    const mine = await A.app.exec(lineScript('over the air, é'));
    assert.equal(mine.via, 'radio');

    // On the wire: one KISS data frame, the UI frame from N0CALL-7 to APZBRS.
    assert.equal(A.frames.length, 1);
    const f = A.frames[0];
    assert.equal(f[1], 0x00);
    assert.ok(f.toString('latin1').includes('\\u00e9'));

    await B.app.exec(type('heard you'));
    const back = await A.app.waitFor(lineScript('heard you'), { timeout: 30000 });
    assert.deepEqual(back, { name: 'Ben', text: 'heard you', via: 'radio · N0CALL-8' });
    assert.equal(await B.app.exec('return BZ.chat._state().net'), false);

    if (process.env.BZ_SHOTS) {
      await B.app.exec('document.getElementById("ch_log").scrollIntoView({ block: "center" }); return true');
      await new Promise(r => setTimeout(r, 500));
      writeFileSync(join(process.env.BZ_SHOTS, 'chat-radio-window.png'), B.app.screenshot());
    }
  } finally {
    for (const s of stations) {
      if (s.app) await s.app.quit();
      if (s.radio) await s.radio.stop();
      s.home.remove();
    }
  }
});
