// The radio link in the real window: a pseudo-terminal made by socat stands in
// for a KISS TNC listed under the test build's serial folder; the page posts
// on the `radio` channel and hears `__radioEvent`.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome } from './driver.mjs';
import { fakeRadio } from './fake-radio.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

const hook = `
  window.__radioLog = [];
  window.__radioEvent = (kind, payload) => window.__radioLog.push([kind, payload]);
  return true`;
const post = msg => `window.webkit.messageHandlers.radio.postMessage(${JSON.stringify(msg)}); return true`;
const sawStatus = text =>
  `return window.__radioLog.some(([k, p]) => k === 'status' && p.text === ${JSON.stringify(text)})`;

test('radio: connect to a KISS TNC, send and receive frames, disconnect', async () => {
  const home = makeHome();
  const byId = join(home.runtime, 'serial', 'by-id');
  mkdirSync(byId, { recursive: true });
  const radio = await fakeRadio(join(byId, 'usb-UV-PRO-if00'));
  // No system bus: Bluetooth does not start and the search goes on with serial ports.
  const app = await launch(home, { env: { DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent' } });
  try {
    await app.exec(hook);
    await app.exec(post({ op: 'connect' }));
    await app.waitFor(sawStatus('Radio connected: usb-UV-PRO-if00 (KISS TNC).'), { timeout: 15000 });
    const log = await app.exec('return window.__radioLog');
    assert.deepEqual(log.at(-1), ['status', { connected: true, text: 'Radio connected: usb-UV-PRO-if00 (KISS TNC).' }]);

    // "send": the frame arrives KISS-framed on the far end (C0 in the frame escaped).
    await app.exec(post({ op: 'send', frame: Buffer.from([0x41, 0xc0, 0x42]).toString('base64') }));
    const want = Buffer.from([0xc0, 0x00, 0x41, 0xdb, 0xdc, 0x42, 0xc0]);
    for (let i = 0; !radio.received().equals(want); i++) {
      assert.ok(i < 200, 'frame did not arrive: ' + radio.received().toString('hex'));
      await sleep(25);
    }

    // Bytes from the radio come back as "rx" with the frame in Base64.
    radio.write([0xc0, 0x00, 0x77, 0x6f, 0xdb, 0xdd, 0xc0]);
    const rx = await app.waitFor(`return window.__radioLog.find(([k]) => k === 'rx')`);
    assert.deepEqual(rx, ['rx', { frame: Buffer.from([0x77, 0x6f, 0xdb]).toString('base64') }]);

    await app.exec(post({ op: 'disconnect' }));
    await app.waitFor(sawStatus('Radio off.'));
  } finally {
    await app.quit();
    await radio.stop();
    home.remove();
  }
});
