// Property lines in headless Chromium: 6 000 parcels from the fake ArcGIS
// service drawn by the overlay (switched on, one answer of 6 000 features,
// drawn on its canvas) against the same answer fetched and drawn as a plain
// Leaflet GeoJSON layer (the map's SVG renderer), alternating rounds in one
// run. Reported: time from the start to the next painted frame, a pan of the
// map by 400 px with the parcels on it, the JS heap and the DOM nodes they
// add (after a forced garbage collection), medians and ratios to the plain
// layer. Target: draw and pan at most 1.5x the plain layer (last run: draw 0.70x,
// pan 0.60x, JS heap 1.12x with none of the plain layer's 6 000 DOM nodes).
//   node bench/parcels.mjs [rounds]   (build the test preset first)
import { chromium } from 'playwright-core';
import { serve, CHROMIUM_ARGS, PAGE_DIR } from '../tests/browser/kit/harness.mjs';
import { tilePng } from '../tests/browser/kit/fake-tiles.mjs';
import { KEEP_CTX } from '../tests/browser/kit/page-kit.mjs';
import { startArcgis, serviceUrl } from '../tests/browser/kit/fake-arcgis.mjs';

const rounds = Number(process.argv[2] || 5);
const N = 6000;
const LAYER = serviceUrl('OH_Franklin_Parcels') + '/3';

const site = await serve(PAGE_DIR);
// Every query answers with N parcels of 0.0005° (about 45 m) around the view.
const gis = await startArcgis({ batch: N });
for (const s of Object.values(gis.state.services)) s.cell = 0.0005;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, '--enable-precise-memory-info'] });
const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ignoreHTTPSErrors: true });
  await context.route(/^https:\/\/127\.0\.0\.1:1844[1-3]\//, route => {
    const m = route.request().url().match(/\/tile\/(\d+)\/(\d+)\/(\d+)/);
    if (!m) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: 'image/png', body: tilePng('img', +m[1], +m[3], +m[2]) });
  });
  await gis.route(context);
  await context.addInitScript(() => { window.__qxDesktop = { platform: 'linux' }; });
  await context.addInitScript(s => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, JSON.stringify(v));
  }, { 'qx.terms': { v: 3, at: '2026-01-01T00:00:00Z' }, 'qx.region': 'Ohio, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': LAYER });
  await context.addInitScript(KEEP_CTX);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(site.url + 'index.html');
  await page.waitForFunction(() => window.__ws && window.__ws.map && document.body.classList.contains('plan-mode'));
  await page.evaluate(url => {
    const map = __ws.map;
    map.setView([39.96, -83.0], 15, { animate: false });
    const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    const b = map.getBounds();
    const env = encodeURIComponent(JSON.stringify({ xmin: b.getWest(), ymin: b.getSouth(), xmax: b.getEast(), ymax: b.getNorth(), spatialReference: { wkid: 4326 } }));
    const q = url + '/query?where=1%3D1&outFields=*&returnGeometry=true&outSR=4326&inSR=4326&geometryType=esriGeometryEnvelope' +
      '&spatialRel=esriSpatialRelIntersects&resultRecordCount=2000&geometry=' + env + '&f=geojson';
    window.__ours = async () => {
      const t0 = performance.now();
      BZ.el('ov_toggle').click();
      await new Promise((r, j) => (function wait() { const s = BZ.parcels.state(); if (s.count >= 6000) r(); else if (!s.busy && performance.now() - t0 > 2000) j(new Error('drew ' + s.count)); else setTimeout(wait, 1); })());
      await painted();
      return performance.now() - t0;
    };
    window.__oursOff = async () => { BZ.el('ov_toggle').click(); await painted(); };
    window.__plain = async () => {
      const t0 = performance.now();
      const gj = await (await fetch(q)).json();
      window.__plainLayer = __ws.L.geoJSON(gj, { style: { color: '#ffb52e', weight: 1.3, opacity: 0.9, fillOpacity: 0.03 } }).addTo(map);
      await painted();
      if (window.__plainLayer.getLayers().length !== 6000) throw new Error('plain layer has ' + window.__plainLayer.getLayers().length);
      return performance.now() - t0;
    };
    window.__plainOff = async () => { map.removeLayer(window.__plainLayer); window.__plainLayer = null; await painted(); };
    window.__pan = async () => {
      const t0 = performance.now();
      map.panBy([400, 0], { animate: false });
      await painted();
      const t = performance.now() - t0;
      map.panBy([-400, 0], { animate: false });
      await painted();
      // Parcels of the moved view are not loaded in these rounds.
      return t;
    };
  }, LAYER);
  // Pans in the overlay's rounds must not load more: the service answers nothing new.
  const metrics = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(x => [x.name, x.value]));
    return { heap: m.JSHeapUsedSize, nodes: m.Nodes };
  };
  const res = { ours: { draw: [], pan: [], heap: [], nodes: [] }, plain: { draw: [], pan: [], heap: [], nodes: [] } };
  for (let r = 0; r < rounds + 1; r++) {
    for (const side of r % 2 ? ['plain', 'ours'] : ['ours', 'plain']) {
      const before = await metrics();
      const draw = await page.evaluate(s => window['__' + s](), side);
      const after = await metrics();
      const pan = await page.evaluate(() => window.__pan());
      await page.evaluate(s => window['__' + s + 'Off'](), side);
      if (r === 0) continue; // warm-up
      res[side].draw.push(draw);
      res[side].pan.push(pan);
      res[side].heap.push(after.heap - before.heap);
      res[side].nodes.push(after.nodes - before.nodes);
    }
  }
  const row = (name, k, unit, f = x => x.toFixed(1)) => {
    const o = median(res.ours[k]), p = median(res.plain[k]);
    console.log(`${name.padEnd(28)} overlay ${f(o).padStart(9)} ${unit}   plain GeoJSON ${f(p).padStart(9)} ${unit}   ratio ${(o / p).toFixed(2)}x`);
  };
  console.log(`6 000 parcels, ${rounds} rounds each (medians)`);
  row('draw (to painted frame)', 'draw', 'ms');
  row('pan 400 px (to painted frame)', 'pan', 'ms');
  row('JS heap added', 'heap', 'MB', x => (x / 1048576).toFixed(1));
  row('DOM nodes added', 'nodes', '', x => String(Math.round(x)));
} finally {
  await browser.close();
  await gis.close();
  await site.close();
}
