// The status line in the real 1440 × 900 window: a result of measuring, of an
// area or of a range circle is shown whole (the build label gives way, and a
// result with no room beside the title takes a line of its own), also with
// the panel at its narrowest; a longer text may end in an ellipsis but is
// read whole on hover. Screenshots are kept for a person to look at.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { takeLock, serveFixed, TILE_HOSTS } from './fixed-hosts.mjs';
import { tilePng, tileZXY } from '../browser/kit/fake-tiles.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
const sleep = ms => new Promise(r => setTimeout(r, ms));

let lock, servers = null;
before(async () => {
  lock = await takeLock();
  servers = await serveFixed(TILE_HOSTS, (name, req, res) => {
    const t = tileZXY(name, req.url);
    if (!t) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(tilePng(name === 'naip' ? 'naip' : 'img', t.z, t.x, t.y));
  });
});
after(async () => { await servers?.close(); await lock?.release(); });

// Taps at window points, as the map library hears them.
const TAPS = `function tapAll(points) {
  for (const [x, y] of points) {
    const t = document.elementFromPoint(x, y);
    for (const type of ['mousedown', 'mouseup', 'click']) {
      t.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0, view: window }));
    }
  }
}`;

// The status line as drawn: its text, whether any of it is cut, and where it lies.
const readStat = app => app.exec(`const s = document.getElementById('stat'), h = document.getElementById('dockHead');
  const r = s.getBoundingClientRect(), hr = h.getBoundingClientRect(), d = document.getElementById('dock').getBoundingClientRect();
  return { text: s.textContent, title: s.title, cut: s.scrollWidth > s.clientWidth + 1,
    inside: r.left >= d.left - 1 && r.right <= d.right + 1 && r.bottom <= hr.bottom + 1 && r.top >= hr.top - 1,
    lines: Math.round(r.height / parseFloat(getComputedStyle(s).lineHeight || 14)) || 1,
    build: getComputedStyle(document.getElementById('buildTag')).display }`);

// Taps in the free map area, as offsets in pixels from a point right of the panel.
async function tapMap(app, offsets) {
  await app.exec(`${TAPS}
    const m = document.getElementById('map').getBoundingClientRect();
    const x0 = m.left + m.width * 0.62, y0 = m.top + m.height * 0.4;
    tapAll(${JSON.stringify(offsets)}.map(([dx, dy]) => [x0 + dx, y0 + dy])); return true`);
}

const RESULTS = [
  // [what, buttons to press, taps, the result's form]
  ['measure', ['btnMeasure'], [[0, -100], [0, 104]], /^Σ \d+(\.\d+)? (km|m) {2}· {2}180° T$/],
  ['area', ['btnArea'], [[0, 0], [160, 20], [60, 150]], /^▱ \d.* {2}· {2}perim \d.*$/],
  ['circle', ['btnCircle'], [[-40, 40]], /^○ r \d.* {2}· {2}\d.*$/],
];

test('1440 × 900: measure, area and circle results are shown whole, refusals readable on hover', async () => {
  const home = makeHome();
  mkdirSync(OUT, { recursive: true });
  const app = await launch(home);
  try {
    await app.call('POST', '/window/rect', { x: 0, y: 0, width: 1440, height: 900 }).catch(() => {});
    await app.waitFor('return innerWidth === 1440 && innerHeight === 900 && document.body.classList.contains("plan-mode")', { timeout: 20000 });
    await app.exec(`BZ.offline.picker.map().setView([39.9612, -82.9988], 14, { animate: false }); return true`);
    await app.waitFor(`const imgs = [...document.querySelectorAll('img.leaflet-tile')];
      return imgs.length > 0 && imgs.every(i => i.complete && i.naturalWidth > 0)`, { timeout: 30000 });

    // The mode text is longer than the room: cut, and whole on hover.
    const mode = await readStat(app);
    assert.equal(mode.text, 'Plan mode — build & save (drag the dock edge to resize)');
    assert.equal(mode.title, mode.text);
    assert.equal(mode.build, 'none', 'the build label gives way to a status');
    assert.ok(mode.inside);

    for (const [what, buttons, taps, form] of RESULTS) {
      await app.exec(`document.getElementById('btnClear').click();
        ${JSON.stringify(buttons)}.forEach(id => document.getElementById(id).click()); return true`);
      await tapMap(app, taps);
      const s = await readStat(app);
      assert.match(s.text, form, what);
      assert.equal(s.cut, false, `${what}: "${s.text}" is cut`);
      assert.ok(s.inside, `${what}: the result lies outside the header`);
      assert.equal(s.build, 'none');
      await sleep(250);
      writeFileSync(join(OUT, `status-${what}.png`), app.screenshot());

      // With the panel at its narrowest the result wraps inside the header.
      await app.exec(`document.documentElement.style.setProperty('--dockw', '150px'); return true`);
      await sleep(400);
      const narrow = await readStat(app);
      assert.equal(narrow.text, s.text);
      assert.equal(narrow.cut, false, `${what} at 150 px: "${narrow.text}" is cut`);
      assert.ok(narrow.inside, `${what} at 150 px: the result lies outside the header`);
      if (what === 'measure') writeFileSync(join(OUT, 'status-measure-narrow.png'), app.screenshot());
      await app.exec(`document.documentElement.style.setProperty('--dockw', '330px'); return true`);
      await sleep(400);
    }
  } finally {
    await app.quit();
    home.remove();
  }
});
