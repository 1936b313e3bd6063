// Independent check of MGRS and UTM against GeographicLib's GeoConvert
// (Debian geographiclib-tools) over a few thousand points: random ones over
// the globe plus the Norway and Svalbard zones, every zone edge, the equator
// and the band edges. GeoConvert zero-pads zone numbers; ours does not.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { loadCore } = require('./helpers.js');

const BZ = loadCore();
const M = BZ.mgrs;

function geoConvert(args, lines) {
  const r = spawnSync('GeoConvert', args, { input: lines.join('\n') + '\n', encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, `GeoConvert ${args.join(' ')}: ${r.error || r.stderr}`);
  const out = r.stdout.replace(/\n$/, '').split('\n');
  assert.equal(out.length, lines.length);
  return out;
}

// Inputs go to GeoConvert as fixed decimals (it would read "1e-7" as a
// hemisphere), and we convert exactly the same numbers.
const fix = v => Number(v.toFixed(10));

function points() {
  let seed = 20260806;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const pts = [];
  for (let i = 0; i < 2400; i++) pts.push([-80 + 164 * rnd(), -180 + 360 * rnd()]);
  for (let lat = 55.5; lat <= 64.5; lat += 0.25) for (let lng = 2.5; lng <= 12.5; lng += 0.25) pts.push([lat, lng]);
  for (let lat = 71.5; lat < 84; lat += 0.5) for (let lng = -0.5; lng <= 42.5; lng += 0.5) pts.push([lat, lng]);
  for (const lng of [0, 9, 21, 33, 42]) for (const d of [-1e-7, 0, 1e-7]) pts.push([78, lng + d], [83.9999999, lng + d]);
  for (const [lat, lng] of [[56, 3], [64, 3], [63.9999999, 11.9999999], [56, 12], [72, 0], [71.9999999, 8]]) pts.push([lat, lng]);
  for (let z = 0; z < 60; z++) {
    for (const lat of [-79.9999999, -50, -8, -0.3, 0, 0.3, 8, 30, 56, 70, 83.9999999]) {
      for (const d of [-1e-7, 0, 1e-7]) pts.push([lat, -180 + 6 * z + d]);
    }
  }
  for (let lng = -179.5; lng < 180; lng += 7.3) for (const lat of [0, 1e-7, -1e-7, -1e-10]) pts.push([lat, lng]);
  for (let b = 0; b <= 20; b++) for (const d of [-1e-7, 0, 1e-7]) pts.push([-80 + 8 * b + d, -180 + 360 * rnd()]);
  // GeoConvert switches to UPS at and beyond 84° N and below 80° S, where MGRS letters differ by design.
  return pts.map(([a, b]) => [fix(a), fix(b)]).filter(([lat, lng]) => lat >= -80 && lat < 84 && lng >= -180 && lng < 180);
}

const PTS = points();
const LL = PTS.map(([lat, lng]) => lat.toFixed(10) + ' ' + lng.toFixed(10));
const GC_MGRS = geoConvert(['-m'], LL).map(s => s.replace(/^0/, ''));
const GC_UTM = geoConvert(['-u', '-p', '6'], LL).map(s => {
  const [zh, e, n] = s.trim().split(/\s+/);
  return { zone: parseInt(zh, 10), south: zh.endsWith('s'), e: Number(e), n: Number(n), eText: e, nText: n };
});
const five = v => String(v % 100000).padStart(5, '0');

test('enough points of every kind', () => {
  assert.ok(PTS.length >= 2000, `${PTS.length} points`);
  assert.ok(PTS.some(([lat, lng]) => lat >= 72 && lng >= 9 && lng < 21));
  assert.ok(PTS.some(([lat, lng]) => lat === 60 && lng === 5));
});

test('toMGRS agrees with GeoConvert -m', () => {
  // GeoConvert cuts the exact metres; we round to the millimetre first (so a
  // projected 57 999.9999 m reads 58 000). The two differ in the last digit
  // exactly when the exact value lies within half a millimetre below a whole
  // metre: about one point in a thousand, and for points a hair south of the
  // equator (northing 9 999 999.9999+ rounds to the 10 000 000 line). Each
  // such difference must be explained by GeoConvert's own micrometre UTM.
  const explained = [];
  PTS.forEach(([lat, lng], i) => {
    const ours = M.toMGRS(lat, lng);
    const theirs = GC_MGRS[i];
    if (ours === theirs) return;
    const u = GC_UTM[i];
    const where = `${lat}, ${lng}: ours ${ours}, GeoConvert ${theirs}`;
    assert.ok(ours, where);
    assert.equal(ours.slice(0, -12), theirs.slice(0, -12), `zone and band: ${where}`);
    const mm = v => Math.floor(Math.round(v * 1000) / 1000);
    assert.equal(ours.slice(-10), five(mm(u.e)) + five(mm(u.n)), `our digits from the millimetre rule: ${where}`);
    assert.equal(theirs.slice(-10), five(Math.floor(u.e)) + five(Math.floor(u.n)), where);
    const nearMetre = v => v - Math.floor(v) >= 0.9995;
    assert.ok(nearMetre(u.e) || nearMetre(u.n), `not a millimetre-rounding case: ${where} (${u.eText} ${u.nText})`);
    explained.push(where);
  });
  assert.ok(explained.length < PTS.length / 50, `${explained.length} explained differences`);
});

test('UTM text agrees with GeoConvert -u', () => {
  PTS.forEach(([lat, lng], i) => {
    const u = GC_UTM[i];
    const band = GC_MGRS[i].match(/^\d+([A-Z])/)[1];
    const ours = BZ.units.fmtUTM(lat, lng);
    const want = `${u.zone}${band} ${Math.floor(u.e)}E ${Math.floor(u.n)}N`;
    if (ours === want) return;
    // GeoConvert prints micrometres: a value within a micrometre of a whole
    // metre may floor differently from the exact one (both libraries agree to
    // nanometres, not to the last bit).
    const m = /^(\d+[A-Z]) (\d+)E (\d+)N$/.exec(ours);
    assert.ok(m, `${lat}, ${lng}: ${ours}`);
    const close = (got, v) => Math.abs(Number(got) - v) < 1 && Math.abs(v - Math.round(v)) < 2e-6;
    assert.ok(m[1] === `${u.zone}${band}` && (m[2] === String(Math.floor(u.e)) || close(m[2], u.e)) &&
      (m[3] === String(Math.floor(u.n)) || close(m[3], u.n)), `${lat}, ${lng}: ours ${ours}, want ${want}`);
  });
});

// Every reference GeoConvert made, parsed by fromMGRS, lands at the south-west
// corner of the square it names: projected back by GeoConvert in that zone,
// it lies within [corner − 1 mm, corner + square size) on both axes.
function checkLanding(precisionArg, size) {
  const refs = geoConvert(['-m', '-p', precisionArg], LL).map(s => s.replace(/^0/, ''));
  const corners = geoConvert(['-n', '-u', '-p', '3'], refs).map(s => s.trim().split(/\s+/));
  const groups = new Map();
  refs.forEach((ref, i) => {
    const p = M.fromMGRS(ref);
    assert.ok(p, `fromMGRS(${ref}) gave null`);
    const zh = corners[i][0].replace(/^0/, '');
    if (!groups.has(zh)) groups.set(zh, []);
    groups.get(zh).push({ ref, p, e0: Number(corners[i][1]), n0: Number(corners[i][2]) });
  });
  for (const [zh, list] of groups) {
    const back = geoConvert(['-u', '-p', '6', '-z', zh], list.map(x => x.p[0].toFixed(12) + ' ' + x.p[1].toFixed(12)));
    list.forEach((x, i) => {
      const [, e, n] = back[i].trim().split(/\s+/).map(Number);
      const inside = (v, v0) => v >= v0 - 0.001 && v < v0 + size;
      assert.ok(inside(e, x.e0) && inside(n, x.n0), `${x.ref} -> ${x.p} -> ${zh} ${e} ${n}, corner ${x.e0} ${x.n0}`);
    });
  }
}

test('fromMGRS of GeoConvert\'s 1 m references lands in the named square', () => checkLanding('0', 1));
test('fromMGRS of GeoConvert\'s 100 m references lands in the named square', () => checkLanding('-2', 100));
