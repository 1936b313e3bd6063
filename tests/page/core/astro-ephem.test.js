// Sun and moon times against PyEphem (Debian python3-ephem); every expected
// value comes from it. Bounds: 4 minutes for the sun events (sun's centre at
// -0.833°, -6°, -12°, no refraction on top) and 20 minutes for moonrise and
// moonset (PyEphem's standard: upper limb, refraction at 1010 mbar). Our
// low-precision formulas reach about 3 and 15 minutes at worst, so anything
// past the bounds is a fault of ours (a wrong day, time zone or sign).
// Beyond 55° of latitude the moon meets the horizon at a shallow angle: the
// formulas' few tenths of a degree in the moon's position (only the main
// terms of its series are kept) then move its rise or set by up to about
// 26 minutes (seen at Anchorage and Reykjavik over a month of dates; leaving
// out the refraction term does not help). There the moon bound is 30
// minutes, still far below what a wrong day or time zone gives.
'use strict';
// A device time zone far from UTC and with a summer-time change inside the
// dates below: the moon's window starts at local midnight.
process.env.TZ = 'America/New_York';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { loadCore } = require('./helpers.js');

const A = loadCore().astro;
const MIN = 60000;

const PY = String.raw`
import ephem, json, sys
EPOCH = ephem.Date('1970/1/1 00:00:00')
def D(ms): return ephem.Date(EPOCH + ms / 86400000.0)
def ms(d): return round((float(d) - float(EPOCH)) * 86400000.0)
def ev(fn, *a, **k):
    try: return ms(fn(*a, **k))
    except (ephem.AlwaysUpError, ephem.NeverUpError): return None
out = []
for c in json.load(sys.stdin):
    o = ephem.Observer(); o.lat = str(c['lat']); o.lon = str(c['lng']); o.elevation = 0
    r = {}
    if c['kind'] == 'sun':
        o.pressure = 0; o.date = D(c['t']); s = ephem.Sun()
        pt, nt = o.previous_transit(s), o.next_transit(s)
        noon = pt if abs(pt - o.date) < abs(nt - o.date) else nt
        r['noon'] = ms(noon)
        for name, h in (('sun', '-0.833'), ('civ', '-6'), ('naut', '-12')):
            o.horizon = h
            r[name] = [ev(o.previous_rising, s, start=noon, use_center=True),
                       ev(o.next_setting, s, start=noon, use_center=True)]
    else:
        o.date = D(c['t0']); m = ephem.Moon(); end = c['t0'] + 86400000
        rise, st = ev(o.next_rising, m), ev(o.next_setting, m)
        r['rise'] = rise if rise is not None and rise <= end else None
        r['set'] = st if st is not None and st <= end else None
    out.append(r)
print(json.dumps(out))
`;

function ephem(cases) {
  const r = spawnSync('/usr/bin/python3', ['-c', PY], { input: JSON.stringify(cases), encoding: 'utf8' });
  assert.equal(r.status, 0, `python3-ephem: ${r.error || r.stderr}`);
  return JSON.parse(r.stdout);
}

// Not 2025-03-20 at Reykjavik: that night the moon only grazes the horizon
// (PyEphem: never up; the formulas: up for 69 minutes), no event to compare.
const PLACES = [
  ['Washington', 38.9, -77.0, '2025-01-15'], ['London', 51.5, -0.1, '2025-06-21'],
  ['Sydney', -33.9, 151.2, '2025-03-10'], ['Quito', -0.2, -78.5, '2025-09-23'],
  ['Anchorage', 61.2, -149.9, '2025-12-01'], ['Reykjavik', 64.1, -21.9, '2025-03-27'],
  ['Cape Town', -33.9, 18.4, '2025-07-04'], ['Tokyo', 35.7, 139.7, '2025-11-11'],
  ['Honolulu', 21.3, -157.9, '2025-02-28'], ['Ushuaia', -54.8, -68.3, '2025-12-21'],
  ['Nairobi', -1.3, 36.8, '2025-04-15'], ['Kabul', 34.5, 69.2, '2025-08-08'],
  ['Auckland', -36.8, 174.8, '2025-05-05'], ['Suva', -18.1, 178.4, '2025-10-10'],
  ['Apia', -13.8, -171.8, '2025-01-01'], ['Tromso', 69.6, 18.9, '2025-02-10'],
  ['Lima', -12.0, -77.0, '2025-06-01'], ['Mumbai', 19.1, 72.9, '2025-10-31'],
  ['Denver', 39.7, -105.0, '2025-03-09'], ['Singapore', 1.35, 103.8, '2025-11-02'],
];

// Near local solar noon of the date, so the nearest solar day is that date's.
const noonOf = (date, lng) => Date.parse(date + 'T12:00:00Z') - lng / 15 * 3600000;
// Local (device) midnight starting the instant's calendar day.
const midnightOf = t => { const d = new Date(t); return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(); };

const within = (ours, want, tol, what) => {
  if (want === null || ours === null) {
    assert.equal(ours === null ? null : new Date(ours).toISOString(), want === null ? null : new Date(want).toISOString(), what);
    return;
  }
  const off = Math.abs(ours - want) / MIN;
  assert.ok(off <= tol, `${what}: ours ${new Date(ours).toISOString()}, PyEphem ${new Date(want).toISOString()} (${off.toFixed(1)} min)`);
};
const ms = d => (d === null ? null : d.getTime());

test('sunrise, sunset, civil and nautical twilight and noon within 4 minutes of PyEphem', () => {
  const cases = PLACES.map(([, lat, lng, date]) => ({ kind: 'sun', lat, lng, t: noonOf(date, lng) }));
  const want = ephem(cases);
  cases.forEach((c, i) => {
    const s = A.sunTimes(c.t, c.lat, c.lng), w = want[i], name = PLACES[i][0];
    within(ms(s.noon), w.noon, 4, `${name} noon`);
    within(ms(s.sunrise), w.sun[0], 4, `${name} sunrise`);
    within(ms(s.sunset), w.sun[1], 4, `${name} sunset`);
    within(ms(s.bmct), w.civ[0], 4, `${name} civil dawn`);
    within(ms(s.eect), w.civ[1], 4, `${name} civil dusk`);
    within(ms(s.bmnt), w.naut[0], 4, `${name} BMNT`);
    within(ms(s.eent), w.naut[1], 4, `${name} EENT`);
  });
});

// An event within the tolerance of the window's ends may fall inside the
// window for one side and just outside for the other: that is no fault.
function moonAgrees(ours, want, t0, lat, what) {
  const tol = Math.abs(lat) > 55 ? 30 : 20;
  const end = t0 + 86400000;
  const nearEdge = t => t !== null && (Math.abs(t - t0) <= tol * MIN || Math.abs(t - end) <= tol * MIN);
  if ((ours === null) !== (want === null) && (nearEdge(ours) || nearEdge(want))) return;
  within(ours, want, tol, what);
}

test('moonrise and moonset within 20 minutes of PyEphem (30 beyond 55°), window from local midnight', () => {
  const cases = PLACES.map(([, lat, lng, date]) => ({ kind: 'moon', lat, lng, t: noonOf(date, lng) }));
  for (const c of cases) c.t0 = midnightOf(c.t);
  const want = ephem(cases);
  cases.forEach((c, i) => {
    const m = A.moonTimes(c.t, c.lat, c.lng), name = PLACES[i][0];
    moonAgrees(ms(m.rise), want[i].rise, c.t0, c.lat, `${name} moonrise`);
    moonAgrees(ms(m.set), want[i].set, c.t0, c.lat, `${name} moonset`);
  });
});

test('a day without moonrise: rise none, set still an instant, as PyEphem says', () => {
  // Scan a month at Washington for the day whose 24 hours hold no moonrise.
  const days = [];
  for (let k = 0; k < 31; k++) days.push(new Date(2025, 4, 1 + k, 12).getTime());
  const day = days.find(t => A.moonTimes(t, 38.9, -77.0).rise === null);
  assert.ok(day, 'no day without moonrise found in May 2025');
  const m = A.moonTimes(day, 38.9, -77.0);
  assert.notEqual(m.set, null);
  const t0 = midnightOf(day);
  const [w] = ephem([{ kind: 'moon', lat: 38.9, lng: -77.0, t0 }]);
  moonAgrees(null, w.rise, t0, 38.9, 'moonrise');
  moonAgrees(ms(m.set), w.set, t0, 38.9, 'moonset');
});
