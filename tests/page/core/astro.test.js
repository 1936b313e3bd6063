'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadCore } = require('./helpers.js');

const A = loadCore().astro;
const H = 3600000;

test('polar day and polar night: no sunrise or twilight, noon still an instant', () => {
  for (const [when, lat] of [['2025-06-21T12:00:00Z', 78], ['2025-12-21T12:00:00Z', -78]]) {
    const s = A.sunTimes(Date.parse(when), lat, 15);
    for (const k of ['bmnt', 'bmct', 'sunrise', 'sunset', 'eect', 'eent']) assert.equal(s[k], null, `${k} ${lat}`);
    assert.ok(typeof s.noon.getTime === 'function' && Math.abs(s.noon - Date.parse(when)) < 2 * H);
  }
  // Polar night at 85° N in December: every pair none as well.
  const night = A.sunTimes(Date.parse('2025-12-21T12:00:00Z'), 85, 0);
  assert.equal(night.sunrise, null);
  assert.equal(night.eent, null);
});

test('equinox at 0°, 0°: a day of twelve hours and a few minutes, events in order', () => {
  const s = A.sunTimes(Date.parse('2025-03-20T12:00:00Z'), 0, 0);
  const day = (s.sunset - s.sunrise) / 60000;
  assert.ok(day > 720 && day < 730, `day length ${day} min`);
  const order = ['bmnt', 'bmct', 'sunrise', 'noon', 'sunset', 'eect', 'eent'].map(k => s[k].getTime());
  assert.deepEqual(order, [...order].sort((a, b) => a - b));
  assert.ok(Math.abs(s.noon - Date.parse('2025-03-20T12:07:30Z')) < 2 * 60000, `noon ${s.noon.toISOString()}`);
});

test('the solar day nearest the instant', () => {
  // At 179° E local noon is near 00:04 UTC; an instant at 23:00 UTC is nearer the next day's noon.
  const s = A.sunTimes(Date.parse('2025-05-01T23:00:00Z'), 0, 179);
  assert.ok(Math.abs(s.noon - Date.parse('2025-05-02T00:00:00Z')) < 30 * 60000, s.noon.toISOString());
});

test('phase names', () => {
  const cases = [[0.02, 'New moon'], [0.98, 'New moon'], [0, 'New moon'], [0.1, 'Waxing crescent'],
    [0.25, 'First quarter'], [0.4, 'Waxing gibbous'], [0.5, 'Full moon'], [0.53, 'Waning gibbous'],
    [0.75, 'Last quarter'], [0.9, 'Waning crescent']];
  for (const [p, name] of cases) assert.equal(A.phaseName(p), name, `${p}`);
});

test('moon illumination at a full and a new moon', () => {
  const full = A.moonIllum(Date.parse('2024-04-23T23:49:00Z'));
  assert.ok(full.fraction > 0.98 && Math.abs(full.phase - 0.5) < 0.02, JSON.stringify(full));
  assert.equal(A.phaseName(full.phase), 'Full moon');
  const nw = A.moonIllum(new Date('2024-04-08T18:21:00Z'));
  assert.ok(nw.fraction < 0.02, JSON.stringify(nw));
  assert.equal(A.phaseName(nw.phase), 'New moon');
});

test('bad input gives null, not NaN times', () => {
  assert.equal(A.sunTimes(NaN, 0, 0), null);
  assert.equal(A.sunTimes(Date.now(), NaN, 0), null);
  assert.equal(A.moonTimes(Date.now(), 0, undefined), null);
  assert.equal(A.moonIllum('not a time'), null);
});
