// Routes in headless Chromium. (1) Loading a plan's routes, 2 000 waypoints
// over 5 routes, the way plans and received routes build them (makeRoute,
// addWaypoint per waypoint, names, applyWpVis), until the next painted frame,
// against a bare Leaflet 1.9.4 page drawing the same polylines and markers
// (one div-icon marker per waypoint and per leg label, drawn alike: a round
// bordered dot, a bordered label box) in the same run, each page warmed up by
// drawing and clearing one route first;
// alternating, median of the runs (target: at most 2x). (2) Dragging a
// waypoint of a 500-waypoint route: every long task (over 50 ms) while
// dragging and on the redraw at the end, and the redraw's own time; the same
// drag on the bare Leaflet page tells what the machine itself adds. The page
// opens as after the first run, and each drag must move its waypoint.
//   node bench/routes_load.mjs [runs]   (build the test preset first; 0 runs: the drag only)
import { serve, launchBrowser, PAGE_DIR } from '../tests/browser/kit/harness.mjs';
import { catchWs } from '../tests/browser/kit/page-kit.mjs';
import { afterFirstRun } from './support/page-bench.mjs';

const runs = Number(process.argv[2] ?? 9);
const ROUTES = 5, PER = 400;

// Waypoints of route k: a meander across the view at z13 around 38.9, -77.0.
const PLAN = Array.from({ length: ROUTES }, (_, k) => Array.from({ length: PER }, (_, i) => [
  38.86 + k * 0.018 + 0.006 * Math.sin(i / 7), -77.12 + i * 0.0006, i % 50 === 0 ? 'WP ' + i : '',
]));

// 500 waypoints winding over the whole view at z14 (20 rows of 25, about 50 px apart).
const SNAKE = Array.from({ length: 500 }, (_, i) => {
  const row = Math.floor(i / 25), col = row % 2 ? 24 - (i % 25) : i % 25;
  return [38.93 - row * 0.0029, -77.055 + 0.0043 * col];
});

const bare = `<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="vendor/leaflet.css">
<style>html,body{margin:0;height:100%}#map{position:absolute;inset:0}
.wp>div{position:absolute;left:0;top:0;width:24px;height:24px;border-radius:50%;border:2px solid #ecf0e3;color:#12160d;
font:700 11px/20px monospace;text-align:center;box-sizing:border-box}
.leg>div{position:absolute;transform:translate(-50%,-140%);white-space:nowrap;font:700 9.5px monospace;padding:1px 5px;
background:#141a11;border:1px solid;color:#ecf0e3;border-radius:6px}</style></head><body><div id="map"></div>
<script src="vendor/leaflet.js"></script><script>window.__map = L.map('map').setView([38.9, -77.0], 13);</script></body></html>`;

const site = await serve(PAGE_DIR, { '/bare.html': (req, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(bare); } });
const browser = await launchBrowser();

async function page(url, init) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ignoreHTTPSErrors: true });
  // No tiles, no elevation: only drawing is measured.
  await context.route(/^https:\/\//, r => r.abort());
  await context.addInitScript(() => { window.__qxDesktop = { platform: 'linux' }; });
  await afterFirstRun(context);
  if (init) await context.addInitScript(init);
  const p = await context.newPage();
  await p.goto(url);
  return { p, context };
}

const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));

async function ours() {
  const { p, context } = await page(site.url + 'index.html', catchWs());
  try {
    await p.waitForFunction(() => window.__ws && document.body.classList.contains('plan-mode'));
    await p.evaluate(() => __ws.map.setView([38.9, -77.0], 13, { animate: false }));
    return await p.evaluate(async ([plan, paintedSrc]) => {
      const paint = eval(paintedSrc);
      // Warm up: one route drawn and cleared, as on the bare page.
      __ctx.makeRoute('warm', null);
      plan[0].forEach(w => __ctx.addWaypoint(L.latLng(w[0], w[1])));
      await Promise.resolve();
      await paint();
      __ws.clearAllRoutes();
      await paint();
      const t0 = performance.now();
      plan.forEach((wps, k) => {
        const r = __ctx.makeRoute('Route ' + k, null);
        wps.forEach(w => {
          __ctx.addWaypoint(L.latLng(w[0], w[1]));
          if (w[2]) { const m = r.wps[r.wps.length - 1]; m._nm = w[2]; __ctx.applyWpName(m); }
        });
        __ctx.applyWpVis(r);
      });
      await Promise.resolve();
      await paint();
      const t = performance.now() - t0;
      return { t, markers: document.querySelectorAll('.leaflet-marker-icon').length };
    }, [PLAN, painted.toString()]);
  } finally { await context.close(); }
}

async function plain() {
  const { p, context } = await page(site.url + 'bare.html');
  try {
    await p.waitForFunction(() => window.__map);
    return await p.evaluate(async ([plan, paintedSrc]) => {
      const paint = eval(paintedSrc);
      const colors = ['#6fcf3f', '#ffb52e', '#e5484d', '#b06fe0', '#46c7b0'];
      const draw = (wps, k) => {
        const g = L.layerGroup().addTo(__map);
        const pts = wps.map(w => L.latLng(w[0], w[1]));
        L.polyline(pts, { color: colors[k], weight: 4, opacity: 0.85 }).addTo(g);
        pts.forEach((q, i) => {
          L.marker(q, { draggable: true, icon: L.divIcon({ className: 'wp', iconSize: [24, 24],
            html: '<div style="background:' + colors[k] + '">' + (i + 1) + '</div>' }) }).addTo(g);
          if (i) {
            const a = pts[i - 1];
            L.marker([(a.lat + q.lat) / 2, (a.lng + q.lng) / 2], { interactive: false,
              icon: L.divIcon({ className: 'leg', iconSize: [0, 0],
                html: '<div style="border-color:' + colors[k] + '">' + Math.round(__map.distance(a, q)) + ' m</div>' }) }).addTo(g);
          }
        });
        return g;
      };
      // Warm up: one route drawn and cleared.
      const w = draw(plan[0], 0);
      await paint();
      __map.removeLayer(w);
      await paint();
      const t0 = performance.now();
      plan.forEach(draw);
      await paint();
      return { t: performance.now() - t0, markers: document.querySelectorAll('.leaflet-marker-icon').length };
    }, [PLAN, painted.toString()]);
  } finally { await context.close(); }
}

async function drag() {
  const { p, context } = await page(site.url + 'index.html', catchWs());
  try {
    await p.waitForFunction(() => window.__ws && document.body.classList.contains('plan-mode'));
    await p.evaluate(() => __ws.map.setView([38.9, -77.0], 14, { animate: false }));
    const at = await p.evaluate(async (wps) => {
      const r = __ctx.makeRoute('Long', null);
      wps.forEach(w => __ctx.addWaypoint(L.latLng(w[0], w[1])));
      await Promise.resolve();
      // Drawn and settled before the clock starts.
      await new Promise(res => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(res, 500))));
      window.__long = [];
      new PerformanceObserver(l => l.getEntries().forEach(e => window.__long.push(Math.round(e.duration))))
        .observe({ type: 'longtask', buffered: false });
      // Time the redraw that a drag's end runs.
      const orig = __ws.redrawRoute;
      window.__redraw = [];
      __ws.redrawRoute = function () { const t = performance.now(); const v = orig.apply(this, arguments); window.__redraw.push(performance.now() - t); return v; };
      r.wps.forEach(m => m.off('dragend'));
      r.wps.forEach(m => m.on('dragend', () => __ws.redrawRoute(r)));
      window.__dragged = () => r.wps[270].getLatLng();
      const q = __ws.map.latLngToContainerPoint(r.wps[270].getLatLng());
      return [q.x, q.y];
    }, SNAKE);
    await dragWaypoint(p, at);
    return await p.evaluate(() => ({ long: window.__long, redraw: window.__redraw, n: __ws.activeRoute().wps.length }));
  } finally { await context.close(); }
}

// The same drag on the bare Leaflet page: 500 draggable div-icon markers,
// 499 leg labels and the polyline, nothing redrawn at the end.
async function plainDrag() {
  const { p, context } = await page(site.url + 'bare.html');
  try {
    await p.waitForFunction(() => window.__map);
    const at = await p.evaluate(async (wps) => {
      __map.setView([38.9, -77.0], 14, { animate: false });
      const pts = wps.map(w => L.latLng(w[0], w[1]));
      L.polyline(pts, { color: '#6fcf3f', weight: 4, opacity: 0.85 }).addTo(__map);
      const ms = pts.map((q, i) => L.marker(q, { draggable: true,
        icon: L.divIcon({ className: 'wp', iconSize: [24, 24], html: '<div style="background:#6fcf3f">' + (i + 1) + '</div>' }) }).addTo(__map));
      pts.forEach((q, i) => {
        if (!i) return;
        const a = pts[i - 1];
        L.marker([(a.lat + q.lat) / 2, (a.lng + q.lng) / 2], { interactive: false,
          icon: L.divIcon({ className: 'leg', iconSize: [0, 0], html: '<div style="border-color:#6fcf3f">' + Math.round(__map.distance(a, q)) + ' m</div>' }) }).addTo(__map);
      });
      await new Promise(res => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(res, 500))));
      window.__long = [];
      new PerformanceObserver(l => l.getEntries().forEach(e => window.__long.push(Math.round(e.duration))))
        .observe({ type: 'longtask', buffered: false });
      window.__dragged = () => ms[270].getLatLng();
      const q = __map.latLngToContainerPoint(ms[270].getLatLng());
      return [q.x, q.y];
    }, SNAKE);
    await dragWaypoint(p, at);
    return await p.evaluate(() => window.__long);
  } finally { await context.close(); }
}

// Drags the waypoint at `at` by 120 x 60 px; throws unless it moved with the mouse.
async function dragWaypoint(p, at) {
  const before = await p.evaluate(() => window.__dragged());
  await p.mouse.move(at[0], at[1]);
  await p.mouse.down();
  for (let i = 1; i <= 30; i++) await p.mouse.move(at[0] + i * 4, at[1] + i * 2);
  await p.mouse.up();
  await p.evaluate(() => new Promise(r => setTimeout(r, 300)));
  const after = await p.evaluate(() => window.__dragged());
  if (Math.abs(after.lng - before.lng) < 1e-4) throw new Error('the drag did not move the waypoint');
}

const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
try {
  const A = [], B = [];
  let mk = null;
  for (let i = 0; i < runs; i++) {
    const a = await ours();
    const b = await plain();
    A.push(a.t); B.push(b.t);
    mk = [a.markers, b.markers];
  }
  const ma = median(A), mb = median(B);
  if (runs) console.log(`load 2000 waypoints / 5 routes: ours ${ma.toFixed(1)} ms, plain Leaflet ${mb.toFixed(1)} ms, ratio ${(ma / mb).toFixed(2)}x (target <= 2x); markers ${mk[0]} vs ${mk[1]}; runs ${runs}`);
  const d = await drag();
  const pd = await plainDrag();
  const list = l => (l.length ? l.join(', ') + ' ms' : 'none');
  console.log(`drag a waypoint of a ${d.n}-waypoint route: redraw at drag end ${d.redraw.map(x => x.toFixed(1)).join(', ')} ms; ` +
    `long tasks over 50 ms: ${list(d.long)} (target: none); the same drag on plain Leaflet: ${list(pd)}`);
} finally {
  await browser.close();
  await site.close();
}
