// Property lines in the real desktop window: with the region Ohio the source
// dialog searches the (fake) public catalogue by itself, "Show property
// lines" loads the parcels of the view from the loopback feature service, a
// tap opens the parcel card, and squares saved for offline use land in the
// window's IndexedDB until the reset deletes it. The screenshot is kept under
// .test-out/screens for a person to look at.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { takeLock, serveFixed, TILE_HOSTS } from './fixed-hosts.mjs';
import { tilePng, tileZXY } from '../browser/kit/fake-tiles.mjs';
import { arcgisHandler, ARCGIS_HOSTS } from '../browser/kit/fake-arcgis.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
const AT = [39.9612, -82.9988];
const sleep = ms => new Promise(r => setTimeout(r, ms));

let lock, servers = null;
const gis = arcgisHandler();
before(async () => {
  lock = await takeLock();
  servers = await serveFixed({ ...TILE_HOSTS, ...ARCGIS_HOSTS }, (name, req, res) => {
    if (name in ARCGIS_HOSTS) return gis.handle(req, res);
    const t = tileZXY(name, req.url);
    if (!t) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(tilePng(name === 'naip' ? 'naip' : 'img', t.z, t.x, t.y));
  });
});
after(async () => { await servers?.close(); await lock?.release(); });

// A tap on the map at a window point, as the map library hears one.
const TAP = `function tap(x, y) {
  const t = document.elementFromPoint(x, y);
  for (const type of ['mousedown', 'mouseup', 'click']) {
    t.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0, view: window }));
  }
}`;

// Goes to the test point, opens the source dialog (whose search starts by
// itself for Ohio), shows the property lines and taps a parcel a little off
// the crosshair; gives the card's rows.
async function showAndTapParcel(app) {
  await app.exec(`
    document.querySelector('#catBar [data-c="build"]').click();
    [...document.querySelectorAll('#dock .acc-h')].find(b => /Go to/.test(b.textContent)).click();
    document.getElementById('gotoInput').value = '${AT.join(',')}';
    document.getElementById('gotoLL').click();
    document.querySelector('.leaflet-popup-close-button')?.click();
    return true`);
  await app.exec(`document.getElementById('ovBtn').click(); return true`);
  await app.waitFor(`return /^Found: /.test(document.getElementById('ovm_note').textContent)`, { timeout: 20000 });
  const found = await app.exec(`return [document.getElementById('ovm_note').textContent, document.getElementById('ovm_url').value,
    [...document.querySelectorAll('#ovm_list .ovm-row')].map(b => b.textContent)]`);
  assert.equal(found[0], 'Found: Franklin County Parcels <b>public</b> \u2014 selected. Tap Show property lines.');
  assert.match(found[1], /\/OH_Franklin_Parcels\/FeatureServer\/3$/);
  assert.deepEqual(found[2], ['Custom ArcGIS URL\u2026']);
  await app.exec(`document.getElementById('ovm_show').click(); return true`);
  await app.waitFor(`return / parcels on map/.test(document.getElementById('ov_stat').textContent)`, { timeout: 20000 });
  assert.ok(gis.requests.some(r => r.kind === 'geojson'));
  await app.waitFor(`const imgs = [...document.querySelectorAll('img.leaflet-tile')];
    return imgs.length > 0 && imgs.every(i => i.complete && i.naturalWidth > 0)`, { timeout: 30000 });
  return app.exec(`${TAP}
    const map = document.getElementById('map').getBoundingClientRect();
    tap(map.left + map.width / 2 + 140, map.top + map.height / 2 - 90);
    return [...document.querySelectorAll('#ovCardBody tr')].map(tr => [...tr.cells].map(c => c.textContent))`);
}

const cardShown = app => app.exec(`return document.getElementById('ovCard').classList.contains('show')`);

test('desktop window: property lines from the service, a parcel card, saved squares in IndexedDB', async () => {
  const home = makeHome();
  mkdirSync(OUT, { recursive: true });
  const app = await launch(home);
  try {
    await app.waitFor('return document.body.classList.contains("plan-mode")', { timeout: 20000 });
    await app.exec(`BZ.DB.set('qx.terms', { v: 3, at: '2026-01-01T00:00:00Z' }); BZ.DB.set('qx.region', 'Ohio, United States');
      setTimeout(() => location.reload(), 50); return true`);
    await sleep(500);
    await app.waitFor('return document.readyState === "complete" && document.body.classList.contains("plan-mode")', { timeout: 20000 });
    const rows = await showAndTapParcel(app);
    assert.equal(await cardShown(app), true);
    assert.deepEqual(rows.map(r => r[0]), ['Owner', 'Address', 'Acreage']);
    assert.match(rows[0][1], /^OWNER -?\d+ \d+$/);
    assert.equal(rows[2][1], '1.25 ac');
    await sleep(300);
    const png = app.screenshot();
    writeFileSync(join(OUT, 'parcels-card.png'), png);

    // Squares saved for offline use go to the window's IndexedDB; the reset deletes it.
    const saved = await app.execAsync(`const done = arguments[arguments.length - 1];
      BZ.parcels.apSaveParcels([{ s: 39.95, w: -83.01, n: 39.96, e: -83.0 }]).then(r => new Promise(res => {
        const rq = indexedDB.open('qx-parcels');
        rq.onsuccess = () => { const db = rq.result; const g = db.transaction('sq').objectStore('sq').getAll();
          g.onsuccess = () => { db.close(); res([r, g.result.map(v => v.gj.features.length)]); }; };
      })).then(done, e => done(String(e)))`);
    assert.equal(saved[0].stored, 1);
    assert.ok(saved[1][0] > 0, JSON.stringify(saved));
    const after = await app.execAsync(`const done = arguments[arguments.length - 1];
      BZ.parcels.reset().then(ok => indexedDB.databases().then(l => done([ok, l.map(d => d.name)])), e => done(String(e)))`);
    assert.equal(after[0], true);
    assert.equal(after[1].includes('qx-parcels'), false);
  } finally {
    await app.quit();
    home.remove();
  }
});

// A new user meets the area picker first: once it is closed nothing of it may
// stay over the map, so a tap on a parcel opens the parcel's card and not the
// point wheel.
test('desktop window: after the first run\'s area picker, a parcel tap opens its card', async () => {
  const home = makeHome();
  const app = await launch(home, { firstRun: true });
  try {
    await app.waitFor('return !!(BZ.offline && document.body.classList.contains("plan-mode") && document.getElementById("safetyGate").classList.contains("show"))',
      { timeout: 20000 });
    await app.exec(`const chk = document.getElementById('sg_chk'); chk.checked = true; chk.dispatchEvent(new Event('change'));
      document.getElementById('sg_ok').click();
      const c = document.getElementById('regCountry'); c.value = 'United States'; c.dispatchEvent(new Event('change'));
      document.getElementById('regC_next').click();
      const s = document.getElementById('regState'); s.value = 'Ohio'; s.dispatchEvent(new Event('change'));
      document.getElementById('regS_next').click(); return true`);
    assert.equal(await app.exec(`return document.getElementById('areaPanel').classList.contains('show')`), true);
    assert.ok(await app.exec(`return document.querySelectorAll('#map canvas').length`) > 0, 'the picker draws its grid');
    await app.exec(`document.getElementById('apClose').click(); return true`);
    assert.equal(await app.exec(`return BZ.DB.get('qx.region')`), 'Ohio, United States');
    // Only the property lines' own canvas may be on the map from here on.
    const canvases = () => app.exec(`return [...document.querySelectorAll('#map canvas')].map(c => c.parentElement.className)`);
    assert.deepEqual(await canvases(), []);
    const rows = await showAndTapParcel(app);
    assert.equal(await app.exec(`return getComputedStyle(document.getElementById('ptWheel')).display`), 'none');
    assert.equal(await cardShown(app), true);
    assert.deepEqual(rows.map(r => r[0]), ['Owner', 'Address', 'Acreage']);
    assert.ok((await canvases()).every(c => /leaflet-parcel-pane/.test(c)), JSON.stringify(await canvases()));
  } finally {
    await app.quit();
    home.remove();
  }
});
