// The scale bar in Plan mode sits right of the panel as it really is (the
// panel is capped at 92 % of the window) and never leaves the screen.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit } from './kit/page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

// The bar follows the panel on its next layout; a busy machine may take a while.
const besidePanel = () => Math.round(document.querySelector('.leaflet-control-scale').getBoundingClientRect().left)
  === Math.round(document.getElementById('dock').getBoundingClientRect().right) + 12;

// Where the bar and the panel are, once the bar has stopped moving.
async function place(page) {
  let last = null;
  for (let i = 0; i < 40; i++) {
    const now = await page.evaluate(() => {
      const box = document.querySelector('.leaflet-control-scale');
      const lines = [...box.querySelectorAll('.leaflet-control-scale-line')].map(l => l.getBoundingClientRect());
      return {
        left: Math.round(box.getBoundingClientRect().left),
        right: Math.round(Math.max(...lines.map(r => r.right))),
        widths: lines.map(r => Math.round(r.width)),
        hidden: getComputedStyle(box).visibility === 'hidden',
        panel: Math.round(document.getElementById('dock').getBoundingClientRect().right),
        window: innerWidth,
      };
    });
    if (last && JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
    await page.waitForTimeout(150);
  }
  return last;
}

test('Plan mode: the scale bar stays beside the panel and on screen as the window narrows', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, storage: { 'qx.dockw': 1200 }, viewport: { width: 1440, height: 900 } });
  try {
    const wide = await place(page);
    assert.equal(wide.panel, 1200);
    assert.equal(wide.left, 1212);
    assert.ok(!wide.hidden && wide.right <= wide.window - 12, JSON.stringify(wide));
    assert.ok(Math.max(...wide.widths) > 60);

    // 1300 px: the panel is capped at 1196 px; the bar follows it and shortens.
    await page.setViewportSize({ width: 1300, height: 900 });
    await page.waitForFunction(() => document.getElementById('dock').getBoundingClientRect().right < 1200);
    await page.waitForFunction(besidePanel);
    const capped = await place(page);
    assert.equal(capped.panel, 1196);
    assert.equal(capped.left, 1208);
    assert.ok(!capped.hidden && capped.right <= capped.window - 12, JSON.stringify(capped));
    await page.screenshot({ path: '/tmp/bz-scale-capped.png' });

    // 600 px: no room right of the panel to measure anything: hidden, not off screen.
    await page.setViewportSize({ width: 600, height: 800 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.leaflet-control-scale')).visibility === 'hidden');
    const narrow = await place(page);
    assert.equal(narrow.panel, 552);
    assert.ok(narrow.hidden);

    // Wide again: shown at full length.
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.leaflet-control-scale')).visibility === 'visible');
    await page.waitForFunction(besidePanel);
    const back = await place(page);
    assert.ok(!back.hidden && back.right <= back.window - 12 && back.left === 1212, JSON.stringify(back));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
