// The map and its base layers in Chromium, with the fake tile services behind
// the test hosts: the picker, NAIP regions, high-density screens, the native
// tile scheme, the offline notice.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, tilesLoaded, KEEP_CTX } from './kit/page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

// A feature that keeps the context it is given, as real features do.

const LAYERS = [
  ['esat', 'Esri Imagery', 'esri', '/ArcGIS/rest/services/World_Imagery/MapServer/tile/'],
  ['naiptest', 'NAIP', 'naip', '/mosaicjson/tiles/WebMercatorQuad/'],
  ['etopo', 'Esri Topo', 'esri', '/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/'],
  ['usat', 'USGS Sat', 'usgs', '/arcgis/rest/services/USGSImageryOnly/MapServer/tile/'],
  ['utopo', 'USGS Topo', 'usgs', '/arcgis/rest/services/USGSTopo/MapServer/tile/'],
  ['uimtopo', 'USGS Imagery+Topo', 'usgs', '/arcgis/rest/services/USGSImageryTopo/MapServer/tile/'],
  ['ehill', 'Esri Hillshade', 'esri', '/ArcGIS/rest/services/Elevation/World_Hillshade/MapServer/tile/'],
];

test('picker: seven layers in order; each loads its tiles from its own service', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, init: KEEP_CTX });
  try {
    await tilesLoaded(page);
    const start = await page.evaluate(() => ({ cur: __ctx.curBase, view: [__ctx.map.getCenter().lat, __ctx.map.getCenter().lng, __ctx.map.getZoom()],
      groups: Object.keys(__ctx.map._layers).length }));
    assert.ok(Math.abs(start.view[0] - 39.5) < 0.01 && Math.abs(start.view[1] + 98.35) < 0.01 && start.view[2] === 4, String(start.view));
    assert.equal(start.cur, 'esat');
    await page.click('.layerctl .lc-head');
    const names = await page.$$eval('.layerctl.open .lc-item', b => b.map(x => [x.dataset.k, x.querySelector('span').textContent, x.classList.contains('on')]));
    assert.deepEqual(names, LAYERS.map(([k, n]) => [k, n, k === 'esat']));
    await page.click('.layerctl .lc-head');

    for (const [key, name, service, path] of [...LAYERS.slice(1), LAYERS[0]]) {
      kit.tiles.clear();
      await page.click('.layerctl .lc-head');
      await page.click(`.layerctl .lc-item[data-k="${key}"]`);
      await tilesLoaded(page);
      const r = await page.evaluate(() => ({ cur: __ctx.curBase, open: document.querySelector('.layerctl').classList.contains('open'),
        on: [...document.querySelectorAll('.layerctl .lc-item.on')].map(b => b.dataset.k), cap: document.querySelector('.lc-head .lc-cap').textContent,
        src: document.querySelector('img.leaflet-tile').src }));
      assert.equal(r.cur, key, 'ctx.curBase reads the new key');
      assert.equal(r.open, false);
      assert.deepEqual(r.on, [key]);
      assert.equal(r.cap, name);
      assert.ok(kit.tiles.requests[service].some(u => u.startsWith(path)), `${key}: ${JSON.stringify(kit.tiles.requests)}`);
      for (const other of Object.keys(kit.tiles.requests)) {
        if (other !== service) assert.deepEqual(kit.tiles.requests[other], [], `${key} asked ${other}`);
      }
    }

    // The current layer again only closes the list; taps on the map close it too.
    await page.click('.layerctl .lc-head');
    await page.click('.layerctl .lc-item[data-k="esat"]');
    assert.equal(await page.evaluate(() => document.querySelector('.layerctl').classList.contains('open')), false);
    await page.click('.layerctl .lc-head');
    await page.mouse.click(900, 600);
    assert.equal(await page.evaluate(() => document.querySelector('.layerctl').classList.contains('open')), false);
    // Unknown keys are ignored.
    assert.equal(await page.evaluate(() => { __ctx.selectBase('nope'); return __ctx.curBase; }), 'esat');
    assert.deepEqual(await page.evaluate(() => [__ctx.dlOrder(), [...__ctx.DL_LOCKED]]), [LAYERS.map(l => l[0]), []]);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('NAIP follows the map centre; nativeKey names the region', async () => {
  const { page, context } = await kit.open({ desktop: true, init: KEEP_CTX });
  try {
    await page.evaluate(() => __ctx.selectBase('naiptest'));
    const places = [[45, -70, 'northeast'], [38.0, -100.0, 'midwest'], [30, -90, 'southeast'], [38.0, -110.0, 'southwest'], [45, -120, 'west']];
    for (const [lat, lng, region] of places) {
      kit.tiles.clear();
      await page.evaluate(([a, b]) => __ctx.map.setView([a, b], 9, { animate: false }), [lat, lng]);
      await tilesLoaded(page);
      // Requests of the previous view may still arrive: look at this view's level.
      const naip = kit.tiles.requests.naip.filter(u => u.includes('/WebMercatorQuad/9/'));
      assert.ok(naip.length > 0 && naip.every(u => u.endsWith(`/regions/${region}_mosaic.json`)), `${region}: ${naip[0]}`);
      assert.equal(await page.evaluate(() => QX.nativeKey('naiptest')), 'naiptest' + region);
    }
    assert.deepEqual(await page.evaluate(() => [QX.nativeKey('naiptest', 45, -70), QX.nativeKey('esat'), QX.nativeKey('ehill', 45, -70)]),
      ['naiptestnortheast', 'esat', 'ehill']);
  } finally { await context.close(); }
});

test('the native tile scheme takes over every layer and later NAIP swaps', async () => {
  const { page, context } = await kit.open({ desktop: true, init: KEEP_CTX });
  try {
    const urls = await page.evaluate(() => {
      QX.setTileScheme(k => 'qxtile://t/' + k + '/{z}/{x}/{y}');
      __ctx.map.setView([38, -100], 8, { animate: false });
      return Object.fromEntries(__ctx.ORDER.map(k => [k, __ctx.BASE[k].layer._url]));
    });
    assert.deepEqual(urls, {
      esat: 'qxtile://t/esat/{z}/{x}/{y}', naiptest: 'qxtile://t/naiptestmidwest/{z}/{x}/{y}', etopo: 'qxtile://t/etopo/{z}/{x}/{y}',
      usat: 'qxtile://t/usat/{z}/{x}/{y}', utopo: 'qxtile://t/utopo/{z}/{x}/{y}', uimtopo: 'qxtile://t/uimtopo/{z}/{x}/{y}',
      ehill: 'qxtile://t/ehill/{z}/{x}/{y}',
    });
    const online = await page.evaluate(() => __ctx.BASE.naiptest.url);
    assert.match(online, /northeast_mosaic\.json$/, 'the table keeps the online URL');
    // A scheme that throws part-way leaves the rest as they were, silently.
    const after = await page.evaluate(() => {
      QX.setTileScheme(k => { if (k === 'usat') throw new Error('no'); return 'x/' + k; });
      return __ctx.ORDER.map(k => __ctx.BASE[k].layer._url);
    });
    assert.deepEqual(after.slice(0, 3), ['x/esat', 'x/naiptestmidwest', 'x/etopo']);
    assert.equal(after[3], 'qxtile://t/usat/{z}/{x}/{y}');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('warn')).display), 'none');
  } finally { await context.close(); }
});

test('high-density screen: esat never asks for a level above 19, at half-size tiles', async () => {
  const { page, context } = await kit.open({ desktop: true, dpr: 2, init: KEEP_CTX });
  try {
    kit.tiles.clear();
    await page.evaluate(() => __ctx.map.setView([38.89, -77.03], 20, { animate: false }));
    await tilesLoaded(page);
    const levels = kit.tiles.requests.esri.map(u => Number(u.match(/\/tile\/(\d+)\//)[1]));
    assert.ok(levels.length > 0);
    assert.equal(Math.max(...levels), 19);
    const size = await page.evaluate(() => document.querySelector('img.leaflet-tile').getBoundingClientRect().width);
    assert.ok(size >= 256, `deepest tiles are enlarged, drawn ${size} px`);
    // Standard density: the same deepest level with 256 px tiles.
    const std = await kit.open({ desktop: true, dpr: 1, init: KEEP_CTX });
    try {
      kit.tiles.clear();
      await std.page.evaluate(() => __ctx.map.setView([38.89, -77.03], 20, { animate: false }));
      await tilesLoaded(std.page);
      assert.equal(Math.max(...kit.tiles.requests.esri.map(u => Number(u.match(/\/tile\/(\d+)\//)[1]))), 19);
    } finally { await std.context.close(); }
  } finally { await context.close(); }
});

test('offline notice: shown when the connection drops or was never there, hidden when it returns', async () => {
  const { page, context } = await kit.open({ desktop: true });
  try {
    await context.setOffline(true);
    await page.waitForFunction(() => document.getElementById('info').style.display === 'block');
    assert.equal(await page.textContent('#info'), 'Offline — showing cached map tiles only.');
    await context.setOffline(false);
    await page.waitForFunction(() => document.getElementById('info').style.display === 'none');
    // Whatever the banner held.
    await page.evaluate(() => BZ.info('something else'));
    await context.setOffline(true);
    await context.setOffline(false);
    await page.waitForFunction(() => document.getElementById('info').style.display === 'none');
  } finally { await context.close(); }
  // Started with no network at all: no event ever comes, the notice shows at once.
  const cold = await kit.open({ desktop: true, init: `Object.defineProperty(Navigator.prototype, 'onLine', { get: () => false });` });
  try {
    await cold.page.waitForFunction(() => document.getElementById('info').style.display === 'block');
    assert.equal(await cold.page.textContent('#info'), 'Offline — showing cached map tiles only.');
  } finally { await cold.context.close(); }
});

test('caches of earlier builds are emptied at start', async () => {
  const { page, context } = await kit.open({ desktop: true, goto: false });
  try {
    await page.goto(kit.site.url + 'index.html');
    await page.evaluate(async () => { const c = await caches.open('old-tiles'); await c.put('/x', new Response('stale')); });
    await page.reload();
    await page.waitForFunction(async () => (await caches.keys()).length === 0);
  } finally { await context.close(); }
});
