// The map workspace in the real desktop window: Plan mode only, the panel,
// tiles from the disk store through qxtile, and a screenshot per display
// mode kept under .test-out/screens for a person to look at.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { tilePng } from '../browser/kit/fake-tiles.mjs';
import { readPng } from '../browser/kit/png-read.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
const SURFACE = { field: [20, 26, 17], day: [245, 246, 239], night: [20, 0, 0], nvg: [0, 20, 0] };

// Puts the start view's tiles (zoom 4 around the conterminous US) in the store.
function seedStartView(home) {
  const z = 4;
  const n = 2 ** z;
  const cx = (-98.35 + 180) / 360 * n;
  const lat = 39.5 * Math.PI / 180;
  const cy = (1 - Math.log(Math.tan(lat) + 1 / Math.cos(lat)) / Math.PI) / 2 * n;
  for (let x = Math.floor(cx - 4); x <= Math.floor(cx + 4); x++) {
    for (let y = Math.max(0, Math.floor(cy - 3)); y <= Math.min(n - 1, Math.floor(cy + 3)); y++) {
      const dir = join(home.appData, 'qxtiles', 'esat', String(z), String(x));
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, `${y}.tile`), tilePng('img', z, x, y));
    }
  }
}

test('desktop window: Plan mode, tiles through qxtile, each display mode', async () => {
  const home = makeHome();
  seedStartView(home);
  mkdirSync(OUT, { recursive: true });
  const app = await launch(home);
  try {
    await app.waitFor('return document.body.classList.contains("plan-mode")');
    const s = await app.exec(`return {
      stat: document.getElementById('stat').textContent, desktop: document.body.classList.contains('desktop'),
      w: document.getElementById('dock').getBoundingClientRect().width,
      tabs: document.getElementById('tabBar').getClientRects().length, tag: document.getElementById('buildTag').textContent,
      warn: document.getElementById('warn').textContent }`);
    assert.deepEqual(s, { stat: 'Plan mode — build & save (drag the dock edge to resize)', desktop: true, w: 330, tabs: 0,
      tag: 'b20260806-31 · ms', warn: '' });
    await app.waitFor(`const imgs = [...document.querySelectorAll('img.leaflet-tile')];
      return imgs.length > 0 && imgs.every(i => i.complete && i.naturalWidth > 0 && i.src.startsWith('qxtile://t/esat/'))`, { timeout: 20000 });

    for (const mode of ['field', 'day', 'night', 'nvg']) {
      await app.exec(`document.querySelector('#catBar [data-c="settings"]').click();
        document.querySelector('#nightRef [data-v="${mode}"]').click(); return true`);
      await new Promise(r => setTimeout(r, 400));
      assert.equal(await app.exec('return document.documentElement.getAttribute("data-mode")'), mode);
      const png = app.screenshot();
      writeFileSync(join(OUT, `window-${mode}.png`), png);
      const img = readPng(png);
      assert.deepEqual(img.px(150, 860), SURFACE[mode], `${mode}: dock ground`);
      const seen = new Set();
      for (let y = 150; y < 850; y += 23) for (let x = 420; x < 1300; x += 23) seen.add(img.px(x, y).join(','));
      assert.ok(seen.size > 50, `${mode}: only ${seen.size} colours on the map`);
      if (mode === 'night' || mode === 'nvg') {
        let worst = 0;
        for (let y = 150; y < 850; y += 11) for (let x = 420; x < 1300; x += 11) {
          const [r, g, b] = img.px(x, y);
          worst = Math.max(worst, b, mode === 'night' ? g : r);
        }
        assert.ok(worst <= 2, `${mode}: off-channel reached ${worst} on the map`);
      }
    }
  } finally {
    await app.quit();
    home.remove();
  }
});
