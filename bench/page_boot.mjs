// Page boot in headless Chromium: navigation start to the first painted map of
// ready tiles, for the built page (desktop flag set, as the shell does) and for
// a bare Leaflet 1.9.4 page showing the same tiles at the same view, measured
// alternately in one run; median of the runs and their ratio (target: at most
// 1.5x). Then panning across 20 screens of tiles on the built page, with
// Chromium's long-task timeline: every task over 50 ms is reported.
// Tiles are answered from memory, so the network plays no part.
//   node bench/page_boot.mjs [runs]   (build the test preset first)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { serve, launchBrowser, ROOT, PAGE_DIR } from '../tests/browser/harness.mjs';
import { tilePng } from '../tests/browser/fake-tiles.mjs';

const runs = Number(process.argv[2] || 15);
const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
const esat = `https://${settings.esriHost}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}`;

const bare = `<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="vendor/leaflet.css">
<style>html,body{margin:0;height:100%}#map{position:absolute;inset:0}</style></head><body><div id="map"></div>
<script src="vendor/leaflet.js"></script><script>
L.map('map', { zoomControl: false }).setView([39.5, -98.35], 4)
  .addLayer(L.tileLayer(${JSON.stringify(esat)}, { maxZoom: 20, maxNativeZoom: 19 }));
</script></body></html>`;

// Records when every tile image in the map has loaded and a frame has been painted.
const PROBE = `(() => {
  const check = () => {
    const imgs = document.querySelectorAll('.leaflet-tile-container img.leaflet-tile');
    if (imgs.length && [...imgs].every(i => i.complete && i.naturalWidth > 0)) {
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = performance.now(); }));
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
})();`;

const site = await serve(PAGE_DIR, { '/bare.html': (req, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(bare); } });
const browser = await launchBrowser();

async function open(desktop) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ignoreHTTPSErrors: true });
  await context.route(/^https:\/\/127\.0\.0\.1:1844\d\//, route => {
    const m = route.request().url().match(/\/tile\/(\d+)\/(\d+)\/(\d+)/);
    if (!m) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: 'image/png', body: tilePng('img', +m[1], +m[3], +m[2]) });
  });
  if (desktop) await context.addInitScript(() => { window.__qxDesktop = { platform: 'linux' }; });
  await context.addInitScript(PROBE);
  return context;
}

async function boot(url, desktop) {
  const context = await open(desktop);
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__painted, null, { timeout: 20000 });
    return await page.evaluate(() => window.__painted);
  } finally { await context.close(); }
}

const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

try {
  // Warm the tile generator and the browser once.
  await boot(site.url + 'index.html', true);
  await boot(site.url + 'bare.html', false);
  const ours = [], base = [];
  for (let i = 0; i < runs; i++) {
    ours.push(await boot(site.url + 'index.html', true));
    base.push(await boot(site.url + 'bare.html', false));
  }
  const mo = median(ours), mb = median(base);
  console.log(`boot to first painted map, ${runs} runs each, 1440x900:`);
  console.log(`  built page   median ${mo.toFixed(1)} ms (min ${Math.min(...ours).toFixed(1)}, max ${Math.max(...ours).toFixed(1)})`);
  console.log(`  bare Leaflet median ${mb.toFixed(1)} ms (min ${Math.min(...base).toFixed(1)}, max ${Math.max(...base).toFixed(1)})`);
  console.log(`  ratio ${(mo / mb).toFixed(2)}x (target <= 1.5x)`);

  // Panning: 20 screens to the east, by mouse drags, tiles already generated.
  const context = await open(true);
  try {
    const page = await context.newPage();
    await page.goto(site.url + 'index.html');
    await page.waitForFunction(() => window.__painted);
    await page.evaluate(() => {
      window.__long = [];
      new PerformanceObserver(l => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: 'longtask', buffered: false });
    });
    const t0 = Date.now();
    for (let s = 0; s < 20; s++) {
      await page.mouse.move(1300, 450);
      await page.mouse.down();
      await page.mouse.move(400, 470, { steps: 30 });
      await page.mouse.up();
    }
    await page.waitForTimeout(500);
    const long = await page.evaluate(() => window.__long);
    console.log(`panning 20 screens (${((Date.now() - t0) / 1000).toFixed(1)} s): ${long.length} long tasks` +
      (long.length ? `, longest ${Math.max(...long).toFixed(0)} ms` : '') + ' (target: none over 50 ms)');
  } finally { await context.close(); }
} finally {
  await browser.close();
  await site.close();
}
