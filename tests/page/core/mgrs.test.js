'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const proj4 = require('proj4');
const { loadCore } = require('./helpers.js');

const BZ = loadCore();
const M = BZ.mgrs;

test('toMGRS references', () => {
  const cases = [
    [0, 0, undefined, '31NAA6602100000'],
    [0, 0, 3, '31NAA660000'],
    [0, 0, 0, '31NAA6602100000'],
    [38.88913, -77.05018, undefined, '18SUJ2218606471'],
    [38.88913, -77.05018, 5, '18SUJ2218606471'],
    [38.88913, -77.05018, 4, '18SUJ22180647'],
    [38.88913, -77.05018, 3, '18SUJ221064'],
    [38.88913, -77.05018, 1, '18SUJ20'],
    // Truncated to the digits asked for, never rounded up.
    [38.88913, -77.05018, 2, '18SUJ2206'],
    [84, 0, 5, '31XDP6500529005'],
    [84.5, 0, 5, null],
    [-80.5, 0, 5, null],
    [-80.0000001, 0, 5, null],
    [NaN, 0, 5, null],
    [0, Infinity, 5, null],
  ];
  for (const [lat, lng, digits, want] of cases) {
    assert.equal(M.toMGRS(lat, lng, digits), want, `toMGRS(${lat}, ${lng}, ${digits})`);
  }
  assert.match(M.toMGRS(84, 10), /^32X/, '84° itself is band X (Svalbard zones end below 84°)');
  assert.match(M.toMGRS(-80, 10), /^32C/, '-80° itself is band C');
});

test('longitudes past the 180° meridian are wrapped before the zone is chosen', () => {
  const cases = [[181, -179], [180, -180], [359.5, -0.5], [-181, 179], [540, -180], [-540, -180]];
  for (const [lng, same] of cases) {
    assert.equal(M.toMGRS(10, lng), M.toMGRS(10, same), `lng ${lng}`);
    assert.equal(M.utmZone(10, lng), M.utmZone(10, same), `zone of ${lng}`);
    assert.ok(M.utmZone(10, lng) >= 1 && M.utmZone(10, lng) <= 60);
  }
  assert.equal(M.utmZone(0, 180), 1);
  assert.equal(M.utmZone(0, 179.999999), 60);
});

test('utmZone: standard zones, Norway and Svalbard', () => {
  const cases = [
    [60, 5, 32], [56, 3, 32], [63.999, 11.999, 32], [64, 5, 31], [55.999, 5, 31], [60, 2.999, 31],
    [60, 12, 33], [78, 8.9, 31], [78, 9, 33], [78, 20.9, 33], [78, 21, 35], [78, 32.9, 35],
    [78, 33, 37], [78, 41.9, 37], [78, 42, 38], [71.9, 8.9, 32], [84, 8.9, 32],
    [50, 5, 31], [0, -180, 1], [0, -174.000001, 1], [0, -174, 2], [-33.9, 151.2, 56],
  ];
  for (const [lat, lng, zone] of cases) assert.equal(M.utmZone(lat, lng), zone, `utmZone(${lat}, ${lng})`);
});

test('utmDef texts', () => {
  assert.equal(M.utmDef(18, false), '+proj=utm +zone=18 +datum=WGS84 +units=m +no_defs');
  assert.equal(M.utmDef(56, true), '+proj=utm +zone=56 +south +datum=WGS84 +units=m +no_defs');
});

test('millimetre rounding puts 57 999.9999 m on the 58 000 m line', () => {
  const cases = [
    // [easting, northing, expected easting digits, expected northing digits]
    [457999.9999, 4300000.5, '58000', '00000'],
    [457999.9994, 4300000.5, '57999', '00000'],
    [430000.5, 4357999.99995, '30000', '58000'],
    [430000.5, 4357999.9990, '30000', '57999'],
  ];
  for (const [e, n, de, dn] of cases) {
    const [lat, lng] = M.utmInverse(e, n, 18, false);
    const ref = M.toMGRS(lat, lng, 5);
    assert.equal(ref.slice(-10), de + dn, `${e} ${n} -> ${ref}`);
  }
});

test('fromMGRS parses, lands on the south-west corner, and refuses bad text', () => {
  const p = M.fromMGRS(' 31n aa 66021 00000 ');
  assert.ok(Math.abs(p[0]) < 1e-5 && Math.abs(p[1]) < 1e-5, `${p}`);
  // The corner of 31NAA lies west of 0°, in zone 30; 31NCA's corner is inside zone 31.
  const aa = M.fromMGRS('31NAA');
  assert.ok(Math.abs(aa[0]) < 1e-9 && Math.abs(aa[1] + 0.5923272) < 1e-6, `${aa}`);
  const corner = M.fromMGRS('31NCA');
  assert.equal(M.toMGRS(corner[0], corner[1]), '31NCA0000000000');
  const dc = M.fromMGRS('18S UJ 22186 06471');
  assert.equal(M.toMGRS(dc[0], dc[1]), '18SUJ2218606471');
  const hundred = M.fromMGRS('18SUJ221064');
  assert.equal(M.toMGRS(hundred[0], hundred[1]), '18SUJ2210006400');

  const refused = [
    '31NAA660', // odd digit count
    '31NAA660210000001', // 12 digits
    '61NAA', '0NAA', '00NAA', // zones out of range
    '31IAA', '31OAA', '31YAA', '31AAA', // no such band
    '31NIA', '31NAW', '31NAZ', // letters outside the cycles
    '31NJA', '31NSA', // column letters of other zone sets: no such square in zone 31
    '31NAA1234x', '', '   ', 'hello', '123NAA',
    '31NAU', // row U in band N is 1 800 km north: outside the band
    null, undefined,
  ];
  for (const t of refused) assert.equal(M.fromMGRS(t), null, JSON.stringify(t));
});

test('fromMGRS south of the equator and in the bands at the edges', () => {
  for (const [lat, lng] of [[-33.9, 151.2], [-79.9, 10], [83.9, 10], [78, 15], [-0.5, 30], [0.5, -60]]) {
    const ref = M.toMGRS(lat, lng);
    const back = M.fromMGRS(ref);
    // Within the 1 m square: 1 m of longitude widens towards the poles.
    const tol = 1.5 / 111000;
    assert.ok(Math.abs(back[0] - lat) < tol && Math.abs(back[1] - lng) < tol / Math.cos(lat * Math.PI / 180),
      `${ref} -> ${back}`);
  }
});

test('fmtMGRS groups references and passes other text through', () => {
  const cases = [
    ['18SUJ2218606471', '18S UJ 22186 06471'],
    ['18SUJ221064', '18S UJ 221 064'],
    ['4QFJ1234', '4Q FJ 12 34'],
    ['18SUJ', '18SUJ'],
    ['hello', 'hello'],
    ['', null], [null, null], [undefined, null],
  ];
  for (const [t, want] of cases) assert.equal(M.fmtMGRS(t), want, JSON.stringify(t));
});

test('selfTest passes with proj4js and fails without', () => {
  assert.equal(M.selfTest(), true);
  assert.equal(M.proj4ok(), true);
  const bare = loadCore({ withProj4: false }).mgrs;
  assert.equal(bare.proj4ok(), false);
  assert.equal(bare.selfTest(), false);
  assert.equal(bare.toMGRS(0, 0), null);
  assert.equal(bare.fromMGRS('31NAA6602100000'), null);
  assert.equal(bare.utmForward(0, 0, 31, false), null);
  assert.equal(bare.utmZone(60, 5), 32, 'zone rules need no projection');
});

test('cached projection: one definition parse per zone and hemisphere, same numbers as proj4', () => {
  let parses = 0;
  const counting = Object.assign((...a) => proj4(...a), proj4, {
    Proj: def => { parses++; return proj4.Proj(def); },
  });
  const C = loadCore({ proj4: counting }).mgrs;
  for (let i = 0; i < 200; i++) C.toMGRS(38 + i / 1000, -77 + i / 1000);
  for (let i = 0; i < 200; i++) C.fromMGRS('18SUJ2218606471');
  assert.equal(parses, 1);
  C.toMGRS(-33.9, 151.2);
  C.toMGRS(-33.8, 151.3);
  assert.equal(parses, 2);

  for (const [lat, lng, zone, south] of [[38.9, -77, 18, false], [-33.9, 151.2, 56, true], [78, 8, 31, false],
    [0, 0, 31, false], [-79, -179, 1, true]]) {
    const def = M.utmDef(zone, south);
    const want = proj4(def).forward([lng, lat]);
    assert.deepEqual(Array.from(M.utmForward(lat, lng, zone, south)), want);
    const back = proj4(def).inverse(want);
    assert.deepEqual(Array.from(M.utmInverse(want[0], want[1], zone, south)), [back[1], back[0]]);
  }
});

test('fromMGRS with a point inside the square reads back as typed at every precision', () => {
  const refs = ['18SUJ2348006470', '18SUJ23480647', '18SUJ234064', '18SUJ2306', '18SUJ20', '18SUJ',
    '33UXP0499999999', '55HFA1234567890', '32VNN9999900000'];
  for (const ref of refs) {
    const d = (ref.length - ref.search(/\d{0,10}$/)) / 2;
    const p = M.fromMGRS(ref, 0.001);
    assert.ok(p, ref);
    assert.equal(M.toMGRS(p[0], p[1], d || 1).slice(0, ref.length), ref, ref);
    // A millimetre only: the point stays within 1.5 mm of the corner in each axis.
    const c = M.fromMGRS(ref);
    assert.ok(Math.abs(p[0] - c[0]) < 2e-8 && Math.abs(p[1] - c[1]) < 3e-8, ref);
  }
  // An inset as large as the square itself is ignored: the corner is given.
  assert.deepEqual(M.fromMGRS('18SUJ2306', 1000), M.fromMGRS('18SUJ2306'));
});
