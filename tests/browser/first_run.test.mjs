// First run in Chromium: the safety notice and terms, the region question,
// the area picker (grid, estimate, limits, rectangle, download through a fake
// native tiles channel) and "Reset all saved data".
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit } from './kit/page-kit.mjs';

const OUT = join(ROOT, '.test-out', 'first_run');
mkdirSync(OUT, { recursive: true });

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const ACCEPTED = { 'qx.terms': { v: 3, at: '2026-01-05T10:00:00.000Z' }, 'qx.safety': 1 };

// A stand-in for the shell's tiles channel. With `hold` set, "cache" answers
// wait in `held` until release() (a download in flight); otherwise each
// answers at once with progress every 12th tile and "done".
function fakeChannel() {
  const f = window.__fake = { posts: [], hold: false, held: [], failLayer: null };
  const answer = (id, type, data) => setTimeout(() => window.__tileEvent && window.__tileEvent(id, type, data), 0);
  const run = m => {
    const total = m.coords.length;
    if (f.failLayer === m.base) return answer(m.reqId, 'error', { message: 'disk full' });
    for (let done = 12; done < total; done += 12) answer(m.reqId, 'progress', { done, total, failed: 0 });
    answer(m.reqId, 'progress', { done: total, total, failed: 0 });
    answer(m.reqId, 'done', { saved: total, failed: 0, noImagery: 0 });
  };
  f.release = () => { const h = f.held.splice(0); h.forEach(run); return h.length; };
  window.webkit = { messageHandlers: { tiles: { postMessage(m) {
    f.posts.push(JSON.parse(JSON.stringify(m)));
    if (m.op === 'cache') {
      if (f.hold) f.held.push(m);
      else run(m);
    } else if (m.op === 'release') answer(m.reqId, 'done', { released: m.coords.length });
    else if (m.op === 'clear') answer(m.reqId, 'done', { ok: true });
    else if (m.op === 'info') answer(m.reqId, 'done', { count: 0, bytes: 0 });
  } } } };
}

// Map tiles ask the desktop scheme, which Chromium cannot load: not a page error.
const pageErrors = errors => errors.filter(e => !/Failed to load resource/.test(e));
const shown = (page, id) => page.$eval('#' + id, e => e.classList.contains('show'));
const text = (page, id) => page.$eval('#' + id, e => e.textContent);

// Same arithmetic as the picker: columns and rows of a box.
function gridSize([s, w, n, e]) {
  const axis = d => Math.max(4, Math.min(140, Math.ceil(d / 0.35)));
  return { cols: axis(e - w), rows: axis(n - s) };
}

async function chooseRegion(page, country, state) {
  await page.selectOption('#regCountry', country);
  await page.click('#regC_next');
  if (state) {
    await page.selectOption('#regState', state);
    await page.click('#regS_next');
  }
  await page.waitForFunction(() => document.getElementById('areaPanel').classList.contains('show'));
}

// Taps the picker's square number i where it is drawn on the map.
async function tapSquare(page, i) {
  const pt = await page.evaluate(i => {
    const c = BZ.offline.picker.AP.cells[i]._b;
    const map = window.__ctx.map;
    const p = map.latLngToContainerPoint([(c.s + c.n) / 2, (c.w + c.e) / 2]);
    const r = map.getContainer().getBoundingClientRect();
    return { x: r.left + p.x, y: r.top + p.y };
  }, i);
  await page.mouse.click(pt.x, pt.y);
}

const KEEP_CTX = `(() => {
  const BZ = window.BZ = window.BZ || {};
  let v;
  Object.defineProperty(BZ, 'symbols', { configurable: true, enumerable: true, get: () => v, set: x => {
    v = x;
    const real = x.init;
    x.init = function (ctx) { window.__ctx = ctx; return real.apply(this, arguments); };
  } });
})();`;

test('the safety notice: shown below the current terms version, agreed only with the box ticked; documents open in the view', async () => {
  for (const [terms, notice] of [[{ v: 2, at: '2025-03-01T09:00:00.000Z' }, true], [{ v: 3, at: '2026-01-05T10:00:00.000Z' }, false]]) {
    const { page, context, errors } = await kit.open({ desktop: true, firstRun: true, storage: { 'qx.terms': terms, 'qx.region': 'skipped' } });
    try {
      assert.equal(await shown(page, 'safetyGate'), notice);
      const date = await page.evaluate(at => new Date(at).toLocaleDateString(), terms.at);
      assert.equal(await text(page, 'lgAccepted'), `You agreed to version ${terms.v} on ${date}.`);
      if (!notice) { assert.deepEqual(errors, []); continue; }
      assert.match(await text(page, 'safetyGate'), /^⚠ Safety NoticeBrisolan is a mapping and planning aid — not a substitute/);
      assert.equal(await page.$eval('#safetyGate b', b => b.textContent), 'not');
      await page.screenshot({ path: join(OUT, 'safety-notice.png') });
      // Unticked: the button is disabled and even a forced click stores nothing.
      assert.equal(await page.$eval('#sg_ok', b => b.disabled), true);
      await page.$eval('#sg_ok', b => { b.disabled = false; b.click(); b.disabled = true; });
      assert.equal(await shown(page, 'safetyGate'), true);
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.terms')).v), 2);
      // The terms link opens the document view above the notice.
      await page.click('#sg_terms');
      assert.equal(await shown(page, 'termsView'), true);
      assert.equal(await page.$eval('#tv_frame', f => f.getAttribute('src')), 'terms.html');
      await page.waitForFunction(() => /Terms of use/i.test(document.getElementById('tv_frame').contentDocument?.body?.textContent || ''));
      await page.click('#tv_close');
      assert.equal(await shown(page, 'termsView'), false);
      await page.check('#sg_chk');
      await page.uncheck('#sg_chk');
      assert.equal(await page.$eval('#sg_ok', b => b.disabled), true);
      await page.check('#sg_chk');
      await page.click('#sg_ok');
      assert.equal(await shown(page, 'safetyGate'), false);
      const stored = await page.evaluate(() => ({ t: JSON.parse(localStorage.getItem('qx.terms')), s: localStorage.getItem('qx.safety') }));
      assert.equal(stored.t.v, 3);
      assert.ok(Math.abs(Date.parse(stored.t.at) - Date.now()) < 60000);
      assert.equal(stored.s, '1');
      assert.match(await text(page, 'lgAccepted'), /^You agreed to version 3 on .+\.$/);
      // The privacy page from the dock's legal section.
      await page.$eval('#lgPrivacy', b => b.click());
      assert.equal(await page.$eval('#tv_frame', f => f.getAttribute('src')), 'privacy.html');
      await page.waitForFunction(() => /privacy/i.test(document.getElementById('tv_frame').contentDocument?.body?.textContent || ''));
      await page.screenshot({ path: join(OUT, 'privacy.png') });
      await page.click('#tv_close');
      // Accepted for good: a reload shows no notice.
      await page.reload();
      await page.waitForFunction(() => document.body.classList.contains('plan-mode'));
      assert.equal(await shown(page, 'safetyGate'), false);
      assert.deepEqual(errors, []);
    } finally { await context.close(); }
  }
});

test('the region question: countries in table order, states, skip, and the picker over the chosen box', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, firstRun: true, storage: ACCEPTED, init: KEEP_CTX });
  try {
    assert.equal(await shown(page, 'regionModal'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), true);
    await page.screenshot({ path: join(OUT, 'region.png') });
    const countries = await page.$$eval('#regCountry option', os => os.map(o => o.value));
    assert.deepEqual(countries, ['United States', 'Canada', 'Australia', 'United Kingdom', 'Ireland', 'Germany', 'France',
      'Spain', 'Italy', 'Mexico', 'Brazil', 'Japan', 'New Zealand', 'South Africa', 'India', 'Other / Worldwide']);
    // A country with states asks for the state; Back returns.
    await page.selectOption('#regCountry', 'Canada');
    await page.click('#regC_next');
    assert.equal(await page.isVisible('#regStep2'), true);
    assert.equal(await page.isVisible('#regStep1'), false);
    assert.equal((await page.$$eval('#regState option', os => os.map(o => o.value))).length, 13);
    await page.click('#regS_back');
    assert.equal(await page.isVisible('#regStep1'), true);
    await chooseRegion(page, 'Canada', 'Yukon');
    assert.equal(await text(page, 'apTitle'), 'Yukon, Canada');
    assert.equal(await shown(page, 'regionModal'), false);
    assert.equal(await page.evaluate(() => BZ.offline.regionName()), 'Yukon, Canada');
    // The map shows the whole box.
    const fit = await page.evaluate(() => { const b = window.__ctx.map.getBounds(); return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast()]; });
    assert.ok(fit[0] <= 60 && fit[1] <= -141 && fit[2] >= 69.6 && fit[3] >= -124, fit.join());
    await page.screenshot({ path: join(OUT, 'picker-yukon.png') });
    // Done closes the picker and records the region.
    await page.click('#apClose');
    assert.equal(await shown(page, 'areaPanel'), false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.region')), '"Yukon, Canada"');
    assert.equal(await page.evaluate(() => BZ.offline.picker.AP.cells.length), 0);

    // A country without states goes straight to the picker; Skip stores "skipped".
    await page.$eval('#regionReset', b => b.click());
    await chooseRegion(page, 'Japan');
    assert.equal(await text(page, 'apTitle'), 'Japan');
    await page.click('#apClose');
    await page.$eval('#regionReset', b => b.click());
    await page.click('#regC_skip');
    assert.equal(await shown(page, 'regionModal'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.region')), '"skipped"');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

// The picker over Delaware (four columns of five squares), page ready.
async function openDelaware() {
  const o = await kit.open({ desktop: true, firstRun: true, storage: ACCEPTED, init: KEEP_CTX });
  await chooseRegion(o.page, 'United States', 'Delaware');
  return o;
}

test('the picker grid: squares sized to the box, row by row from the south-west corner', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, firstRun: true, storage: ACCEPTED, init: KEEP_CTX });
  try {
    for (const [country, state] of [['United States', 'Delaware'], ['United States', null]]) {
      if (state) {
        if (!(await shown(page, 'regionModal'))) await page.$eval('#regionReset', b => b.click());
        await chooseRegion(page, country, state);
      } else {
        // A whole country with states is not offered by the question; the picker takes its box all the same.
        await page.evaluate(c => BZ.offline.startAreaPicker(c, BZ.geoRegions[c].bbox), country);
      }
      const box = await page.evaluate(([c, s]) => (s ? BZ.geoRegions[c].subs[s] : BZ.geoRegions[c].bbox), [country, state]);
      const { cols, rows } = gridSize(box);
      if (state === 'Delaware') assert.deepEqual([cols, rows], [4, 5]);
      else assert.deepEqual([cols, rows], [140, 72]);
      const cells = await page.evaluate(() => BZ.offline.picker.AP.cells.map(c => c._b));
      assert.equal(cells.length, cols * rows);
      // Row by row from the south-west corner; the last square ends at the north-east.
      assert.ok(Math.abs(cells[0].s - box[0]) < 1e-9 && Math.abs(cells[0].w - box[1]) < 1e-9);
      assert.ok(Math.abs(cells.at(-1).n - box[2]) < 1e-9 && Math.abs(cells.at(-1).e - box[3]) < 1e-9);
      assert.ok(Math.abs(cells[1].w - (box[1] + (box[3] - box[1]) / cols)) < 1e-9);
      await page.click('#apClose');
    }
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('picker taps: touching squares count shared edge tiles once; a tap on a picked square drops it', async () => {
  const { page, context, errors } = await openDelaware();
  try {
    assert.equal(await text(page, 'apEstimate'), 'No squares selected.');
    assert.equal(await page.$eval('#apDownload', b => b.disabled), true);
    // Two touching squares: shared edge tiles count once.
    await tapSquare(page, 0);
    await tapSquare(page, 1);
    const want = await page.evaluate(() => {
      const o = BZ.offline;
      const boxes = [0, 1].map(i => o.picker.AP.cells[i]._b);
      const plain = [0, 1].reduce((n, i) => n + o.countTiles([boxes[i]], 8, 14), 0);
      return { distinct: o.countTiles(boxes, 8, 14), plain };
    });
    assert.ok(want.distinct < want.plain);
    const est = await text(page, 'apEstimate');
    assert.equal(est, `2 squares · 1 layer · zoom 8–14 · ~${want.distinct.toLocaleString()} tiles · ~${Math.round(want.distinct * 18 / 1024)} MB`);
    assert.equal(await page.$eval('#apDownload', b => b.disabled), false);
    assert.notEqual(await page.evaluate(() => document.getElementById('ptWheel').style.display), 'block', 'a square tap opens no point wheel');
    await tapSquare(page, 1);
    assert.match(await text(page, 'apEstimate'), /^1 square · 1 layer · zoom 8–14 /);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('picker layers and detail: the only base layer stays on; each layer counted to its own deepest level', async () => {
  const { page, context, errors } = await openDelaware();
  try {
    await tapSquare(page, 0);
    assert.match(await text(page, 'apEstimate'), /^1 square · 1 layer · zoom 8–14 /);
    // The only base layer cannot be turned off; property lines can.
    await page.click('#apLayers [data-k="esat"]');
    assert.equal(await page.$eval('#apLayers [data-k="esat"]', b => b.classList.contains('on')), true);
    await page.click('#apLayers [data-k="parcels"]');
    assert.equal(await page.$eval('#apLayers [data-k="parcels"]', b => b.classList.contains('on')), false);
    await page.click('#apLayers [data-k="parcels"]');

    // Detail 18 with USGS Sat: its tiles stop at zoom 16, Esri's go to 18.
    await page.click('#apDetail [data-z="18"]');
    await page.click('#apLayers [data-k="usat"]');
    const deep = await page.evaluate(() => {
      const o = BZ.offline;
      const boxes = o.picker.selCells();
      let to16 = 0;
      for (let z = 12; z <= 16; z++) to16 += o.countTiles(boxes, z, z);
      return { all: o.countTiles(boxes, 12, 18), to16 };
    });
    assert.match(await text(page, 'apEstimate'), new RegExp(`^1 square · 2 layers · zoom 12–18 · ~${(deep.all + deep.to16).toLocaleString()} tiles`));
    assert.deepEqual(await page.$$eval('#apDetail .on', bs => bs.map(b => b.textContent)), ['Max · 100 ft']);
    // Now Esri Sat may go, USGS Sat stays.
    await page.click('#apLayers [data-k="esat"]');
    assert.match(await text(page, 'apEstimate'), new RegExp(`· 1 layer · zoom 12–18 · ~${deep.to16.toLocaleString()} tiles`));
    await page.click('#apLayers [data-k="usat"]');
    assert.equal(await page.$eval('#apLayers [data-k="usat"]', b => b.classList.contains('on')), true);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('picker limit: over 120 000 tiles of one layer refused in red; two layers of 70 000 each allowed', async () => {
  const { page, context, errors } = await openDelaware();
  try {
    // The limit: more than 120 000 distinct tiles of one layer is refused in red;
    // about 70 000 with two layers (some 140 000 in all) is allowed.
    await page.click('#apClear');
    await page.click('#apDetail [data-z="14"]');
    await page.click('#apCustom');
    const sizes = await page.evaluate(() => {
      const o = BZ.offline;
      // A box 6° wide whose height gives the wanted distinct count at zoom 8–14.
      const find = target => {
        let lo = 0.01, hi = 20;
        for (let i = 0; i < 60; i++) {
          const mid = (lo + hi) / 2;
          if (o.countTiles([{ s: 38, w: -80, n: 38 + mid, e: -74 }], 8, 14) < target) lo = mid; else hi = mid;
        }
        return 38 + hi;
      };
      return { big: find(121000), ok: find(70000) };
    });
    for (const [north, layers, over] of [[sizes.big, 1, true], [sizes.ok, 2, false]]) {
      await page.click('#apClear');
      if (!(await page.$eval('#apCustom', b => b.classList.contains('on')))) await page.click('#apCustom');
      if (layers === 2) await page.click('#apLayers [data-k="etopo"]');
      await page.evaluate(north => {
        const map = window.__ctx.map;
        map.fire('click', { latlng: L.latLng(38, -80) });
        map.fire('click', { latlng: L.latLng(north, -74) });
      }, north);
      const line = await text(page, 'apEstimate');
      const per = await page.evaluate(() => BZ.offline.countTiles(BZ.offline.picker.selCells(), 8, 14));
      assert.equal(per > 120000, over, `${per}`);
      assert.equal(await page.$eval('#apDownload', b => b.disabled), over);
      const red = await page.$$eval('#apEstimate .ap-limit', s => s.map(x => x.textContent));
      assert.deepEqual(red, over ? ['over 120,000-tile limit, select fewer squares or lower detail'] : []);
      if (over) assert.ok(line.endsWith(' — over 120,000-tile limit, select fewer squares or lower detail'));
      else assert.match(line, new RegExp(`^1 square · 2 layers · zoom 8–14 · ~${(per * 2).toLocaleString()} tiles`));
    }
    await page.screenshot({ path: join(OUT, 'picker-limit.png') });
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('rectangle mode: two corners, dragging updates, a third tap places nothing', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, storage: { 'qx.region': 'Ohio, United States' }, init: KEEP_CTX });
  try {
    await page.$eval('#mapCustomArea', b => b.click());
    assert.equal(await shown(page, 'areaPanel'), true);
    assert.equal(await text(page, 'apTitle'), 'Custom area');
    assert.equal(await text(page, 'apProgress'), 'tap the first corner of your area');
    assert.equal(await page.evaluate(() => BZ.offline.regionName()), 'Ohio, United States');
    const map = await page.$('#map');
    const b = await map.boundingBox();
    const at = (fx, fy) => page.mouse.click(b.x + b.width * fx, b.y + b.height * fy);
    await at(0.3, 0.3);
    assert.equal(await text(page, 'apProgress'), 'tap the opposite corner');
    await at(0.45, 0.5);
    assert.equal(await text(page, 'apProgress'), 'custom area set — drag corners to adjust, then Download');
    const first = await text(page, 'apEstimate');
    assert.match(first, /^1 square · 1 layer · zoom 8–14 /);
    await at(0.5, 0.6);
    assert.equal(await page.$$eval('.pldot', d => d.length), 2);
    assert.notEqual(await page.evaluate(() => document.getElementById('ptWheel').style.display), 'block', 'no point wheel under the picker');
    // Drag the second corner further out: the rectangle and the estimate follow.
    const dot = (await page.$$('.pldot'))[1];
    const db = await dot.boundingBox();
    await page.mouse.move(db.x + 8, db.y + 8);
    await page.mouse.down();
    await page.mouse.move(db.x + 60, db.y + 50, { steps: 5 });
    const mid = await text(page, 'apEstimate');
    await page.mouse.up();
    assert.notEqual(mid, first);
    const c = await page.evaluate(() => BZ.offline.picker.AP.custom);
    assert.ok(c.s < c.n && c.w < c.e);
    await page.screenshot({ path: join(OUT, 'picker-rectangle.png') });
    // Custom off forgets the rectangle.
    await page.click('#apCustom');
    assert.equal(await text(page, 'apEstimate'), 'No squares selected.');
    assert.equal(await page.$$eval('.pldot', d => d.length), 0);
    await page.click('#apClose');
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.region')), '"Ohio, United States"');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('download: the record is written first, marked saving; layers one after another; a quit leaves it interrupted', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, firstRun: true, storage: ACCEPTED, init: `(${fakeChannel})();` + KEEP_CTX });
  try {
    await chooseRegion(page, 'United States', 'Delaware');
    await page.click('#apLayers [data-k="usat"]');
    await page.click('#apDetail [data-z="18"]');
    await page.click('#apDetail [data-z="12"]');
    await tapSquare(page, 5);
    await tapSquare(page, 6);
    await page.evaluate(() => { window.__fake.hold = true; });
    await page.click('#apDownload');
    // Before a single tile: the record, marked saving.
    let maps = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.maps')));
    assert.equal(maps.length, 1);
    const rec = maps[0];
    assert.equal(rec.name, 'Delaware, United States (2 sq)');
    assert.equal(rec.base, 'all');
    assert.equal(rec.saving, true);
    assert.deepEqual([rec.zMin, rec.zMax, rec.zoom], [6, 12, 12]);
    assert.deepEqual(rec.layers, ['esat', 'usat']);
    assert.equal(rec.cells.length, 2);
    assert.match(await page.$eval('#mapList', e => e.textContent), /Delaware, United States \(2 sq\) saving…/);
    assert.equal(await text(page, 'apProgress'), `downloading esat 0/${(await page.evaluate(() => window.__fake.posts.at(-1).coords.length))}`);

    // The first layer finishes, the second starts; then the page goes away.
    await page.evaluate(() => window.__fake.release());
    await page.waitForFunction(() => window.__fake.posts.filter(p => p.op === 'cache').length === 2);
    const posts = await page.evaluate(() => window.__fake.posts.filter(p => p.op === 'cache'));
    assert.deepEqual(posts.map(p => p.base), ['esat', 'usat']);
    assert.equal(new Set(posts[0].coords).size, posts[0].coords.length, 'each tile once per layer');
    await page.reload();
    await page.waitForFunction(() => document.body.classList.contains('plan-mode'));
    maps = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.maps')));
    assert.equal(maps[0].interrupted, true);
    assert.equal(maps[0].saving, undefined);
    assert.match(await page.$eval('#mapList', e => e.textContent), /Delaware, United States \(2 sq\) interrupted/);
    assert.deepEqual(pageErrors(errors), []);
  } finally { await context.close(); }
});

test('download: a finished one is an "all" record with its counts; a refused layer keeps the record, marked failed', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, storage: { 'qx.region': 'skipped' }, init: `(${fakeChannel})();` + KEEP_CTX });
  try {
    await page.$eval('#regionReset', b => b.click());
    await chooseRegion(page, 'United States', 'Rhode Island');
    await page.click('#apDetail [data-z="12"]');
    await page.click('#apLayers [data-k="etopo"]');
    for (const i of [0, 1, 2]) await tapSquare(page, i);
    await page.click('#apDownload');
    await page.waitForFunction(() => /^Saved /.test(document.getElementById('apProgress').textContent));
    const posts = await page.evaluate(() => window.__fake.posts.filter(p => p.op === 'cache'));
    const total = posts.reduce((n, p) => n + p.coords.length, 0);
    // (the property lines then append their own progress)
    assert.ok((await text(page, 'apProgress')).startsWith(`Saved ${total} tiles across 2 layers — offline-ready.`));
    const maps = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.maps')));
    assert.equal(maps.length, 1);
    assert.equal(maps[0].name, 'Rhode Island, United States (3 sq)');
    assert.deepEqual([maps[0].tiles, maps[0].failed, maps[0].saving], [total, 0, undefined]);
    const u = maps[0].bounds;
    const cells = maps[0].cells;
    assert.deepEqual(u, [Math.min(...cells.map(c => c.s)), Math.min(...cells.map(c => c.w)), Math.max(...cells.map(c => c.n)), Math.max(...cells.map(c => c.e))]);
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.region')), '"Rhode Island, United States"');
    // The list shows it; an "all" record has no Retry.
    const row = await page.$eval('#mapList .maprow', r => ({ t: r.querySelector('.mapname').textContent, b: [...r.querySelectorAll('button')].map(x => x.textContent) }));
    assert.equal(row.t, `Rhode Island, United States (3 sq) z6–12 · ${total.toLocaleString()} tiles`);
    assert.deepEqual(row.b, ['Go', 'Del']);

    // A refused second layer: the chain stops, the record stays with what was saved.
    await page.evaluate(() => { window.__fake.failLayer = 'etopo'; });
    await page.click('#apDownload');
    await page.waitForFunction(() => /^Download error/.test(document.getElementById('apProgress').textContent));
    assert.equal(await text(page, 'apProgress'), 'Download error (etopo): disk full');
    const after2 = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.maps')));
    assert.equal(after2.length, 2);
    assert.equal(after2[0].failedSave, true);
    assert.equal(after2[0].saving, undefined);
    assert.equal(after2[0].tiles, posts[0].coords.length);
    await page.screenshot({ path: join(OUT, 'picker-done.png') });

    // Deleted while downloading: the chain stops after the running layer and its tiles are released.
    await page.evaluate(() => { window.__fake.failLayer = null; window.__fake.hold = true; window.__fake.posts.length = 0; });
    await page.click('#apClear');
    for (const i of [14, 15]) await tapSquare(page, i);
    await page.click('#apDownload');
    const id = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.maps'))[0].id);
    await page.$eval(`#mapList [data-id="${id}"] [data-act="del"]`, b => b.click());
    await page.evaluate(() => window.__fake.release());
    await page.waitForFunction(() => window.__fake.posts.some(p => p.op === 'release'));
    await page.waitForTimeout(200);
    const after3 = await page.evaluate(() => ({ posts: window.__fake.posts.map(p => [p.op, p.base, p.coords.length]), maps: JSON.parse(localStorage.getItem('qx.maps')) }));
    assert.deepEqual(after3.posts.filter(p => p[0] === 'cache').map(p => p[1]), ['esat'], 'no second layer after the delete');
    assert.equal(after3.maps.length, 2);
    assert.ok(!after3.maps.some(r => r.id === id));
    const rel = after3.posts.filter(p => p[0] === 'release');
    assert.ok(rel.some(p => p[1] === 'esat' && p[2] > 0), JSON.stringify(rel));
    assert.deepEqual(pageErrors(errors), []);
  } finally { await context.close(); }
});

test('reset: stored data gone, settings kept, tiles cleared, parcels database deleted, region asked again; running downloads disowned', async () => {
  const seeded = {
    'qx.plans': [{ id: 'p1', name: 'Plan A', markers: [], routes: [] }], 'qx.maps': [{ id: 'm1', name: 'Old', bounds: [38, -76, 38.1, -75.9], zoom: 12, base: 'esat', created: 1, zMin: 9, zMax: 12, tiles: 10, failed: 0 }],
    'qx.plugins': { breadcrumb: true }, 'qx.tracks': [{ id: 't1', name: 'Walk', pts: [[38, -76, 0], [38.001, -76, 1]], dist: 111 }],
    'qx.ovsrc': 'custom', 'qx.ovurl': 'https://127.0.0.1:9/x/FeatureServer/0', 'qx.uplugins': [1], 'qx.symbols': [{ id: 'g1' }],
    'qx.chatgroups': [{ name: 'A' }], 'qx.chatcontacts': [{ name: 'B' }], 'qx.chatname': 'Ann', 'qx.chatunread': { a: 1 },
    'qx.broker': 'wss://127.0.0.1:9', 'qx.hamcall': 'N0CALL', 'qx.chat.room1': [{ t: 'hi' }], 'qx.chat.dm.x': [],
    'qx.pace': [{ id: 'c1', name: 'PACE A', rows: {} }], 'qx.seclists': [{ n: 1 }], 'qx.trackck': { t: 1, name: 'x', pts: [] },
    'qx.wx': { lat: 38.9, lng: -77, where: 'x', at: Date.now(), place: 'Dover', hours: [], days: [], alerts: [], err: '' },
    'qx.call': 'N0CALL', 'qx.devid': 'dev1', 'qx.units': { len: 'm' }, 'qx.dispmode': 'night', 'qx.dispdim': 0.2, 'qx.dockw': 400,
    'qx.chatseen': ['d1'], 'qx.somethingnew': [1], 'qx.region': 'Delaware, United States',
  };
  const { page, context, errors } = await kit.open({ desktop: true, storage: seeded, init: `(${fakeChannel})();` + KEEP_CTX });
  try {
    // A property-lines store as the overlay keeps it.
    await page.evaluate(() => new Promise((res, rej) => {
      const r = indexedDB.open('qx-parcels', 1);
      r.onupgradeneeded = () => r.result.createObjectStore('sq');
      r.onsuccess = () => { r.result.close(); res(); };
      r.onerror = () => rej(r.error);
    }));
    // A picker download and a view save in flight when the reset comes.
    await page.$eval('#regionReset', b => b.click());
    await chooseRegion(page, 'United States', 'Delaware');
    await page.click('#apDetail [data-z="12"]');
    await tapSquare(page, 0);
    await page.evaluate(() => { window.__fake.hold = true; });
    await page.click('#apDownload');
    await page.click('#apClose');
    await page.evaluate(() => BZ.offline.saveArea());
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.maps')).filter(r => r.saving).length), 2);
    const inFlight = await page.evaluate(() => window.__fake.held.map(m => ({ base: m.base, n: m.coords.length })));
    assert.equal(inFlight.length, 2);

    // The button asks first and says what goes and what stays; Cancel, Escape
    // and a tap beside the card delete nothing.
    const before = await page.evaluate(() => Object.keys(localStorage).sort());
    for (const no of ['cancel', 'Escape', 'beside']) {
      await page.$eval('#appReset', b => b.click());
      assert.equal(await shown(page, 'rstModal'), true);
      assert.ok(await page.evaluate(() => document.body.classList.contains('modal-open')));
      if (no === 'cancel') await page.click('#rst_cancel');
      else if (no === 'Escape') await page.keyboard.press('Escape');
      else await page.mouse.click(6, 6);
      assert.equal(await shown(page, 'rstModal'), false, no);
      assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).sort()), before, no);
    }
    await page.$eval('#appReset', b => b.click());
    assert.match(await text(page, 'rst_body'), /PACE plans, security lists, the last weather forecast/);
    assert.match(await text(page, 'rst_body'), /keeps only your settings \(units, north reference, display mode, panel width\) and your acceptance of the terms/);
    assert.equal(await page.locator('#pc_list .rtrow').count(), 1);
    await page.screenshot({ path: join(OUT, 'reset-ask.png') });
    await page.click('#rst_go');
    assert.equal(await shown(page, 'rstModal'), false);
    assert.equal(await text(page, 'stat'), 'all saved data reset');
    assert.equal(await shown(page, 'regionModal'), true);
    assert.equal(await shown(page, 'safetyGate'), false);
    assert.equal(await shown(page, 'areaPanel'), false);
    const keys = await page.evaluate(() => Object.keys(localStorage));
    const kept = ['qx.call', 'qx.chatseen', 'qx.devid', 'qx.dispdim', 'qx.dispmode', 'qx.dockw', 'qx.units'];
    assert.deepEqual(Object.keys(seeded).filter(k => keys.includes(k)).sort(), kept);
    // What was on screen of them is gone too.
    assert.equal(await page.locator('#pc_list .rtrow, #sl_list .rtrow').count(), 0);
    assert.equal(await page.evaluate(() => document.getElementById('wxBody').hidden), true);
    assert.ok(keys.includes('qx.terms') && keys.includes('qx.safety'));
    assert.ok(await page.evaluate(() => window.__fake.posts.some(p => p.op === 'clear')));
    await page.waitForFunction(async () => !(await indexedDB.databases()).some(d => d.name === 'qx-parcels'));
    assert.equal(await page.$eval('#mapList', e => e.textContent), 'No saved areas.');
    assert.doesNotMatch(await page.$eval('#planList', e => e.textContent), /Plan A/);

    // The downloads end after the reset: nothing is written back, their tiles are handed back.
    await page.evaluate(() => window.__fake.release());
    await page.waitForFunction(n => window.__fake.posts.filter(p => p.op === 'release').length === n, inFlight.length);
    const rel = await page.evaluate(() => window.__fake.posts.filter(p => p.op === 'release').map(m => ({ base: m.base, n: m.coords.length })));
    assert.deepEqual(rel.sort((a, b) => a.n - b.n), inFlight.sort((a, b) => a.n - b.n));
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.maps')), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.region')), null);
    assert.doesNotMatch(await page.$eval('#apProgress', e => e.textContent), /Saved/, 'the disowned download says nothing');
    assert.doesNotMatch(await page.$eval('#mapStat', e => e.textContent), /Saved/);
    await page.screenshot({ path: join(OUT, 'after-reset.png') });

    // Next start: the region question again, not the notice.
    await page.reload();
    await page.waitForFunction(() => document.body.classList.contains('plan-mode'));
    assert.equal(await shown(page, 'regionModal'), true);
    assert.equal(await shown(page, 'safetyGate'), false);
    assert.deepEqual(pageErrors(errors), []);
  } finally { await context.close(); }
});
