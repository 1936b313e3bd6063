// The heading-up view on the phone layout (no desktop flag) with a fake
// geolocation and compass: the enlarged square, rotation, fixed controls,
// view-only markers, following fixes, window resizing and the way back.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { FAKE_GEO } from './kit/fake-geo.mjs';
/* global __fix, __geo, __m, __wp */

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const box = page => page.evaluate(() => {
  const s = document.getElementById('map').style;
  const r = document.getElementById('map').getBoundingClientRect();
  return { w: s.width, h: s.height, left: s.left, top: s.top, rot: s.transform, rw: Math.round(r.width) };
});

test('heading-up: 1699 px square at -129/-399, rotation, fixed controls, view-only, back to north-up', async () => {
  const { page, context, errors } = await kit.open({ init: catchWs('headup') + FAKE_GEO });
  try {
    const setup = await page.evaluate(() => {
      __ws.map.setView([38.9, -77], 14, { animate: false });
      const free = __ws.L.marker([38.9, -77], { draggable: true }).addTo(__ws.placedLayer);
      const fixed = __ws.L.marker([38.91, -77], { draggable: false }).addTo(__ws.placedLayer);
      window.__m = { free, fixed, zoomHome: document.querySelector('.leaflet-control-zoom').parentNode };
      return !!free.dragging.enabled();
    });
    assert.equal(setup, true);
    const center0 = await page.evaluate(() => __ws.map.getCenter());
    await page.evaluate(() => document.querySelector('#orientRef [data-o="heading"]').click());
    assert.equal(await page.evaluate(() => document.getElementById('stat').textContent), 'heading-up — locked to your position (view only)');
    assert.deepEqual(await box(page), { w: '1699px', h: '1699px', left: '-129px', top: '-399px', rot: 'rotate(0deg)', rw: 1699 });
    let s = await page.evaluate(() => ({
      hu: document.body.classList.contains('hu'), on: document.querySelector('#orientRef [data-o="heading"]').classList.contains('on'),
      drag: __ws.map.dragging.enabled(), free: __m.free.dragging.enabled(), fixed: __m.fixed.dragging.enabled(),
      pickerIn: document.getElementById('hudPicker').contains(__ws.picker),
      zoomIn: !!document.querySelector('#hudPicker .leaflet-control-zoom'),
      scaleIn: document.getElementById('hudScale').contains(__ws.scale.getContainer()),
      ni: getComputedStyle(document.getElementById('northInd')).display,
      c: __ws.map.getCenter(), watches: __geo.watches.size,
    }));
    assert.deepEqual({ ...s, c: undefined }, { hu: true, on: true, drag: false, free: false, fixed: false, pickerIn: true, zoomIn: true, scaleIn: true, ni: 'flex', c: undefined, watches: 1 });
    assert.deepEqual([s.c.lat.toFixed(4), s.c.lng.toFixed(4)], [center0.lat.toFixed(4), center0.lng.toFixed(4)], 'no position yet: the view stays');
    // The compass turns the map and the badge; a follow fix centres the map.
    await page.evaluate(() => window.__heading(30.04));
    assert.equal((await box(page)).rot, 'rotate(-30deg)');
    assert.equal(await page.evaluate(() => document.getElementById('northInd').style.transform), 'rotate(-30deg)');
    await page.evaluate(() => __fix({ latitude: 38.95, longitude: -77.05, accuracy: 5 }));
    s = await page.evaluate(() => __ws.map.getCenter());
    assert.deepEqual([s.lat.toFixed(4), s.lng.toFixed(4)], ['38.9500', '-77.0500']);
    // A waypoint made during the view can be dragged after it.
    const wpDrag = await page.evaluate(() => { __ws.makeRoute('R'); window.__wp = __ws.addWaypoint(__ws.L.latLng(38.95, -77.05)); return __wp.dragging.enabled(); });
    assert.equal(wpDrag, false);
    // Resize recomputes the square and keeps the rotation.
    await page.setViewportSize({ width: 800, height: 600 });
    await page.waitForFunction(() => document.getElementById('map').style.width === '1000px');
    assert.deepEqual({ ...await box(page), rw: 0 }, { w: '1000px', h: '1000px', left: '-100px', top: '-200px', rot: 'rotate(-30deg)', rw: 0 });
    // North-up: all back.
    await page.evaluate(() => document.querySelector('#orientRef [data-o="north"]').click());
    s = await page.evaluate(() => ({
      st: document.getElementById('stat').textContent, hu: document.body.classList.contains('hu'),
      w: document.getElementById('map').style.width, rot: document.getElementById('map').style.transform,
      drag: __ws.map.dragging.enabled(), free: __m.free.dragging.enabled(), fixed: __m.fixed.dragging.enabled(), wp: __wp.dragging.enabled(),
      pickerOut: !document.getElementById('hudPicker').contains(__ws.picker), hp: getComputedStyle(document.getElementById('hudPicker')).display,
      zoomHome: __m.zoomHome.firstElementChild === document.querySelector('.leaflet-control-zoom'),
      ni: getComputedStyle(document.getElementById('northInd')).display, watches: __geo.watches.size,
    }));
    assert.deepEqual(s, { st: 'north-up', hu: false, w: '', rot: '', drag: true, free: true, fixed: false, wp: true, pickerOut: true, hp: 'none', zoomHome: true, ni: 'none', watches: 0 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('heading-up with a known position centres on it; Plan mode returns to north-up', async () => {
  const { page, context, errors } = await kit.open({ init: catchWs('headup') + FAKE_GEO });
  try {
    await page.evaluate(() => { __ws.map.setView([38, -90], 14, { animate: false }); __ws.setUser(40, -100); document.querySelector('#orientRef [data-o="heading"]').click(); });
    const c = await page.evaluate(() => __ws.map.getCenter());
    assert.deepEqual([c.lat.toFixed(3), c.lng.toFixed(3)], ['40.000', '-100.000']);
    await page.evaluate(() => __ws.setAppMode('plan'));
    assert.equal(await page.evaluate(() => __ws.orientMode()), 'north');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
