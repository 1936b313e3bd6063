// Pure rules of routes, the elevation profile, control measures, range
// circles and the bullseye: radius parsing and fitting, line numbering,
// checked records, sampling and answers of the elevation service, the chart,
// the bullseye's rings and Bloodhound's readout.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const g = loadPage(['www/js/core/core.js', 'www/js/core/common.js', 'www/js/core/units.js', 'www/js/core/geo.js', 'www/js/app/profile.js',
  'www/js/app/routes.js', 'www/js/app/phaselines.js', 'www/js/app/circles.js', 'www/js/app/bulls.js']);
const { parseRadius, niceRadius, okCircle, circlesToLoad, radiusFor, MAX_CIRCLES } = g.BZ.circleRules;
const { plLabel, plNextNum, lineEnds } = g.BZ.phaseRules;
const EP = g.BZ.elevProfile;
const RR = g.BZ.routeRules;
const BR = g.BZ.bullsRules;
const plain = v => JSON.parse(JSON.stringify(v));

test('typed radius: bare numbers up to 50 are km, larger ones m; units; anything else is 0', () => {
  const cases = [['800', 800], ['50', 50000], ['50.5', 50.5], ['2,5', 2500], ['3 mi', 4828.032], ['2.5 km', 2500],
    ['2.5km', 2500], ['1k', 1000], [' 1 NM ', 1852], ['100 ft', 30.48], ['10yd', 9.144], ['800 m', 800], ['50.', 50000],
    ['0', 0], ['ten', 0], ['', 0], ['-5', 0], ['+5', 0], ['.5', 0], ['5 km x', 0], ['1e3', 0], ['5 miles', 0], ['1,2,3', 0]];
  for (const [text, want] of cases) {
    const got = parseRadius(text);
    assert.ok(Math.abs(got - want) < 1e-9, `${JSON.stringify(text)} → ${got}, want ${want}`);
  }
});

test('fitting radius: a round value near a fifth of the bottom edge', () => {
  const cases = [[12300, 2500], [40000, 10000], [5000, 1000], [7400, 1000], [7500, 2000], [10999, 2000],
    [11000, 2500], [17499, 2500], [17500, 5000], [34999, 5000], [35000, 10000], [500, 100], [0, 1000], [NaN, 1000]];
  for (const [edge, want] of cases) assert.ok(Math.abs(niceRadius(edge) - want) < 1e-6, `edge ${edge} → ${niceRadius(edge)}`);
});

test('circle records: a finite centre and a finite radius above 0 within the cap, or nothing', () => {
  const ok = [[[38.9, -77, 800], [38.9, -77, 800]], [[0, 0, 1, 'extra'], [0, 0, 1]], [[-90, 180, 5000000], [-90, 180, 5000000]]];
  for (const [e, want] of ok) assert.deepEqual([...okCircle(e)], want);
  const bad = [[38.9, -77, Infinity], [38.9, -77, NaN], [38.9, -77, '800'], [38.9, -77, 0], [38.9, -77, -5],
    [38.9, -77, 5000001], [91, 0, 10], [0, 181, 10], [Infinity, 0, 10], ['38', -77, 10], [38.9, -77], null, {}, 'x'];
  for (const e of bad) assert.equal(okCircle(e), null, JSON.stringify(e));
});

test('circles a list loads: its valid entries in order, the cap counting only those; not a list loads none', () => {
  const good = [38.9, -77, 800];
  const many = n => Array.from({ length: n }, (_, i) => [0, i / 100, i + 1]);
  const cases = [
    ['mixed', [[91, 0, 5], good, 'x', [1, 2, 0], [1, 2, 3, 'extra']], [good, [1, 2, 3]]],
    ['empty', [], []], ['object', { 0: good, length: 1 }, []], ['null', null, []], ['text', 'x', []],
  ];
  for (const [name, entries, want] of cases) assert.deepEqual(plain(circlesToLoad(entries)), want, name);
  assert.equal(circlesToLoad(many(MAX_CIRCLES + 5)).length, MAX_CIRCLES);
  // Broken records ahead of the cap do not use it up.
  const withBad = Array(10).fill([0, 0, -1]).concat(many(MAX_CIRCLES));
  const loaded = circlesToLoad(withBad);
  assert.equal(loaded.length, MAX_CIRCLES);
  assert.deepEqual(plain(loaded.at(-1)), many(MAX_CIRCLES).at(-1));
});

test('a new circle\'s radius: the given one, else the typed one, else the fit, asked for only when needed', () => {
  const cases = [[300, 800, 300, false], [0, 800, 800, false], [-5, 800, 800, false], [NaN, 800, 800, false],
    [Infinity, 800, 800, false], [undefined, 800, 800, false], [300, 0, 300, false], [undefined, 0, 2500, true],
    [0, 0, 2500, true]];
  for (const [given, typed, want, fitted] of cases) {
    let asked = false;
    assert.equal(radiusFor(given, typed, () => { asked = true; return 2500; }), want, String(given));
    assert.equal(asked, fitted, String(given));
  }
});

test('control measures: label in capitals, per-type numbering ignores names with letters', () => {
  assert.equal(plLabel({ type: 'PL', name: 'ohio' }), 'PL OHIO');
  assert.equal(plLabel({ type: 'LOA', name: '  ' }), 'LOA');
  const lines = [];
  const add = (type, name) => lines.push({ type, name: name || plNextNum(lines, type) });
  add('PL'); add('PL'); add('LD', '7'); add('PL');
  assert.deepEqual(lines.map(l => l.name), ['1', '2', '7', '3']);
  add('LD'); add('PL', 'ALPHA'); add('PL');
  assert.deepEqual(lines.map(l => l.type + ' ' + l.name), ['PL 1', 'PL 2', 'LD 7', 'PL 3', 'LD 8', 'PL ALPHA', 'PL 4']);
});

test('a line record\'s two ends: its first two valid points; the rest start nothing', () => {
  const many = Array.from({ length: 50000 }, (_, i) => [i % 90, 1]);
  const cases = [
    [{ pts: [[1, 2], [3, 4]] }, [[1, 2], [3, 4]]],
    [{ pts: [[1, 2], [3, 4], [5, 6]] }, [[1, 2], [3, 4]]],
    [{ pts: [[1, 2, 'x'], ['3', 4], [95, 0], [NaN, 1], null, 7, [5, 6]] }, [[1, 2], [5, 6]]],
    [{ pts: many }, [[0, 1], [1, 1]]],
    [{ pts: [[1, 2]] }, null], [{ pts: [[1, 2], [1, 181]] }, null], [{ pts: 'x' }, null], [{}, null], [null, null], [7, null],
  ];
  // (Lists made in the page's realm compare by their JSON.)
  for (const [rec, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(lineEnds(rec))), want, JSON.stringify(rec).slice(0, 60));
});

test('route colours: only drawable hex colours; the colour input gets #rrggbb', () => {
  for (const c of ['#abc', '#ABCD', '#6fcf3f', '#6FCF3F80']) assert.ok(RR.okColor(c), c);
  for (const c of ['#12345', '#1234567', 'red', '#ggg', '6fcf3f', '#6fcf3f;x', '', null, 12]) assert.ok(!RR.okColor(c), String(c));
  assert.equal(RR.inputColor('#ABC'), '#aabbcc');
  assert.equal(RR.inputColor('#abcd'), '#aabbcc');
  assert.equal(RR.inputColor('#6fcf3f'), '#6fcf3f');
  assert.equal(RR.inputColor('#6FCF3F80'), '#6fcf3f');
  assert.deepEqual([...RR.ROUTE_COLORS.slice(1, 3)], ['#6fcf3f', '#ffb52e']);
});

test('nearest leg: pixel distance to each segment, the earlier leg on a tie', () => {
  const pts = [{ x: 0, y: 0 }, { x: 100, y: 0 }, { x: 100, y: 100 }, { x: 0, y: 100 }];
  assert.equal(RR.nearestLeg({ x: 50, y: 3 }, pts), 1);
  assert.equal(RR.nearestLeg({ x: 97, y: 50 }, pts), 2);
  assert.equal(RR.nearestLeg({ x: 100, y: 0 }, pts), 1, 'shared vertex goes to the earlier leg');
  assert.equal(RR.nearestLeg({ x: 100, y: 100 }, pts), 2);
  assert.equal(RR.segDist({ x: 5, y: 5 }, { x: 1, y: 1 }, { x: 1, y: 1 }), Math.hypot(4, 4), 'zero-length leg');
});

test('elevation request: 50 to 90 samples, 5 decimals, one list per axis', () => {
  assert.deepEqual([2, 3, 50, 51, 89, 90, 91, 120, 2000].map(EP.sampleCount), [50, 50, 50, 51, 89, 90, 90, 90, 90]);
  const url = EP.requestUrl('https://elev.example/', [{ lat: 38.123456, lng: -77.5 }, { lat: -0.000001, lng: 179.999999 }]);
  assert.equal(url, 'https://elev.example/v1/elevation?latitude=38.12346,-0.00000&longitude=-77.50000,180.00000');
});

test('elevation answer: numeric heights are kept, any other entry is a gap; no usable height fails', () => {
  const cases = [
    [{ elevation: [1, 2.5, 3] }, [1, 2.5, 3]],
    [{ elevation: [1, 2, 3, 4] }, [1, 2, 3]],
    [{ elevation: [1, null, 3] }, [1, null, 3]],
    [{ elevation: ['12', 2, NaN] }, [null, 2, null]],
    [{ elevation: [null, null, 0] }, [null, null, 0]],
    [{ elevation: [1, Infinity, {}] }, [1, null, null]],
    [{ elevation: [1, 2] }, null],
    [{ elevation: [null, null, null] }, null],
    [{ elevation: ['1', '2', '3'] }, null],
    [{ elevation: [] }, null], [{ elevation: 'x' }, null], [{}, null], [null, null], ['text', null], [[1, 2, 3], null],
  ];
  for (const [answer, want] of cases) {
    const got = EP.heights(answer, 3);
    assert.deepEqual(got && [...got], want, JSON.stringify(answer));
  }
});

test('a profile with gaps: drawn from the measured samples only, never at 0 m', () => {
  const samples = [0, 1, 2, 3, 4].map(i => ({ lat: 38 + i * 0.01, lng: -77, d: i * 1000 }));
  const got = EP.measured(samples, EP.heights({ elevation: [120, null, 'x', 180, 150] }, 5));
  assert.deepEqual(Array.from(got, s => [s.d, s.e]), [[0, 120], [3000, 180], [4000, 150]]);
  const prof = Array.from(got, s => ({ d: s.d, e: s.e }));
  const st = EP.stats(prof);
  assert.deepEqual({ ...st }, { mn: 120, mx: 180, up: 60, down: 30 });
  assert.equal(EP.elevLine(st), 'Elev 120–180 m · ↑60 ↓30 m');
  // The chart's line has one vertex per measured sample and none at the floor
  // a zero height would give.
  const svg = EP.svg(prof, [], 4000, '#6fcf3f');
  const line = /<polyline points="([^"]+)"/.exec(svg)[1].split(' ');
  assert.deepEqual(line, ['3.0,67.0', '223.5,13.0', '297.0,40.0']);
  assert.match(svg, />180 m</);
  assert.match(svg, />120 m</);
  // A waypoint between two gaps takes its height from the nearest measured sample.
  assert.equal(got[EP.nearestByPos(got, 38.012, -77)].e, 120);
});

test('profile: ascent, descent, summary line and chart coordinates', () => {
  const prof = [{ d: 0, e: 100 }, { d: 500, e: 140.5 }, { d: 1000, e: 120.25 }, { d: 1500, e: 180 }];
  const st = EP.stats(prof);
  assert.deepEqual({ ...st }, { mn: 100, mx: 180, up: 100.25, down: 20.25 });
  assert.equal(EP.elevLine(st), 'Elev 100–180 m · ↑100 ↓20 m');
  const svg = EP.svg(prof, [{ d: 0, e: 100, n: 1 }, { d: 1500, e: 180, n: 2 }], 1500, '#6fcf3f');
  assert.match(svg, /<polyline points="3\.0,67\.0 101\.0,[\d.]+ 199\.0,[\d.]+ 297\.0,13\.0"/);
  assert.match(svg, /<polygon points="3,69 3\.0,67\.0 .* 297,69"/);
  assert.match(svg, />180 m<\/text>/);
  assert.match(svg, />100 m<\/text>/);
  // Number above the highest mark stays inside the chart.
  assert.match(svg, /<text x="297\.0" y="8\.5"[^>]*>2<\/text>/);
  // Flat: the line along y 67; one spot: a single point at x 3.
  const flat = EP.svg([{ d: 0, e: 50 }, { d: 10, e: 50 }], [], 10, '#abc');
  assert.match(flat, /points="3\.0,67\.0 297\.0,67\.0"/);
  const spot = EP.svg([{ d: 0, e: 7 }], [], 0, '#abc');
  assert.match(spot, /<polyline points="3\.0,67\.0"/);
  assert.equal((spot.match(/>7 m</g) || []).length, 2);
  assert.doesNotMatch(svg + flat + spot, /NaN/);
});

test('nearest samples: by position (squared degrees) and by distance, the first on ties', () => {
  const s = [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, { lat: 0, lng: 2 }];
  assert.equal(EP.nearestByPos(s, 0, 0.5), 0);
  assert.equal(EP.nearestByPos(s, 0.1, 1.9), 2);
  assert.equal(EP.nearestByDist([{ d: 0 }, { d: 10 }, { d: 20 }], 15), 1);
});

test('bullseye: interval and count from the fields; metric ring labels', () => {
  assert.deepEqual(['250', '', '0', 'x', '0.5', '-20', '1e3'].map(BR.ringInterval), [250, 1000, 1000, 1000, 1, 1, 1000]);
  assert.deepEqual(['4', '', '0', '20', '-3', '5.7', 'x'].map(BR.ringCount), [4, 5, 5, 12, 1, 5, 5]);
  assert.deepEqual([250, 500, 750, 1000].map(BR.ringLabel), ['250m', '500m', '750m', '1km']);
  assert.deepEqual([1500, 2250, 12.25, 999.96, 1234.567].map(BR.ringLabel), ['1.5km', '2.25km', '12.3m', '1km', '1.23km']);
});

test('bullseye rings: radii and labels per ring, eight spokes from the chosen north out to the outer ring', () => {
  const cases = [
    ['250', '4', 0, [250, 500, 750, 1000], ['250m', '500m', '750m', '1km']],
    ['', '', 0, [1000, 2000, 3000, 4000, 5000], ['1km', '2km', '3km', '4km', '5km']],
    ['0.5', '-3', 0, [1], ['1m']],
    ['100', '20', 0, [100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200],
      ['100m', '200m', '300m', '400m', '500m', '600m', '700m', '800m', '900m', '1km', '1.1km', '1.2km']],
    ['750', '2', -1.75, [750, 1500], ['750m', '1.5km']],
  ];
  for (const [int, cnt, off, radii, texts] of cases) {
    const p = plain(BR.ringsFor(int, cnt, off));
    const what = JSON.stringify([int, cnt, off]);
    assert.deepEqual(p.rings, radii, what);
    assert.deepEqual(p.labels, radii.map((r, i) => ({ brg: off, dist: r, text: texts[i] })), what);
    assert.deepEqual(p.spokes, [0, 45, 90, 135, 180, 225, 270, 315].map(b => ({ brg: b + off, dist: radii.at(-1) })), what);
  }
});

test('Bloodhound readout: ETA only faster than 0.4 m/s, the arrival mark under 15 m, texts escaped', () => {
  const arrived = '<br><b class="bh-arrived">◉ Arrived</b>';
  const cases = [
    [14, 0.4, ' G', '<b>14 m</b> · brg 045° G' + arrived],
    [15, 0.41, ' G', '<b>15 m</b> · brg 045° G · ETA 37s'],
    [1234.5, 1.5, '', '<b>1.23 km</b> · brg 045° · ETA 13m43s'],
    [2500, null, '', '<b>2.50 km</b> · brg 045°'],
    [2500, '3', '', '<b>2.50 km</b> · brg 045°'],
    [10, 2, '<x>', '<b>10 m</b> · brg 045°&lt;x&gt; · ETA 5s' + arrived],
  ];
  for (const [d, speed, tag, want] of cases) assert.equal(BR.bhText(d, 45.4, tag, speed), want, JSON.stringify([d, speed]));
});
