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

// Records when every tile image in the map was painted: each tile image is
// tagged for the browser's element timing as it joins the page, and the
// figure is the latest paint time the browser reports among the tiles in
// view, taken once every one of them has loaded and been reported. This is
// the browser's own record of the frame that showed them, so work a page
// does after that frame does not count, and work that holds the frame back
// does. "__twoFrames" keeps the older measure beside it: two frame callbacks
// after the tiles had all loaded.
const PROBE = `(() => {
  const seen = new Map();
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) if (e.element) seen.set(e.element, e.renderTime || e.loadTime);
  }).observe({ type: 'element', buffered: true });
  new MutationObserver(list => {
    for (const r of list) for (const n of r.addedNodes) {
      if (n.nodeType === 1 && n.tagName === 'IMG' && n.classList.contains('leaflet-tile')) n.setAttribute('elementtiming', 'tile');
    }
  }).observe(document, { childList: true, subtree: true });
  const check = () => {
    const imgs = [...document.querySelectorAll('.leaflet-tile-container img.leaflet-tile')];
    if (imgs.length && imgs.every(i => i.complete && i.naturalWidth > 0)) {
      if (!window.__twoFrames) {
        const at = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => { window.__twoFrames = performance.now(); }));
        window.__loaded = at;
      }
      if (imgs.every(i => seen.has(i))) {
        window.__painted = Math.max(...imgs.map(i => seen.get(i)));
        return;
      }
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
    // Lets the page see when the browser painted each tile.
    return route.fulfill({ status: 200, contentType: 'image/png', headers: { 'timing-allow-origin': '*' }, body: tilePng('img', +m[1], +m[3], +m[2]) });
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
    await page.waitForFunction(() => window.__painted && window.__twoFrames, null, { timeout: 20000 });
    return await page.evaluate(() => ({ painted: window.__painted, twoFrames: window.__twoFrames }));
  } finally { await context.close(); }
}

// 20 screens to the east by mouse drags, each proven to move the map.
async function pan(url, desktop) {
  const context = await open(desktop);
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__painted && window.__twoFrames);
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
  const report = (key, what) => {
    const pick = a => a.map(r => r[key]);
    const mo = median(pick(ours)), mb = median(pick(base)), mf = median(pick(first));
    const range = a => `(min ${Math.min(...a).toFixed(1)}, max ${Math.max(...a).toFixed(1)})`;
    console.log(`${what}, ${runs} runs each, 1440x900:`);
    console.log(`  built page, after the first run  median ${mo.toFixed(1)} ms ${range(pick(ours))}`);
    console.log(`  built page, first run (notice)   median ${mf.toFixed(1)} ms ${range(pick(first))}`);
    console.log(`  bare Leaflet                     median ${mb.toFixed(1)} ms ${range(pick(base))}`);
    console.log(`  ratio ${(mo / mb).toFixed(2)}x after the first run, ${(mf / mb).toFixed(2)}x on the first run`);
  };
  report('painted', 'boot to the map\'s tiles painted (the browser\'s paint times; target <= 1.2x)');
  report('twoFrames', 'boot to two frames after the tiles had loaded');

  const o = await pan(site.url + 'index.html', true);
  const b = await pan(site.url + 'bare.html', false);
  console.log(`panning 20 screens (map moved ${o.moved.toFixed(0)} px in ${o.s.toFixed(1)} s): ${describeLong(o.long)}`);
  console.log(`  bare Leaflet, same drags (moved ${b.moved.toFixed(0)} px in ${b.s.toFixed(1)} s): ${describeLong(b.long)}`);
} finally {
  await browser.close();
  await site.close();
}
