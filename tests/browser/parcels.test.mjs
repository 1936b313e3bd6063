// Property lines in Chromium against the fake ArcGIS services: sources by
// region, the catalogue search, live loading by zoom and debounce, the
// 6 000-parcel cap, saved squares offline, reset, and the parcel card.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, KEEP_CTX } from './kit/page-kit.mjs';
import { startArcgis, serviceUrl, ARCGIS_HOSTS, PA_LAYER } from './kit/fake-arcgis.mjs';

let kit, gis;
before(async () => { kit = await startKit(); gis = await startArcgis(); });
after(async () => { await kit?.close(); await gis?.close(); });

const FRANKLIN = serviceUrl('OH_Franklin_Parcels') + '/3';
const COLUMBUS = [39.96, -83.0];
const PITTSBURGH = [40.44, -79.99];
const INTRO = 'Data from public county/state GIS servers. Boundaries are reference only \u2014 not a survey. ' +
  'Coverage varies; paste your county\'s ArcGIS parcel URL if it isn\'t listed.';

function franklin() { return gis.state.services[`${ARCGIS_HOSTS.portal}/arcgis/rest/services/OH_Franklin_Parcels/FeatureServer`]; }

async function open(storage = {}, more = {}) {
  gis.requests.length = 0;
  const r = await kit.open({ desktop: true, storage: { 'qx.terms': { v: 3, at: '2026-01-01T00:00:00Z' }, ...storage }, init: KEEP_CTX, services: gis, ...more });
  // A view to start from, without waiting for animations.
  r.view = (ll, z) => r.page.evaluate(([ll, z]) => { window.__ctx.map.setView(ll, z, { animate: false }); }, [ll, z]);
  r.stat = () => r.page.$eval('#ov_stat', e => e.textContent);
  r.count = () => r.page.evaluate(() => BZ.parcels.state().count);
  return r;
}
const queries = () => gis.requests.filter(r => r.kind === 'geojson' || r.kind === 'json');
const waitStat = (page, re, timeout = 15000) => page.waitForFunction(
  src => new RegExp(src).test(document.getElementById('ov_stat').textContent), re.source, { timeout });

test('sources follow the region; Ohio searches the catalogue by itself, Pennsylvania offers its two sources', async () => {
  const { page, context, errors, stat } = await open({ 'qx.region': 'Ohio, United States' });
  try {
    assert.equal(await stat(), INTRO);
    assert.deepEqual(await page.$$eval('#ov_src option', os => os.map(o => o.textContent)), ['Custom ArcGIS URL\u2026']);
    await page.click('#ovBtn');
    await page.waitForSelector('#ovModal.show');
    assert.equal(await page.$eval('#ovm_find', e => e.textContent), 'Find property-line sources for Ohio');
    await page.waitForFunction(() => /^Found: /.test(document.getElementById('ovm_note').textContent), null, { timeout: 15000 });
    // Labels, sales and unrelated titles are passed over; the empty statewide
    // service counts 0 and is passed over; the county's service is described
    // for its first layer (3). The title's markup stays text.
    assert.equal(await page.$eval('#ovm_note', e => e.textContent),
      'Found: Franklin County Parcels <b>public</b> \u2014 selected. Tap Show property lines.');
    assert.equal(await page.$$eval('#ovm_note b', bs => bs.length), 0);
    assert.equal(await page.$eval('#ovm_url', e => e.value), FRANKLIN);
    const search = gis.requests.find(r => r.kind === 'search');
    assert.equal(search.q.q, '(parcels OR "tax parcels") Ohio type:"Feature Service"');
    assert.deepEqual([search.q.num, search.q.sortField, search.q.sortOrder], ['20', 'numviews', 'desc']);
    assert.deepEqual(gis.requests.filter(r => r.kind === 'count').map(r => r.path),
      ['/arcgis/rest/services/OH_Empty_Parcels/FeatureServer/0/query', '/arcgis/rest/services/OH_Franklin_Parcels/FeatureServer/3/query']);
    assert.equal(await page.evaluate(() => [BZ.DB.get('qx.ovsrc'), BZ.DB.get('qx.ovurl')].join(' ')), 'custom ' + FRANKLIN);
    // Shown below zoom 13: on, with the hint to zoom in.
    await page.click('#ovm_show');
    assert.equal(await page.$eval('body', b => b.classList.contains('modal-open')), false);
    assert.equal(await stat(), 'property lines on \u2014 zoom in to about the 1-mile scale to load parcels');
    assert.equal(await page.$eval('#ovBtn', b => b.classList.contains('on')), true);
    // OVERLAYS while on switches off.
    await page.click('#ovBtn');
    assert.equal(await stat(), 'Property lines off.');
    assert.equal(await page.$eval('#ovModal', d => d.classList.contains('show')), false);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }

  const plan = { id: 'p1', name: 'Ridge <walk>', created: 1, view: { lat: 40.44, lng: -79.99, zoom: 14, base: 'esat' }, routes: [], markers: [] };
  const pa = await open({ 'qx.region': 'Pennsylvania, United States', 'qx.ovsrc': 1, 'qx.plans': [plan] });
  try {
    assert.deepEqual(await pa.page.$$eval('#ov_src option', os => os.map(o => o.value)), ['pa-parcels', 'pa-gamelands', 'custom']);
    assert.equal(await pa.page.$eval('#ov_src', s => s.value), 'pa-gamelands');
    await pa.page.click('#ovBtn');
    await pa.page.waitForSelector('#ovModal.show');
    assert.deepEqual(await pa.page.$$eval('#ovm_list .ovm-row', bs => bs.map(b => b.textContent + (b.classList.contains('on') ? ' *' : ''))),
      ['Pennsylvania \u2014 statewide parcels (partial coverage)', 'PA State Game Lands \u2014 public hunting land *', 'Custom ArcGIS URL\u2026']);
    assert.equal(await pa.page.$eval('#ovm_url', e => e.parentNode.style.display), 'none');
    assert.equal(await pa.page.$eval('#ovm_note', e => e.textContent), '');
    assert.equal(gis.requests.filter(r => r.kind === 'search').length, 0);
    // A saved plan is loaded from the dialog.
    await pa.page.click('#ovm_plans .ovm-row');
    assert.equal(await pa.page.$eval('#ovModal', d => d.classList.contains('show')), false);
    assert.equal(await pa.stat(), 'plan loaded: Ridge <walk>');
    assert.deepEqual(pa.errors, []);
  } finally { await pa.context.close(); }
  const none = await open({ 'qx.region': 'Japan' });
  try {
    await none.page.click('#ovBtn');
    assert.match(await none.page.$eval('#ovm_plans', e => e.textContent), /^No saved plans yet/);
    assert.equal(await none.page.$eval('#ovm_find', e => e.textContent), 'Find sources for my area (any state)');
    assert.equal(await none.page.$$eval('#ov_src option', os => os.length), 3);
  } finally { await none.context.close(); }
});

test('zoom 12 sends nothing; zoom 13 one query 450 ms after the last move; parcels drawn once', async () => {
  const { page, context, errors, view, stat, count } = await open({ 'qx.region': 'Ohio, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': FRANKLIN });
  try {
    await view(COLUMBUS, 12);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    assert.equal(await stat(), 'Zoom to about the 1-mile scale to load parcels.');
    assert.equal(await page.$eval('#ovBtn', b => b.classList.contains('on')), true);
    // Pans at zoom 12 ask for nothing.
    for (const d of [0.01, 0.02]) await view([COLUMBUS[0] + d, COLUMBUS[1]], 12);
    await page.waitForTimeout(900);
    assert.equal(queries().length, 0);
    // Three moves at zoom 13, 150 ms apart: one request, 450 ms after the last.
    // Three moves at zoom 13, 150 ms apart in the page: one request, 450 ms after the last.
    const last = await page.evaluate(([lat, lng]) => new Promise(res => {
      const map = window.__ctx.map;
      let k = 0;
      (function step() {
        map.setView([lat + 0.002 * k, lng], 13, { animate: false });
        if (++k < 3) setTimeout(step, 150); else res(Date.now());
      })();
    }), COLUMBUS);
    await waitStat(page, /parcels on map/);
    const q = queries();
    assert.equal(q.length, 1);
    assert.ok(q[0].at - last >= 440, `asked ${q[0].at - last} ms after the last move`);
    assert.equal(q[0].path, '/arcgis/rest/services/OH_Franklin_Parcels/FeatureServer/3/query');
    assert.deepEqual([q[0].q.f, q[0].q.where, q[0].q.outSR, q[0].q.resultRecordCount, q[0].q.spatialRel],
      ['geojson', '1=1', '4326', '2000', 'esriSpatialRelIntersects']);
    const n1 = await count();
    assert.ok(n1 > 100 && n1 < 2000, String(n1));
    assert.equal(await stat(), `${n1} parcels on map \u00b7 tap one for owner details.`);
    // An overlapping view: parcels already drawn are not drawn again.
    await view([COLUMBUS[0] + 0.01, COLUMBUS[1]], 13);
    await page.waitForFunction(n => BZ.parcels.state().count !== n && !BZ.parcels.state().busy, n1, { timeout: 15000 });
    const n2 = await count();
    const keys = await page.evaluate(() => BZ.parcels.state().keys);
    assert.equal(keys, n2);
    assert.ok(n2 < 2 * n1, `${n2} after ${n1}`);
    // Back at zoom 12 the parcels stay.
    await view(COLUMBUS, 12);
    await waitStat(page, /stay on the map/);
    assert.equal(await stat(), `${n2} parcels stay on the map \u2014 zoom to about the 1-mile scale to load more.`);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    assert.equal(await stat(), 'Property lines off.');
    assert.equal(await count(), 0);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('a batch of 2 000 says large area; past 6 000 the newest batch replaces the map; an old server answers Esri JSON', async () => {
  const svc = franklin();
  svc.cell = 0.002;
  const { page, context, errors, view, stat, count } = await open({ 'qx.region': 'Ohio, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': FRANKLIN });
  try {
    const counts = [];
    for (const [i, d] of [0, 0.5, 1, 1.5].entries()) {
      await view([39.5 + d, -83.5], 13);
      if (i === 0) await page.evaluate(() => BZ.el('ov_toggle').click());
      await page.waitForFunction(n => BZ.parcels.state().keys > 0 && !BZ.parcels.state().busy && BZ.parcels.state().count !== n, counts.at(-1) ?? -1, { timeout: 20000 });
      counts.push(await count());
    }
    assert.deepEqual(counts, [2000, 4000, 6000, 2000]);
    assert.equal(await stat(), '2000 parcels on map \u00b7 tap one for owner details. Large area \u2014 zoom in for full coverage.');
    assert.deepEqual(errors, []);
    // An older MapServer refuses GeoJSON: the same query as Esri JSON, converted.
    gis.requests.length = 0;
    await page.evaluate(u => { BZ.el('ov_url').value = u; BZ.el('ov_url').dispatchEvent(new Event('change')); }, serviceUrl('Old_Parcels', 'MapServer'));
    await page.waitForFunction(() => !BZ.parcels.state().busy && BZ.parcels.state().count > 0, null, { timeout: 15000 });
    assert.deepEqual(gis.requests.map(r => r.kind), ['describe', 'geojson', 'json']);
    assert.equal(await count(), 2000);
  } finally { svc.cell = 0.005; await context.close(); }
});

test('broken features from a service are passed over; the sound ones are drawn and tappable', async () => {
  const { page, context, errors, view, stat, count } = await open({ 'qx.region': 'Ohio, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': serviceUrl('Junk_Parcels') });
  try {
    await view([39.9605, -83.0], 16);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    await waitStat(page, /parcels on map/);
    assert.equal(await count(), 2);
    assert.equal(await stat(), '2 parcels on map \u00b7 tap one for owner details.');
    // The MultiPolygon whose properties were not an object: a card with none.
    await tapParcel(page, -82.999 / 0.001, 39.961 / 0.001, 0.001);
    assert.deepEqual(await cardRowsShown(page), [['No public attributes for this parcel.']]);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('switching off while a request runs leaves the map empty and the status off', async () => {
  const { page, context, errors, view, stat, count } = await open({ 'qx.region': 'Ohio, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': FRANKLIN });
  try {
    await view(COLUMBUS, 14);
    gis.state.hold = true;
    await page.evaluate(() => BZ.el('ov_toggle').click());
    await page.waitForFunction(() => BZ.parcels.state().busy);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    gis.release();
    await page.waitForFunction(() => !BZ.parcels.state().busy, null, { timeout: 15000 });
    await page.waitForTimeout(300);
    assert.equal(await count(), 0);
    assert.equal(await stat(), 'Property lines off.');
    assert.deepEqual(errors, []);
  } finally { gis.state.hold = false; await context.close(); }
});

// Squares saved through the area picker's call, then drawn with the network
// off or when the service fails; reset deletes them, also under a save.
test('saved squares: saved through apSaveParcels, drawn offline where they touch the view, gone after reset', async () => {
  const { page, context, errors, view, stat, count } = await open({ 'qx.region': 'Ohio, United States' });
  const cells = [
    { s: 39.95, w: -83.02, n: 39.97, e: -83.0 },
    { s: 39.97, w: -83.02, n: 39.99, e: -83.0 },
    { s: 10, w: 10, n: 10.02, e: 10.02 },
  ];
  const perSquare = () => page.evaluate(() => new Promise((res, rej) => {
    const rq = indexedDB.open('qx-parcels');
    rq.onsuccess = () => {
      const db = rq.result;
      const g = db.transaction('sq').objectStore('sq').getAll();
      g.onsuccess = () => { db.close(); res(Object.fromEntries(g.result.map(v => [v.b.s + ',' + v.b.w, v.gj.features.length]))); };
      g.onerror = () => rej(g.error);
    };
    rq.onerror = () => rej(rq.error);
  }));
  const dbNames = () => page.evaluate(async () => (await indexedDB.databases()).map(d => d.name));
  try {
    await page.evaluate(() => {
      if (!BZ.el('apProgress')) { const d = document.createElement('div'); d.id = 'apProgress'; document.body.appendChild(d); }
      BZ.el('apProgress').textContent = 'Saved 10 tiles across 1 layers \u2014 offline-ready.';
      // As after the picker was opened over Ohio.
      BZ.offline.picker.AP.name = 'Ohio, United States';
    });
    // No source chosen yet: the picker's state is searched first.
    const res = await page.evaluate(c => BZ.parcels.apSaveParcels(c), cells);
    assert.deepEqual(res, { stored: 3, total: 3 });
    assert.equal(await page.$eval('#apProgress', e => e.textContent),
      'Saved 10 tiles across 1 layers \u2014 offline-ready. \u00b7 finding property-line source for Ohio\u2026' +
      ' \u00b7 property lines saved for 3/3 squares (offline-ready).');
    assert.equal(await page.evaluate(() => BZ.DB.get('qx.ovurl')), FRANKLIN);
    const per = await perSquare();
    assert.ok(per['39.95,-83.02'] > 0 && per['39.97,-83.02'] > 0 && per['10,10'] === 0, JSON.stringify(per));
    assert.deepEqual(await page.evaluate(c => c.map(BZ.parcels.sqKey), cells),
      ['c:39.9500,-83.0200,39.9700,-83.0000', 'c:39.9700,-83.0200,39.9900,-83.0000', 'c:10.0000,10.0000,10.0200,10.0200']);

    // Network off: only the square the view touches is drawn, at any zoom.
    await context.setOffline(true);
    await view([39.96, -83.01], 16);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    await waitStat(page, /saved offline/);
    assert.equal(await count(), per['39.95,-83.02']);
    assert.equal(await stat(), `${per['39.95,-83.02']} parcels on map (saved offline with your maps) \u00b7 tap one for details.`);
    await view([41.5, -81.5], 9);
    await waitStat(page, /No saved property lines for this area/);
    assert.equal(await stat(), 'No saved property lines for this area \u2014 they save with map downloads.');

    // Online, but the service fails: the saved squares stand in.
    await context.setOffline(false);
    franklin().error = { code: 500, message: 'Database busy' };
    await page.evaluate(() => { BZ.el('ov_toggle').click(); BZ.el('ov_toggle').click(); });
    await view([39.975, -83.01], 14);
    await waitStat(page, /saved offline/);
    assert.equal(await count(), per['39.95,-83.02'] + per['39.97,-83.02']);
    delete franklin().error;

    // Reset: the overlay off, the database gone.
    assert.equal(await page.evaluate(() => BZ.parcels.reset()), true);
    assert.equal(await stat(), INTRO);
    assert.equal(await count(), 0);
    assert.equal((await dbNames()).includes('qx-parcels'), false);

    // A typed service URL: the squares are saved from its first layer.
    await page.evaluate(u => { BZ.el('ov_url').value = u; BZ.DB.set('qx.ovurl', u); BZ.DB.set('qx.ovsrc', 'custom'); }, serviceUrl('OH_Franklin_Parcels'));
    assert.deepEqual(await page.evaluate(c => BZ.parcels.apSaveParcels(c.slice(0, 1)), cells), { stored: 1, total: 1 });
    assert.equal((await perSquare())['39.95,-83.02'], per['39.95,-83.02']);

    // A reset while squares are on their way: nothing is written afterwards.
    await page.evaluate(u => { BZ.el('ov_url').value = u; BZ.DB.set('qx.ovurl', u); BZ.DB.set('qx.ovsrc', 'custom'); BZ.parcels.regionChanged(); }, FRANKLIN);
    gis.state.hold = true;
    await page.evaluate(c => { window.__save = BZ.parcels.apSaveParcels(c); }, cells);
    await page.waitForFunction(() => true);
    for (let i = 0; i < 100 && gis.held() === 0; i++) await new Promise(r => setTimeout(r, 50));
    assert.equal(gis.held(), 1);
    assert.equal(await page.evaluate(() => BZ.parcels.reset()), true);
    gis.release();
    assert.deepEqual(await page.evaluate(() => window.__save), { stored: null, total: 3 });
    assert.equal((await dbNames()).includes('qx-parcels'), false);
    // Tiles refused while offline are the only complaints.
    assert.deepEqual(errors.filter(e => !/ERR_INTERNET_DISCONNECTED/.test(e)), []);
  } finally { gis.state.hold = false; delete franklin().error; await context.close(); }
});

test('parcel card rows from the columns: the usual meanings, leftovers, the thin case', async () => {
  const { page, context } = await open();
  try {
    const cases = [
      [{ OWNER1: 'SMITH JOHN', OWNER2: 'SMITH JANE' }, [['Owner', 'SMITH JOHN'], ['OWNER2', 'SMITH JANE']], false],
      [{ SITUS: 'MAIN ST', HOUSE_NO: 12 }, [['Address', '12 MAIN ST']], false],
      [{ SITUS: '12 MAIN ST', HOUSE_NO: 12, CITY: 'Columbus', ZIP: '43215' }, [['Address', '12 MAIN ST, Columbus 43215']], false],
      [{ CITY: 'Columbus' }, [['Address', 'Columbus']], true],
      [{ ACRES: 'N/A', CALC_ACRES: 5.25 }, [['Acreage', '5.25 ac'], ['ACRES', 'N/A']], false],
      [{ ACRES: 0, GIS_ACRES: '2' }, [['Acreage', '2.00 ac'], ['ACRES', '0']], false],
      [{ ACRES: 'N/A' }, [], false],
      [{ PIN: '123456', PARCEL_ID: '12-34-56' }, [['Parcel ID', '12-34-56'], ['PIN', '123456']], true],
      [{ ASSESSED: '$125,000' }, [['Assessed value', '$' + (125000).toLocaleString()]], true],
      [{ ASSESSED: 'EXEMPT' }, [['Assessed value', 'EXEMPT']], true],
      [{ OBJECTID: 7, Shape__Area: 12.5 }, [], true],
      [{ OBJECTID: 7, FID: 1, SHAPE_Length: 3, ST_AREA_SH: 4, Calc_Area: 5, TWP: 'Clinton', COUNTY: 'Franklin', LAND_USE: 'R', SGL: '203', A: null, B: '', C_D: 'x' },
        [['Municipality', 'Clinton'], ['County', 'Franklin'], ['Land use', 'R'], ['Tract', '203'], ['C D', 'x']], true],
      [{ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7 }, [['a', '1'], ['b', '2'], ['c', '3'], ['d', '4'], ['e', '5'], ['f', '6']], true],
    ];
    for (const [props, rows, thin] of cases) {
      const got = await page.evaluate(p => BZ.parcels.cardRows(p), props);
      assert.deepEqual(got.rows, rows, JSON.stringify(props));
      assert.equal(got.thin, thin, 'thin: ' + JSON.stringify(props));
    }
  } finally { await context.close(); }
});

// Clicks the middle of parcel (i, j) of a service with `cell` degrees.
async function tapParcel(page, i, j, cell) {
  const pt = await page.evaluate(([lat, lng]) => {
    const p = window.__ctx.map.latLngToContainerPoint([lat, lng]);
    const r = document.getElementById('map').getBoundingClientRect();
    return { x: r.left + p.x, y: r.top + p.y };
  }, [(j + 0.5) * cell, (i + 0.5) * cell]);
  await page.mouse.click(pt.x, pt.y);
  await page.waitForSelector('#ovCard.show');
}
const cardRowsShown = page => page.$$eval('#ovCardBody tr', trs => trs.map(tr => [...tr.cells].map(td => td.textContent)));

test('tapping a parcel opens its card; markup stays text; outlines only offers a richer source', async () => {
  const svc = franklin();
  const attrs = svc.attrs;
  const { page, context, errors, view } = await open({ 'qx.region': 'Ohio, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': FRANKLIN });
  try {
    await view(COLUMBUS, 16);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    await waitStat(page, /parcels on map/);
    const i = Math.floor(COLUMBUS[1] / 0.005), j = Math.floor(COLUMBUS[0] / 0.005);
    await tapParcel(page, i, j, 0.005);
    assert.deepEqual(await cardRowsShown(page), [['Owner', `OWNER ${i} ${j}`], ['Address', `${100 + (Math.abs(i + j) % 800)} MAIN ST`], ['Acreage', '1.25 ac']]);
    assert.equal(await page.$eval('#ovCardBody .ovc-h', e => e.textContent), 'Parcel details');
    assert.equal(await page.$('#ovc_find'), null);
    // The tap opened no point wheel.
    assert.equal(await page.$eval('#ptWheel', e => getComputedStyle(e).display), 'none');
    await page.screenshot({ path: '/tmp/bz-parcels-card.png' });
    await page.click('#ovc_close');
    assert.equal(await page.$eval('#ovCard', e => e.classList.contains('show')), false);
    // The parcels' canvas goes through the single-channel modes' filters like the overlay pane.
    const filters = await page.evaluate(() => ['night', 'nvg', 'field'].map(m => {
      document.documentElement.setAttribute('data-mode', m);
      const pane = document.querySelector('.leaflet-parcel-pane');
      return pane.querySelector('canvas') ? getComputedStyle(pane).filter : 'no canvas';
    }));
    assert.deepEqual(filters, ['url("#qxNightRed")', 'url("#qxNvgGreen")', 'none']);

    // Values with markup; then a source with outlines only.
    svc.attrs = (a, b) => ({ OBJECTID: a * 1e5 + b, OWNER: '<img src=x onerror="window.__pwned=1">', NOTE_TEXT: '<b>bold</b> & co' });
    await page.evaluate(() => { BZ.el('ov_toggle').click(); BZ.el('ov_toggle').click(); });
    await waitStat(page, /parcels on map/);
    await tapParcel(page, i, j, 0.005);
    assert.deepEqual(await cardRowsShown(page), [['Owner', '<img src=x onerror="window.__pwned=1">'], ['NOTE TEXT', '<b>bold</b> & co']]);
    assert.equal(await page.$$eval('#ovCardBody img, #ovCardBody b', n => n.length), 0);
    svc.attrs = (a, b) => ({ OBJECTID: a * 1e5 + b, Shape__Area: 12.5 });
    await page.evaluate(() => { BZ.el('ov_toggle').click(); BZ.el('ov_toggle').click(); });
    await waitStat(page, /parcels on map/);
    await tapParcel(page, i, j, 0.005);
    assert.deepEqual(await cardRowsShown(page), [['No public attributes for this parcel.']]);
    assert.equal(await page.$eval('#ovCardBody .ovc-thin', e => e.textContent), 'This source publishes boundary outlines only \u2014 no owner, address, or acreage.');
    svc.attrs = attrs;
    // The status line's texts in turn: the forced refresh follows the switch.
    await page.evaluate(() => {
      window.__stats = [];
      new MutationObserver(() => window.__stats.push(BZ.el('ov_stat').textContent)).observe(BZ.el('ov_stat'), { childList: true, characterData: true, subtree: true });
    });
    await page.click('#ovc_find');
    await page.waitForFunction(() => window.__stats.some(t => /^switched to: /.test(t)), null, { timeout: 15000 });
    assert.equal(await page.$eval('#ovCard', e => e.classList.contains('show')), false);
    assert.ok((await page.evaluate(() => window.__stats)).includes('switched to: Franklin County Parcels <b>public</b>'));
    await waitStat(page, /parcels on map/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
  } finally { svc.attrs = attrs; await context.close(); }
});

test('a tap in Pennsylvania adds the statewide record; not with the statewide source itself', async () => {
  const ALLEGHENY = serviceUrl('PA_Allegheny_Parcels') + '/0';
  const { page, context, errors, view } = await open({ 'qx.region': 'Pennsylvania, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': ALLEGHENY });
  try {
    await view(PITTSBURGH, 16);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    await waitStat(page, /parcels on map/);
    const i = Math.floor(PITTSBURGH[1] / 0.005), j = Math.floor(PITTSBURGH[0] / 0.005);
    await tapParcel(page, i, j, 0.005);
    await page.waitForFunction(() => !document.getElementById('ovxref') && document.querySelectorAll('#ovCardBody tr').length > 3, null, { timeout: 15000 });
    const rows = await cardRowsShown(page);
    const pi = Math.floor(((i + 0.5) * 0.005) / 0.002), pj = Math.floor(((j + 0.5) * 0.005) / 0.002);
    assert.deepEqual(rows.slice(-3), [['State parcel ID', `PA-${pi}-${pj}`], ['District', 'Allegheny 04'], ['Municipality (state)', 'Pittsburgh City']]);
    const pq = gis.requests.find(r => r.kind === 'point');
    assert.equal(pq.host, ARCGIS_HOSTS.pa);
    assert.equal(pq.path, new URL(PA_LAYER).pathname + '/query');
    assert.deepEqual(JSON.parse(pq.q.geometry).spatialReference, { wkid: 4326 });

    // The statewide source itself: no cross-check.
    gis.requests.length = 0;
    await page.evaluate(() => { const s = BZ.el('ov_src'); s.value = 'pa-parcels'; s.dispatchEvent(new Event('change')); });
    await page.waitForFunction(() => !BZ.parcels.state().busy && BZ.parcels.state().count > 0, null, { timeout: 15000 });
    await tapParcel(page, Math.floor(PITTSBURGH[1] / 0.002), Math.floor(PITTSBURGH[0] / 0.002), 0.002);
    await page.waitForTimeout(500);
    assert.equal(await page.$('#ovxref'), null);
    assert.equal(gis.requests.filter(r => r.kind === 'point').length, 0);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});
