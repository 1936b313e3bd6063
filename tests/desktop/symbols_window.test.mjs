// Placed symbols in the real desktop window: a dozen military symbols of the
// four affiliations placed from the palette by map taps, two text labels and
// a measured path; the screenshot is kept under .test-out/screens for a
// person to look at.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { tilePng } from '../browser/kit/fake-tiles.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
const AT = [38.95, -77.25];
const Z = 16;

// The tiles around AT at zoom Z, in the disk store.
function seed(home) {
  const n = 2 ** Z;
  const cx = Math.floor((AT[1] + 180) / 360 * n);
  const lat = AT[0] * Math.PI / 180;
  const cy = Math.floor((1 - Math.log(Math.tan(lat) + 1 / Math.cos(lat)) / Math.PI) / 2 * n);
  for (let x = cx - 6; x <= cx + 6; x++) {
    for (let y = cy - 4; y <= cy + 4; y++) {
      const dir = join(home.appData, 'qxtiles', 'esat', String(Z), String(x));
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, `${y}.tile`), tilePng('img', Z, x, y));
    }
  }
}

// A tap on the map at a window point, as the map library hears one.
const TAP = `function tap(x, y) {
  const t = document.elementFromPoint(x, y);
  for (const type of ['mousedown', 'mouseup', 'click']) {
    t.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0, view: window }));
  }
}`;

test('desktop window: symbols of four affiliations, labels and a measured path', async () => {
  const home = makeHome();
  seed(home);
  mkdirSync(OUT, { recursive: true });
  const app = await launch(home);
  try {
    await app.waitFor('return document.body.classList.contains("plan-mode")');
    // Go to the seeded place (zoom 16) through the go-to field (it drops a pin there), and open the palette.
    await app.exec(`
      document.querySelector('#catBar [data-c="build"]').click();
      const h = [...document.querySelectorAll('#dock .acc-h')];
      h.find(b => /Go to/.test(b.textContent)).click();
      document.getElementById('gotoInput').value = '${AT.join(',')}';
      document.getElementById('gotoLL').click();
      h.find(b => /Unit symbols/.test(b.textContent)).click();
      return true`);
    await app.waitFor(`const imgs = [...document.querySelectorAll('img.leaflet-tile')];
      return imgs.length > 0 && imgs.every(i => i.complete && i.naturalWidth > 0)`, { timeout: 30000 });
    const placed = await app.exec(`${TAP}
      document.querySelector('.leaflet-popup-close-button')?.click();
      const syms = [['inf', 'F'], ['arm', 'F'], ['arty', 'F'], ['hq', 'F'], ['inf', 'H'], ['mech', 'H'], ['at', 'H'],
        ['rec', 'N'], ['med', 'N'], ['sup', 'N'], ['uav', 'U'], ['mtr', 'U']];
      syms.forEach(([t, a], i) => {
        document.querySelector('#affil [data-a="' + a + '"]').click();
        const b = document.querySelector('#palette [data-t="' + t + '"]');
        b.click();
        tap(520 + (i % 4) * 150, 220 + Math.floor(i / 4) * 130);
        b.click();
      });
      document.querySelector('#affil [data-a="F"]').click();
      for (const [text, x, y] of [['OP1', 1180, 230], ['TGT123', 1180, 400]]) {
        document.getElementById('lblInput').value = text;
        document.getElementById('lblBtn').click();
        tap(x, y);
        document.getElementById('lblBtn').click();
      }
      document.getElementById('btnMeasure').click();
      tap(470, 720); tap(820, 640); tap(1150, 760); tap(1300, 560);
      return {
        syms: document.querySelectorAll('.pm.milsym').length, labels: document.querySelectorAll('.pm .tbadge').length,
        flags: document.querySelectorAll('.measflag').length, legs: document.querySelectorAll('.leglbl').length,
        stat: document.getElementById('stat').textContent,
      };`);
    assert.equal(placed.syms, 12);
    assert.equal(placed.labels, 2);
    assert.deepEqual([placed.flags, placed.legs], [4, 3]);
    assert.match(placed.stat, /^Σ [\d.]+ (m|km) {2}· {2}\d{3}° T$/);
    await new Promise(r => setTimeout(r, 500));
    const png = app.screenshot();
    writeFileSync(join(OUT, 'window-symbols.png'), png);
  } finally {
    await app.quit();
    home.remove();
  }
});
