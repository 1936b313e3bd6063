// The built-in plug-ins in the page: stored choices at start, toggles, the
// crosshair elevation against the fake elevation service, CASEVAC panel
// life, reset, and no code from older imported plug-ins.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit, KEEP_CTX } from './kit/page-kit.mjs';
import { startElevation } from './kit/fake-elevation.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
let kit;
let svc;
before(async () => {
  kit = await startKit();
  svc = await startElevation();
  svc.heightAt = () => 42.6;
  mkdirSync(OUT, { recursive: true });
});
after(async () => { await kit?.close(); await svc?.close(); });

const elevAsks = () => svc.requests;
const rows = page => page.evaluate(() => [...document.querySelectorAll('#pluginList .rtrow')].map(r =>
  [r.dataset.id, r.querySelector('b').textContent, r.querySelector('.pgtog').textContent]));
const panels = page => page.evaluate(() => [...document.querySelectorAll('#pluginPanels .pgpanel')].map(p => p.id));
async function openPlugins(page) {
  await page.click('#catBar [data-c="comms"]');
  await page.click('#dock .acc-h >> text=Plugins');
}

test('stored choices at start: crosshair elevation asks at once; old imported plug-ins are dropped unrun', async () => {
  svc.requests.length = 0;
  const { page, context, errors } = await kit.open({
    desktop: true, services: svc, init: KEEP_CTX,
    storage: { 'qx.plugins': { xelev: true, casevac: false }, 'qx.uplugins': [{ id: 'evil', code: 'window.__ran = 1' }] },
  });
  try {
    assert.deepEqual(await rows(page), [['breadcrumb', 'Breadcrumb track', 'Off'], ['casevac', 'CASEVAC 9-line', 'Off'],
      ['xelev', 'Crosshair elevation', 'On']]);
    assert.deepEqual(await panels(page), ['pg_xelev']);
    await page.waitForFunction(() => / m ASL · /.test(document.getElementById('xelevOut').textContent));
    const c = await page.evaluate(() => { const p = __ctx.reticleLatLng(); return [p.lat, p.lng]; });
    const mgrs = await page.evaluate(([a, b]) => BZ.mgrs.fmtMGRS(BZ.mgrs.toMGRS(a, b, 5)), c);
    // The first ask is for the crosshair where the kernel finally placed it.
    assert.equal(await page.textContent('#xelevOut'), '43 m ASL · ' + mgrs);
    assert.equal(elevAsks().length, 1);
    assert.deepEqual([elevAsks()[0].path, elevAsks()[0].lat, elevAsks()[0].lng], ['/v1/elevation', [c[0].toFixed(4)], [c[1].toFixed(4)]]);
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.uplugins')), null);
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    // Moves end: one ask 500 ms after the last; an answer without a height, then a failure.
    svc.bodyFor = () => ({ elevation: [] });
    await page.evaluate(() => { __ctx.map.panBy([40, 0], { animate: false }); __ctx.map.panBy([40, 0], { animate: false }); });
    await page.waitForFunction(() => /^n\/a · /.test(document.getElementById('xelevOut').textContent));
    assert.equal(elevAsks().length, 2);
    const c2 = await page.evaluate(() => { const p = __ctx.reticleLatLng(); return BZ.mgrs.fmtMGRS(BZ.mgrs.toMGRS(p.lat, p.lng, 5)); });
    assert.equal(await page.textContent('#xelevOut'), 'n/a · ' + c2);
    svc.down = true;
    await page.evaluate(() => __ctx.map.panBy([0, 40], { animate: false }));
    await page.waitForFunction(() => document.getElementById('xelevOut').textContent === 'elevation needs network (works hosted)');
    assert.deepEqual(errors.filter(e => !/Failed to load resource/.test(e)), []);
  } finally {
    svc.bodyFor = null;
    svc.down = false;
    await context.close();
  }
});

test('toggles: CASEVAC on, off, on leaves one panel; reset stops everything', async () => {
  svc.requests.length = 0;
  const { page, context, errors } = await kit.open({ desktop: true, services: svc, init: KEEP_CTX });
  try {
    await openPlugins(page);
    assert.deepEqual(await panels(page), []);
    const tog = id => page.click(`#pluginList [data-id="${id}"] .pgtog`);
    await tog('casevac');
    await tog('casevac');
    assert.deepEqual(await panels(page), []);
    await tog('casevac');
    assert.deepEqual(await panels(page), ['pg_casevac']);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('qx.plugins'))), { casevac: true });
    assert.equal(await page.inputValue('#cv9'), '1. LOC: \n2. FREQ/CALL: \n3. # PRECEDENCE: \n4. SPECIAL EQUIP: \n' +
      '5. # L/A: \n6. SECURITY: \n7. MARKING: \n8. NATIONALITY: \n9. NBC/TERRAIN: ');
    await page.click('#cvDrop');
    assert.equal(await page.textContent('#stat'), 'CASEVAC dropped');

    await tog('breadcrumb');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('path.leaflet-interactive')].filter(p => p.getAttribute('stroke') === '#ff6b6b').length), 1);
    await tog('xelev');
    await page.waitForFunction(() => / m ASL/.test(document.getElementById('xelevOut').textContent));
    await page.screenshot({ path: join(OUT, 'plugins.png') });

    // The reset of all saved data deletes the choices first, then we stop every plug-in.
    await page.evaluate(() => localStorage.removeItem('qx.plugins'));
    await page.evaluate(() => { document.getElementById('appReset').click(); document.getElementById('rst_go').click(); });
    assert.deepEqual(await panels(page), []);
    assert.deepEqual((await rows(page)).map(r => r[2]), ['Off', 'Off', 'Off']);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('path.leaflet-interactive')].filter(p => p.getAttribute('stroke') === '#ff6b6b').length), 0);
    const asked = elevAsks().length;
    await page.evaluate(() => __ctx.map.panBy([60, 0], { animate: false }));
    await page.waitForTimeout(900);
    assert.equal(elevAsks().length, asked, 'no elevation asks after the reset');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('a plug-in whose start fails says so and keeps its toggle on', async () => {
  // Without a geolocation object the breadcrumb still starts (it says GPS is
  // unavailable); a map that refuses layers makes it throw.
  const { page, context } = await kit.open({ desktop: true, services: svc, init: KEEP_CTX + `
    Object.defineProperty(navigator, 'geolocation', { value: undefined });` });
  try {
    await openPlugins(page);
    await page.click('#pluginList [data-id="breadcrumb"] .pgtog');
    assert.equal(await page.textContent('#stat'), 'breadcrumb: GPS unavailable here');
    await page.click('#pluginList [data-id="breadcrumb"] .pgtog');
    await page.evaluate(() => { __ctx.map.addLayer = () => { throw new Error('no'); }; });
    await page.click('#pluginList [data-id="breadcrumb"] .pgtog');
    assert.equal(await page.textContent('#toast'), 'plugin error: Breadcrumb track');
    assert.equal(await page.textContent('#pluginList [data-id="breadcrumb"] .pgtog'), 'On');
  } finally { await context.close(); }
});
