'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const BZ = loadPage(['www/js/app/reticle.js', 'www/js/app/grid.js']).BZ;
const R = BZ.reticleRules;
const G = BZ.gridRules;

test('crosshair point beside or above the dock', () => {
  const bottom = { dockLeft: false, dock: { w: 600, h: 300 } };
  const left = { dockLeft: true, dock: { w: 330, h: 900 } };
  const cases = [
    [600, 600, bottom, { x: 300, y: 142 }],
    [600, 600, { ...bottom, dockCollapsed: true }, { x: 300, y: 292 }],
    [600, 160, bottom, { x: 300, y: 74 }],
    [600, 600, { dockLeft: false, dock: null }, { x: 300, y: 292 }],
    [1400, 900, left, { x: 875, y: 450 }],
    [1400, 900, { ...left, bodyDockCollapsed: true }, { x: 700, y: 450 }],
    [1400, 900, { ...left, dockCollapsed: true }, { x: 700, y: 450 }],
    [90, 100, { dockLeft: true, dock: null }, { x: 60, y: 64 }],
    [1400, 900, { ...left, headingUp: true }, { x: 700, y: 450 }],
  ];
  for (const [W, H, s, want] of cases) assert.deepEqual({ ...R.crosshairPoint(W, H, s) }, want, JSON.stringify([W, H, s]));
});

test('lat,lon entry texts', () => {
  const ok = [['38.9,-77.0', [38.9, -77]], ['38.9 -77.0', [38.9, -77]], [' 38.9 , -77.0 ', [38.9, -77]],
    ['-90,180', [-90, 180]], ['0 0', [0, 0]], ['38,-77', [38, -77]]];
  for (const [t, p] of ok) assert.deepEqual(Array.from(R.parseLatLng(t).point), p, t);
  for (const t of ['+38.9,-77', '.5,1', '38.9;-77.0', '38.9', '1,2,3', '38.9,,-77', '38.,1', '1e2,3', 'N38 W77']) {
    assert.equal(R.parseLatLng(t).error, `Could not read "${t.trim()}" as lat,lon.`, t);
  }
  for (const t of ['91,0', '0,-180.001']) {
    assert.equal(R.parseLatLng(t).error, 'Latitude must be -90 to 90 and longitude -180 to 180.', t);
  }
  assert.equal(R.parseLatLng('  ').empty, true);
});

test('MGRS boxes joined, or refused', () => {
  const cases = [
    [['18s', 'uj', '22186', '06471'], '18S UJ 22186 06471', undefined],
    [[' 18S ', 'UJ', '221', '064'], '18S UJ 221 064', undefined],
    [['18S', 'UJ', '2218', '06471'], '', 'Easting and northing need the same number of digits (e.g. 12345 67890).'],
    [['18S', 'UJ', '22a86', '06471'], '', 'Easting and northing need the same number of digits (e.g. 12345 67890).'],
    [['18S', '', '22186', '06471'], null, undefined],
    [['18S', 'UJ', '22186', '   '], null, undefined],
  ];
  for (const [vals, text, error] of cases) {
    const r = R.joinBoxes(vals);
    assert.equal(r.text, text, JSON.stringify(vals));
    assert.equal(r.error, error);
  }
});

test('nothing to copy in placeholder and n/a texts', () => {
  const cases = [['18S UJ 22186 06471', true], ['18S 322186E 4306471N', true], ['38.88913°, -77.05018°', true],
    ['MGRS n/a', false], ['UTM n/a', false], ['n/a', false], ['', false], ['———', false], ['—', false]];
  for (const [t, want] of cases) assert.equal(R.copyable(t), want, t);
});

test('grid spacing, digits and lattice', () => {
  const zooms = [[7, null], [8, 10000], [10, 10000], [11, 1000], [13, 1000], [14, 100], [19, 100]];
  for (const [z, i] of zooms) assert.equal(G.gridInterval(z), i, `zoom ${z}`);
  const digits = [[438230, 10000, '3'], [438230, 1000, '38'], [438230, 100, '382'], [4307090, 10000, '0'],
    [4307090, 1000, '07'], [4307090, 100, '070'], [-100, 1000, '99'], [500000, 100, '000'], [9999999, 10000, '9']];
  for (const [v, i, want] of digits) assert.equal(G.gridDigits(v, i), want, `${v} @ ${i}`);
  assert.deepEqual({ ...G.gridStyle(1000) }, { color: '#f0d089', weight: 0.8, opacity: 0.5, interactive: false });
  assert.equal(G.lattice(0, 61000, 0, 1000, 1000), null, 'more than 60 intervals east-west');
  assert.equal(G.lattice(0, 1000, 0, 60001, 1000), null, 'more than 60 intervals north-south');
  assert.deepEqual({ ...G.lattice(400500, 410500, 4300200, 4305200, 1000) },
    { nA: 4297000, nB: 4309000, eA: 394000, eB: 417000 });
});

test('a view too wide for its spacing takes the next coarser one', () => {
  // [view width and height in metres, the zoom's spacing, the spacing drawn]
  const cases = [[5900, 3700, 100, 100], [6100, 3700, 100, 1000], [84800, 53000, 1000, 10000],
    [679000, 425000, 10000, 100000], [61000, 1000, 1000, 10000], [1000, 59000, 100, 1000], [1000, 61000, 100, 10000], [9e6, 1e6, 10000, null]];
  for (const [w, h, I, want] of cases) {
    const lat = G.fitLattice(400000, 400000 + w, 4300000, 4300000 + h, I);
    assert.equal(lat ? lat.I : null, want, `${w} x ${h} m at ${I}`);
  }
  // 100 km lines carry their hundreds of kilometres.
  for (const [v, want] of [[400000, '4'], [4300000, '43'], [0, '0'], [-100000, '99'], [-200000, '98']]) assert.equal(G.gridDigits(v, 100000), want);
  assert.equal(G.gridStyle(100000).interactive, false);
});

test('quoted input in a message is cut to a short start', () => {
  const long = '38.9,'.repeat(40000);
  const r = R.parseLatLng(long);
  assert.ok(r.error.startsWith('Could not read "38.9,38.9,'), r.error.slice(0, 60));
  assert.ok(r.error.endsWith('…" as lat,lon.'));
  assert.ok(r.error.length <= R.QUOTE_MAX + 'Could not read "" as lat,lon.'.length, r.error.length);
  const exact = 'x'.repeat(R.QUOTE_MAX);
  assert.equal(R.quote(exact), `"${exact}"`);
  assert.equal(R.quote(exact + 'y'), `"${'x'.repeat(R.QUOTE_MAX - 1)}…"`);
  assert.equal(R.quote('abc' + ' '.repeat(60)), '"abc…"');
});

test('free map area beside or above the dock', () => {
  const cases = [
    [{ dockLeft: true, dock: { right: 330, top: 0 } }, { left: 330, bottom: 900 }],
    [{ dockLeft: true, dock: { right: 330, top: 0 }, bodyDockCollapsed: true }, { left: 0, bottom: 900 }],
    [{ dockLeft: true, dock: { right: 330, top: 0 }, modal: true }, { left: 0, bottom: 900 }],
    [{ dockLeft: false, dock: { right: 1440, top: 640 } }, { left: 0, bottom: 640 }],
    [{ dockLeft: false, dock: { right: 1440, top: 640 }, dockCollapsed: true }, { left: 0, bottom: 900 }],
    [{ dockLeft: false, dock: null }, { left: 0, bottom: 900 }],
  ];
  for (const [s, want] of cases) assert.deepEqual({ ...R.freeArea(1440, 900, s) }, want, JSON.stringify(s));
});
