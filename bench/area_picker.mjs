// The area picker over "Other / Worldwide" (140 x 129 = 18 060 squares) in
// headless Chromium: time from startAreaPicker to the next painted frame, and
// from a real mouse tap on a square to the painted frame after the estimate
// is updated; against the same number of plain Leaflet rectangles (default
// options, on the map's own renderer, a click handler that toggles the style)
// fitted to the same box, alternating rounds in one run. Target: at most 2x.
// Every tap must select or unselect a square (the picker's estimate line, the
// plain rectangle's toggle), or the benchmark stops without a figure; a tap's
// time runs until the selection has changed and a frame is painted. Taps go
// only where nothing lies over the squares (the picker's panel grows as
// squares are selected).
//   node bench/area_picker.mjs [rounds]   (build the test preset first)
import { startKit, KEEP_CTX } from '../tests/browser/kit/page-kit.mjs';

const rounds = Number(process.argv[2] || 5);
const TAPS = 6;

const kit = await startKit();
const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

try {
  const { page, context } = await kit.open({ desktop: true, init: KEEP_CTX });
  await page.waitForFunction(() => window.__ws && window.__ws.map);
  const count = await page.evaluate(() => {
    const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    const box = BZ.geoRegions['Other / Worldwide'].bbox;
    const cells = BZ.offline.picker.gridCells(box).cells;
    const map = __ws.map, L = __ws.L;
    // Taps: a real click stamps its start; the frame after the handlers ran stamps its end.
    let t0 = 0;
    window.__tapDone = null;
    // The end waits for the selection to change (the estimate may be updated
    // a little later than the click); -1 when it has not within 5 s.
    document.addEventListener('click', () => {
      t0 = performance.now();
      const check = () => {
        if (window.__selected() !== window.__before) {
          requestAnimationFrame(() => requestAnimationFrame(() => { window.__tapDone = performance.now() - t0; }));
        } else if (performance.now() - t0 < 5000) requestAnimationFrame(check);
        else window.__tapDone = -1;
      };
      requestAnimationFrame(check);
    }, true);
    window.__ours = async () => {
      const t = performance.now();
      BZ.offline.startAreaPicker('Other / Worldwide', box);
      await painted();
      return performance.now() - t;
    };
    window.__oursEnd = () => BZ.offline.closePicker();
    window.__plain = null;
    window.__bare = async () => {
      const t = performance.now();
      map.fitBounds([[box[0], box[1]], [box[2], box[3]]], { padding: [24, 24], animate: false });
      const g = L.layerGroup();
      for (const c of cells) {
        const r = L.rectangle([[c.s, c.w], [c.n, c.e]]);
        r.on('click', () => { r.__picked = !r.__picked; r.setStyle({ color: r.__picked ? '#ffb52e' : '#3388ff' }); });
        g.addLayer(r);
      }
      window.__plain = g.addTo(map);
      await painted();
      return performance.now() - t;
    };
    // Squares selected now: the picker's estimate line, or the toggled plain rectangles.
    window.__selected = () => {
      if (window.__plain) return window.__plain.getLayers().filter(r => r.__picked).length;
      const m = /^(\d+) square/.exec(document.getElementById('apEstimate').textContent);
      return m ? Number(m[1]) : 0;
    };
    window.__bareEnd = () => { map.removeLayer(window.__plain); window.__plain = null; };
    // The screen point of square i of a few spread over the grid, moved
    // along its row until nothing (the picker's panel) lies over it.
    window.__spot = i => {
      const r = map.getContainer().getBoundingClientRect();
      const row = Math.floor(129 * (0.1 + i * 0.13));
      for (let col = 20 + i * 7; col < 140; col++) {
        const c = cells[row * 140 + col];
        const p = map.latLngToContainerPoint([(c.s + c.n) / 2, (c.w + c.e) / 2]);
        const at = { x: r.left + p.x, y: r.top + p.y };
        const hit = document.elementFromPoint(at.x, at.y);
        if (hit && hit.closest('.leaflet-overlay-pane')) return at;
      }
      return null;
    };
    return cells.length;
  });

  async function taps() {
    const out = [];
    const side = await page.evaluate(() => (window.__plain ? 'plain' : 'picker'));
    for (let i = 0; i < TAPS; i++) {
      const s = await page.evaluate(i => window.__spot(i), i % 6);
      if (!s) throw new Error(`no square ${i} left uncovered on the ${side} side`);
      const before = await page.evaluate(() => { window.__tapDone = null; return (window.__before = window.__selected()); });
      await page.mouse.click(s.x, s.y);
      await page.waitForFunction(() => window.__tapDone != null);
      out.push(await page.evaluate(() => window.__tapDone));
      const after = await page.evaluate(() => window.__selected());
      if (Math.abs(after - before) !== 1) throw new Error(`a tap at ${s.x},${s.y} selected no square on the ${side} side (${before} -> ${after})`);
      await page.waitForTimeout(150);
    }
    return out;
  }

  // A warm-up round each.
  await page.evaluate(() => window.__ours()); await page.evaluate(() => window.__oursEnd());
  await page.evaluate(() => window.__bare()); await page.evaluate(() => window.__bareEnd());
  const draw = { ours: [], bare: [] }, tap = { ours: [], bare: [] };
  let estimate = '';
  for (let i = 0; i < rounds; i++) {
    draw.ours.push(await page.evaluate(() => window.__ours()));
    tap.ours.push(...await taps());
    estimate = await page.$eval('#apEstimate', e => e.textContent);
    await page.evaluate(() => window.__oursEnd());
    draw.bare.push(await page.evaluate(() => window.__bare()));
    tap.bare.push(...await taps());
    await page.evaluate(() => window.__bareEnd());
  }
  const row = (label, a) => `  ${label} median ${median(a).toFixed(1)} ms (min ${Math.min(...a).toFixed(1)}, max ${Math.max(...a).toFixed(1)})`;
  console.log(`area picker over Other / Worldwide: ${count} squares, ${rounds} rounds, 1440x900`);
  console.log('draw to the next painted frame:');
  console.log(row('picker grid         ', draw.ours));
  console.log(row('plain L.rectangle   ', draw.bare));
  console.log(`  ratio ${(median(draw.ours) / median(draw.bare)).toFixed(2)}x (target <= 2x)`);
  console.log(`tap to the painted frame after the estimate (${TAPS} taps a round; last estimate: ${estimate}):`);
  console.log(row('picker square       ', tap.ours));
  console.log(row('plain rectangle     ', tap.bare));
  console.log(`  ratio ${(median(tap.ours) / median(tap.bare)).toFixed(2)}x (target <= 2x)`);
  await context.close();
} finally {
  await kit.close();
}
