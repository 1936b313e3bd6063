// What the page benchmarks share, so that each check can fail:
//  - afterFirstRun(context): the page opens as after the first run (terms and
//    safety notice accepted, region skipped), so the map takes input;
//  - panePos(page) / dragMap(page, ...): real mouse drags that start on the
//    map itself (never on a marker), and the map pane's offset before and
//    after, so a benchmark can prove that the map moved before it reports;
//  - longTasks(page): Chromium's long-task timeline from now on.
// Any failed proof throws: a benchmark that measured nothing must not report.
import { SET_UP } from '../../tests/browser/kit/page-kit.mjs';

export async function afterFirstRun(context) {
  await context.addInitScript(s => {
    if (sessionStorage.getItem('__benchSeeded')) return;
    sessionStorage.setItem('__benchSeeded', '1');
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, JSON.stringify(v));
  }, SET_UP);
}

// The map pane's offset in pixels (Leaflet keeps it on the element).
export const panePos = page => page.evaluate(() => {
  const p = document.querySelector('.leaflet-map-pane');
  const at = p && p._leaflet_pos;
  return at ? { x: at.x, y: at.y } : null;
});

// A point near (x, y) where a press lands on the map and not on anything
// drawn over it (markers, controls, panels).
export const mapPointNear = (page, x, y) => page.evaluate(([x0, y0]) => {
  const map = document.querySelector('.leaflet-container');
  const bare = el => el && map.contains(el) && !el.closest('.leaflet-marker-pane, .leaflet-control-container, .leaflet-popup-pane, .leaflet-overlay-pane svg path, .leaflet-interactive');
  for (let r = 0; r < 300; r += 6) {
    for (let a = 0; a < 16; a++) {
      const x = Math.round(x0 + r * Math.cos(a * Math.PI / 8)), y = Math.round(y0 + r * Math.sin(a * Math.PI / 8));
      if (bare(document.elementFromPoint(x, y))) return [x, y];
    }
  }
  return null;
}, [x, y]);

// One drag of the map by (dx, dy) with real mouse input; throws unless the
// pane moved by at least half of it (a drag that moved a marker, or a page
// that ignores input, does not count).
export async function dragMap(page, x, y, dx, dy, steps = 30) {
  const from = await mapPointNear(page, x, y);
  if (!from) throw new Error(`no bare map near ${x},${y} to start a drag`);
  const before = await panePos(page);
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move(from[0] + dx, from[1] + dy, { steps });
  await page.mouse.up();
  const after = await panePos(page);
  const moved = before && after ? Math.hypot(after.x - before.x, after.y - before.y) : 0;
  if (moved < Math.hypot(dx, dy) / 2) throw new Error(`the map did not move with the drag (${moved.toFixed(0)} px of ${Math.hypot(dx, dy).toFixed(0)})`);
  return moved;
}

// Starts recording long tasks; the returned function gives their durations.
export async function longTasks(page) {
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver(l => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: 'longtask', buffered: false });
  });
  return () => page.evaluate(() => window.__long);
}

export const describeLong = long => `${long.length} long tasks` +
  (long.length ? `, longest ${Math.max(...long).toFixed(0)} ms, ${long.reduce((a, b) => a + b, 0).toFixed(0)} ms in all` : '');

// 20 screens of panning, back and forth, each drag proven; gives the distance.
export async function panScreens(page, screens = 20) {
  let moved = 0;
  for (let s = 0; s < screens; s++) {
    const east = s % 2 === 0;
    moved += await dragMap(page, east ? 1300 : 500, 450, east ? -800 : 800, 20);
  }
  return moved;
}

export const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
