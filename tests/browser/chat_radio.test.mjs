// Chat by radio between Chromium pages: each page gets a fake `radio` channel
// that answers "connect" at once and puts every "send" on a shared air, which
// hands the frame to the other pages' __radioEvent("rx"). The relay is a real
// mosquitto, started only for the test whose pages use both transports.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit } from './kit/page-kit.mjs';
import { startRelay } from './kit/relay.mjs';
import { chatPage, joinGroup, netOn, waitStat, say, lines, waitLine } from './kit/chat-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const sleep = ms => new Promise(r => setTimeout(r, ms));
const CONNECTED = 'Radio connected: Test TNC (KISS TNC).';

const FAKE_RADIO = `(() => {
  window.__radioOut = [];
  window.webkit = { messageHandlers: { radio: { postMessage(m) {
    window.__radioOut.push(m);
    const ev = (k, p) => setTimeout(() => window.__radioEvent && window.__radioEvent(k, p), 0);
    if (m.op === 'connect') ev('status', { connected: true, text: ${JSON.stringify(CONNECTED)} });
    if (m.op === 'disconnect') ev('status', { connected: false, text: 'Radio off.' });
    if (m.op === 'send' && window.__air) window.__air(m.frame);
  } } } };
})();`;

// The shared air: every frame a station sends reaches every other station,
// unless `tamper` (frame bytes, sender) gives other frames to carry instead.
function makeAir() {
  const stations = [];
  const air = {
    heard: [],
    tamper: null,
    async join(p, name) {
      const st = { page: p.page, name };
      stations.push(st);
      await p.page.exposeFunction('__air', b64 => {
        const frame = Buffer.from(b64, 'base64');
        air.heard.push({ from: name, frame });
        const out = air.tamper ? air.tamper(frame, name) : [frame];
        for (const s of stations) {
          if (s === st) continue;
          for (const f of out) s.page.evaluate(x => window.__radioEvent('rx', { frame: x }), f.toString('base64')).catch(() => {});
        }
      });
    },
  };
  return air;
}

const info = frame => frame.subarray(16).toString('latin1');

function rx(page, frame) {
  return page.evaluate(x => window.__radioEvent('rx', { frame: x }), Buffer.from(frame).toString('base64'));
}

// An AX.25 UI frame built here, byte by byte, so a source that is no
// callsign can be sent.
function rawFrame(src, text) {
  const addr = (s, b6) => [...s.padEnd(6, ' ')].map(c => (c.charCodeAt(0) << 1) & 0xff).concat([b6]);
  return Buffer.from([...addr('APZBRS', 0xe0), ...addr(src, 0x61), 0x03, 0xf0, ...Buffer.from(text, 'latin1')]);
}

async function setCall(page, call) {
  await page.evaluate(c => {
    const f = document.getElementById('ch_call');
    f.value = c;
    f.dispatchEvent(new Event('change'));
  }, call);
}

async function radioOn(page, call) {
  await setCall(page, call);
  await page.evaluate(() => document.querySelector('#ch_tx [data-t="radio"]').click());
  await page.waitForFunction(t => document.getElementById('ch_rstat').textContent === t, CONNECTED);
  await page.waitForFunction(() => BZ.chatCrypto.roomTag() !== '');
}

const rstat = page => page.textContent('#ch_rstat');
const stat = page => page.textContent('#ch_stat');
const sends = page => page.evaluate(() => window.__radioOut.filter(m => m.op === 'send').map(m => m.frame));

// Opens a radio station page in the group.
async function station(air, name, call, { net = false, init = '' } = {}) {
  const p = await chatPage(kit, { name, init: FAKE_RADIO + init });
  await air.join(p, call);
  await joinGroup(p.page, 'Radio', 'radio pass');
  if (net) {
    await netOn(p.page);
    await waitStat(p.page, 'Connected · Radio');
  }
  await radioOn(p.page, call);
  return p;
}

test('callsign field, Radio button and the shell\'s statuses, shown as text', async () => {
  const plain = await chatPage(kit, { name: 'Web' });
  const P = await chatPage(kit, { name: 'Ham', init: FAKE_RADIO });
  try {
    await plain.page.evaluate(() => document.querySelector('#ch_tx [data-t="radio"]').click());
    assert.equal(await rstat(plain.page), 'Radio needs the Brisolan app (not available in a browser).');

    const page = P.page;
    await page.evaluate(() => document.querySelector('#ch_tx [data-t="radio"]').click());
    assert.equal(await rstat(page), 'Enter your amateur radio callsign first (e.g. N0CALL or N0CALL-7).');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ch_call');
    assert.deepEqual(await page.evaluate(() => window.__radioOut), []);

    const stored = () => page.evaluate(() => localStorage.getItem('qx.hamcall'));
    for (const bad of ['ABCDEFG1', 'N0CALL-16', '123456', 'n0 call']) {
      await page.evaluate(() => { document.getElementById('ch_rstat').textContent = ''; });
      await setCall(page, bad);
      assert.equal(await rstat(page), 'That doesn\'t look like a callsign.', bad);
      assert.equal(await stored(), null);
    }
    await setCall(page, ' n0call-7 ');
    assert.equal(await page.inputValue('#ch_call'), 'N0CALL-7');
    assert.equal(await stored(), '"N0CALL-7"');
    await setCall(page, 'n0call-0');
    assert.equal(await page.inputValue('#ch_call'), 'N0CALL');
    await setCall(page, '');
    assert.equal(await stored(), null);
    await setCall(page, 'n0call-7');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('ch_call').value === 'N0CALL-7');

    const on = await page.evaluate(() => {
      document.querySelector('#ch_tx [data-t="radio"]').click();
      return [document.getElementById('ch_rstat').textContent, document.querySelector('#ch_tx [data-t="radio"]').classList.contains('on')];
    });
    assert.deepEqual(on, ['Looking for your UV-PRO or UV-50PRO…', true]);
    await page.waitForFunction(t => document.getElementById('ch_rstat').textContent === t, CONNECTED);
    assert.deepEqual(await page.evaluate(() => window.__radioOut), [{ op: 'connect' }]);

    // The shell's sentences carry the names that nearby Bluetooth devices advertise.
    const hostile = 'Connecting to <img src=x onerror="window.__pwned=1">…';
    const shown = await page.evaluate(h => {
      const out = [];
      const r = document.getElementById('ch_rstat');
      window.__radioEvent('status', { connected: false, text: h });
      out.push([r.textContent, r.children.length]);
      window.__radioEvent('status', { connected: true });
      out.push(r.textContent);
      window.__radioEvent('status', {});
      out.push(r.textContent);
      window.__radioEvent('status', { connected: true, text: 42 });
      out.push(r.textContent);
      window.__radioEvent('status', null);
      out.push(r.textContent);
      // Broken "rx" payloads are ignored.
      window.__radioEvent('rx', { frame: '%%%' });
      window.__radioEvent('rx', { frame: 'AAAA' });
      window.__radioEvent('rx', {});
      window.__radioEvent('rx', null);
      return out;
    }, hostile);
    assert.deepEqual(shown, [[hostile, 0], 'Radio connected.', 'Radio not connected.', 'Radio connected.', 'Radio not connected.']);
    await sleep(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    const off = await page.evaluate(() => {
      document.querySelector('#ch_tx [data-t="radio"]').click();
      return [document.getElementById('ch_rstat').textContent, document.querySelector('#ch_tx [data-t="radio"]').classList.contains('on')];
    });
    assert.deepEqual(off, ['Radio off.', false]);
    assert.deepEqual((await page.evaluate(() => window.__radioOut)).at(-1), { op: 'disconnect' });
    assert.deepEqual(P.errors, []);
  } finally {
    await plain.context.close();
    await P.context.close();
  }
});

// Two stations on net and radio share one relay and one air; the tests below
// run in order and build on what the earlier ones sent.
describe('two stations on the air', () => {
  const air = makeAir();
  let relay, A, B, C, tag, cafe;
  before(async () => {
    // Only these tests need the relay (and its fixed port's lock).
    relay = await startRelay();
    A = await station(air, 'Alice', 'N0CALL-7', { net: true });
    B = await station(air, 'Bob', 'N0CALL-8', { net: true });
  });
  after(async () => {
    for (const p of [A, B, C]) await p?.context.close();
    await relay?.close();
  });

  test('both stations derive the same four-hex room tag', async () => {
    tag = await A.page.evaluate(() => BZ.chatCrypto.roomTag());
    assert.match(tag, /^[0-9a-f]{4}$/);
    assert.equal(await B.page.evaluate(() => BZ.chatCrypto.roomTag()), tag);
  });

  test('with net and radio both on, a message goes once on the air and shows once at the receiver', async () => {
    await say(A.page, 'hello both');
    await waitLine(B.page, 'hello both');
    await A.page.waitForFunction(() => document.querySelector('#ch_log .chline.mine .mstat').textContent === '✓ Sent to server');
    assert.equal((await lines(A.page)).find(l => l.text === 'hello both').via, 'net + radio');
    const onAir = air.heard.filter(h => h.from === 'N0CALL-7' && info(h.frame).includes('hello both'));
    assert.equal(onAir.length, 1);
    const id = /^\{BZ1,[0-9a-f]{4},([0-9a-z]+),1,1,[0-9a-f]{12}:/.exec(info(onAir[0].frame))[1];
    await B.page.waitForFunction(i => localStorage.getItem('qx.chat.Radio') && JSON.parse(localStorage.getItem('qx.chat.Radio')).some(r => r.id === i), id);
    await sleep(1500);
    assert.equal((await lines(B.page)).filter(l => l.text === 'hello both').length, 1);
    assert.equal((await B.page.evaluate(() => JSON.parse(localStorage.getItem('qx.chat.Radio')))).filter(r => r.id === id).length, 1);
  });

  test('by radio only, é goes as a 7-bit escape and arrives as é', async () => {
    for (const p of [A, B]) await p.page.evaluate(() => document.querySelector('#ch_tx [data-t="net"]').click());
    const before = air.heard.length;
    await say(A.page, 'café é');
    await waitLine(B.page, 'café é');
    const l = (await lines(B.page)).find(x => x.text === 'café é');
    assert.equal(l.via, 'radio · N0CALL-7');
    assert.equal(l.name, 'Alice');
    cafe = air.heard.slice(before).filter(h => h.from === 'N0CALL-7').map(h => h.frame);
    assert.equal(cafe.length, 1);
    assert.ok(cafe[0].subarray(16).every(b => b <= 0x7e), 'only 7-bit text on the air');
    assert.ok(info(cafe[0]).includes('"x":"caf\\u00e9 \\u00e9"'), info(cafe[0]));
    assert.equal((await lines(A.page)).find(x => x.text === 'café é').via, 'radio');
    assert.equal((await lines(A.page)).find(x => x.text === 'café é').status, '✓ Sent by radio');
  });

  test('a forged last part heard before the genuine one does not block the message', async () => {
    await B.page.evaluate(() => {
      window.__checks = 0;
      const real = BZ.chatCrypto.radioSign;
      BZ.chatCrypto.radioSign = function () { window.__checks++; return real.apply(this, arguments); };
    });
    air.tamper = frame => {
      const text = info(frame);
      const m = /^(\{BZ1,[0-9a-f]{4},[0-9a-z]+,(\d+),(\d+)),([0-9a-f]{12}):([\s\S]*)$/.exec(text);
      if (!m || m[2] === '1') return [frame];
      const forged = m[1] + ',' + 'f'.repeat(12) + ':' + m[5].replace('end', 'END');
      return [Buffer.concat([frame.subarray(0, 16), Buffer.from(forged, 'latin1')]), frame];
    };
    const long = 'long line ' + 'x'.repeat(500) + ' end';
    try {
      await say(A.page, long);
      await waitLine(B.page, long);
    } finally {
      air.tamper = null;
    }
    assert.match(await A.page.textContent('#ch_stat'), /^sending by radio: 3 packets, about \d+ s on air$/);
    await sleep(500);
    assert.equal((await lines(B.page)).filter(x => x.text === long).length, 1);
    const checks = await B.page.evaluate(() => window.__checks);
    assert.ok(checks >= 1 && checks <= 16, 'signature checks: ' + checks);
  });

  test('forged copies crowding out every genuine part still let the first copies heard make the message, at one check', async () => {
    // Three forged copies after every genuine part, enough to push the
    // genuine one out of the reassembler's three newest.
    air.tamper = frame => {
      const text = info(frame);
      const m = /^(\{BZ1,[^:]*?)(,[0-9a-f]{12})?:([\s\S]*)$/.exec(text);
      if (!m) return [frame];
      return [frame, ...['1', '2', '3'].map(k => Buffer.concat([frame.subarray(0, 16),
        Buffer.from(m[1] + (m[2] ? ',' + k.repeat(12) : '') + ':' + m[3] + k, 'latin1')]))];
    };
    await B.page.evaluate(() => { window.__checks = 0; });
    const echoed = 'echoed ' + 'y'.repeat(600);
    try {
      await say(A.page, echoed);
      await waitLine(B.page, echoed);
    } finally {
      air.tamper = null;
    }
    await sleep(500);
    assert.equal((await lines(B.page)).filter(x => x.text === echoed).length, 1);
    assert.equal(await B.page.evaluate(() => window.__checks), 1);
  });

  test('the first of two parts heard shows receiving progress naming the sender', async () => {
    const part = `{BZ1,${tag},zz0001,1,2:{"f":"x"`;
    await rx(B.page, rawFrame('N0CALX', part));
    assert.equal(await stat(B.page), 'receiving from N0CALX by radio: 50%');
  });

  test('a frame whose source is no callsign is dropped before any status names it', async () => {
    await B.page.evaluate(() => { document.getElementById('ch_stat').textContent = 'quiet'; });
    for (const src of ['N0CAL!', 'n0call', 'N0<b>X', 'NOCALL', 'N0CALL'.replace('0', '\u0000')]) {
      await rx(B.page, rawFrame(src, `{BZ1,${tag},zz0002,1,2:{"f":"x"`));
    }
    await sleep(300);
    assert.equal(await stat(B.page), 'quiet');
  });

  test('frames of other formats, rooms and destinations are ignored', async () => {
    await B.page.evaluate(() => { document.getElementById('ch_stat').textContent = 'quiet'; });
    await rx(B.page, rawFrame('N0CALX', `{BZ1,${tag === 'ffff' ? 'eeee' : 'ffff'},zz0003,1,2:x`));
    await rx(B.page, rawFrame('N0CALX', '!4903.50N/07201.75W-Test'));
    assert.equal(await stat(B.page), 'quiet');
  });

  test('a security list with only the radio on is refused and nothing goes on the air', async () => {
    const sentBefore = (await sends(A.page)).length;
    await A.page.evaluate(() => {
      document.getElementById('sl_gen').click();
      document.getElementById('sl_send').click();
    });
    assert.equal(await stat(A.page), 'security lists only go over Cell/Wi-Fi (encrypted), never by radio');
    assert.equal((await sends(A.page)).length, sentBefore);
  });

  test('positions go by radio at most once a minute, while the relay still takes every one', async () => {
    await A.page.evaluate(() => document.querySelector('#ch_tx [data-t="net"]').click());
    await waitStat(A.page, 'Connected · Radio');
    const locs = () => sends(A.page).then(fs => fs.filter(f => Buffer.from(f, 'base64').toString('latin1').includes('"loc":')).length);
    const went = await A.page.evaluate(() => {
      const out = [];
      for (let i = 0; i < 5; i++) out.push(BZ.chat.chatSendObj({ f: 'Alice', loc: [45.1, -111.2 + i / 1000], hdg: 0, t: Date.now(), silent: 1 }, '__loc__'));
      return out;
    });
    assert.deepEqual(went, [true, true, true, true, true]);
    assert.equal(await locs(), 1);
    await A.page.evaluate(() => {
      const real = Date.now;
      Date.now = () => real() + 61000;
      BZ.chat.chatSendObj({ f: 'Alice', loc: [45.2, -111.2], hdg: 0, t: Date.now(), silent: 1 }, '__loc__');
      BZ.chat.chatSendObj({ f: 'Alice', loc: [45.3, -111.2], hdg: 0, t: Date.now(), silent: 1 }, '__loc__');
      Date.now = real;
    });
    assert.equal(await locs(), 2);
  });

  test('in another room nothing goes until its radio key is derived, and the first room\'s frames are ignored without a word', async () => {
    await A.page.evaluate(() => document.querySelector('#ch_tx [data-t="net"]').click());
    const sentBeforeSwitch = (await sends(A.page)).length;
    const early = await A.page.evaluate(() => {
      BZ.chat._internal.openConvo('Other', 'Other', 'other pass');
      return [BZ.chat.chatSendObj({ f: 'Alice', x: 'too soon', t: Date.now() }), BZ.chatCrypto.roomTag()];
    });
    assert.deepEqual(early, [false, '']);
    assert.equal((await sends(A.page)).length, sentBeforeSwitch);
    await A.page.waitForFunction(t => BZ.chatCrypto.roomTag() !== '' && BZ.chatCrypto.roomTag() !== t, tag);
    await waitStat(A.page, 'Conversation open');
    await A.page.evaluate(() => { document.getElementById('ch_stat').textContent = 'quiet'; });
    const heardBefore = air.heard.length;
    await say(B.page, 'still in the first room');
    await waitLine(B.page, 'still in the first room');
    while (air.heard.length === heardBefore) await sleep(50);
    await sleep(500);
    assert.equal(await stat(A.page), 'quiet');
    assert.equal((await lines(A.page)).length, 0);
    await say(A.page, 'in the other room');
    await A.page.waitForFunction(() => window.__radioOut.some(m => m.op === 'send' &&
      atob(m.frame).includes('in the other room')));
  });

  test('a frame replayed 11 minutes later to a station that never heard it is ignored as old', async () => {
    C = await station(air, 'Carol', 'N0CALL-9', { init: '(() => { const real = Date.now; Date.now = () => real() + 11 * 60000; })();' });
    await C.page.evaluate(() => { document.getElementById('ch_stat').textContent = ''; });
    await rx(C.page, cafe[0]);
    await C.page.waitForFunction(() => document.getElementById('ch_stat').textContent !== '');
    assert.equal(await stat(C.page), 'ignored an old or replayed radio message from N0CALL-7');
    assert.equal((await lines(C.page)).length, 0);
  });

  test('no station logged a page error', () => {
    for (const p of [A, B, C]) assert.deepEqual(p?.errors, []);
  });
});

test('a message that cannot fully go says so: queue limit, real airtime, radio turned off', async () => {
  const air = makeAir();
  const A = await station(air, 'Alice', 'N0CALL-7');
  try {
    const r = await A.page.evaluate(() => {
      const big = 'b'.repeat(12000);
      const out = [];
      out.push(BZ.chat.chatSendObj({ f: 'Alice', x: big + '1', t: Date.now() }));
      out.push(BZ.chat.chatSendObj({ f: 'Alice', x: big + '2', t: Date.now() }));
      out.push(BZ.chat.chatSendObj({ f: 'Alice', x: big + '3', t: Date.now() }));
      out.push(document.getElementById('ch_stat').textContent);
      out.push(BZ.chat.chatSendObj({ f: 'Alice', x: 'c'.repeat(13000), t: Date.now() }));
      out.push(document.getElementById('ch_stat').textContent);
      return out;
    });
    assert.deepEqual(r.slice(0, 3), [true, true, false]);
    assert.match(r[3], /^radio busy — 11\d packets still waiting; try again in about \d+ s$/);
    // Room for 57 more once 50 frames of about 3 s each have gone.
    const wait = Number(/about (\d+) s/.exec(r[3])[1]);
    assert.ok(wait > 130 && wait < 180, r[3]);
    assert.deepEqual(r.slice(4), [false, 'too large to send by radio (limit about 12 KB)']);

    await A.page.waitForFunction(() => window.__radioOut.filter(m => m.op === 'send').length === 114);
    const frames = (await sends(A.page)).map(f => Buffer.from(f, 'base64'));
    const air1 = frames.slice(0, 57).reduce((s, f) => s + (f.length + 30) * 8 / 1200 + 0.8, 0);
    // The status names the second message, sent last.
    await A.page.waitForFunction(() => document.getElementById('ch_stat').textContent.startsWith('sending by radio'));
    assert.equal(await stat(A.page), `sending by radio: 57 packets, about ${Math.ceil(air1)} s on air`);
    assert.ok(frames.every(f => f.length <= 272));
    await A.page.waitForFunction(() => [...document.querySelectorAll('#ch_log .mstat')].length === 2);
    assert.deepEqual((await lines(A.page)).map(l => l.status), ['✓ Sent by radio', '✓ Sent by radio']);

    // Turned off while most frames still wait: the shell throws them away.
    await A.page.evaluate(() => document.querySelector('#ch_tx [data-t="radio"]').click());
    assert.equal(await stat(A.page), 'radio off — 2 messages didn\'t fully go');
    assert.deepEqual((await lines(A.page)).map(l => l.status), ['⚠ Not fully sent by radio', '⚠ Not fully sent by radio']);
    const hist = await A.page.evaluate(() => JSON.parse(localStorage.getItem('qx.chat.Radio')));
    assert.deepEqual(hist.map(h => h.radioFail), [1, 1]);
    // The marks stay when the conversation is drawn again from history.
    await A.page.evaluate(() => BZ.chat._internal.renderHistory());
    await A.page.waitForFunction(() => document.querySelectorAll('#ch_log .mstat').length === 2);
    assert.deepEqual((await lines(A.page)).map(l => l.status), ['⚠ Not fully sent by radio', '⚠ Not fully sent by radio']);
    assert.deepEqual(A.errors, []);
  } finally {
    await A.context.close();
  }
});

test('a message heard by radio before its relay copy is still acknowledged over the relay', async () => {
  const relay = await startRelay();
  const air = makeAir();
  let A, B;
  try {
    A = await station(air, 'Alice', 'N0CALL-7', { net: true });
    B = await station(air, 'Bob', 'N0CALL-8', { net: true });
    // The relay is away: the radio copy is the first, and for now the only one.
    await relay.stop();
    for (const p of [A, B]) await p.page.waitForFunction(() => !BZ.chat._state().mqtt.connected);
    await say(A.page, 'radio first');
    await waitLine(B.page, 'radio first');
    assert.equal((await lines(B.page)).find(l => l.text === 'radio first').via, 'radio · N0CALL-7');
    await relay.start();
    await A.page.waitForFunction(() => [...document.querySelectorAll('#ch_log .chline.mine')]
      .some(l => l.querySelector('.chtext').textContent === 'radio first' && l.querySelector('.mstat').textContent === '✓✓ Read by Bob'),
    null, { timeout: 30000 });
    await sleep(1500);
    assert.equal((await lines(B.page)).filter(l => l.text === 'radio first').length, 1);
  } finally {
    await A?.context.close();
    await B?.context.close();
    await relay.close();
    }
  });

test('statuses give way once they stop being true: receiving, sending, too large, a callsign complaint', async () => {
  const air = makeAir();
  const A = await station(air, 'Alice', 'N0CALL-7');
  const B = await station(air, 'Bob', 'N0CALL-8');
  try {
    const idle = 'Conversation open — turn on Cell/Wi-Fi to send & receive';
    for (const p of [A, B]) assert.equal(await stat(p.page), idle);

    // The last part held back: progress shows; once it comes, the progress goes.
    const held = [];
    air.tamper = frame => {
      const m = /^\{BZ1,[0-9a-f]{4},[0-9a-z]+,(\d+),(\d+)/.exec(info(frame));
      if (m && m[1] === m[2] && m[2] !== '1') { held.push(frame); return []; }
      return [frame];
    };
    const long = 'three parts ' + 'z'.repeat(520);
    await say(A.page, long);
    await B.page.waitForFunction(() => document.getElementById('ch_stat').textContent === 'receiving from N0CALL-7 by radio: 67%');
    air.tamper = null;
    await rx(B.page, held[0]);
    await waitLine(B.page, long);
    assert.equal(await stat(B.page), idle);

    // A later one-packet message ends the earlier message's "sending" status.
    assert.match(await stat(A.page), /^sending by radio: 3 packets, about \d+ s on air$/);
    await say(A.page, 'one packet');
    await waitLine(B.page, 'one packet');
    assert.equal(await stat(A.page), idle);
    // Left alone, it ends when the last packet should have gone (after the
    // frames queued before it: about 3 s each).
    await say(A.page, 'two parts ' + 'w'.repeat(300));
    await A.page.waitForFunction(() => document.getElementById('ch_stat').textContent.startsWith('sending by radio: 2 packets'));
    const t0 = Date.now();
    await A.page.waitForFunction(t => document.getElementById('ch_stat').textContent === t, idle, { timeout: 40000 });
    assert.ok(Date.now() - t0 > 2000, 'the status held while the packets were going');

    // Too large (twice: the reason stays), then a message that goes.
    for (let i = 0; i < 2; i++) {
      assert.equal(await A.page.evaluate(() => BZ.chat.chatSendObj({ f: 'Alice', x: 'c'.repeat(13000), t: Date.now() })), false);
      assert.equal(await stat(A.page), 'too large to send by radio (limit about 12 KB)');
    }
    await say(A.page, 'small again');
    await waitLine(B.page, 'small again');
    assert.equal(await stat(A.page), idle);

    // A callsign complaint gives way to the radio's own status once a callsign is saved.
    await setCall(B.page, 'not a call');
    assert.equal(await rstat(B.page), 'That doesn\'t look like a callsign.');
    await setCall(B.page, 'n0call-8');
    assert.equal(await rstat(B.page), CONNECTED);
    await B.page.evaluate(() => document.querySelector('#ch_tx [data-t="radio"]').click());
    await setCall(B.page, '');
    await B.page.evaluate(() => document.querySelector('#ch_tx [data-t="radio"]').click());
    assert.equal(await rstat(B.page), 'Enter your amateur radio callsign first (e.g. N0CALL or N0CALL-7).');
    await setCall(B.page, 'N0CALL-8');
    assert.equal(await rstat(B.page), 'Radio off.');
    for (const p of [A, B]) assert.deepEqual(p.errors, []);
  } finally {
    await A.context.close();
    await B.context.close();
  }
});
