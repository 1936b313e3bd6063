// Offline maps in node: the tile arithmetic, the view-save plan, and the
// saved-areas list against a fake tile shim and a fake map.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadPage } = require('../load.js');

const PARTS = ['tiles', 'saveview', 'savedareas', 'clearask', 'offline'].map(f => `www/js/features/offline/${f}.js`);

function load(globals = {}) {
  const g = loadPage(['www/js/core/core.js', ...PARTS], globals);
  return g;
}
const O = load().BZ.offline;
const plain = v => JSON.parse(JSON.stringify(v));
const tiles = (span, z) => O.pushTiles(span, z, []);

test('tile spans: the edge cases', () => {
  const cases = [
    ['zoom 0 is one tile', O.tileSpan(-170, 170, 80, -80, 0), 0, ['0/0/0']],
    ['zoom 0, any box', O.tileSpan(10, 11, 1, 2, 0), 0, ['0/0/0']],
    ['past 180 wraps to the western edge', O.tileSpan(170, 190, 10, 5, 3), 3, ['3/7/3', '3/0/3']],
    ['wider than the world: each column once', O.tileSpan(-200, 200, 1, -1, 2), 2, ['2/0/1', '2/0/2', '2/1/1', '2/1/2', '2/2/1', '2/2/2', '2/3/1', '2/3/2']],
    ['longitudes and latitudes in any order', O.tileSpan(190, 170, 5, 10, 3), 3, ['3/7/3', '3/0/3']],
    ['west of -180 wraps too', O.tileSpan(-190, -170, 10, 5, 3), 3, ['3/7/3', '3/0/3']],
  ];
  for (const [name, span, z, want] of cases) assert.deepStrictEqual(plain(tiles(span, z)), want, name);

  const poles = O.tileSpan(0, 1, 89, -89, 4);
  assert.deepStrictEqual([poles.y0, poles.y1], [0, 15], 'latitudes clamp to 85.0511');
  assert.deepStrictEqual([O.lat2tile(85.0511, 4), O.lat2tile(-85.0511, 4)], [0, 15]);
  // The helpers themselves do not clamp.
  assert.strictEqual(O.lon2tile(190, 3), 8);
  assert.strictEqual(O.lon2tile(-190, 3), -1);
  assert.ok(O.lat2tile(-89, 4) > 15);
  assert.strictEqual(O.tileCount([-10, -10, 10, 10], 0), 1);
});

test('pushTiles order, duplicates, cellCoords and countTiles', () => {
  const span = { xs: [5, 6], y0: 1, y1: 2 };
  const seen = new Set(['4/6/1']);
  assert.deepStrictEqual(plain(O.pushTiles(span, 4, ['x'], seen)), ['x', '4/5/1', '4/5/2', '4/6/2']);
  assert.ok(seen.has('4/5/2'));
  assert.deepStrictEqual(plain(O.pushTiles(span, 4, [])), ['4/5/1', '4/5/2', '4/6/1', '4/6/2']);

  // Two boxes that share an edge: the shared column is listed once, with the first box.
  const a = { s: 0.1, w: 0, n: 1, e: 45 };
  const b = { s: 0.1, w: 45, n: 1, e: 90 };
  const both = O.cellCoords([a, b], 2, 3);
  assert.deepStrictEqual(plain(both), ['2/2/1', '2/3/1', '3/4/3', '3/5/3', '3/6/3']);
  assert.strictEqual(new Set(both).size, both.length);
  assert.strictEqual(O.countTiles([a, b], 2, 3), 5, 'exact distinct count below 3 x CAP');

  // Above three times the cap the plain sum stands, duplicates included.
  const wide = { s: -60, w: -170, n: 60, e: 170 };
  let sum = 0;
  for (let z = 10; z <= 11; z++) sum += 2 * O.tileCount([wide.s, wide.w, wide.n, wide.e], z);
  assert.ok(sum > 3 * O.CAP);
  assert.strictEqual(O.countTiles([wide, wide], 10, 11), sum);
});

function layer(opts) { return { name: 'L', layer: { options: opts } }; }
const TABLE = {
  esat: layer({ maxZoom: 20, maxNativeZoom: 19, zoomOffset: 0 }),
  esat2x: layer({ maxZoom: 20, maxNativeZoom: 18, zoomOffset: 1 }),
  usat: layer({ maxZoom: 20, maxNativeZoom: 16, zoomOffset: 0 }),
  naip: layer({ maxZoom: 20, maxNativeZoom: 17 }),
  bare: layer({}),
};

test('layerMaxZ, layerCoords and nk', () => {
  const cases = [['esat', 19], ['esat2x', 19], ['usat', 16], ['naip', 17], ['bare', 19], ['missing', 19]];
  for (const [k, z] of cases) assert.strictEqual(O.layerMaxZ(k, TABLE), z, k);
  const list = ['14/1/1', '15/1/1', '16/2/2', '17/3/3', '18/4/4'];
  assert.deepStrictEqual(plain(O.layerCoords(list, 'usat', TABLE)), ['14/1/1', '15/1/1', '16/2/2']);

  const g = load({ QX: { nativeKey: (k, lat, lng) => k + (lat === undefined ? ':here' : ':' + lat + ',' + lng) } });
  assert.strictEqual(g.BZ.offline.nk('naiptest'), 'naiptest:here');
  assert.strictEqual(g.BZ.offline.nk('naiptest', [1, 2]), 'naiptest:1,2');
  assert.strictEqual(O.nk('naiptest', [1, 2]), 'naiptest', 'without QX the key is itself');
});

// A box at zoom z0 that is `cols` x `rows` tiles, at the tile grid's corner (100, 100).
function box(z0, cols, rows) {
  const n = 2 ** z0;
  const lon = x => x / n * 360 - 180;
  const lat = y => Math.atan(Math.sinh(Math.PI * (1 - 2 * y / n))) * 180 / Math.PI;
  const e = 1e-9;
  return [lat(1000 + rows) + e, lon(1000) + e, lat(1000) - e, lon(1000 + cols) - e];
}

test('view-save plans', () => {
  const cases = [
    ['zoom 12, 24 tiles: 9-12 then 13, 14, 15; 16 would pass 8000', 'esat', box(12, 6, 4), 12, 9, 15],
    ['a much smaller view stops five below', 'esat', box(12, 1, 1), 12, 9, 17],
    ['zoom 2 starts at 3', 'esat', [-20, -40, 20, 40], 2, 3, null],
    ['USGS at zoom 16 adds nothing deeper', 'usat', box(16, 6, 4), 16, 13, 16],
    ['zoomed past the deepest level ends there', 'usat', box(18, 2, 2), 18, 13, 16],
    ['high-density layers count in tile zooms', 'esat2x', box(13, 6, 4), 12, 10, 16],
  ];
  for (const [name, k, bounds, z0, zMin, zMax] of cases) {
    const p = O.planSave(k, bounds, z0, TABLE);
    assert.strictEqual(p.zMin, zMin, name);
    if (zMax !== null) assert.strictEqual(p.zMax, zMax, name);
    else assert.ok(p.zMax >= 3, name);
    let n = 0;
    for (let z = p.zMin; z <= p.zMax; z++) n += O.tileCount(bounds, z);
    assert.strictEqual(p.coords.length, n, name);
    assert.strictEqual(new Set(p.coords).size, n, name + ': no duplicates');
  }
  const big = O.planSave('esat', box(12, 6, 4), 12, TABLE);
  assert.strictEqual(O.tileCount(box(12, 6, 4), 12), 24);
  assert.ok(big.coords.length + O.tileCount(box(12, 6, 4), 16) > O.SAVE_BUDGET);
});

// ---- the saved-areas list ----

// A page with a fake map and a fake shim whose answers the test controls.
function areaPage({ region = r => (r[0] >= 37.2 ? 'northeast' : 'southeast') } = {}) {
  const posted = [];
  const T = {
    active: true,
    cache(base, coords, onProgress) {
      return new Promise((resolve, reject) => posted.push({ op: 'cache', base, coords, onProgress, resolve, reject }));
    },
    release(base, coords) {
      return new Promise((resolve, reject) => posted.push({ op: 'release', base, coords, resolve, reject }));
    },
    clear() { return new Promise((resolve, reject) => posted.push({ op: 'clear', resolve, reject })); },
  };
  const view = { bounds: box(12, 6, 4), zoom: 12 };
  const map = {
    getBounds() {
      const [s, w, n, e] = view.bounds;
      return { getSouth: () => s, getWest: () => w, getNorth: () => n, getEast: () => e };
    },
    getZoom: () => view.zoom,
    fitBounds(b) { view.fitted = b; if (view.onFit) view.onFit(b); },
  };
  const g = load({
    QXNativeTiles: T,
    QX: { nativeKey: (k, lat, lng) => (k === 'naiptest' ? 'naiptest' + (lat === undefined ? 'northeast' : region([lat, lng])) : k) },
  });
  const ctx = { map, BASE: { ...TABLE, naiptest: TABLE.naip }, ORDER: ['esat', 'usat', 'naiptest'], curBase: 'esat' };
  g.BZ.offline.init(ctx);
  const last = op => posted.filter(p => p.op === op).at(-1);
  const flush = () => new Promise(r => setTimeout(r, 0));
  return { g, O: g.BZ.offline, DB: g.BZ.DB, posted, last, view, ctx, flush, maps: () => plain(g.BZ.DB.get('qx.maps')) };
}

test('a save records the area, its zoom range and counts; a restart mid-save shows interrupted', async () => {
  const p = areaPage();
  p.O.saveArea();
  let m = p.maps();
  assert.strictEqual(m.length, 1);
  assert.strictEqual(m[0].name, 'Area 1');
  assert.strictEqual(m[0].saving, true);
  assert.deepStrictEqual(m[0].bounds, p.view.bounds);
  const job = p.last('cache');
  assert.strictEqual(job.base, 'esat');
  job.resolve({ saved: job.coords.length - 2, failed: 2, noImagery: 0 });
  await p.flush();
  m = p.maps();
  assert.deepStrictEqual([m[0].zMin, m[0].zMax, m[0].tiles, m[0].failed, m[0].saving], [9, 15, job.coords.length - 2, 2, undefined]);

  // A second page load finds a record still saving: it was cut off.
  p.O.saveArea();
  const q = areaPage();
  q.DB.set('qx.maps', p.maps());
  q.O.init(q.ctx);
  m = q.maps();
  assert.strictEqual(m[0].interrupted, true);
  assert.strictEqual(m[0].saving, undefined);
});

test('Del releases only what no other area keeps, also areas still saving', async () => {
  const p = areaPage();
  p.view.bounds = box(12, 6, 4);
  p.O.saveArea();
  p.last('cache').resolve({ saved: 1, failed: 0, noImagery: 0 });
  await p.flush();
  const first = p.maps()[0];
  const firstTiles = p.O.entryTiles(first).esat;
  // The second area overlaps the first by two columns and is still saving.
  p.view.bounds = box(12, 4, 4).map((v, i) => (i % 2 ? v + 4 * 360 / 4096 : v));
  p.O.saveArea();
  const second = p.maps()[0];
  assert.strictEqual(second.saving, true);
  const secondPlan = p.last('cache').coords;
  const deleting = p.O.delEntry(first.id);
  const rel = p.last('release');
  assert.ok(rel, 'something released');
  const kept = new Set(secondPlan);
  assert.ok(rel.coords.length > 0 && rel.coords.length < firstTiles.length);
  assert.ok(rel.coords.every(c => !kept.has(c)), 'nothing the running save pinned');
  assert.deepStrictEqual(rel.coords.length, firstTiles.filter(c => !kept.has(c)).length);
  rel.resolve({ released: rel.coords.length });
  await deleting;

  // Deleting an area while it saves releases nothing yet: the save goes on
  // pinning. When it ends, what it pinned goes back.
  const before = p.posted.length;
  await p.O.delEntry(second.id);
  assert.strictEqual(p.posted.length, before);
  const job = p.posted.filter(x => x.op === 'cache').at(-1);
  job.resolve({ saved: job.coords.length, failed: 0, noImagery: 0 });
  await p.flush();
  const late = p.last('release');
  assert.notStrictEqual(late, rel);
  assert.deepStrictEqual(plain(late.coords).sort(), plain(secondPlan).sort());
});

test('Retry saves the area\'s own bounds and zoom range, whatever view the window gives', async () => {
  const p = areaPage();
  p.view.bounds = box(12, 6, 4);
  p.O.saveArea();
  const first = p.last('cache');
  first.resolve({ saved: first.coords.length - 5, failed: 5, noImagery: 0 });
  await p.flush();
  const saved = p.maps()[0];
  assert.deepStrictEqual([saved.zMin, saved.zMax], [9, 15]);
  // After a resize, fitting gives another view (and zoom) than the stored one.
  p.view.onFit = () => { p.view.bounds = box(13, 8, 5); p.view.zoom = 13; };
  p.O.retrySave(saved.id);
  const job = p.last('cache');
  assert.deepStrictEqual(plain(job.coords), plain(first.coords));
  let m = p.maps()[0];
  assert.deepStrictEqual([m.bounds, m.zoom], [saved.bounds, saved.zoom]);
  job.resolve({ saved: job.coords.length, failed: 0, noImagery: 0 });
  await p.flush();
  m = p.maps()[0];
  assert.deepStrictEqual([m.zMin, m.zMax, m.failed, m.tiles], [9, 15, 0, job.coords.length]);
  assert.deepStrictEqual(plain(p.O.entryTiles(m).esat).sort(), plain(job.coords).sort());

  // A save that never finished is tried again with the range it planned.
  p.view.bounds = box(12, 6, 4);
  p.view.zoom = 12;
  p.O.saveArea();
  const cut = p.last('cache');
  cut.reject(new Error('boom'));
  await p.flush();
  assert.strictEqual(p.maps()[0].failedSave, true);
  p.O.retrySave(p.maps()[0].id);
  assert.deepStrictEqual(plain(p.last('cache').coords), plain(cut.coords));

  // Retry on another layer asks to switch.
  p.last('cache').resolve({ saved: 1, failed: 0, noImagery: 0 });
  await p.flush();
  p.ctx.curBase = 'usat';
  const n = p.posted.length;
  p.O.retrySave(m.id);
  assert.strictEqual(p.posted.length, n);
});

test('clearing: a running save is marked incomplete; a failed clear keeps the list', async () => {
  const p = areaPage();
  p.O.saveArea();
  p.last('cache').resolve({ saved: 3, failed: 0, noImagery: 0 });
  await p.flush();
  p.O.saveArea();
  const running = p.last('cache');
  running.onProgress({ done: 24, total: running.coords.length, failed: 0 });

  const failing = p.O.clearAll('mapStat');
  p.last('clear').reject(new Error('some offline tiles could not be removed (Operation not permitted)'));
  assert.strictEqual(await failing, false);
  assert.strictEqual(p.maps().length, 2);

  const ok = p.O.clearAll('mapStat');
  p.last('clear').resolve({ ok: true });
  assert.strictEqual(await ok, true);
  assert.strictEqual(p.maps().length, 1, 'only the running save stays');
  running.resolve({ saved: running.coords.length, failed: 0, noImagery: 0 });
  await p.flush();
  const m = p.maps()[0];
  assert.strictEqual(m.failed, 24);
  assert.strictEqual(m.tiles, running.coords.length - 24);
});

test('the clear sheet names the areas and the store\'s size', () => {
  const O = areaPage().O;
  const tail = ' Where there is no signal the map stays blank until you save areas again.';
  const cases = [
    [3, { count: 7094, bytes: 645e6 }, 'Removes 3 saved areas and all 7,094 map tiles stored on this device (645 MB).'],
    [1, { count: 12, bytes: 420000 }, 'Removes 1 saved area and all 12 map tiles stored on this device (0.4 MB).'],
    [0, { count: 0, bytes: 0 }, 'Removes all 0 map tiles stored on this device (0 MB). No areas are saved.'],
    [2, { count: 900000, bytes: 23.46e9 }, 'Removes 2 saved areas and all 900,000 map tiles stored on this device (23.5 GB).'],
    [2, undefined, 'Removes 2 saved areas and every map tile stored on this device (measuring…).'],
    [2, null, 'Removes 2 saved areas and every map tile stored on this device (size unknown).'],
  ];
  for (const [n, info, want] of cases) assert.strictEqual(O.clearText(n, info), want + tail, JSON.stringify([n, info]));
});

test('the NAIP key of an area is the same for saving and releasing', async () => {
  // Across the 37.2° line: the plain average of the latitudes falls south of
  // it, the map's own centre north of it.
  const p = areaPage();
  p.ctx.curBase = 'naiptest';
  p.view.bounds = [30, -80.2, 44.2, -79.8];
  p.view.zoom = 6;
  p.O.saveArea();
  const job = p.last('cache');
  assert.strictEqual(job.base, 'naiptestnortheast');
  job.resolve({ saved: job.coords.length, failed: 0, noImagery: 0 });
  await p.flush();
  p.O.delEntry(p.maps()[0].id);
  assert.strictEqual(p.last('release').base, job.base);
  assert.deepStrictEqual(plain(p.last('release').coords), plain(job.coords));
});
