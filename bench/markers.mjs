// Placed points in headless Chromium: 2 000 markers rebuilt from their
// records (recreateMarker, as a received plan does: symbols of every
// affiliation, labels, responder badges, pins) against 2 000 plain Leaflet
// markers with the default icon on the same map, alternating rounds in one
// run; time from the first call to the next painted frame, median and ratio
// (target: at most 3x). Then 20 screens of panning by mouse (back and forth,
// each drag starting on the bare map and proven to move it) over the 2 000
// points, against the same drags on a bare Leaflet 1.9.4 page with 2 000
// default markers at the same places; Chromium's long-task timeline on both
// (target: no more long tasks, and none longer, than the bare page), two
// screens on each page in turn.
// The page opens as after the first run.
//   node bench/markers.mjs [rounds] [screens=20]   (build the test preset first)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { serve, launchBrowser, ROOT, PAGE_DIR } from '../tests/browser/kit/harness.mjs';
import { tilePng } from '../tests/browser/kit/fake-tiles.mjs';
import { KEEP_CTX } from '../tests/browser/kit/page-kit.mjs';
import { afterFirstRun, panScreens, longTasks, describeLong, median } from './support/page-bench.mjs';

const rounds = Number(process.argv[2] || 9);
const screens = Number(process.argv[3] || 20);
const N = 2000;

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
const esat = `https://${settings.esriHost}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}`;
// Stock Leaflet with the same tiles; the markers are added by the benchmark.
const bare = `<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="vendor/leaflet.css">
<style>html,body{margin:0;height:100%}#map{position:absolute;inset:0}</style></head><body><div id="map"></div>
<script src="vendor/leaflet.js"></script><script>
window.__map = L.map('map').setView([38.9, -77.05], 13)
  .addLayer(L.tileLayer(${JSON.stringify(esat)}, { maxZoom: 20, maxNativeZoom: 19 }));
</script></body></html>`;

const site = await serve(PAGE_DIR, { '/bare.html': (req, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(bare); } });
const browser = await launchBrowser();

async function newContext() {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ignoreHTTPSErrors: true });
  await context.route(/^https:\/\/127\.0\.0\.1:1844\d\//, route => {
    const m = route.request().url().match(/\/tile\/(\d+)\/(\d+)\/(\d+)/);
    if (!m) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: 'image/png', body: tilePng('img', +m[1], +m[3], +m[2]) });
  });
  return context;
}

// Screens back and forth on both pages, two at a time in turn (so a swing of
// the machine's load falls on both alike), with the long tasks meanwhile.
async function panBoth(a, b) {
  const pages = [a, b].map(page => ({ page, moved: 0, ms: 0 }));
  for (const p of pages) p.long = await longTasks(p.page);
  for (let s = 0; s < screens; s += 2) {
    for (const p of pages) {
      const t0 = Date.now();
      p.moved += await panScreens(p.page, Math.min(2, screens - s));
      await p.page.waitForTimeout(500);
      p.ms += Date.now() - t0;
    }
  }
  return Promise.all(pages.map(async p => ({ long: await p.long(), s: p.ms / 1000, moved: p.moved })));
}

try {
  const context = await newContext();
  await context.addInitScript(() => { window.__qxDesktop = { platform: 'linux' }; });
  await afterFirstRun(context);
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

  // Panning over the placed points, then the same on stock Leaflet.
  await page.evaluate(() => { for (const r of window.__recs) __ctx.recreateMarker(r.ser, r.ll); });
  const recs = await page.evaluate(() => window.__recs.map(r => r.ll));
  const bareContext = await newContext();
  const bp = await bareContext.newPage();
  await bp.goto(site.url + 'bare.html');
  await bp.evaluate(lls => { for (const ll of lls) L.marker(ll).addTo(__map); }, recs);
  const [o, b] = await panBoth(page, bp);
  await bareContext.close();
  console.log(`panning ${screens} screens over ${N} points (map moved ${o.moved.toFixed(0)} px in ${o.s.toFixed(1)} s): ${describeLong(o.long)}`);
  console.log(`  stock Leaflet, ${N} default markers, same drags (moved ${b.moved.toFixed(0)} px in ${b.s.toFixed(1)} s): ${describeLong(b.long)}`);
  const worst = a => (a.length ? Math.max(...a) : 0);
  console.log(`  long tasks ${o.long.length} vs ${b.long.length}, longest ${worst(o.long).toFixed(0)} vs ${worst(b.long).toFixed(0)} ms (target: no worse than stock)`);
  await context.close();
} finally {
  await browser.close();
  await site.close();
}
