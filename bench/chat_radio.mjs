// Chat by radio, in Chromium with a fake `radio` channel (no relay, no radio):
//  1. A 2 000-character chat line: the frames the page posts and their airtime
//     at the shell's pacing, (n + 30) x 8 / 1200 + 0.8 s per frame of n bytes,
//     against the information-theoretic minimum for the same line: its
//     order-0 entropy in bits, carried at 1200 bit/s in frames of the same
//     size with the same per-frame overhead (16 address and control bytes,
//     30 bytes of the shell's allowance, 0.8 s gap) and no JSON or part
//     headers. The line's plain 8-bit bytes are shown as a second baseline.
//  2. Reassembly of a 60-part message with 3 forged copies of every part
//     (forged last parts carry forged signatures), in three orders: HMAC
//     signature checks the transport makes (largest per completed message
//     and in all), against the bare reassembler with every candidate checked
//     in order, measured on the same frames in the same page.
//   node bench/chat_radio.mjs
import { startKit } from '../tests/browser/kit/page-kit.mjs';
import { chatPage, joinGroup } from '../tests/browser/kit/chat-kit.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));
const airOf = len => (len + 30) * 8 / 1200 + 0.8;

const FAKE_RADIO = `(() => {
  window.__radioOut = [];
  window.webkit = { messageHandlers: { radio: { postMessage(m) {
    window.__radioOut.push(m);
    if (m.op === 'connect') setTimeout(() => window.__radioEvent('status', { connected: true, text: 'Radio connected: bench.' }), 0);
  } } } };
})();`;

async function station(kit, name, call) {
  const p = await chatPage(kit, { name, init: FAKE_RADIO });
  await joinGroup(p.page, 'Bench', 'bench pass');
  await p.page.evaluate(c => {
    const f = document.getElementById('ch_call');
    f.value = c;
    f.dispatchEvent(new Event('change'));
    document.querySelector('#ch_tx [data-t="radio"]').click();
  }, call);
  await p.page.waitForFunction(() => document.getElementById('ch_rstat').textContent === 'Radio connected: bench.');
  await p.page.waitForFunction(() => BZ.chatCrypto.roomTag() !== '');
  return p;
}

// A field report of exactly 2 000 characters of plain text.
function fieldLine() {
  const words = ('patrol reached checkpoint bravo at first light road north of the river is passable ' +
    'for light vehicles only bridge at grid 4QFJ 1234 5678 damaged east span down water level rising ' +
    'two civilians treated for exposure moved to the school shelter supplies for three days radio ' +
    'check every hour on the hour next report at noon').split(' ');
  let s = '';
  for (let i = 0; s.length < 2000; i++) s += (s ? ' ' : '') + words[(i * 7 + (i >> 3)) % words.length];
  return s.slice(0, 2000);
}

function entropyBits(text) {
  const counts = new Map();
  for (const c of text) counts.set(c, (counts.get(c) || 0) + 1);
  let bits = 0;
  for (const n of counts.values()) bits += n * Math.log2(text.length / n);
  return bits;
}

// Frames of `bytes` payload bytes each, with the chat's frame head (16 bytes).
function minimumAir(payloadBytes) {
  const frames = Math.ceil(payloadBytes / 256);
  let air = 0;
  for (let i = 0; i < frames; i++) air += airOf(16 + Math.min(256, payloadBytes - i * 256));
  return { frames, air };
}

const kit = await startKit();
try {
  const A = await station(kit, 'Ann', 'N0CALL-7');
  const B = await station(kit, 'Ben', 'N0CALL-8');

  // ---- 1. a 2 000-character line ----
  const line = fieldLine();
  await A.page.evaluate(t => {
    window.__radioOut.length = 0;
    document.getElementById('ch_msg').value = t;
    document.getElementById('ch_send').click();
  }, line);
  await A.page.waitForFunction(() => window.__radioOut.some(m => m.op === 'send') &&
    document.getElementById('ch_stat').textContent.startsWith('sending by radio'));
  const frames = (await A.page.evaluate(() => window.__radioOut.filter(m => m.op === 'send').map(m => m.frame)))
    .map(f => Buffer.from(f, 'base64'));
  const status = await A.page.textContent('#ch_stat');
  const air = frames.reduce((s, f) => s + airOf(f.length), 0);
  const hBytes = Math.ceil(entropyBits(line) / 8);
  const min = minimumAir(hBytes);
  const raw = minimumAir(Buffer.byteLength(line));
  console.log(`2 000-character line: ${frames.length} frames, ${frames.reduce((s, f) => s + f.length, 0)} bytes, ` +
    `airtime ${air.toFixed(1)} s ("${status}")`);
  console.log(`  minimum: order-0 entropy ${(entropyBits(line) / line.length).toFixed(2)} bit/char = ${hBytes} bytes, ` +
    `${min.frames} frames, ${min.air.toFixed(1)} s -> ratio ${(air / min.air).toFixed(2)}`);
  console.log(`  plain 8-bit text, same frames: ${raw.frames} frames, ${raw.air.toFixed(1)} s -> ratio ${(air / raw.air).toFixed(2)}`);

  // ---- 2. 60 parts, 3 forged copies of each ----
  await B.page.evaluate(() => {
    window.__checks = 0;
    const real = BZ.chatCrypto.radioSign;
    BZ.chatCrypto.radioSign = function () { window.__checks++; return real.apply(this, arguments); };
  });
  const orders = {
    'genuine, then its 3 forgeries': (g, f) => g.flatMap((x, i) => [x, ...f[i]]),
    '3 forgeries, then genuine': (g, f) => g.flatMap((x, i) => [...f[i], x]),
    'all genuine, then all forgeries': (g, f) => [...g, ...f.flat()],
  };
  const text = 'q'.repeat(12700);
  for (const [name, order] of Object.entries(orders)) {
    const mark = `${name}|`;
    // Off and on again: the page's estimate of the shell's queue starts empty.
    await A.page.evaluate(() => {
      const b = document.querySelector('#ch_tx [data-t="radio"]');
      b.click();
      b.click();
    });
    await A.page.waitForFunction(() => document.getElementById('ch_rstat').textContent === 'Radio connected: bench.');
    await A.page.evaluate(t => {
      window.__radioOut.length = 0;
      BZ.chat.chatSendObj({ f: 'Ann', x: t, t: Date.now() });
    }, mark + text.slice(mark.length));
    await A.page.waitForFunction(() => window.__radioOut.filter(m => m.op === 'send').length >= 60);
    const g = (await A.page.evaluate(() => window.__radioOut.filter(m => m.op === 'send').map(m => m.frame)))
      .map(f => Buffer.from(f, 'base64'));
    if (g.length !== 60) throw new Error('expected 60 parts, got ' + g.length);
    const forge = (frame, k) => {
      const info = frame.subarray(16).toString('latin1');
      const m = /^(\{BZ1,[^:]*?)(,[0-9a-f]{12})?:([\s\S]*)$/.exec(info);
      const chunk = m[3].slice(0, -1) + 'xyz'[k];
      const sig = m[2] ? ',' + String(k + 1).repeat(12) : '';
      return Buffer.concat([frame.subarray(0, 16), Buffer.from(m[1] + sig + ':' + chunk, 'latin1')]);
    };
    const f = g.map(x => [0, 1, 2].map(k => forge(x, k)));
    const seq = order(g, f).map(x => x.toString('base64'));

    // The bare reassembler, every candidate checked in order, the id counted
    // as seen once one verifies.
    const bare = await B.page.evaluate(async list => {
      const r = BZ.radio.Reassembler();
      let checks = 0;
      let most = 0;
      let ok = false;
      const tag = BZ.chatCrypto.roomTag();
      for (const b64 of list) {
        if (ok) break;
        const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
        const d = BZ.radio.decodeFrame(bytes);
        const p = BZ.radio.parseInfo(d.info);
        const cands = r.add(d.src, p);
        if (!cands) continue;
        let here = 0;
        for (const c of cands) {
          here++;
          if (await BZ.chatCrypto.radioSign(tag, p.id, d.src, c.text) === c.sig) { ok = true; r.done(d.src, p); break; }
        }
        checks += here;
        most = Math.max(most, here);
      }
      return { checks, most, ok };
    }, seq);

    // The transport: one frame at a time, each one's checks counted once they settle.
    const before = await B.page.evaluate(() => window.__checks);
    let most = 0;
    let last = before;
    for (const b64 of seq) {
      await B.page.evaluate(x => window.__radioEvent('rx', { frame: x }), b64);
      let now = await B.page.evaluate(() => window.__checks);
      for (let still = 0; still < 3; await sleep(15)) {
        const n = await B.page.evaluate(() => window.__checks);
        still = n === now ? still + 1 : 0;
        now = n;
      }
      most = Math.max(most, now - last);
      last = now;
    }
    const delivered = await B.page.evaluate(m => [...document.querySelectorAll('#ch_log .chtext')]
      .some(x => x.textContent.startsWith(m)), mark);
    const total = last - before;
    console.log(`60 parts x (1 genuine + 3 forged), ${name}: transport ${total} checks in all, at most ${most} per frame, ` +
      `delivered ${delimit(delivered)}; bare reassembler ${bare.checks} checks, at most ${bare.most} per completion, ` +
      `delivered ${delimit(bare.ok)} -> ratio ${(total / Math.max(1, bare.checks)).toFixed(2)}`);
  }
  await A.context.close();
  await B.context.close();
} finally {
  await kit.close();
}

function delimit(b) { return b ? 'yes' : 'no'; }
