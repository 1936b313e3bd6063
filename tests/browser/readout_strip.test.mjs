// The readout strip's hairline border, radius 18, in every display mode: the
// border takes the mode's hairline token, and the pill keeps its edge border.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, tilesLoaded } from './kit/page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

test('readout strip: 1 px hairline border with radius 18 in Day, Field, Night and NVG', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, viewport: { width: 1000, height: 700 } });
  try {
    await tilesLoaded(page);
    for (const mode of ['day', 'field', 'night', 'nvg']) {
      await page.evaluate(m => { document.querySelector(`#nightRef [data-v="${m}"]`).click(); }, mode);
      await page.waitForFunction(m => document.documentElement.dataset.mode === m, mode);
      const got = await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.style.color = 'var(--hairline)';
        document.body.appendChild(probe);
        const hairline = getComputedStyle(probe).color;
        probe.remove();
        const cs = getComputedStyle(document.getElementById('readout'));
        const sides = ['Top', 'Right', 'Bottom', 'Left'];
        return {
          hairline,
          widths: sides.map(s => cs[`border${s}Width`]),
          styles: sides.map(s => cs[`border${s}Style`]),
          colours: sides.map(s => cs[`border${s}Color`]),
          radius: cs.borderRadius,
          pill: getComputedStyle(document.querySelector('#readout .ro-pill')).borderTopWidth,
        };
      });
      assert.deepEqual(got.widths, ['1px', '1px', '1px', '1px'], mode);
      assert.deepEqual(got.styles, ['solid', 'solid', 'solid', 'solid'], mode);
      assert.deepEqual(got.colours, [got.hairline, got.hairline, got.hairline, got.hairline], mode);
      assert.equal(got.radius, '18px', mode);
      assert.equal(got.pill, '1px', mode);
      await page.screenshot({ path: `/tmp/bz-readout-${mode}.png`, clip: { x: 300, y: 0, width: 700, height: 90 } });
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
