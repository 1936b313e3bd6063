// Pure rules of plans: combining several into one, the name a combined plan
// gets, how the share sheet names a placed point, the 9-line as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const g = loadPage(['www/js/core/core.js', 'www/js/core/common.js', 'www/js/app/plans.js']);
const { combinePlans, combinedName, pointKind, nineText } = g.BZ.planRules;
// Values made in the page's context compare as plain data.
const plain = v => JSON.parse(JSON.stringify(v));

test('combined plans: a route repeats by name and waypoints, a marker by kind and place to 6 decimals', () => {
  const wps = [[1, 2, 'A', 0], [3, 4, '', 1]];
  const a = {
    routes: [{ name: 'R1', color: '#f00', wps }, { name: 'R2', wps }, null, 'x'],
    markers: [{ ser: { k: 'pin' }, ll: [10, 20] }, { ser: { k: 'sym', t: 'inf' }, ll: [10, 20] }],
  };
  const b = {
    routes: [{ name: 'R1', color: '#0f0', wps: wps.map(w => w.slice()) }, { name: 'R1', wps: [[1, 2, 'A', 0]] }],
    markers: [
      { ser: { k: 'pin' }, ll: [10.00000004, 20] }, // the same place to 6 decimals
      { ser: { k: 'pin' }, ll: [10.000004, 20] }, // a different one
      { ser: { k: 'pin' }, ll: [91, 0] }, { ser: { k: 'pin' }, ll: { 0: 1, 1: 2 } }, { ser: { k: 'pin' } }, null, 7,
    ],
  };
  const got = plain(combinePlans([a, b]));
  // First seen wins: R1 keeps the first plan's colour.
  assert.deepEqual(got.routes, [{ name: 'R1', color: '#f00', wps }, { name: 'R2', wps }, { name: 'R1', wps: [[1, 2, 'A', 0]] }]);
  assert.deepEqual(got.markers.map(m => [m.ser.k, m.ll]), [['pin', [10, 20]], ['sym', [10, 20]], ['pin', [10.000004, 20]]]);
});

test('combined plans: copies, so the new plan shares nothing with the ones it came from', () => {
  const src = { routes: [{ name: 'R', wps: [[1, 2]] }], markers: [{ ser: { k: 'pin' }, ll: [1, 2] }] };
  const got = combinePlans([src, { routes: 'none', markers: {} }]);
  got.routes[0].wps[0][0] = 50;
  got.markers[0].ll[0] = 50;
  got.markers[0].ser.k = 'sym';
  assert.deepEqual(src, { routes: [{ name: 'R', wps: [[1, 2]] }], markers: [{ ser: { k: 'pin' }, ll: [1, 2] }] });
});

test('combined name: the typed one trimmed, else the plans\' names joined and cut at 60', () => {
  const long = 'x'.repeat(40);
  const cases = [
    ['  Joint ', [{ name: 'A' }, { name: 'B' }], 'Joint'],
    ['', [{ name: 'A' }, { name: 'B' }], 'Combined: A + B'],
    ['   ', [{ name: 'A' }, { name: null }, { name: 7 }], 'Combined: A +  + 7'],
    [null, [{ name: long }, { name: long }], 'Combined: ' + (long + ' + ' + long).slice(0, 60)],
  ];
  for (const [typed, picked, want] of cases) assert.equal(combinedName(typed, picked), want, JSON.stringify([typed, picked]));
});

test('a shared point goes by its catalogue caption, else the caption it was placed with', () => {
  const caption = t => ({ inf: 'Infantry' })[t] || null;
  const cases = [
    [undefined, caption, 'Pin'], [{}, caption, 'Pin'], [{ k: 'pin' }, caption, 'Pin'],
    [{ k: 'sym', t: 'inf', nm: 'Own' }, caption, 'Infantry'],
    [{ k: 'sym', t: 'zzz', nm: '  Own unit ' }, caption, 'Own unit'],
    [{ k: 'sym', t: 'inf', nm: 'Own' }, null, 'Own'],
    [{ k: 'sym', t: 'zzz', nm: '  ' }, caption, 'Symbol'], [{ k: 'sym', nm: 5 }, null, 'Symbol'],
    [{ k: 'txt' }, caption, 'txt'],
  ];
  for (const [ser, cap, want] of cases) assert.equal(pointKind(ser, cap), want, JSON.stringify(ser));
});

test('the 9-line as text: its heading, then nine numbered lines, an empty one as a dash', () => {
  assert.equal(nineText([]), 'CASEVAC 9-LINE\n1. —\n2. —\n3. —\n4. —\n5. —\n6. —\n7. —\n8. —\n9. —');
  const got = nineText([' 18S UJ 23480 06470 ', '', '   ', 'A', null, undefined, 'N', 'B', 'D']).split('\n');
  assert.deepEqual(got, ['CASEVAC 9-LINE', '1. 18S UJ 23480 06470', '2. —', '3. —', '4. A', '5. —', '6. —', '7. N', '8. B', '9. D']);
});
