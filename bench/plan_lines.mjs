// A received plan carrying 50 000 control-measure points, in headless
// Chromium (desktop layout): delivered as the relay's envelope is (sealed
// under the room key), stored, then loaded by its Load button until the next
// painted frame; against the same plan without those points, received and
// loaded the same way in the same page and run, alternating; medians. The
// points come two ways: one line of 50 000 points, and 25 000 lines of two.
// Reported: receive time, load time and its longest task, and the page's
// script and document heap after a full collection, each as a ratio to the
// plan without the points.
//   node bench/plan_lines.mjs [runs]   (build the test preset first)
import { startKit } from '../tests/browser/kit/page-kit.mjs';
import { chatPage, joinGroup } from '../tests/browser/kit/chat-kit.mjs';

const runs = Number(process.argv[2] || 5);
const kit = await startKit();
const B = await chatPage(kit, { name: 'Bee' });
await joinGroup(B.page, 'Bench', 'pw bench');
const cdp = await B.context.newCDPSession(B.page);
async function heap() {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const h = await cdp.send('Runtime.getHeapUsage');
  return h.usedSize + (h.embedderHeapUsedSize || 0);
}

const pt = i => [(3800 + (i % 100)) / 100, (-7700 + Math.floor(i / 100) % 1000) / 100];
function plan(name, extra) {
  return {
    id: 'p1', name, created: 1, view: { lat: 38.9, lng: -77.0, zoom: 13 },
    routes: [{ name: 'Ridge', color: '#4ea8de', hw: 0, wps: Array.from({ length: 12 }, (_, i) => [38.9 + i * 0.002, -77.0, '', 0]) }],
    markers: Array.from({ length: 6 }, (_, i) => ({ ser: { k: 'pin' }, ll: [38.91, -77.01 + i * 0.003] })),
    lines: [{ t: 'PL', n: 'OHIO', pts: [[38.92, -77.02], [38.92, -76.98]] }].concat(extra),
    circles: [[38.9, -77.0, 800]],
  };
}
const KINDS = {
  base: () => plan('Base', []),
  oneLine: () => plan('One line', [{ t: 'PL', n: 'X', pts: Array.from({ length: 50000 }, (_, i) => pt(i)) }]),
  manyLines: () => plan('Many lines', Array.from({ length: 25000 }, (_, k) => ({ t: 'PL', n: '', pts: [pt(2 * k), pt(2 * k + 1)] }))),
};

// One round: seal, deliver, wait for the stored plan, load it, paint.
async function round(kind) {
  await B.page.evaluate(async p => {
    window.__env = { id: 'b' + Date.now().toString(36) + Math.random().toString(36).slice(2, 6),
      c: await BZ.chatCrypto.seal(BZ.chatCrypto.roomKey(), { f: 'Alice', d: '0a11ce00', t: Date.now(), x: '[Plan] ' + p.name, plan: p }) };
    BZ.DB.del('qx.chat.Bench');
    BZ.DB.del('qx.plans');
    window.__tasks = [];
    if (!window.__obs) {
      window.__obs = new PerformanceObserver(l => { for (const e of l.getEntries()) window.__tasks.push(e.duration); });
      window.__obs.observe({ type: 'longtask' });
    }
  }, KINDS[kind]());
  const r = await B.page.evaluate(() => new Promise(done => {
    const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    setTimeout(() => {
      const t0 = performance.now();
      BZ.chat._internal.chatDeliver(window.__env, 'net');
      delete window.__env;
      const wait = () => {
        if (!(BZ.DB.get('qx.plans') || []).length) { setTimeout(wait, 1); return; }
        const recv = performance.now() - t0;
        window.__tasks = [];
        setTimeout(async () => {
          const t1 = performance.now();
          document.querySelector('#planList .rtrow .rtbtn').click();
          await painted();
          done({ recv, load: performance.now() - t1, task: Math.max(0, ...window.__tasks) });
        });
      };
      wait();
    });
  }));
  r.heap = await heap();
  return r;
}

const med = a => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
const out = {};
for (const k of Object.keys(KINDS)) out[k] = { recv: [], load: [], task: [], heap: [] };
await round('base');
for (let i = 0; i < runs; i++) {
  for (const k of Object.keys(KINDS)) {
    const r = await round(k);
    for (const f of Object.keys(r)) out[k][f].push(r[f]);
  }
}
const m = {};
for (const k of Object.keys(KINDS)) m[k] = Object.fromEntries(Object.entries(out[k]).map(([f, v]) => [f, med(v)]));
const f = x => x.toFixed(1).padStart(8);
console.log(`received plan, median of ${runs} runs (receive: delivery to stored; load: Load button to painted frame)`);
for (const k of Object.keys(KINDS)) {
  const b = m.base;
  console.log(`${k.padEnd(10)} receive ${f(m[k].recv)} ms (${(m[k].recv / b.recv).toFixed(2)}x)  load ${f(m[k].load)} ms (${(m[k].load / b.load).toFixed(2)}x)` +
    `  longest load task ${f(m[k].task)} ms  heap ${(m[k].heap / 1e6).toFixed(1)} MB (${(m[k].heap / b.heap).toFixed(2)}x)`);
}
await B.context.close();
await kit.close();
