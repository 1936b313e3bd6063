// The first run in the real window, from an empty data folder: the safety
// notice, the region question, an area-picker download from the loopback tile
// servers with the property lines of its squares from the fake ArcGIS
// services, the saved area and its property lines shown with every server
// stopped, then "Reset all saved data" (store emptied, the region asked
// again, the notice not), and a restart after it.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { takeLock, serveFixed, TILE_HOSTS } from './fixed-hosts.mjs';
import { tilePng, tileZXY } from '../browser/kit/fake-tiles.mjs';
import { arcgisHandler, ARCGIS_HOSTS } from '../browser/kit/fake-arcgis.mjs';

const OUT = join(ROOT, '.test-out', 'first_run_desktop');
mkdirSync(OUT, { recursive: true });
const sleep = ms => new Promise(r => setTimeout(r, ms));

let lock, servers = null, arcgis = null;
const gis = arcgisHandler();
async function startServers() {
  servers = await serveFixed(TILE_HOSTS, async (name, req, res) => {
    const t = tileZXY(name, req.url);
    if (!t) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(tilePng('img', t.z, t.x, t.y));
  });
  arcgis = await serveFixed(ARCGIS_HOSTS, (name, req, res) => gis.handle(req, res));
}
async function stopServers() {
  if (servers) await servers.close();
  if (arcgis) await arcgis.close();
  servers = arcgis = null;
}

before(async () => { lock = await takeLock(); await startServers(); });
after(async () => { await stopServers(); await lock?.release(); });

function files(dir) {
  const out = [];
  const walk = d => { for (const e of readdirSync(d, { withFileTypes: true })) e.isDirectory() ? walk(join(d, e.name)) : out.push(join(d, e.name)); };
  if (existsSync(dir)) walk(dir);
  return out;
}

const shot = (app, name) => writeFileSync(join(OUT, name + '.png'), app.screenshot());
const shown = (app, id) => app.exec(`return document.getElementById('${id}').classList.contains('show')`);

// A real pointer click at a point of the page.
async function clickAt(app, x, y) {
  await app.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) },
    { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await app.call('DELETE', '/actions').catch(() => {});
}
async function clickEl(app, css) {
  const r = await app.exec(`const b = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 }`);
  await clickAt(app, r.x, r.y);
}
const squareAt = (app, i) => app.exec(`const c = BZ.offline.picker.AP.cells[${i}]._b;
  const map = document.getElementById('map'); const r = map.getBoundingClientRect();
  const ll = L.latLng((c.s + c.n) / 2, (c.w + c.e) / 2);
  const p = window.__map.latLngToContainerPoint(ll); return { x: r.left + p.x, y: r.top + p.y }`);

test('first run to reset in the real window', async () => {
  const home = makeHome();
  let app = await launch(home, { firstRun: true });
  const root = join(home.appData, 'qxtiles');
  try {
    await app.waitFor('return !!(window.QXNativeTiles && BZ.offline && document.body.classList.contains("plan-mode"))');
    // The map object, for placing taps on squares.
    await app.exec(`window.__map = BZ.offline.picker.map(); return true`);

    // 1. The notice over the region question; "I agree" only once ticked.
    assert.equal(await shown(app, 'safetyGate'), true);
    assert.equal(await shown(app, 'regionModal'), true);
    await sleep(300);
    shot(app, '1-notice');
    await clickEl(app, '#sg_ok');
    assert.equal(await shown(app, 'safetyGate'), true, 'unticked, I agree does nothing');
    await clickEl(app, '#sg_chk');
    await clickEl(app, '#sg_ok');
    assert.equal(await shown(app, 'safetyGate'), false);
    assert.equal(await app.exec(`return BZ.DB.get('qx.terms').v`), 3);

    // 2. The region: United States, Ohio.
    shot(app, '2-region');
    await app.exec(`const s = document.getElementById('regCountry'); s.value = 'United States'; s.dispatchEvent(new Event('change')); return true`);
    await clickEl(app, '#regC_next');
    await app.exec(`const s = document.getElementById('regState'); s.value = 'Ohio'; s.dispatchEvent(new Event('change')); return true`);
    await clickEl(app, '#regS_next');
    assert.equal(await shown(app, 'areaPanel'), true);
    assert.equal(await app.exec(`return document.getElementById('apTitle').textContent`), 'Ohio, United States');
    assert.equal(await app.exec(`return BZ.offline.picker.AP.cells.length`), 13 * 11);

    // 3. Two squares at overview detail, Esri Sat and property lines, downloaded.
    await clickEl(app, '#apDetail [data-z="12"]');
    for (const i of [60, 61]) {
      const p = await squareAt(app, i);
      await clickAt(app, p.x, p.y);
    }
    assert.match(await app.exec(`return document.getElementById('apEstimate').textContent`), /^2 squares · 1 layer · zoom 6–12 · ~\d+ tiles/);
    shot(app, '3-picker');
    await clickEl(app, '#apDownload');
    const done = await app.waitFor(`const t = document.getElementById('apProgress').textContent;
      return (t.endsWith('squares (offline-ready).') || t.endsWith('(tiles are saved).') || t.includes('error')) && t`, { timeout: 90000 });
    const rec = await app.exec(`return BZ.DB.get('qx.maps')[0]`);
    assert.equal(done, `Saved ${rec.tiles} tiles across 1 layers — offline-ready. · finding property-line source for Ohio… · property lines saved for 2/2 squares (offline-ready).`);
    assert.equal(rec.name, 'Ohio, United States (2 sq)');
    assert.equal(rec.base, 'all');
    const want = await app.exec(`return BZ.offline.cellCoords(BZ.DB.get('qx.maps')[0].cells, 6, 12).length`);
    assert.equal(rec.tiles, want);
    assert.equal(files(join(root, '_saved', 'esat')).length, want);
    await clickEl(app, '#apClose');
    assert.equal(await app.exec(`return BZ.DB.get('qx.region')`), 'Ohio, United States');

    // 4. Offline: every server stopped, Go shows the area from the saved tiles.
    await stopServers();
    await app.exec(`document.querySelector('#catBar [data-c="maps"]').click();
      for (const h of document.querySelectorAll('#dock .acc-h'))
        if (/Saved maps/.test(h.textContent) && h.getAttribute('aria-expanded') !== 'true') h.click();
      return true`);
    assert.match(await app.exec(`return document.querySelector('#mapList .maprow .mapname').textContent`),
      /^Ohio, United States \(2 sq\) z6–12 · [\d,.\s]+ tiles$/);
    await app.exec(`document.querySelector('#mapList [data-act="go"]').click(); return true`);
    await sleep(800);
    await app.waitFor(`const i = [...document.querySelectorAll('#map img.leaflet-tile')];
      return i.length > 0 && i.every(x => x.complete) && i.some(x => x.naturalWidth > 0)`, { timeout: 20000 });
    // The property lines of a saved square, drawn from the store when the live query fails.
    await app.exec(`const c = BZ.DB.get('qx.maps')[0].cells[0];
      BZ.offline.picker.map().setView([(c.s + c.n) / 2, (c.w + c.e) / 2], 15, { animate: false });
      document.getElementById('ov_toggle').click(); return true`);
    const ov = await app.waitFor(`const t = document.getElementById('ov_stat').textContent; return /saved offline|No saved/.test(t) && t`, { timeout: 30000 });
    assert.match(ov, /^\d[\d,.\s]* parcels on map \(saved offline with your maps\) · tap one for details\.$/);
    await sleep(800);
    shot(app, '4-offline');

    // 5. Reset, with a property-lines store in place.
    await app.execAsync(`const done = arguments[arguments.length - 1];
      const r = indexedDB.open('qx-parcels', 1); r.onupgradeneeded = () => r.result.createObjectStore('sq');
      r.onsuccess = () => { r.result.close(); done(true); }; r.onerror = () => done(false);`);
    await app.exec(`BZ.DB.set('qx.chat.room1', [{ t: 'hi' }]); BZ.DB.set('qx.plans', [{ id: 'p1', name: 'A' }]);
      BZ.DB.set('qx.pace', [{ id: 'c1', name: 'PACE A', rows: {} }]); BZ.DB.set('qx.tracks', [{ id: 't1', name: 'W', pts: [], dist: 0 }]);
      BZ.DB.set('qx.wx', { lat: 40, lng: -83, where: 'x', at: Date.now(), hours: [], days: [], alerts: [] });
      BZ.DB.set('qx.chatgroups', [{ n: 'room1', p: 'x' }]); BZ.DB.set('qx.units', { len: 'imp' }); BZ.DB.set('qx.dispmode', 'day');
      return true`);
    // A security list, sealed with the per-install key as the page keeps it.
    await app.exec(`document.querySelector('#catBar [data-c="comms"]').click();
      for (const h of document.querySelectorAll('#dock .acc-h')) if (/Security list/.test(h.textContent)) h.click();
      document.getElementById('sl_gen').click(); document.getElementById('sl_save').click(); return true`);
    await app.waitFor(`return document.getElementById('sl_stat').textContent === 'Saved.' && !!localStorage.getItem('qx.seclists')`);
    await app.exec(`document.getElementById('appReset').click(); return true`);
    assert.equal(await shown(app, 'rstModal'), true, 'the reset asks first');
    await clickEl(app, '#rst_go');
    assert.equal(await shown(app, 'regionModal'), true);
    assert.equal(await shown(app, 'safetyGate'), false);
    const info = await app.execAsync(`const done = arguments[arguments.length - 1];
      const tryInfo = () => QXNativeTiles.info().then(i => (i.count ? setTimeout(tryInfo, 100) : done(i)));
      tryInfo();`);
    assert.deepEqual(info, { count: 0, bytes: 0 });
    const left = await app.exec(`return ['qx.maps', 'qx.plans', 'qx.region', 'qx.chat.room1', 'qx.pace', 'qx.seclists', 'qx.tracks',
      'qx.wx', 'qx.chatgroups'].filter(k => localStorage.getItem(k) !== null)`);
    assert.deepEqual(left, []);
    assert.deepEqual(await app.exec(`return [BZ.DB.get('qx.units'), BZ.DB.get('qx.dispmode'), BZ.DB.get('qx.terms').v]`),
      [{ len: 'imp' }, 'day', 3]);
    const dbs = await app.execAsync(`const done = arguments[arguments.length - 1];
      setTimeout(() => indexedDB.databases().then(l => done(l.map(d => d.name)), () => done(null)), 300);`);
    assert.ok(Array.isArray(dbs) && !dbs.includes('qx-parcels'), JSON.stringify(dbs));
    assert.equal(await app.exec(`return document.getElementById('mapList').textContent`), 'No saved areas.');
    await sleep(300);
    shot(app, '5-reset');

    // 6. A restart: the region question, not the notice.
    await app.quit();
    app = await launch(home, { firstRun: true });
    await app.waitFor('return !!(BZ.offline && document.body.classList.contains("plan-mode"))');
    assert.equal(await shown(app, 'regionModal'), true);
    assert.equal(await shown(app, 'safetyGate'), false);
  } finally {
    await app.quit();
    home.remove();
  }
});
