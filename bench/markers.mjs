// Placed points in headless Chromium: 2 000 markers rebuilt from their
// records (recreateMarker, as a received plan does: symbols of every
// affiliation, labels, responder badges, pins) against 2 000 plain Leaflet
// markers with the default icon on the same map, alternating rounds in one
// run; time from the first call to the next painted frame, median and ratio
// (target: at most 3x). Then panning across 20 screens with the 2 000 points
// on the map, with Chromium's long-task timeline (target: no task over 50 ms).
//   node bench/markers.mjs [rounds]   (build the test preset first)
import { serve, launchBrowser, PAGE_DIR } from '../tests/browser/harness.mjs';
import { tilePng } from '../tests/browser/fake-tiles.mjs';
import { KEEP_CTX } from '../tests/browser/page-kit.mjs';

const rounds = Number(process.argv[2] || 9);
const N = 2000;

const site = await serve(PAGE_DIR);
const browser = await launchBrowser();
const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ignoreHTTPSErrors: true });
  await context.route(/^https:\/\/127\.0\.0\.1:1844\d\//, route => {
    const m = route.request().url().match(/\/tile\/(\d+)\/(\d+)\/(\d+)/);
    if (!m) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: 'image/png', body: tilePng('img', +m[1], +m[3], +m[2]) });
  });
  await context.addInitScript(() => { window.__qxDesktop = { platform: 'linux' }; });
  await context.addInitScript(KEEP_CTX);
  const page = await context.newPage();
  await page.goto(site.url + 'index.html');
  await page.waitForFunction(() => window.__ws && window.__ws.map && document.body.classList.contains('plan-mode'));
  await page.evaluate(n => {
    const map = __ws.map;
    map.setView([38.9, -77.05], 13, { animate: false });
    const b = map.getBounds();
    const keys = BZ.symData.MIL.map(m => m.t);
    const recs = [];
    for (let i = 0; i < n; i++) {
      const ll = [b.getSouth() + Math.random() * (b.getNorth() - b.getSouth()), b.getWest() + Math.random() * (b.getEast() - b.getWest())];
      const k = i % 10;
      const t = keys[i % keys.length];
      const rec = k < 7 ? { k: 'sym', t, a: 'FHNU'[i % 4], nm: t } : k === 7 ? { k: 'lbl', v: 'OP' + (i % 100), w: 36 }
        : k === 8 ? { k: 'resp', c: '#e0a73c', tt: 'CP', nm: 'Command' } : { k: 'pin' };
      recs.push({ ser: rec, ll });
    }
    window.__recs = recs;
    window.__plain = __ws.L.layerGroup().addTo(map);
    const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    window.__ours = async () => {
      const t0 = performance.now();
      for (const r of recs) __ctx.recreateMarker(r.ser, r.ll);
      await painted();
      const t = performance.now() - t0;
      __ws.clearPlaced();
      await painted();
      return t;
    };
    window.__bare = async () => {
      const t0 = performance.now();
      for (const r of recs) __ws.L.marker(r.ll).addTo(window.__plain);
      await painted();
      const t = performance.now() - t0;
      window.__plain.clearLayers();
      await painted();
      return t;
    };
  }, N);
  // One warm-up round each (the symbol drawings are made once and kept).
  await page.evaluate(() => window.__ours());
  await page.evaluate(() => window.__bare());
  const ours = [], bare = [];
  for (let i = 0; i < rounds; i++) {
    ours.push(await page.evaluate(() => window.__ours()));
    bare.push(await page.evaluate(() => window.__bare()));
  }
  const mo = median(ours), mb = median(bare);
  console.log(`placing ${N} markers to the next painted frame, ${rounds} rounds each, 1440x900:`);
  console.log(`  recreateMarker  median ${mo.toFixed(1)} ms (min ${Math.min(...ours).toFixed(1)}, max ${Math.max(...ours).toFixed(1)})`);
  console.log(`  plain L.marker  median ${mb.toFixed(1)} ms (min ${Math.min(...bare).toFixed(1)}, max ${Math.max(...bare).toFixed(1)})`);
  console.log(`  ratio ${(mo / mb).toFixed(2)}x (target <= 3x)`);

  // Panning over the placed points.
  await page.evaluate(() => {
    for (const r of window.__recs) __ctx.recreateMarker(r.ser, r.ll);
    window.__long = [];
    new PerformanceObserver(l => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: 'longtask', buffered: false });
  });
  const t0 = Date.now();
  for (let s = 0; s < 20; s++) {
    const back = s % 2 ? -1 : 1;
    await page.mouse.move(back > 0 ? 1300 : 500, 450);
    await page.mouse.down();
    await page.mouse.move(back > 0 ? 500 : 1300, 470, { steps: 30 });
    await page.mouse.up();
  }
  await page.waitForTimeout(500);
  const long = await page.evaluate(() => window.__long);
  console.log(`panning 20 screens over ${N} points (${((Date.now() - t0) / 1000).toFixed(1)} s): ${long.length} long tasks` +
    (long.length ? `, longest ${Math.max(...long).toFixed(0)} ms` : '') + ' (target: none over 50 ms)');
  await context.close();
} finally {
  await browser.close();
  await site.close();
}
