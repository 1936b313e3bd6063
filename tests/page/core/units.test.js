'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadCore, memoryDB } = require('./helpers.js');

function unitsWith(stored) {
  const db = memoryDB(stored === undefined ? {} : { 'qx.units': stored });
  return { U: loadCore({ db }).units, db };
}

// Each row: settings to apply, formatter, input, expected text.
const FORMAT_CASES = [
  [{}, 'fmtLen', 1500, '1.50 km'],
  [{}, 'fmtLen', 999.6, '1000 m'],
  [{}, 'fmtLen', 999.4, '999 m'],
  [{}, 'fmtLen', 12345, '12.3 km'],
  [{}, 'fmtLen', 9999, '10.00 km'],
  [{}, 'fmtLen', 0, '0 m'],
  [{ dist: 'imperial' }, 'fmtLen', 100, '328 ft'],
  [{ dist: 'imperial' }, 'fmtLen', 160.9344, '0.10 mi'],
  [{ dist: 'imperial' }, 'fmtLen', 20000, '12.4 mi'],
  [{ dist: 'nautical' }, 'fmtLen', 150, '150 m'],
  [{ dist: 'nautical' }, 'fmtLen', 1852, '1.00 NM'],
  [{ dist: 'nautical' }, 'fmtLen', 18520, '10.0 NM'],
  [{ dist: 'furlongs' }, 'fmtLen', 1500, '1.50 km'],
  [{}, 'fmtArea', 9999, '9999 m²'],
  [{}, 'fmtArea', 25000, '0.025 km² · 2.5 ha'],
  [{}, 'fmtArea', 12000000, '12.00 km² · 1200.0 ha'],
  [{ area: 'imperial' }, 'fmtArea', 4046.8564224, '1.0 ac'],
  [{ area: 'imperial' }, 'fmtArea', 2589988.110336, '1.00 mi² · 640.0 ac'],
  [{ area: 'imperial' }, 'fmtArea', 1000, (10764).toLocaleString() + ' ft²'],
  [{}, 'fmtBrg', -10, '350°'],
  [{}, 'fmtBrg', 45, '045°'],
  [{}, 'fmtBrg', 359.6, '000°'],
  [{}, 'fmtBrg', 720.4, '000°'],
  [{ ang: 'mil' }, 'fmtBrg', 45, '0800 mils'],
  [{ ang: 'mil' }, 'fmtBrg', 359.99, '0000 mils'],
  [{ ang: 'mil' }, 'fmtBrg', -90, '4800 mils'],
  [{ ang: 'mil' }, 'fmtBrg', 3600.1, '0002 mils'],
  [{}, 'fmtTemp', 72.4, '72°F'],
  [{ temp: 'c' }, 'fmtTemp', 212, '100°C'],
  [{ temp: 'c' }, 'fmtTemp', 31.5, '0°C'],
  [{ temp: 'c' }, 'fmtTemp', 14, '-10°C'],
  [{}, 'fmtSpeed', 10, '16 km/h'],
  [{ dist: 'imperial' }, 'fmtSpeed', 10.4, '10 mph'],
  [{ dist: 'nautical' }, 'fmtSpeed', 10, '9 kt'],
  // Not a finite number: never "NaN" or "Infinity".
  [{}, 'fmtLen', NaN, '—'],
  [{}, 'fmtLen', Infinity, '—'],
  [{}, 'fmtLen', undefined, '—'],
  [{}, 'fmtArea', NaN, '—'],
  [{}, 'fmtBrg', NaN, '—'],
  [{}, 'fmtTemp', null, '—'],
  [{}, 'fmtSpeed', NaN, '—'],
];

test('length, area, bearing, temperature and speed texts', () => {
  for (const [settings, fn, input, want] of FORMAT_CASES) {
    const { U } = unitsWith(settings);
    assert.equal(U[fn](input), want, `${fn}(${input}) with ${JSON.stringify(settings)}`);
  }
});

test('DMS with carries through seconds and minutes', () => {
  const { U } = unitsWith();
  const cases = [
    [38.88913, -77.05018, '38°53′20.9″N 077°03′00.6″W'],
    [-0.5, 0, '00°30′00.0″S 000°00′00.0″E'],
    [12.9999999, 179.9999999, '13°00′00.0″N 180°00′00.0″E'],
    [10 + 9.96 / 3600, -(5 + 5 / 3600), '10°00′10.0″N 005°00′05.0″W'],
    [59.99999, 0.5, '60°00′00.0″N 000°30′00.0″E'],
  ];
  for (const [lat, lng, want] of cases) assert.equal(U.fmtDMS(lat, lng), want, `${lat}, ${lng}`);
});

test('readout texts by coordinate format', () => {
  const P = [38.88913, -77.05018];
  const cases = [
    [{}, P, '18S UJ 22186 06471', '38.88913°, -77.05018°'],
    [{ prec: 4 }, P, '18S UJ 2218 0647', '38.88913°, -77.05018°'],
    [{ prec: '3' }, P, '18S UJ 221 064', '38.88913°, -77.05018°'],
    [{ prec: 2 }, P, '18S UJ 22186 06471', '38.88913°, -77.05018°'],
    [{ coord: 'utm' }, P, '18S 322186E 4306471N', '38.88913°, -77.05018°'],
    [{ coord: 'dd' }, P, '38.88913°, -77.05018°', '18S UJ 22186 06471'],
    [{ coord: 'dms' }, P, '38°53′20.9″N 077°03′00.6″W', '18S UJ 22186 06471'],
    [{ coord: 'bogus' }, P, '18S UJ 22186 06471', '38.88913°, -77.05018°'],
    // The map reports longitudes past 180° after panning across the meridian.
    // Expected texts here and below: GeoConvert (-m; -u -z 32n / 32s -p 3, cut to metres).
    [{}, [10, 190], '2P PS 09600 05578', '10.00000°, -170.00000°'],
    // Beyond the MGRS bands: n/a, the UTM text still gets band X or C.
    [{}, [85, 10], 'MGRS n/a', '85.00000°, 10.00000°'],
    [{ coord: 'dd' }, [85, 10], '85.00000°, 10.00000°', ''],
    [{ coord: 'utm' }, [85, 10], '32X 509730E 9439817N', '85.00000°, 10.00000°'],
    [{ coord: 'utm' }, [-81, 10], '32C 517463E 1006645N', '-81.00000°, 10.00000°'],
    [{}, [NaN, 10], 'MGRS n/a', 'n/a'],
    [{ coord: 'utm' }, [10, NaN], 'UTM n/a', 'n/a'],
    [{ coord: 'dms' }, [NaN, NaN], 'n/a', ''],
  ];
  for (const [settings, [lat, lng], main, sub] of cases) {
    const { U } = unitsWith(settings);
    assert.deepEqual({ ...U.fmtCoord(lat, lng) }, { main, sub }, `${lat},${lng} ${JSON.stringify(settings)}`);
  }
});

test('without proj4js the MGRS and UTM texts read n/a and lat/lon keeps working', () => {
  const db = memoryDB({ 'qx.units': { coord: 'utm' } });
  const U = loadCore({ withProj4: false, db }).units;
  assert.deepEqual({ ...U.fmtCoord(38.88913, -77.05018) }, { main: 'UTM n/a', sub: '38.88913°, -77.05018°' });
  U.set('coord', 'mgrs');
  assert.deepEqual({ ...U.fmtCoord(38.88913, -77.05018) }, { main: 'MGRS n/a', sub: '38.88913°, -77.05018°' });
  U.set('coord', 'dd');
  assert.deepEqual({ ...U.fmtCoord(38.88913, -77.05018) }, { main: '38.88913°, -77.05018°', sub: '' });
  assert.equal(U.fmtUTM(1, 1), null);
});

test('settings: defaults overlaid with storage, saved at once, subscribers in order', () => {
  let { U, db } = unitsWith();
  assert.deepEqual({ ...U.get() }, { dist: 'metric', area: 'metric', ang: 'deg', coord: 'mgrs', prec: 5, temp: 'f' });
  assert.equal(U.get(), U.get(), 'the same live object every time');

  ({ U, db } = unitsWith({ dist: 'imperial', future: 7 }));
  assert.equal(U.get().dist, 'imperial');
  assert.equal(U.get().future, 7, 'unknown stored fields stay');
  assert.equal(U.get().area, 'metric');

  for (const junk of ['text', 42, [1, 2], null]) {
    assert.equal(unitsWith(junk).U.get().dist, 'metric', JSON.stringify(junk));
  }

  const seen = [];
  U.onChange(s => seen.push('a:' + s.ang));
  U.onChange(() => { throw new Error('broken subscriber'); });
  U.onChange(s => seen.push('c:' + s.ang));
  U.set('ang', 'mil');
  assert.deepEqual(seen, ['a:mil', 'c:mil']);
  assert.deepEqual(db.get('qx.units'), { dist: 'imperial', area: 'metric', ang: 'mil', coord: 'mgrs', prec: 5, temp: 'f', future: 7 });
});

test('north reference: grid convergence, magnetic declination, tags', () => {
  const { U } = unitsWith();
  // On a zone's central meridian grid and true north agree.
  assert.equal(U.gridConvergence(45, -75), 0);
  assert.equal(U.dispBearing(90, 45, -75, 'G', 0), 90);
  // East of the central meridian in the north, grid north lies east of true north.
  const c = U.gridConvergence(45, -73);
  assert.ok(Math.abs(c - 2 * Math.sin(Math.PI / 4)) < 1e-12);
  assert.ok(Math.abs(U.dispBearing(90, 45, -73, 'G', 0) - (90 - c)) < 1e-12);
  // Norway's zone 32 has its central meridian at 9°.
  assert.equal(U.gridConvergence(60, 9), 0);
  // Longitudes past 180° give the convergence of the same place.
  assert.equal(U.gridConvergence(30, 181), U.gridConvergence(30, -179));
  const cases = [
    [10, 'M', 5, 5], [10, 'M', 15, 355], [10, 'M', -350, 0], [10, 'M', 'abc', 10], [10, 'M', '', 10],
    [10, 'T', 20, 10], [359.5, 'M', -1, 0.5],
  ];
  for (const [b, mode, decl, want] of cases) {
    assert.ok(Math.abs(U.dispBearing(b, 45, -75, mode, decl) - want) < 1e-9, `${b} ${mode} ${decl}`);
  }
  assert.deepEqual(['T', 'G', 'M', undefined].map(U.northTag), [' T', ' G', ' M', ' T']);
});
