// Geofencing on the phone layout with a fake geolocation: arming without
// zones, silent first fix, exit and enter alerts with the banner and the
// qxNotify post, the boundary text, disabled zones, radius clamps and Clear.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { FAKE_GEO } from './kit/fake-geo.mjs';
/* global __fix, __geo, __gz */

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
    assert.equal(await page.textContent('#stat'), '⚠ EXITED Zone 1', 'the alert stays in the status line after the same fix');
    assert.deepEqual(await page.evaluate(() => window.__notes), [{ title: 'Brisolan geofence', body: '⚠ EXITED Zone 1' }]);
    const banner = await page.evaluate(() => ({ cls: document.getElementById('gfBanner').className, icon: document.querySelector('#gfBanner .gfb-icon').textContent, txt: document.querySelector('#gfBanner .gfb-txt').textContent }));
    assert.deepEqual(banner, { cls: 'show exit', icon: '⚠️', txt: 'EXITED Zone 1' });
    await page.evaluate(() => document.getElementById('gfBanner').click());
    assert.equal(await page.evaluate(() => document.getElementById('gfBanner').className), '');
    await fixAt(page, 10);
    assert.equal(await page.evaluate(() => window.__notes.at(-1).body), '◉ ENTERED Zone 1');
    assert.equal(await page.textContent('#stat'), '◉ ENTERED Zone 1');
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

// The banner's motion: an exit shakes it side to side, an entry does not; a
// second exit while the banner still shows shakes it again.
test('the exit banner shakes, the entry banner does not', async () => {
  const { page, context, errors } = await kit.open({ init: catchWs('geofence') + FAKE_GEO });
  try {
    // Each shake is held still as it starts, so a loaded machine cannot let it
    // end before it is looked at.
    const holdShakes = () => page.evaluate(() => {
      const b = document.getElementById('gfBanner');
      b.addEventListener('animationstart', () => { for (const a of b.getAnimations()) a.pause(); });
    });
    const shakes = () => page.evaluate(() => document.getElementById('gfBanner').getAnimations()
      .filter(a => a.animationName === 'gfShake' && a.playState !== 'finished').length);
    // Where the banner sits mid-shake, against where it rests.
    const offsets = () => page.evaluate(async () => {
      const b = document.getElementById('gfBanner');
      const xs = [];
      for (const a of b.getAnimations()) a.pause();
      for (const t of [0, 75, 175, 500]) {
        for (const a of b.getAnimations()) a.currentTime = t;
        xs.push(Math.round(b.getBoundingClientRect().left));
      }
      for (const a of b.getAnimations()) a.play();
      return xs;
    });
    await page.evaluate(() => {
      __ws.map.setView([0, 0], 15, { animate: false });
      __ws.makeGeofence(__ws.L.latLng(0, 0), 100, 'Gate');
      document.getElementById('btnGfArm').click();
    });
    await holdShakes();
    await fixAt(page, 0);
    await fixAt(page, 300);
    assert.equal(await shakes(), 1);
    const xs = await offsets();
    assert.equal(xs[0], xs[3], 'starts and ends at rest');
    assert.ok(xs[1] < xs[0] - 5 && xs[2] > xs[0] + 5, 'swings both ways: ' + xs);
    await fixAt(page, 0);
    assert.equal(await page.evaluate(() => document.getElementById('gfBanner').className), 'show enter');
    assert.equal(await shakes(), 0);
    await fixAt(page, 300);
    assert.equal(await shakes(), 1, 'a new exit shakes a banner already shown');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a zone made while heading-up can be dragged once north-up returns', async () => {
  const { page, context, errors } = await kit.open({ init: catchWs('geofence') + FAKE_GEO });
  try {
    const drag = () => page.evaluate(() => __gz.map(z => z.dragging.enabled()));
    await page.evaluate(() => {
      __ws.map.setView([0, 0], 15, { animate: false });
      window.__gz = [__ws.makeGeofence(__ws.L.latLng(0, 0), 100, 'Before').ctr];
      document.querySelector('#orientRef [data-o="heading"]').click();
      __gz.push(__ws.makeGeofence(__ws.L.latLng(0.001, 0), 100, 'During').ctr);
    });
    assert.deepEqual(await drag(), [false, false]);
    await page.evaluate(() => document.querySelector('#orientRef [data-o="north"]').click());
    assert.deepEqual(await drag(), [true, true]);
    // And it really moves: a mouse drag of its centre carries the circle along.
    const p = await page.evaluate(() => { const r = __gz[1].getElement().getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
    await page.mouse.move(p[0], p[1]);
    await page.mouse.down();
    await page.mouse.move(p[0] + 20, p[1] + 10, { steps: 5 });
    await page.mouse.move(p[0] + 40, p[1] + 20, { steps: 5 });
    await page.mouse.up();
    const moved = await page.evaluate(() => { const a = __gz[1].getLatLng(); return [a.lng > 0, a.lat < 0.001]; });
    assert.deepEqual(moved, [true, true]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
