// Geofencing on the phone layout with a fake geolocation: arming without
// zones, silent first fix, exit and enter alerts with the banner and the
// qxNotify post, the boundary text, disabled zones, radius clamps and Clear.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './page-kit.mjs';
import { FAKE_GEO } from './fake-geo.mjs';
/* global __fix, __geo */

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const M = 1 / 111194.93;
const NOTIFY = `window.__notes = []; window.webkit = { messageHandlers: { qxNotify: { postMessage: m => window.__notes.push(m) } } };`;
const gfStat = page => page.evaluate(() => document.getElementById('gfStat').textContent);
const fixAt = (page, north) => page.evaluate(n => __fix({ latitude: n, longitude: 0, accuracy: 5 }), north * M);

test('texts, alerts, boundary distance, disabled zones, radius clamps, Clear', async () => {
  const { page, context, errors } = await kit.open({ init: catchWs('geofence') + FAKE_GEO + NOTIFY });
  try {
    assert.deepEqual(await page.evaluate(() => [999.6, 999.4, 1000, 1234.5].map(BZ.geofenceRules.fmtBoundary)), ['1000 m', '999 m', '1.00 km', '1.23 km']);
    assert.deepEqual(await page.evaluate(() => ['3', '-50', '0', 'abc', '', '250.6'].map(t => BZ.geofenceRules.radiusOf(t, 200))), [5, 5, 200, 200, 200, 250.6]);
    assert.equal(await gfStat(page), 'Drop zones at the crosshair, then Arm for GPS enter/exit alerts (needs GPS / hosted).');
    assert.equal(await page.locator('#gfMgr').textContent(), 'No zones yet — set a radius and tap Add at center.');
    await page.evaluate(() => document.getElementById('btnGfArm').click());
    assert.equal(await gfStat(page), 'Add a zone first.');
    await page.evaluate(() => {
      __ws.map.setView([0, 0], 15, { animate: false });
      __ws.makeGeofence(__ws.L.latLng(0, 0), 100, '');
      document.getElementById('gfRadius').value = '3';
      document.getElementById('gfName').value = ' <b>Gate</b> ';
      document.getElementById('btnGfAdd').click();
    });
    const zs = await page.$$eval('#gfMgr .rtrow', rows => rows.map(r => [r.querySelector('.rtname').value, r.querySelector('.rtrad').value, r.querySelector('.rtcol').value]));
    assert.deepEqual(zs, [['Zone 1', '100', '#6fcf3f'], ['<b>Gate</b>', '5', '#4ea8de']]);
    // Disable the small zone: ignored by the checks.
    await page.click('#gfMgr .rtrow:nth-child(2) .rtvis').catch(() => page.evaluate(() => document.querySelector('#gfMgr .rtrow:nth-child(2) .rtvis').click()));
    await page.evaluate(() => document.getElementById('btnGfArm').click());
    assert.equal(await gfStat(page), 'Armed — acquiring GPS…');
    assert.equal(await page.evaluate(() => document.getElementById('btnGfArm').textContent), 'Disarm');
    // Inside at arming: silent. Then out: one exit alert.
    await fixAt(page, 0);
    assert.equal(await gfStat(page), 'Inside: Zone 1 · boundary 100 m');
    assert.deepEqual(await page.evaluate(() => window.__notes), []);
    await fixAt(page, 100);
    assert.equal(await gfStat(page), 'Inside: Zone 1 · boundary 0 m', 'exactly on the boundary is inside');
    await fixAt(page, 1099.6);
    assert.equal(await gfStat(page), 'Outside all zones · boundary 1000 m');
    assert.deepEqual(await page.evaluate(() => window.__notes), [{ title: 'Brisolan geofence', body: '⚠ EXITED Zone 1' }]);
    const banner = await page.evaluate(() => ({ cls: document.getElementById('gfBanner').className, icon: document.querySelector('#gfBanner .gfb-icon').textContent, txt: document.querySelector('#gfBanner .gfb-txt').textContent }));
    assert.deepEqual(banner, { cls: 'show exit', icon: '⚠️', txt: 'EXITED Zone 1' });
    await page.evaluate(() => document.getElementById('gfBanner').click());
    assert.equal(await page.evaluate(() => document.getElementById('gfBanner').className), '');
    await fixAt(page, 10);
    assert.equal(await page.evaluate(() => window.__notes.at(-1).body), '◉ ENTERED Zone 1');
    // A radius change resets the state: the next fix is silent.
    await page.evaluate(() => { const r = document.querySelector('#gfMgr .rtrad'); r.value = 'x'; r.dispatchEvent(new Event('change')); });
    assert.equal(await page.inputValue('#gfMgr .rtrad'), '100');
    await page.evaluate(() => { const r = document.querySelector('#gfMgr .rtrad'); r.value = '5000'; r.dispatchEvent(new Event('change')); });
    await fixAt(page, 10);
    assert.equal(await page.evaluate(() => window.__notes.length), 2);
    assert.match(await gfStat(page), /^Inside: Zone 1 · boundary 4\.99 km$/);
    // Disarm, then Clear removes everything.
    await page.evaluate(() => document.getElementById('btnGfArm').click());
    assert.equal(await gfStat(page), 'Disarmed.');
    assert.equal(await page.evaluate(() => __geo.watches.size), 0);
    await page.evaluate(() => { document.getElementById('btnGfArm').click(); __ws.clearGeofences(); });
    assert.equal(await page.evaluate(() => [__geo.watches.size, document.getElementById('btnGfArm').textContent]).then(String), '0,Arm');
    assert.equal(await page.locator('#gfMgr').textContent(), 'No zones yet — set a radius and tap Add at center.');
    assert.equal(await page.locator('#gfMgr b, #gfStat img').count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
