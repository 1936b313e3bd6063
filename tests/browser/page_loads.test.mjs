// The built page in a plain browser: it loads with every library inlined or
// beside it and nothing fetched from elsewhere.
import test from 'node:test';
import assert from 'node:assert/strict';
import { serve, launchBrowser } from './kit/harness.mjs';

test('the built page loads its inlined libraries without outside requests', async () => {
  const site = await serve();
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    const outside = [];
    const errors = [];
    page.on('request', r => { if (!r.url().startsWith(site.url) && !r.url().startsWith('data:')) outside.push(r.url()); });
    page.on('pageerror', e => errors.push(String(e)));
    await page.route(u => !String(u).startsWith(site.url), r => r.abort());
    await page.goto(site.url + 'index.html');
    // The libraries the map does not need run after its first frame.
    await page.waitForFunction(() => window.BZ && BZ.kernelReport && BZ.kernelReport().booted);
    const libs = await page.evaluate(() => [typeof L, typeof proj4, typeof mqtt, typeof ms, document.title]);
    assert.deepEqual(libs.slice(0, 4).map(t => t !== 'undefined'), [true, true, true, true]);
    assert.equal(libs[4], 'Brisolan');
    assert.deepEqual(errors, []);
    assert.deepEqual(outside.filter(u => !u.startsWith('https://127.0.0.1')), []);
  } finally {
    await browser.close();
    await site.close();
  }
});
