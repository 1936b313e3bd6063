// Offline maps in the real window: "Download this view" saves zooms 9 to 15
// from the loopback tile servers with progress, saved areas list and
// release, the saved area shows with the servers stopped, a quit during a save
// leaves the area "interrupted", Clear asks first and empties the store,
// Retry keeps the area's own range, a save rides over a half-second server
// restart, and replies to a page load that has gone never reach the next one.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { takeLock, serveFixed, TILE_HOSTS } from './fixed-hosts.mjs';
import { tilePng, tileZXY } from '../browser/kit/fake-tiles.mjs';
import { readPng } from '../browser/kit/png-read.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));
const OUT = join(ROOT, '.test-out', 'screens');

let lock, servers = null;
const hits = new Map();
let delay = () => 0;
// Tiles the servers answer 404 for (not retried: the tile counts as failed).
let refuse = () => false;

async function startServers() {
  servers = await serveFixed(TILE_HOSTS, async (name, req, res) => {
    const t = tileZXY(name, req.url);
    if (!t) { res.writeHead(404).end(); return; }
    const key = `${t.z}/${t.x}/${t.y}`;
    hits.set(key, (hits.get(key) || 0) + 1);
    if (refuse(t)) { res.writeHead(404).end(); return; }
    const ms = delay(t);
    if (ms) await sleep(ms);
    res.writeHead(200, { 'content-type': 'image/png' });
    // Drawn tiles where the map is looked at; finer levels share a few.
    const style = name === 'naip' ? 'naip' : 'img';
    res.end(t.z <= 12 ? tilePng(style, t.z, t.x, t.y) : tilePng(style, 13, 2340 + (t.x % 4), 3130 + (t.y % 4)));
  });
}
async function stopServers() { if (servers) await servers.close(); servers = null; }

before(async () => { mkdirSync(OUT, { recursive: true }); lock = await takeLock(); await startServers(); });
after(async () => { await stopServers(); await lock?.release(); });

// [south, west, north, east] of a box of tile units at zoom z.
function tileBox(z, x0, y0, x1, y1) {
  const n = 2 ** z;
  const lon = x => x / n * 360 - 180;
  const lat = y => Math.atan(Math.sinh(Math.PI * (1 - 2 * y / n))) * 180 / Math.PI;
  return [lat(y1), lon(x0), lat(y0), lon(x1)];
}

// Shows a view by a stored helper area and its Go button, then removes it.
async function goTo(app, bounds) {
  await app.exec(`const list = BZ.DB.get('qx.maps') || [];
    list.push({ id: 'mgo', name: 'go', bounds: ${JSON.stringify(bounds)}, zoom: 12, base: 'esat', created: 1, zMin: 1, zMax: 0, tiles: 0 });
    BZ.DB.set('qx.maps', list); BZ.offline.renderMaps();
    document.querySelector('#mapList [data-id="mgo"] [data-act="go"]').click();
    BZ.DB.set('qx.maps', list.filter(r => r.id !== 'mgo')); BZ.offline.renderMaps(); return true`);
  await sleep(600);
}

const openMaps = app => app.exec(`document.querySelector('#catBar [data-c="maps"]').click();
  for (const h of document.querySelectorAll('#dock .acc-h'))
    if (/Offline maps|Saved maps/.test(h.textContent) && h.getAttribute('aria-expanded') !== 'true') h.click();
  return true`);

const watchStatus = (app, id) => app.exec(`const node = document.getElementById('${id}'); window.__st = [];
  new MutationObserver(() => window.__st.push(node.textContent)).observe(node, { childList: true, characterData: true, subtree: true });
  return true`);

const rows = app => app.exec(`return [...document.querySelectorAll('#mapList .maprow')].map(r => ({ id: r.dataset.id,
  text: r.querySelector('.mapname').textContent, buttons: [...r.querySelectorAll('button')].map(b => b.textContent) }))`);

function files(dir) {
  const out = [];
  const walk = d => { for (const e of readdirSync(d, { withFileTypes: true })) e.isDirectory() ? walk(join(d, e.name)) : out.push(join(d, e.name)); };
  if (existsSync(dir)) walk(dir);
  return out;
}
const tileFile = (root, saved, t) => join(root, saved ? '_saved' : '', 'esat', ...t.split('/').slice(0, 2), t.split('/')[2] + '.tile');

test('download this view, saved areas, offline display, clear, and a quit during a save', async () => {
  const home = makeHome();
  let app = await launch(home);
  const root = join(home.appData, 'qxtiles');
  try {
    // The whole Xvfb screen: about 24 tiles of zoom 12, so zoom 16 would take
    // the save past 8000 tiles (at 1440 x 900 it fits and is saved too).
    await app.call('POST', '/window/rect', { x: 0, y: 0, width: 1600, height: 1000 }).catch(() => {});
    await app.waitFor('return innerWidth === 1600 && innerHeight === 1000');
    await app.waitFor('return !!(window.QXNativeTiles && BZ.offline && document.body.classList.contains("plan-mode"))');
    await openMaps(app);
    const ridge = tileBox(12, 1170, 1564, 1174, 1567);
    await goTo(app, ridge);
    assert.equal(await app.exec(`return [...document.querySelectorAll('#map img.leaflet-tile')].some(i => /\\/esat\\/12\\//.test(i.src))`), true, 'map at zoom 12');

    // Download this view: zooms 9 to 15, progress, then the result.
    await watchStatus(app, 'dlStat');
    await app.exec(`document.getElementById('dlBtn').click(); return true`);
    const result = await app.waitFor(`const t = document.getElementById('dlStat').textContent; return /^Saved|failed/.test(t) && t`, { timeout: 60000 })
      .catch(async e => { throw new Error(e.message + ' — status: ' + await app.exec(`return document.getElementById('dlStat').textContent`)); });
    const st = await app.exec('return window.__st');
    const m = /^Saving Esri Imagery · zoom 9–15 · 0\/(\d+) tiles…$/.exec(st[0]);
    assert.ok(m, st[0]);
    const n = Number(m[1]);
    assert.ok(st.includes(`Saving Esri Imagery · zoom 9–15 · 12/${n}…`), 'progress shown');
    assert.equal(result, `Saved all ${n} tiles — Esri Imagery at zoom 15 detail across the whole area.`);
    const saved = files(join(root, '_saved'));
    assert.equal(saved.length, n);
    const zooms = new Set(saved.map(f => f.split('/').at(-3)));
    assert.deepEqual([...zooms].sort((a, b) => a - b), ['9', '10', '11', '12', '13', '14', '15']);

    // Save area: recorded with its zoom range and count.
    await app.exec(`document.getElementById('mapName').value = 'Ridge'; document.getElementById('mapSave').click(); return true`);
    await app.waitFor(`return /^Saved all/.test(document.getElementById('mapStat').textContent)`, { timeout: 60000 });
    // A second area two tile columns east overlaps the first.
    await goTo(app, tileBox(12, 1172, 1564, 1176, 1567));
    await app.exec(`document.getElementById('mapName').value = 'East'; document.getElementById('mapSave').click(); return true`);
    await app.waitFor(`return /^Saved all/.test(document.getElementById('mapStat').textContent) && !BZ.DB.get('qx.maps').some(r => r.saving)`, { timeout: 60000 });
    let r = await rows(app);
    assert.deepEqual(r.map(x => x.text.replace(/\d[\d,]*/g, 'N')), ['East zN–N · N tiles', 'Ridge zN–N · N tiles']);
    // The count is in the locale's number format (none under the test's C locale).
    assert.equal(r[1].text.replace(/[,.\s](?=\d{3}\b)/g, ''), `Ridge z9–15 · ${n} tiles`);
    assert.deepEqual(r[0].buttons, ['Go', 'Del']);

    // Del Ridge: only the tiles East does not need go back to the browsing cache.
    const [ridgeTiles, eastTiles] = await app.exec(`const l = BZ.DB.get('qx.maps');
      return [BZ.offline.entryTiles(l[1]).esat, BZ.offline.entryTiles(l[0]).esat]`);
    const east = new Set(eastTiles);
    const onlyRidge = ridgeTiles.filter(t => !east.has(t));
    assert.ok(onlyRidge.length > 0 && onlyRidge.length < ridgeTiles.length);
    await app.exec(`document.querySelector('#mapList [data-id="${r[1].id}"] [data-act="del"]').click(); return true`);
    for (let i = 0; i < 100 && !existsSync(tileFile(root, false, onlyRidge.at(-1))); i++) await sleep(50);
    for (const t of onlyRidge) {
      assert.equal(existsSync(tileFile(root, true, t)), false, t);
      assert.equal(statSync(tileFile(root, false, t)).mtimeMs, 0, t);
    }
    for (const t of eastTiles) assert.ok(existsSync(tileFile(root, true, t)), t);

    // With the tile servers stopped the saved area still shows, at every saved zoom.
    await stopServers();
    await goTo(app, tileBox(12, 1172, 1564, 1176, 1567));
    await app.waitFor(`const i = [...document.querySelectorAll('#map img.leaflet-tile')];
      return i.length > 0 && i.every(x => x.complete && x.naturalWidth > 0)`, { timeout: 20000 });
    const sample = [];
    for (let z = 9; z <= 15; z++) sample.push(...eastTiles.filter(t => t.startsWith(z + '/')).slice(0, 8));
    const loaded = await app.execAsync(`const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map(t => new Promise(r => { const i = new Image(); i.onload = () => r(i.naturalWidth > 0);
        i.onerror = () => r(false); i.src = 'qxtile://t/esat/' + t; }))).then(done)`, [sample]);
    assert.deepEqual(loaded, sample.map(() => true));
    writeFileSync(join(OUT, 'window-offline-maps.png'), app.screenshot());

    // Clear all offline tiles asks first, then empties the store and the list.
    await app.exec(`document.getElementById('mapClearAll').click(); return true`);
    await app.waitFor(`return document.getElementById('clrModal').classList.contains('show')`);
    await app.exec(`document.getElementById('clr_go').click(); return true`);
    await app.waitFor(`return document.getElementById('mapStat').textContent === 'Offline tiles cleared.'`);
    assert.equal(await app.exec(`return document.getElementById('mapList').textContent`), 'No saved areas.');
    const info = await app.execAsync(`const done = arguments[arguments.length - 1]; QXNativeTiles.info().then(done)`);
    assert.deepEqual(info, { count: 0, bytes: 0 });
    assert.deepEqual(files(root), []);

    // Quitting during a save leaves the area interrupted, with Retry.
    delay = () => 400;
    await startServers();
    await goTo(app, tileBox(12, 1100, 1500, 1104, 1503));
    await watchStatus(app, 'mapStat');
    await app.exec(`document.getElementById('mapName').value = 'Cut'; document.getElementById('mapSave').click(); return true`);
    await app.waitFor(`return window.__st.some(t => / 12\\/\\d+…$/.test(t))`, { timeout: 30000 });
    await app.quit();
    app = await launch(home);
    await app.waitFor('return !!(window.BZ && BZ.offline && document.getElementById("mapList").children.length)');
    r = await rows(app);
    assert.deepEqual(r.map(x => [x.text, x.buttons]), [['Cut interrupted', ['Go', 'Retry', 'Del']]]);
  } finally {
    delay = () => 0;
    await app.quit();
    home.remove();
  }
});

test('Retry after a window resize keeps the area\'s zoom range; Del of every area leaves nothing saved; Clear asks first', async () => {
  const home = makeHome();
  const app = await launch(home);
  const root = join(home.appData, 'qxtiles');
  const record = name => app.exec(`return BZ.DB.get('qx.maps').find(r => r.name === '${name}') || null`);
  try {
    if (!servers) await startServers();
    await app.call('POST', '/window/rect', { x: 0, y: 0, width: 1600, height: 1000 }).catch(() => {});
    // The zoom range a save plans follows the map's size: wait for the whole
    // window, height too, before the view is planned.
    await app.waitFor('return innerWidth === 1600 && innerHeight === 1000 && !!(window.QXNativeTiles && BZ.offline && document.body.classList.contains("plan-mode"))');
    await openMaps(app);
    // Some zoom-14 tiles refused: the save ends incomplete, with Retry.
    refuse = t => t.z === 14 && t.x % 3 === 0;
    await goTo(app, tileBox(12, 1170, 1564, 1174, 1567));
    await app.exec(`document.getElementById('mapName').value = 'Ridge'; document.getElementById('mapSave').click(); return true`);
    await app.waitFor(`const r = BZ.DB.get('qx.maps').find(r => r.name === 'Ridge'); return r && !r.saving && r.failed > 0`, { timeout: 60000 });
    const first = await record('Ridge');
    // The range follows the view's tile count against the save's budget, so
    // it is read from the plan, not assumed from the window's size: at
    // 1600 x 1000 zoom 16 lands within a few per cent of the budget.
    const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => String(a + i));
    assert.deepEqual([first.zMin, first.zMax], await app.exec(`const r = BZ.DB.get('qx.maps').find(r => r.name === 'Ridge');
      const p = BZ.offline.planSave(r.base, r.bounds, r.zoom); return [p.zMin, p.zMax]`));
    // A narrower window fits the area at another zoom: Retry still saves the area's own range.
    refuse = () => false;
    await app.call('POST', '/window/rect', { x: 0, y: 0, width: 1000, height: 640 });
    await app.waitFor('return innerWidth === 1000 && innerHeight === 640');
    await sleep(600);
    await app.exec(`document.querySelector('#mapList [data-id="${first.id}"] [data-act="retry"]').click(); return true`);
    // The window shows the area at another zoom than it was saved from.
    const shown = await app.waitFor(`const z = [...document.querySelectorAll('#map img.leaflet-tile')]
      .map(i => /\\/esat\\/(\\d+)\\//.exec(i.src)).filter(Boolean).map(m => +m[1]); return z.length && z[0]`);
    assert.notEqual(shown, first.zoom);
    await app.waitFor(`const r = BZ.DB.get('qx.maps').find(r => r.name === 'Ridge'); return r && !r.saving && r.failed === 0`, { timeout: 60000 });
    const again = await record('Ridge');
    assert.deepEqual([again.zMin, again.zMax, again.bounds, again.zoom], [first.zMin, first.zMax, first.bounds, first.zoom]);
    const zooms = new Set(files(join(root, '_saved')).map(f => f.split('/').at(-3)));
    assert.deepEqual([...zooms].sort((a, b) => a - b), range(first.zMin, first.zMax));

    // Clear asks, naming the areas and the store's size; Cancel keeps everything.
    const before = await app.execAsync(`const done = arguments[arguments.length - 1]; QXNativeTiles.info().then(done)`);
    await app.exec(`document.getElementById('mapClearAll').click(); return true`);
    const body = await app.waitFor(`const t = document.getElementById('clr_body').textContent; return !/measuring/.test(t) && t`);
    const mb = before.bytes / 1e6;
    // The count is in the locale's number format (none under the test's C locale).
    assert.equal(body.replace(/(\d)[,.\s](?=\d{3}\b)/g, '$1'), `Removes 1 saved area and all ${before.count} map tiles stored on this device ` +
      `(${mb >= 10 ? Math.round(mb) : mb.toFixed(1)} MB). Where there is no signal the map stays blank until you save areas again.`);
    for (const mode of ['field', 'night']) {
      await app.exec(`document.querySelector('#nightRef [data-v="${mode}"]').click(); return true`);
      await sleep(300);
      const shot = app.screenshot();
      writeFileSync(join(OUT, `window-clear-ask-${mode}.png`), shot);
      if (mode !== 'night') continue;
      // Night keeps to red light: nothing on the sheet, its focus ring included, glows green or blue.
      const png = readPng(shot);
      const card = await app.exec(`const b = document.querySelector('#clrModal .ovm-card').getBoundingClientRect();
        return [b.left - 6, b.top - 6, b.right + 6, b.bottom + 6].map(Math.round)`);
      const off = [];
      for (let y = Math.max(0, card[1]); y < Math.min(png.height, card[3]); y++) {
        for (let x = Math.max(0, card[0]); x < Math.min(png.width, card[2]); x++) {
          const [r, g, b] = png.px(x, y);
          if (Math.max(g, b) > r + 8 && Math.max(g, b) > 24) off.push([x, y, r, g, b]);
        }
      }
      assert.deepEqual(off.slice(0, 5), [], `${off.length} pixels not red`);
    }
    await app.exec(`document.getElementById('clr_cancel').click(); return true`);
    assert.deepEqual(await app.execAsync(`const done = arguments[arguments.length - 1]; QXNativeTiles.info().then(done)`), before);
    assert.equal((await rows(app)).length, 1);

    // Del of every area: nothing stays pinned under _saved.
    await app.exec(`document.querySelector('#mapList [data-id="${first.id}"] [data-act="del"]').click(); return true`);
    for (let i = 0; i < 200 && files(join(root, '_saved')).length; i++) await sleep(50);
    assert.deepEqual(files(join(root, '_saved')), []);
    assert.equal(await app.exec(`return document.getElementById('mapList').textContent`), 'No saved areas.');
  } finally {
    refuse = () => false;
    await app.quit();
    home.remove();
  }
});

test('a save across a half-second tile-server restart completes with none failed; an area deleted while saving is released when it ends', async t => {
  const home = makeHome();
  const app = await launch(home);
  const root = join(home.appData, 'qxtiles');
  try {
    if (!servers) await startServers();
    await app.call('POST', '/window/rect', { x: 0, y: 0, width: 1600, height: 1000 }).catch(() => {});
    await app.waitFor('return innerWidth === 1600 && innerHeight === 1000 && !!(window.QXNativeTiles && BZ.offline && document.body.classList.contains("plan-mode"))');
    await openMaps(app);
    // Each tile takes a little while, so the save is well under way when the
    // servers go down, with downloads in flight.
    delay = () => 15;
    hits.clear();
    await goTo(app, tileBox(12, 1170, 1564, 1174, 1567));
    await watchStatus(app, 'mapStat');
    await app.exec(`document.getElementById('mapName').value = 'Blip'; document.getElementById('mapSave').click(); return true`);
    const progress = () => app.exec(`let n = 0, of = 0; for (const t of window.__st) { const m = / (\\d[\\d,]*)\\/(\\d[\\d,]*)…$/.exec(t);
      if (m) { n = Math.max(n, +m[1].replace(/,/g, '')); of = +m[2].replace(/,/g, ''); } } return [n, of]`);
    let [done, total] = [0, 0];
    while (done < 600) { await sleep(20); [done, total] = await progress(); }
    await stopServers();
    const down = Date.now();
    await sleep(500);
    await startServers();
    const outage = Date.now() - down;
    const atStop = done;
    await app.waitFor(`const r = BZ.DB.get('qx.maps').find(r => r.name === 'Blip'); return r && !r.saving`, { timeout: 120000 });
    const blip = await app.exec(`return BZ.DB.get('qx.maps').find(r => r.name === 'Blip')`);
    assert.ok(atStop < total, `the restart came during the save (${atStop}/${total})`);
    assert.ok(outage >= 500 && outage < 3000, `outage ${outage} ms`);
    assert.deepEqual([blip.failed, blip.tiles], [0, total]);
    assert.equal(files(join(root, '_saved')).length, total);
    assert.match(await app.exec(`return document.getElementById('mapStat').textContent`), /^Saved all /);
    // Asked again: the ones cut off or refused during the restart.
    const asked = [...hits.values()].filter(n => n > 1).length;
    t.diagnostic(`restart at ${atStop}/${total} tiles, down ${outage} ms, ${asked} tiles asked again`);
    assert.ok(asked > 0, 'some tiles were asked again');

    // A second area deleted while its save runs: when the save ends its tiles
    // go back, and with Blip deleted too nothing stays under _saved.
    delay = () => 40;
    await goTo(app, tileBox(12, 1176, 1564, 1180, 1567));
    await watchStatus(app, 'mapStat');
    await app.exec(`document.getElementById('mapName').value = 'Gone'; document.getElementById('mapSave').click(); return true`);
    await app.waitFor(`return window.__st.some(t => /^Saving .* [1-9][\\d,]*\\/[\\d,]+…$/.test(t))`, { timeout: 30000 });
    const gone = await app.exec(`return BZ.DB.get('qx.maps').find(r => r.name === 'Gone').id`);
    await app.exec(`document.querySelector('#mapList [data-id="${gone}"] [data-act="del"]').click(); return true`);
    await app.exec(`document.querySelector('#mapList [data-id="${blip.id}"] [data-act="del"]').click(); return true`);
    assert.equal(await app.exec(`return document.getElementById('mapList').textContent`), 'No saved areas.');
    delay = () => 0;
    await app.waitFor(`return window.__st.some(t => /^Saved|failed/.test(t))`, { timeout: 120000 });
    for (let i = 0; i < 200 && files(join(root, '_saved')).length; i++) await sleep(50);
    assert.deepEqual(files(join(root, '_saved')), []);
  } finally {
    delay = () => 0;
    if (!servers) await startServers();
    await app.quit();
    home.remove();
  }
});

test('replies of a job started before a reload never reach the new page', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    if (!servers) await startServers();
    // The old page's job: 13 tiles, each answered after a second.
    const oldTiles = Array.from({ length: 13 }, (_, i) => `14/${8000 + i}/5000`);
    const newTiles = ['14/9000/5000', '14/9001/5000'];
    delay = t => (t.x >= 9000 ? 2500 : 1000);
    await app.waitFor('return !!window.QXNativeTiles');
    await app.exec(`QXNativeTiles.cache('esat', ${JSON.stringify(oldTiles)}); return true`);
    await app.exec('location.reload(); return true');
    await sleep(300);
    await app.waitFor('return document.readyState === "complete" && !!window.QXNativeTiles');
    const res = await app.execAsync(`const done = arguments[arguments.length - 1];
      const seen = []; const hook = window.__tileEvent;
      window.__tileEvent = (id, type, data) => { seen.push([id, type, data]); hook(id, type, data); };
      QXNativeTiles.cache('esat', ${JSON.stringify(newTiles)}).then(r => done({ r, seen }));`);
    // The old job finished meanwhile: its answers went nowhere.
    assert.ok(oldTiles.every(t => hits.get(t) === 1), 'the old job ran to its end');
    assert.deepEqual(res.r, { saved: 2, failed: 0, noImagery: 0 });
    assert.deepEqual(res.seen, [[1, 'progress', { done: 2, total: 2, failed: 0 }], [1, 'done', { saved: 2, failed: 0, noImagery: 0 }]]);
  } finally {
    delay = () => 0;
    await app.quit();
    home.remove();
  }
});
