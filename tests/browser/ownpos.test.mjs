// Own position, heading and teammates in Chromium. Teammates on the desktop
// layout: bad positions, stale messages, the time-to-live sweep under a fake
// clock, two devices with one name, a renamed device, markup in names. Locate
// and the compass on the phone layout with a fake geolocation.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { FAKE_GEO } from './kit/fake-geo.mjs';
/* global __geo, __fix, __geoErr */

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const team = page => page.$$eval('.teamarrow', els => els.map(e => ({
  tag: e.querySelector('.team-tag').textContent,
  rot: e.querySelector('.teamarrow-rot').style.transform,
})));

test('teammates: invalid and stale positions draw nothing; devices, renames and markup', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, init: catchWs('ownpos') });
  try {
    const send = (name, m) => page.evaluate(([n, msg]) => {
      if (msg.t === 'old') msg.t = Date.now() - 240000;
      if (msg.loc === 'nan') msg.loc = [NaN, 0];
      __ctx.teamLocUpdate(n, msg);
    }, [name, m]);
    for (const loc of [[95, 10], [10, '20'], 'nan', [10, -181], null]) await send('bad', { loc });
    await send('old', { loc: [38.9, -77], t: 'old' });
    assert.deepEqual(await team(page), []);
    await send('alpha', { loc: [38.9, -77], hdg: 45.26 });
    await send('alpha', { loc: [38.91, -77], hdg: 'x', d: 'dev2', t: Date.now() });
    // In overlap order (south on top), not arrival order.
    assert.deepEqual(await team(page), [{ tag: 'ALPHA', rot: 'rotate(0deg)' }, { tag: 'ALPHA', rot: 'rotate(45.3deg)' }]);
    // Device dev2 changes its name: one arrow for it, with the new name.
    await send('bravo', { loc: [38.92, -77], hdg: 90, d: 'dev2' });
    assert.deepEqual((await team(page)).map(t => t.tag).sort(), ['ALPHA', 'BRAVO']);
    const evil = '<img src=x onerror="window.__pwned=1">';
    await send(evil, { loc: [38.93, -77], d: 'dev3' });
    assert.ok((await team(page)).some(t => t.tag === evil.toUpperCase()));
    await page.evaluate(() => { __ws.map.setView([38.93, -77], 14, { animate: false }); });
    await page.locator('.teamarrow', { hasText: evil.toUpperCase() }).click();
    const pop = await page.locator('.leaflet-popup-content').textContent();
    assert.ok(pop.startsWith(evil), pop);
    assert.match(pop, /hdg /);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('.teamarrow img, .leaflet-popup-content img').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('teammates: a silent one disappears between 180 and 210 s; one that keeps sending stays', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, init: catchWs('ownpos'), goto: false });
  try {
    await page.clock.install();
    await page.goto(kit.site.url + 'index.html');
    await page.waitForFunction(() => document.body.classList.contains('plan-mode'));
    await page.evaluate(() => {
      __ctx.teamLocUpdate('quiet', { loc: [38.9, -77], t: Date.now() });
      __ctx.teamLocUpdate('busy', { loc: [38.9, -77.1], t: Date.now() });
    });
    for (let s = 30; s <= 240; s += 30) {
      await page.clock.runFor(30000);
      await page.evaluate(() => __ctx.teamLocUpdate('busy', { loc: [38.9, -77.1], t: Date.now() }));
      const tags = (await team(page)).map(t => t.tag).sort();
      if (s < 180) assert.deepEqual(tags, ['BUSY', 'QUIET'], 'at ' + s + ' s');
      if (s >= 210) assert.deepEqual(tags, ['BUSY'], 'at ' + s + ' s');
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('phone layout: Locate draws the arrow, centres once, takes the course while moving, stops', async () => {
  const { page, context, errors } = await kit.open({ init: catchWs('ownpos') + FAKE_GEO });
  try {
    const stat = () => page.evaluate(() => document.getElementById('stat').textContent);
    await page.evaluate(() => document.getElementById('btnLocate').click());
    assert.equal(await stat(), 'locating…');
    assert.deepEqual(await page.evaluate(() => [...__geo.watches.values()].map(w => w.opts)), [{ enableHighAccuracy: true, timeout: 12000, maximumAge: 1000 }]);
    await page.evaluate(() => __fix({ latitude: 38.9, longitude: -77, accuracy: 12.4, heading: 90, speed: 0.2 }));
    assert.equal(await stat(), 'on location ±12m');
    let s = await page.evaluate(() => ({ z: __ws.map.getZoom(), u: __ws.userLatLng, h: __ws.curHeading(),
      rot: document.querySelector('.gpsarrow-rot').style.transform, acc: __ws.locateLayer.getLayers().length }));
    assert.deepEqual([s.z, s.u.lat, s.u.lng, s.h, s.rot, s.acc], [16, 38.9, -77, 0, 'rotate(0deg)', 2]);
    // Moving: the course heading; the view is not centred again.
    await page.evaluate(() => __ws.map.setZoom(12, { animate: false }));
    await page.evaluate(() => __fix({ latitude: 38.91, longitude: -77, accuracy: 5, heading: 123.44, speed: 2 }));
    assert.match(await stat(), /^on location ±5m · hdg /);
    s = await page.evaluate(() => ({ z: __ws.map.getZoom(), h: __ws.curHeading(), rot: document.querySelector('.gpsarrow-rot').style.transform }));
    assert.deepEqual(s, { z: 12, h: 123.44, rot: 'rotate(123.4deg)' });
    // Standing still keeps the course; the compass, when it speaks, wins.
    await page.evaluate(() => __fix({ latitude: 38.91, longitude: -77, accuracy: 5, heading: 10, speed: 0.3 }));
    assert.equal(await page.evaluate(() => __ws.curHeading()), 123.44);
    await page.evaluate(() => window.dispatchEvent(Object.assign(new Event('deviceorientationabsolute'), { absolute: true, alpha: 30 })));
    assert.equal(await page.evaluate(() => __ws.curHeading()), 330);
    await page.evaluate(() => window.__heading('x'));
    await page.evaluate(() => window.__heading(725));
    assert.equal(await page.evaluate(() => __ws.curHeading()), 5);
    // Stop: arrow and circle gone, the last position kept.
    await page.evaluate(() => document.getElementById('btnLocate').click());
    assert.equal(await stat(), 'location off');
    s = await page.evaluate(() => ({ n: __ws.locateLayer.getLayers().length, w: __geo.watches.size, u: !!__ws.userLatLng, on: document.getElementById('btnLocate').classList.contains('on') }));
    assert.deepEqual(s, { n: 0, w: 0, u: true, on: false });
    // On again: the next first fix centres again; an error stops it with the warning.
    await page.evaluate(() => document.getElementById('btnLocate').click());
    await page.evaluate(() => __fix({ latitude: 38.95, longitude: -77, accuracy: 5 }));
    assert.equal(await page.evaluate(() => __ws.map.getZoom()), 16);
    await page.evaluate(() => __geoErr('denied'));
    assert.equal(await page.evaluate(() => document.getElementById('warn').textContent.includes('Location unavailable: denied — check Location permission in Settings.')), true);
    assert.equal(await stat(), 'location off');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
