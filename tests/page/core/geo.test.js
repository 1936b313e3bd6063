'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadCore } = require('./helpers.js');

const G = loadCore().geo;
const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg}: ${a} vs ${b}`);

test('bearing', () => {
  const cases = [
    [{ lat: 10, lng: 10 }, { lat: 10, lng: 10 }, 0],
    [{ lat: 0, lng: 0 }, { lat: 1, lng: 0 }, 0],
    [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, 90],
    [{ lat: 0, lng: 0 }, { lat: -1, lng: 0 }, 180],
    [{ lat: 0, lng: 0 }, { lat: 0, lng: -1 }, 270],
    [{ lat: 0, lng: 179.5 }, { lat: 0, lng: -179.5 }, 90],
  ];
  for (const [a, b, want] of cases) near(G.bearing(a, b), want, 1e-9, JSON.stringify([a, b]));
  const b = G.bearing({ lat: 51.5, lng: -0.12 }, { lat: 48.85, lng: 2.35 });
  assert.ok(b >= 0 && b < 360);
});

test('destPoint, also across the 180° meridian', () => {
  const [lat, lng] = G.destPoint(0, 179.9, 90, 50000);
  near(lat, 0, 1e-9, 'lat');
  assert.ok(lng < -179 && lng >= -180, `lng ${lng}`);
  const [lat2, lng2] = G.destPoint(0, 0, 0, 6371000 * Math.PI / 180);
  near(lat2, 1, 1e-9, 'one degree north');
  near(lng2, 0, 1e-9, 'lng');
  const back = G.destPoint(38.9, -77, 45, 10000);
  near(G.bearing({ lat: 38.9, lng: -77 }, { lat: back[0], lng: back[1] }), 45, 0.01, 'bearing back');
});

test('polyArea', () => {
  const sq = [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, { lat: 1, lng: 1 }, { lat: 1, lng: 0 }];
  const want = 6371000 ** 2 * (Math.PI / 180) * Math.sin(Math.PI / 180);
  near(G.polyArea(sq), want, want * 1e-3, 'one-degree cell');
  assert.equal(G.polyArea(sq), G.polyArea([...sq].reverse()), 'direction does not matter');
  assert.equal(G.polyArea(sq.slice(0, 2)), 0);
  assert.equal(G.polyArea([]), 0);
});

test('densify samples evenly by distance', () => {
  const path = [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, { lat: 0, lng: 1 }, { lat: 0, lng: 3 }];
  const s = G.densify(path, 4);
  assert.equal(s.length, 4);
  const total = G.distance(path[0], path[3]);
  s.forEach((p, k) => {
    near(p.d, total * k / 3, 1e-6, `d ${k}`);
    near(p.lng, k, 1e-9, `lng ${k}`);
    near(p.lat, 0, 1e-12, `lat ${k}`);
  });
  assert.deepEqual({ ...G.densify([{ lat: 5, lng: 6 }], 10)[0] }, { lat: 5, lng: 6, d: 0 });
  assert.equal(G.densify([{ lat: 5, lng: 6 }, { lat: 5, lng: 6 }], 10).length, 1);
  // The map library's own distance is used when the points offer it.
  const pts = [{ lat: 0, lng: 0, distanceTo: () => 100 }, { lat: 0, lng: 1 }];
  assert.equal(G.densify(pts, 3)[2].d, 100);
});

test('fmtETA', () => {
  const cases = [[59.6, '1m00s'], [3600, '1h00m'], [0, '0s'], [9, '9s'], [247, '4m07s'], [3900, '1h05m'],
    [90061, '25h01m'], [NaN, '—'], [Infinity, '—'], [undefined, '—']];
  for (const [sec, want] of cases) assert.equal(G.fmtETA(sec), want, `${sec}`);
});

test('length and area texts hand over to the units', () => {
  assert.equal(G.fmtLen(1500), '1.50 km');
  assert.equal(G.fmtDist(999.6), '1000 m');
  assert.equal(G.fmtArea(25000), '0.025 km² · 2.5 ha');
});
