// Page boot in headless Chromium: navigation start to the first painted map of
// ready tiles, for the built page (desktop flag set, as the shell does) and for
// a bare Leaflet 1.9.4 page showing the same tiles at the same view, measured
// alternately in one run; median of the runs and their ratio (target: at most
// 1.2x). The built page opens as after the first run; its first run (safety
// notice and terms over the map) is timed too and reported apart. Then the
// same 20 screens of panning by mouse on the built page and on the bare page,
// with Chromium's long-task timeline; every drag must move the map.
// Tiles are answered from memory, so the network plays no part.
//   node bench/page_boot.mjs [runs]   (build the test preset first)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { serve, launchBrowser, ROOT, PAGE_DIR } from '../tests/browser/kit/harness.mjs';
import { tilePng } from '../tests/browser/kit/fake-tiles.mjs';
import { afterFirstRun, dragMap, longTasks, describeLong, median } from './support/page-bench.mjs';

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

async function open(desktop, firstRun = false) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ignoreHTTPSErrors: true });
  await context.route(/^https:\/\/127\.0\.0\.1:1844\d\//, route => {
    const m = route.request().url().match(/\/tile\/(\d+)\/(\d+)\/(\d+)/);
    if (!m) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: 'image/png', body: tilePng('img', +m[1], +m[3], +m[2]) });
  });
  if (desktop) await context.addInitScript(() => { window.__qxDesktop = { platform: 'linux' }; });
  if (desktop && !firstRun) await afterFirstRun(context);
  await context.addInitScript(PROBE);
  return context;
}

async function boot(url, desktop, firstRun = false) {
  const context = await open(desktop, firstRun);
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__painted, null, { timeout: 20000 });
    return await page.evaluate(() => window.__painted);
  } finally { await context.close(); }
}

// 20 screens to the east by mouse drags, each proven to move the map.
async function pan(url, desktop) {
  const context = await open(desktop);
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__painted);
    const long = await longTasks(page);
    const t0 = Date.now();
    let moved = 0;
    for (let s = 0; s < 20; s++) moved += await dragMap(page, 1300, 450, -900, 20);
    await page.waitForTimeout(500);
    return { long: await long(), s: (Date.now() - t0) / 1000, moved };
  } finally { await context.close(); }
}

try {
  // Warm the tile generator and the browser once.
  await boot(site.url + 'index.html', true);
  await boot(site.url + 'bare.html', false);
  await boot(site.url + 'index.html', true, true);
  const ours = [], first = [], base = [];
  for (let i = 0; i < runs; i++) {
    ours.push(await boot(site.url + 'index.html', true));
    base.push(await boot(site.url + 'bare.html', false));
    first.push(await boot(site.url + 'index.html', true, true));
  }
  const mo = median(ours), mb = median(base), mf = median(first);
  const range = a => `(min ${Math.min(...a).toFixed(1)}, max ${Math.max(...a).toFixed(1)})`;
  console.log(`boot to first painted map, ${runs} runs each, 1440x900:`);
  console.log(`  built page, after the first run  median ${mo.toFixed(1)} ms ${range(ours)}`);
  console.log(`  built page, first run (notice)   median ${mf.toFixed(1)} ms ${range(first)}`);
  console.log(`  bare Leaflet                     median ${mb.toFixed(1)} ms ${range(base)}`);
  console.log(`  ratio ${(mo / mb).toFixed(2)}x after the first run (target <= 1.2x), ${(mf / mb).toFixed(2)}x on the first run`);

  const o = await pan(site.url + 'index.html', true);
  const b = await pan(site.url + 'bare.html', false);
  console.log(`panning 20 screens (map moved ${o.moved.toFixed(0)} px in ${o.s.toFixed(1)} s): ${describeLong(o.long)}`);
  console.log(`  bare Leaflet, same drags (moved ${b.moved.toFixed(0)} px in ${b.s.toFixed(1)} s): ${describeLong(b.long)}`);
} finally {
  await browser.close();
  await site.close();
}
