// The crosshair, readout, coordinate entry, units and north-reference panels
// and the MGRS grid in Chromium. References on screen are checked against
// GeographicLib's GeoConvert, not against our own code.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { startKit, settle, showGoTo } from './kit/page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

// Like a page whose proj4js failed to load: the library's global never appears.
const NO_PROJ4 = () => { Object.defineProperty(window, 'proj4', { configurable: false, get: () => undefined, set: () => {} }); };

function geoConvertMGRS(lat, lng) {
  const r = spawnSync('GeoConvert', ['-m'], { input: `${lat.toFixed(10)} ${lng.toFixed(10)}\n`, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().replace(/^0/, '');
}
const ungroup = t => t.replace(/ /g, '');

function open(opts = {}) {
  return kit.open({ desktop: true, ...opts, keepMap: true });
}
const state = page => page.evaluate(() => {
  const ch = document.getElementById('crosshair');
  const p = BZ.view.center();
  const m = window.__testMap;
  return {
    x: parseFloat(ch.style.left), y: parseFloat(ch.style.top), lat: p.lat, lng: p.lng,
    grid: document.getElementById('grid').textContent, ll: document.getElementById('ll').textContent,
    zoom: m.getZoom(), center: m.getCenter(), stat: document.getElementById('stat').textContent,
    warn: getComputedStyle(document.getElementById('warn')).display === 'none' ? null : document.getElementById('warn').textContent,
  };
});

test('crosshair beside the Plan-mode panel, open and tucked away', async () => {
  const { page, errors, context } = await open();
  try {
    await settle(page);
    let s = await state(page);
    // 1440 wide map, 330 px panel: x = 350 + (1440 - 350) / 2.
    assert.equal(s.x, 895);
    assert.equal(s.y, 450);
    // A tap on the handle tucks the panel away: the crosshair follows.
    const box = await page.locator('#dockResize').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => parseFloat(document.getElementById('crosshair').style.left) === 720);
    s = await state(page);
    assert.equal(s.y, 450);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('crosshair above the bottom dock in Navigate mode, open and collapsed', async () => {
  const { page, errors, context } = await kit.open({ viewport: { width: 500, height: 800 }, keepMap: true });
  try {
    await page.waitForFunction(() => document.body.classList.contains('nav-mode'));
    await page.waitForTimeout(450);
    await settle(page);
    const r = await page.evaluate(() => ({
      top: parseFloat(document.getElementById('crosshair').style.top),
      left: parseFloat(document.getElementById('crosshair').style.left),
      dh: document.getElementById('dock').getBoundingClientRect().height,
    }));
    assert.equal(r.left, 250);
    assert.ok(Math.abs(r.top - Math.max(74, (800 - r.dh - 16) / 2)) < 0.01, JSON.stringify(r));
    await page.click('#dockHead');
    // The dock's size observer follows the collapse: closed, the point is (800 - 16) / 2.
    await page.waitForFunction(() => parseFloat(document.getElementById('crosshair').style.top) === 392, null, { timeout: 5000 });
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('readout: the reference of the point under the crosshair, as GeoConvert has it', async () => {
  const { page, errors, context } = await open();
  try {
    for (const [lat, lng, z] of [[38.88913, -77.05018, 15], [-33.9, 151.2, 12], [78.2, 15.6, 10], [60.4, 5.3, 13], [0.2, 179.99, 14]]) {
      await page.evaluate(([a, b, zz]) => window.__testMap.setView([a, b], zz, { animate: false }), [lat, lng, z]);
      await settle(page);
      const s = await state(page);
      assert.equal(ungroup(s.grid), geoConvertMGRS(s.lat, ((s.lng + 540) % 360) - 180), `${lat},${lng}`);
      assert.match(s.grid, /^\d{1,2}[A-Z] [A-Z]{2} \d{5} \d{5}$/);
      const wrapped = ((s.lng + 540) % 360) - 180;
      assert.equal(s.ll, `${s.lat.toFixed(5)}°, ${wrapped.toFixed(5)}°\nZ${z}`);
    }
    // Panned across the 180° meridian the map reports longitudes past 180: same place, zone 1.
    await page.evaluate(() => window.__testMap.setView([10, 181], 12, { animate: false }));
    await settle(page);
    const s = await state(page);
    assert.ok(s.lng > 180);
    assert.equal(ungroup(s.grid), geoConvertMGRS(s.lat, s.lng - 360));
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('one conversion per painted frame however many map events arrive', async () => {
  const { page, context } = await open();
  try {
    // Let the start-up layout timers (which refresh the readout directly) pass first.
    await page.waitForTimeout(1000);
    await settle(page);
    const n = await page.evaluate(() => new Promise(resolve => {
      let count = 0;
      const orig = BZ.units.fmtCoord;
      BZ.units.fmtCoord = function () { count++; return orig.apply(this, arguments); };
      const m = window.__testMap;
      for (let i = 0; i < 50; i++) { m.panBy([1, 0], { animate: false }); m.fire('zoom'); }
      // Frame callbacks run in the order they were asked for: the readout's
      // own refresh, asked for by the first event, has run when this one runs.
      requestAnimationFrame(() => { BZ.units.fmtCoord = orig; resolve(count); });
    }));
    assert.equal(n, 1);
  } finally { await context.close(); }
});

test('tap on the reference copies it; "n/a" texts copy nothing but still open the go card', async () => {
  const { page, errors, context } = await open();
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.evaluate(() => window.__testMap.setView([38.88913, -77.05018], 15, { animate: false }));
    await settle(page);
    const shown = (await state(page)).grid;
    await page.click('#grid');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
    assert.equal(await page.evaluate(() => document.getElementById('copynote').classList.contains('show')), true);
    assert.equal(await page.evaluate(() => document.getElementById('gc_cur').textContent), shown);
    assert.equal(await page.evaluate(() => document.getElementById('goCard').classList.contains('show')), true);
    // The card's Copy button copies the same text and reports it.
    await page.evaluate(() => navigator.clipboard.writeText('sentinel'));
    await page.click('#gc_copy');
    await page.waitForFunction(() => document.getElementById('stat').textContent === 'grid copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
    await page.click('#gc_close');
    assert.equal(await page.evaluate(() => document.getElementById('goCard').classList.contains('show')), false);

    // Beyond 84° N there is no MGRS reference.
    await page.evaluate(() => window.__testMap.setView([84.6, 10], 12, { animate: false }));
    await page.waitForFunction(() => document.getElementById('copynote').classList.contains('show') === false);
    await settle(page);
    assert.equal((await state(page)).grid, 'MGRS n/a');
    await page.evaluate(() => navigator.clipboard.writeText('sentinel'));
    await page.click('#grid');
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'sentinel');
    assert.equal(await page.evaluate(() => document.getElementById('copynote').classList.contains('show')), false);
    assert.equal(await page.evaluate(() => document.getElementById('goCard').classList.contains('show')), true);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('without proj4js: "UTM n/a", lat/lon still shown, and the tap copies nothing', async () => {
  const o = await kit.open({ desktop: true, storage: { 'qx.units': { coord: 'utm' } }, goto: false });
  const { page, context } = o;
  try {
    await page.addInitScript(NO_PROJ4);
    await page.goto(kit.site.url + 'index.html');
    await page.waitForFunction(() => document.body.classList.contains('plan-mode'));
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await settle(page);
    const r = await page.evaluate(() => ({ grid: document.getElementById('grid').textContent, ll: document.getElementById('ll').textContent }));
    assert.equal(r.grid, 'UTM n/a');
    assert.match(r.ll, /^-?\d+\.\d{5}°, -?\d+\.\d{5}°\nZ\d+$/);
    await page.evaluate(() => navigator.clipboard.writeText('sentinel'));
    await page.click('#grid');
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'sentinel');
    // The go card's Copy refuses it too.
    await page.click('#gc_copy');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'sentinel');
    // And a go-to by MGRS says why it failed.
    await page.evaluate(() => {
      const v = { gz: '18S', sq: 'UJ', ge: '22186', gn: '06471' };
      for (const [id, t] of Object.entries(v)) document.getElementById(id).value = t;
      document.getElementById('gotoBtn').click();
    });
    assert.equal(await page.evaluate(() => document.getElementById('warn').textContent),
      'Could not read "18S UJ 22186 06471" as MGRS. (Projection library not loaded.)');
  } finally { await context.close(); }
});

test('MGRS boxes: upper case, advance, refuse uneven digits, go on Enter', async () => {
  const { page, errors, context } = await open();
  try {
    await showGoTo(page);
    await page.focus('#gz');
    await page.keyboard.type('18s');
    assert.equal(await page.inputValue('#gz'), '18S');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sq');
    await page.keyboard.type('uj');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ge');
    await page.keyboard.type('2218');
    await page.focus('#gn');
    await page.keyboard.type('06471');
    const before = await state(page);
    await page.click('#gotoBtn');
    let s = await state(page);
    assert.equal(s.warn, 'Easting and northing need the same number of digits (e.g. 12345 67890).');
    assert.deepEqual(s.center, before.center);
    assert.equal(s.stat, before.stat);

    await page.fill('#ge', '22186');
    await page.focus('#gn');
    await page.keyboard.press('Enter');
    await settle(page);
    s = await state(page);
    assert.equal(s.warn, null, 'a go-to hides the warning');
    assert.equal(s.zoom, 16);
    assert.equal(s.stat, 'moved to point');
    // The point sits under the crosshair (to the pixel), not at the map centre.
    assert.equal(ungroup(s.grid).slice(0, 9), '18SUJ2218');
    const px = await page.evaluate(() => {
      const m = window.__testMap, p = BZ.mgrs.fromMGRS('18SUJ2218606471');
      return m.latLngToContainerPoint(p);
    });
    assert.ok(Math.abs(px.x - s.x) <= 1 && Math.abs(px.y - s.y) <= 1, JSON.stringify([px, s.x, s.y]));
    assert.notEqual(s.x, 720);

    // An empty box, a reference that cannot be, a refused letter.
    await page.fill('#gn', '');
    await page.click('#gotoBtn');
    assert.equal((await state(page)).stat, 'fill in all four grid boxes');
    await page.fill('#sq', 'IA');
    await page.fill('#gn', '06471');
    await page.click('#gotoBtn');
    assert.equal((await state(page)).warn, 'Could not read "18S IA 22186 06471" as MGRS.');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('the go card: boxes go on GO and the card closes', async () => {
  const { page, errors, context } = await open();
  try {
    await page.click('#readout .ro-pill');
    assert.equal(await page.evaluate(() => document.getElementById('goCard').classList.contains('show')), true);
    await page.focus('#rc_gz');
    await page.keyboard.type('31nAA6602100000'.slice(0, 3));
    await page.keyboard.type('aa');
    await page.keyboard.type('66021');
    await page.keyboard.type('00000');
    assert.deepEqual(await page.evaluate(() => ['rc_gz', 'rc_sq', 'rc_ge', 'rc_gn'].map(i => document.getElementById(i).value)),
      ['31N', 'AA', '66021', '00000']);
    await page.click('#rc_go');
    await settle(page);
    const s = await state(page);
    assert.equal(await page.evaluate(() => document.getElementById('goCard').classList.contains('show')), false);
    assert.equal(s.zoom, 16);
    assert.ok(Math.abs(s.lat) < 1e-4 && Math.abs(s.lng) < 1e-4, `${s.lat},${s.lng}`);
    // A failed parse in the card: the message without the projection hint.
    await page.click('#readout .ro-pill');
    await page.fill('#rc_sq', 'ZZ');
    await page.press('#rc_gn', 'Enter');
    assert.equal((await state(page)).warn, 'Could not read "31N ZZ 66021 00000" as MGRS.');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('lat,lon entry: accepted forms go to the same point; others are refused with the messages', async () => {
  const { page, errors, context } = await open();
  try {
    await showGoTo(page);
    const go = async text => {
      await page.fill('#gotoInput', text);
      await page.click('#gotoLL');
      await settle(page);
      return state(page);
    };
    for (const t of ['38.9,-77.0', '38.9 -77.0', ' 38.9 , -77.0 ']) {
      await page.evaluate(() => window.__testMap.setView([10, 10], 5, { animate: false }));
      const s = await go(t);
      assert.equal(s.zoom, 16, t);
      assert.ok(Math.abs(s.lat - 38.9) < 1e-5 && Math.abs(s.lng + 77) < 1e-5, `${t}: ${s.lat},${s.lng}`);
      assert.equal(s.stat, 'moved to point');
    }
    for (const t of ['+38.9,-77', '.5,1', '38.9;-77.0', '38.9', '38.9,-77,1', 'a,b']) {
      const s = await go(t);
      assert.equal(s.warn, `Could not read "${t.trim()}" as lat,lon.`, t);
    }
    for (const t of ['91,0', '0,180.5', '-90.01,10']) {
      assert.equal((await go(t)).warn, 'Latitude must be -90 to 90 and longitude -180 to 180.', t);
    }
    const before = await state(page);
    const s = await go('   ');
    assert.deepEqual(s.center, before.center);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('units and north reference panels', async () => {
  const { page, errors, context } = await open();
  try {
    await page.evaluate(() => window.__testMap.setView([38.88913, -77.05018], 15, { animate: false }));
    await settle(page);
    const groups = await page.evaluate(() => [...document.querySelectorAll('#unitsBox .row[data-u]')].map(r =>
      [r.getAttribute('data-u'), [...r.querySelectorAll('button')].map(b => [b.getAttribute('data-v'), b.textContent, b.classList.contains('on')])]));
    assert.deepEqual(groups.map(g => g[0]), ['dist', 'area', 'ang', 'temp', 'coord', 'prec']);
    assert.deepEqual(groups[4][1], [['mgrs', 'MGRS', true], ['utm', 'UTM', false], ['dd', 'Lat/lon', false], ['dms', 'DMS', false]]);
    assert.deepEqual(groups[5][1].map(b => b[2]), [true, false, false]);

    const before = await state(page);
    await page.evaluate(() => document.querySelector('#unitsBox [data-u="coord"] [data-v="utm"]').click());
    let s = await state(page);
    assert.match(s.grid, /^18S \d{6}E \d{7}N$/);
    // A late one-pixel resize of the map may shift the centre by half a
    // pixel; a units change must not move the map beyond that.
    assert.ok(Math.abs(s.center.lat - before.center.lat) < 1e-4 && Math.abs(s.center.lng - before.center.lng) < 1e-4,
      `the map did not move: ${JSON.stringify([before.center, s.center])}`);
    assert.equal(s.stat, 'units: UTM');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.units')).coord), 'utm');
    await page.evaluate(() => document.querySelector('#unitsBox [data-u="prec"] [data-v="3"]').click());
    await page.evaluate(() => document.querySelector('#unitsBox [data-u="coord"] [data-v="mgrs"]').click());
    s = await state(page);
    assert.equal(s.grid, before.grid.replace(/^(\S+ \S+) (\d{3})\d\d (\d{3})\d\d$/, '$1 $2 $3'));
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.units')).prec), 3);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#unitsBox [data-u="prec"] button.on')].map(b => b.textContent)),
      ['6-digit · 100 m']);

    // North reference: true at start; Mag shows the declination row.
    const north = () => page.evaluate(() => ({
      on: [...document.querySelectorAll('#northRef button.on')].map(b => b.textContent),
      decl: getComputedStyle(document.getElementById('declRow')).display,
      stat: document.getElementById('stat').textContent,
    }));
    assert.deepEqual(await north(), { on: ['True'], decl: 'none', stat: 'units: MGRS' });
    await page.evaluate(() => document.querySelector('#northRef [data-n="M"]').click());
    assert.deepEqual(await north(), { on: ['Mag'], decl: 'flex', stat: 'north ref: Magnetic' });
    await page.evaluate(() => document.querySelector('#northRef [data-n="G"]').click());
    assert.deepEqual(await north(), { on: ['Grid'], decl: 'none', stat: 'north ref: Grid' });
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('the MGRS grid: spacing by zoom, labels, anchored to the centre zone', async () => {
  const { page, errors, context } = await open();
  try {
    const view = async (lat, lng, z) => {
      await page.evaluate(([a, b, zz]) => window.__testMap.setView([a, b], zz, { animate: false }), [lat, lng, z]);
      await page.waitForTimeout(50);
      return page.evaluate(() => ({
        labels: [...document.querySelectorAll('#map .gridlbl')].map(e => {
          const r = e.getBoundingClientRect();
          return { t: e.textContent, x: r.left, y: r.top };
        }),
        lines: document.querySelectorAll('#map path.leaflet-interactive, #map svg path').length,
        ch: { x: parseFloat(document.getElementById('crosshair').style.left), y: parseFloat(document.getElementById('crosshair').style.top) },
        grid: document.getElementById('grid').textContent,
      }));
    };
    await page.evaluate(() => window.__testMap.setView([38.88913, -77.05018], 7, { animate: false }));
    await page.click('#btnGrid');
    assert.equal(await page.evaluate(() => document.getElementById('stat').textContent), 'grid on');
    assert.equal(await page.evaluate(() => document.getElementById('btnGrid').classList.contains('on')), true);
    let g = await view(38.88913, -77.05018, 7);
    assert.deepEqual(g.labels.map(l => l.t), ['zoom in for grid']);

    // Wider than 60 km at zoom 11 in a 1440 px window: the 10 km lines instead.
    g = await view(38.88913, -77.05018, 11);
    assert.ok(g.labels.length > 4 && g.labels.every(l => /^\d$/.test(l.t)), JSON.stringify(g.labels));

    for (const [z, digits] of [[9, 1], [13, 2], [15, 3]]) {
      g = await view(38.88913, -77.05018, z);
      assert.ok(g.labels.length > 4, `zoom ${z}`);
      assert.ok(g.lines > 4, `zoom ${z} lines`);
      for (const l of g.labels) assert.match(l.t, new RegExp(`^\\d{${digits}}$`), `zoom ${z}`);
    }
    // At 100 m the labels of the lines next to the crosshair carry the first
    // three digits of the readout's reference: the easting line at or left of
    // it, the northing line at or below it. Labels take one coordinate from
    // the view's edge (top for eastings, the west edge for northings) and the
    // lines lean by the grid convergence, so a label may sit a few tens of
    // pixels off the crosshair's own line.
    function matchesReadout(g) {
      // Easting labels along the top (64 px), northing labels beside the panel (330 + 24 px).
      const top = g.labels.filter(l => Math.abs(l.y - 64) < 2);
      const left = g.labels.filter(l => Math.abs(l.x - (330 + 24)) < 2);
      assert.ok(top.length > 3 && left.length > 3, JSON.stringify(g.labels));
      assert.equal(top.length + left.length, g.labels.length, JSON.stringify(g.labels));
      const [, , e5, n5] = g.grid.split(' ');
      const e = top.find(l => l.t === e5.slice(0, 3));
      const n = left.find(l => l.t === n5.slice(0, 3));
      assert.ok(e && g.ch.x - e.x > -40 && g.ch.x - e.x < 70, `easting ${e5} ${JSON.stringify(e)} ${g.ch.x}`);
      assert.ok(n && n.y - g.ch.y > -40 && n.y - g.ch.y < 70, `northing ${n5} ${JSON.stringify(n)} ${g.ch.y}`);
    }
    matchesReadout(g);
    // Either side of the 72° W zone boundary the grid is the centre's zone's.
    const west = await view(40, -72.05, 15);
    assert.match(west.grid, /^18T /);
    matchesReadout(west);
    const east = await view(40, -71.95, 15);
    assert.match(east.grid, /^19T /);
    matchesReadout(east);
    // South of the equator: northings of the southern projection.
    matchesReadout(await view(-33.9, 151.2, 15));

    await page.click('#btnGrid');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#map .gridlbl').length), 0);
    assert.equal(await page.evaluate(() => document.getElementById('stat').textContent), 'grid off');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});
