// Screenshots of the desktop layout in each display mode, kept under
// .test-out/screens for a person to look at; the test checks that the map
// painted and that each mode's ground is what its tokens say.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit, tilesLoaded, KEEP_CTX } from './kit/page-kit.mjs';
import { readPng } from './kit/png-read.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
let kit;
before(async () => { kit = await startKit(); mkdirSync(OUT, { recursive: true }); });
after(async () => { await kit?.close(); });

// Dock background (surface token) per mode.
const SURFACE = { field: [20, 26, 17], day: [245, 246, 239], night: [20, 0, 0], nvg: [0, 20, 0] };

for (const mode of ['field', 'day', 'night', 'nvg']) {
  test(`desktop layout at 1440 x 900 in ${mode}`, async () => {
    const { page, context, errors } = await kit.open({ desktop: true, init: KEEP_CTX, storage: { 'qx.dispmode': mode } });
    try {
      await page.evaluate(() => __ctx.map.setView([38.95, -77.25], 13, { animate: false }));
      await page.click('#catBar [data-c="build"]');
      await page.click('#dock .acc-h >> text=Go to');
      await tilesLoaded(page);
      await page.mouse.move(900, 700);
      await page.waitForTimeout(300);
      const buf = await page.screenshot();
      writeFileSync(join(OUT, `desktop-${mode}.png`), buf);
      const png = readPng(buf);
      assert.deepEqual(png.px(150, 860), SURFACE[mode], 'dock ground');
      // The map area holds a picture, not one flat colour.
      const seen = new Set();
      for (let y = 150; y < 850; y += 23) for (let x = 420; x < 1300; x += 23) seen.add(png.px(x, y).join(','));
      assert.ok(seen.size > 50, `only ${seen.size} colours on the map`);
      assert.deepEqual(errors, []);
    } finally { await context.close(); }
  });
}
