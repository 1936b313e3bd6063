// Items teammates share, in Chromium: a received plan stuffed with
// control-measure points (delivered as the relay's envelope is, sealed under
// the room key) is stored in the saved form and loads without holding the
// window, in about the memory of the same plan without them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, joinGroup, joinAll, say, lines, waitLine } from './kit/chat-kit.mjs';
import { startKit, settled } from './kit/page-kit.mjs';
import { startRelay } from './kit/relay.mjs';
import { contrastOf, TEXT_CONTRAST } from './kit/look-kit.mjs';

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

// A plan as a teammate would save it: a short route, a few points, two lines
// (no view: moving the map costs what it costs, whatever the plan holds).
function basePlan(name) {
  return {
    id: 'p1', name, created: 1,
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
      // The list is drawn once: every row goes in once.
      await B.page.evaluate(() => {
        window.__rowsIn = 0;
        window.__rowObs = new MutationObserver(ms => { for (const m of ms) window.__rowsIn += m.addedNodes.length; });
        window.__rowObs.observe(document.getElementById('plList'), { childList: true });
      });
      // Loaded three times, what receiving left behind collected first: the
      // best load has no long task (a busy machine may stretch one of them).
      let best = Infinity;
      for (let k = 0; k < 3 && best > LONG_TASK_MS; k++) {
        await settled(B.page);
        await cdp.send('HeapProfiler.collectGarbage');
        await watchTasks(B.page);
        await loadNewest();
        best = Math.min(best, Math.max(0, ...await tasks(B.page)));
        if (k === 0) assert.equal(await B.page.evaluate(() => { window.__rowObs.disconnect(); return window.__rowsIn; }), s.drawn, s.what);
      }
      assert.ok(best <= LONG_TASK_MS, `${s.what}: a task of ${best} ms while loading`);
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

const MODES = ['field', 'day', 'night', 'nvg'];
const setMode = (page, m) => page.evaluate(v => document.documentElement.setAttribute('data-mode', v), m);
const rgb = c => /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)/.exec(c).slice(1, 4).map(Number);

test('lines keep the name they went under and their line breaks; a pasted list keeps its words apart; names and the sharing button read in every mode', async () => {
  const relay = await startRelay();
  let A, B;
  try {
    A = await chatPage(kit, { name: 'Alice' });
    B = await chatPage(kit, { name: 'Bee' });
    await joinAll([A, B], 'Lines', 'pw lines');
    await say(A.page, 'before the rename');
    await waitLine(B.page, 'before the rename');
    await A.page.evaluate(() => {
      const n = document.getElementById('ch_name');
      n.value = 'Ann';
      n.dispatchEvent(new Event('change'));
    });
    await say(A.page, 'after the rename');
    await waitLine(B.page, 'after the rename');
    // Drawn again from the history: my old line keeps the name teammates saw.
    await A.page.evaluate(() => BZ.chat._internal.renderHistory());
    await A.page.waitForFunction(() => document.querySelectorAll('#ch_log .chline').length === 2);
    for (const p of [A, B]) {
      assert.deepEqual((await lines(p.page)).map(l => [l.name, l.text]), [['Alice', 'before the rename'], ['Ann', 'after the rename']]);
    }

    // The 9-line as its own button sends it: one line of the log per line of the form.
    await A.page.evaluate(() => {
      document.getElementById('nl1').value = '18S UJ 23480 06470';
      document.getElementById('nl3').value = 'A1 B2';
      document.getElementById('nlSend').click();
    });
    await waitLine(B.page, 'CASEVAC 9-LINE');
    const nine = await B.page.evaluate(() => {
      const t = [...document.querySelectorAll('#ch_log .chtext')].find(x => x.textContent.startsWith('CASEVAC'));
      const lineH = parseFloat(getComputedStyle(t).lineHeight) || 14;
      return { text: t.textContent, rows: Math.round(t.getBoundingClientRect().height / lineH) };
    });
    assert.equal(nine.text, 'CASEVAC 9-LINE\n1. 18S UJ 23480 06470\n2. —\n3. A1 B2\n4. —\n5. —\n6. —\n7. —\n8. —\n9. —');
    assert.equal(nine.rows, 10);

    // Pasted with its line breaks, sent with them, shown with them.
    await A.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await A.page.evaluate(() => navigator.clipboard.writeText('line one\nline two\r\nline three'));
    await A.page.focus('#ch_msg');
    await A.page.keyboard.press('Control+V');
    assert.equal(await A.page.inputValue('#ch_msg'), 'line one\nline two\nline three');
    assert.ok(await A.page.evaluate(() => document.getElementById('ch_msg').offsetHeight > 60), 'the field grows with its lines');
    // Shift+Enter adds a line; Enter sends.
    await A.page.keyboard.press('Shift+Enter');
    await A.page.keyboard.type('four');
    await A.page.keyboard.press('Enter');
    await waitLine(B.page, 'line one');
    assert.equal((await lines(B.page)).at(-1).text, 'line one\nline two\nline three\nfour');
    assert.equal(await A.page.inputValue('#ch_msg'), '');
    assert.ok(await A.page.evaluate(() => document.getElementById('ch_msg').offsetHeight < 60), 'the field shrinks when sent');

    // Teammates' names: #7fd1ff in Field, a token of the mode elsewhere
    // (red only in Night, green only in NVG), readable on the log in each.
    for (const m of MODES) {
      await setMode(B.page, m);
      const c = rgb(await B.page.evaluate(() => getComputedStyle(document.querySelector('#ch_log .chline:not(.mine) > b')).color));
      if (m === 'field') assert.deepEqual(c, [127, 209, 255]);
      if (m === 'night') assert.deepEqual([c[1], c[2]], [0, 0], m);
      if (m === 'nvg') assert.deepEqual([c[0], c[2]], [0, 0], m);
      const k = await contrastOf(B.page, '#ch_log .chline:not(.mine) > b');
      assert.ok(k >= TEXT_CONTRAST, `${m}: teammate's name at ${k.toFixed(2)}:1`);
    }

    // Sharing with no fix yet says so; the first fix turns it into "sharing".
    await B.context.grantPermissions(['geolocation']);
    await B.page.click('#ch_share');
    assert.equal(await B.page.textContent('#ch_share'), 'Sharing location ●');
    assert.equal(await B.page.textContent('#ch_stat'), 'no position fix yet — your location goes to Lines once there is one');
    for (const m of MODES) {
      await setMode(B.page, m);
      const k = await contrastOf(B.page, '#ch_share');
      assert.ok(k >= TEXT_CONTRAST, `${m}: "Sharing location ●" at ${k.toFixed(2)}:1`);
    }
    await setMode(B.page, 'field');
    await B.context.setGeolocation({ latitude: 38.9, longitude: -77.03 });
    await B.page.waitForFunction(() => document.getElementById('ch_stat').textContent === 'sharing your location with Lines', null, { timeout: 20000 });
    // Stopped and started again, an old fix is not taken for a new one.
    await B.page.click('#ch_share');
    await B.context.clearPermissions();
    await B.page.click('#ch_share');
    assert.equal(await B.page.textContent('#ch_stat'), 'no position fix yet — your location goes to Lines once there is one');
    await B.page.click('#ch_share');
    for (const p of [A, B]) assert.deepEqual(p.errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally {
    await A?.context.close();
    await B?.context.close();
    await relay.close();
  }
});
