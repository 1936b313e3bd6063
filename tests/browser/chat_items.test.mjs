// Items teammates share, in Chromium: a received plan stuffed with
// control-measure points (delivered as the relay's envelope is, sealed under
// the room key) is stored in the saved form and loads without holding the
// window, in about the memory of the same plan without them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, joinGroup } from './chat-kit.mjs';
import { startKit, settled } from './page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

// A task longer than this is a window that does not answer.
const LONG_TASK_MS = 200;

// Long tasks of the page from now on (Chromium's 'longtask' entries).
function watchTasks(page) {
  return page.evaluate(() => {
    window.__tasks = [];
    if (window.__taskObs) return;
    window.__taskObs = new PerformanceObserver(l => { for (const e of l.getEntries()) window.__tasks.push(Math.round(e.duration)); });
    window.__taskObs.observe({ type: 'longtask' });
  });
}
const tasks = page => page.evaluate(() => window.__tasks.slice());

// What the page holds after a full collection: the script heap and the
// document's own heap (nodes, styles, layout).
async function heapBytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const h = await cdp.send('Runtime.getHeapUsage');
  return h.usedSize + (h.embedderHeapUsedSize || 0);
}

// A plan as a teammate would save it: a short route, a few points, two lines.
function basePlan(name) {
  return {
    id: 'p1', name, created: 1, view: { lat: 38.9, lng: -77.0, zoom: 13 },
    routes: [{ name: 'Ridge', color: '#4ea8de', hw: 0, wps: Array.from({ length: 12 }, (_, i) => [38.9 + i * 0.002, -77.0, '', 0]) }],
    markers: Array.from({ length: 6 }, (_, i) => ({ ser: { k: 'pin' }, ll: [38.91, -77.01 + i * 0.003] })),
    lines: [{ t: 'PL', n: 'OHIO', pts: [[38.92, -77.02], [38.92, -76.98]] }, { t: 'LD', n: '', pts: [[38.88, -77.02], [38.88, -76.98]] }],
    circles: [[38.9, -77.0, 800]],
  };
}
// 50 000 control-measure points, spread three ways.
const pt = i => [(3800 + (i % 100)) / 100, (-7700 + Math.floor(i / 100) % 1000) / 100];
const SHAPES = [
  { what: 'one entry of 50 000 points', lines: () => [{ t: 'PL', n: 'X', pts: Array.from({ length: 50000 }, (_, i) => pt(i)) }], drawn: 3 },
  { what: '25 entries of 2 000 points', lines: () => Array.from({ length: 25 }, (_, k) => ({ t: 'BDY', n: '', pts: Array.from({ length: 2000 }, (_, i) => pt(k * 2000 + i)) })), drawn: 27 },
  { what: '25 000 entries of 2 points', lines: () => Array.from({ length: 25000 }, (_, k) => ({ t: 'PL', n: '', pts: [pt(2 * k), pt(2 * k + 1)] })), drawn: 50 },
];

test('a received plan with 50 000 control-measure points loads without a long task, in the memory of the plan without them', async () => {
  const B = await chatPage(kit, { name: 'Bee' });
  try {
    await joinGroup(B.page, 'Overlay', 'pw overlay');
    const cdp = await B.context.newCDPSession(B.page);
    await watchTasks(B.page);
    // The observer sees a task of the page's own when there is one.
    await B.page.evaluate(() => new Promise(r => setTimeout(() => { const t = performance.now(); while (performance.now() - t < 260); setTimeout(r, 100); })));
    assert.ok((await tasks(B.page)).some(d => d >= 250), 'long tasks are observed');

    // Alice's plan reaches the room as an envelope the relay delivers (sealed
    // here first).
    const deliver = async plan => {
      const size = await B.page.evaluate(async p => {
        window.__env = { id: 'big' + Date.now().toString(36), c: await BZ.chatCrypto.seal(BZ.chatCrypto.roomKey(),
          { f: 'Alice', d: '0a11ce00', t: Date.now(), x: '[Plan] ' + p.name, plan: p }) };
        return window.__env.c.length;
      }, plan);
      // The room's history of earlier envelopes is not what this measures.
      await B.page.evaluate(() => BZ.DB.del('qx.chat.Overlay'));
      await B.page.evaluate(() => new Promise(r => setTimeout(() => { BZ.chat._internal.chatDeliver(window.__env, 'net'); delete window.__env; r(); })));
      return size;
    };
    const received = n => B.page.waitForFunction(k => (BZ.DB.get('qx.plans') || []).length === k, n, { timeout: 30000 });
    // Loads the newest stored plan by its row's Load button, in a task of
    // the page's own (as a tap would be), so a long one is observed.
    async function loadNewest() {
      await B.page.evaluate(() => new Promise(r => setTimeout(() => {
        [...document.querySelectorAll('#planList .rtrow')][0].querySelector('.rtbtn').click();
        r();
      })));
      await settled(B.page);
    }

    await deliver(basePlan('Base'));
    await received(1);
    await loadNewest();
    const base = await heapBytes(cdp);

    for (const [i, s] of SHAPES.entries()) {
      const plan = { ...basePlan('Big ' + i), lines: basePlan('').lines.concat(s.lines()) };
      const size = await deliver(plan);
      assert.ok(size > 400000, s.what + ': ' + size + ' characters sealed');
      await received(i + 2);
      // Stored in the saved form: two points a line, the number of lines capped.
      const stored = await B.page.evaluate(() => BZ.DB.get('qx.plans')[0]);
      assert.equal(stored.name, 'Big ' + i + ' (from Alice)');
      assert.equal(stored.lines.length, s.drawn, s.what);
      assert.ok(stored.lines.every(l => l.pts.length === 2), s.what);
      assert.deepEqual(stored.lines[0], { t: 'PL', n: 'OHIO', pts: [[38.92, -77.02], [38.92, -76.98]] });
      await watchTasks(B.page);
      await loadNewest();
      const long = (await tasks(B.page)).filter(d => d > LONG_TASK_MS);
      assert.deepEqual(long, [], s.what + ': tasks over ' + LONG_TASK_MS + ' ms while loading');
      const got = await B.page.evaluate(() => ({
        rows: document.querySelectorAll('#plList .rtrow').length,
        tags: document.querySelectorAll('.pl-tag').length,
        stat: document.getElementById('stat').textContent,
      }));
      assert.deepEqual(got, { rows: s.drawn, tags: 2 * s.drawn, stat: 'loaded plan: Big ' + i + ' (from Alice)' }, s.what);
      const ratio = (await heapBytes(cdp)) / base;
      assert.ok(ratio <= 1.5, `${s.what}: memory ${ratio.toFixed(2)}x of the plan without them`);
    }
    assert.deepEqual(B.errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally {
    await B.context.close();
  }
});
