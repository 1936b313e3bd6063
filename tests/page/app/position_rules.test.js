// Pure rules of the own position, teammates' positions, the heading-up view
// and the track recorder's salvage of a trail left by a page that died.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const g = loadPage(['www/js/core/core.js', 'www/js/core/common.js', 'www/js/app/ownpos.js', 'www/js/app/headup.js',
  'www/js/app/tracks.js']);
const OP = g.BZ.ownposRules;
const HU = g.BZ.headupRules;
const TR = g.BZ.trackRules;
const plain = v => JSON.parse(JSON.stringify(v));

test('compass heading from an orientation event: the reported one, else an absolute alpha turned clockwise', () => {
  const cases = [
    [{ webkitCompassHeading: 90 }, 90], [{ webkitCompassHeading: 370 }, 10], [{ webkitCompassHeading: -10 }, 350],
    [{ webkitCompassHeading: 30, absolute: true, alpha: 90 }, 30],
    [{ absolute: true, alpha: 90 }, 270], [{ absolute: true, alpha: 360 }, 0], [{ absolute: true, alpha: 1 }, 359],
    // A relative alpha says nothing about north.
    [{ absolute: false, alpha: 90 }, null], [{ alpha: 90 }, null],
    [{ webkitCompassHeading: NaN }, null], [{ webkitCompassHeading: '90' }, null], [{ absolute: true, alpha: null }, null], [{}, null],
  ];
  for (const [e, want] of cases) assert.equal(OP.compassOf(e), want, JSON.stringify(e));
});

test('a fix gives a course only while moving faster than 0.3 m/s', () => {
  const cases = [
    [{ heading: 120, speed: 1.2 }, 120], [{ heading: 0, speed: 0.31 }, 0], [{ heading: 120, speed: 0.3 }, null],
    [{ heading: 120, speed: 0 }, null], [{ heading: NaN, speed: 5 }, null], [{ heading: null, speed: 5 }, null],
    [{ heading: 120 }, null], [{ speed: 5 }, null], [null, null], [undefined, null],
  ];
  for (const [c, want] of cases) assert.equal(OP.courseOf(c), want, JSON.stringify(c));
});

test('a teammate is labelled by chat name, else by the name sent, and told apart by device', () => {
  const cases = [
    ['alpha', { f: 'x', d: 'dev1' }, { label: 'alpha', key: 'd:dev1' }],
    ['', { f: 'bravo' }, { label: 'bravo', key: 'bravo' }],
    [null, { f: 'bravo', d: '' }, { label: 'bravo', key: 'bravo' }],
    [undefined, {}, { label: '?', key: '?' }],
    ['c', { d: 0 }, { label: 'c', key: 'd:0' }],
    [7, { d: null }, { label: '7', key: '7' }],
  ];
  for (const [name, m, want] of cases) assert.deepEqual(plain(OP.teamKey(name, m)), want, JSON.stringify([name, m]));
});

test('a received position draws only with a valid place and while not older than the time to live', () => {
  const now = 1_800_000_000_000;
  const TTL = OP.TEAM_TTL;
  const cases = [
    [{ loc: [38.9, -77] }, true], [{ loc: [38.9, -77], t: now - TTL }, true], [{ loc: [38.9, -77], t: now + 60000 }, true],
    [{ loc: [38.9, -77], t: now - TTL - 1 }, false], [{ loc: [38.9, -77], t: 'old' }, true],
    [{ loc: [91, 0] }, false], [{ loc: ['38.9', -77] }, false], [{ loc: { 0: 38.9, 1: -77 } }, false],
    [{ loc: [38.9] }, false], [{}, false], [null, false], ['x', false],
  ];
  for (const [m, want] of cases) assert.equal(OP.teamUsable(m, now), want, JSON.stringify(m));
});

test('heading-up square: at least the window\'s diagonal, centred so it covers the window', () => {
  const sizes = [[1600, 1000], [1000, 1600], [800, 600], [1, 1], [1366, 768], [3840, 2160]];
  for (const [w, h] of sizes) {
    const sq = HU.squareFor(w, h);
    assert.ok(sq.side >= Math.hypot(w, h) && sq.side < Math.hypot(w, h) + 1, `${w}x${h} side ${sq.side}`);
    // Centred on the window, a square as wide as its diagonal covers it at any turn.
    const cx = sq.left + sq.side / 2, cy = sq.top + sq.side / 2;
    assert.ok(Math.abs(cx - w / 2) <= 0.5 && Math.abs(cy - h / 2) <= 0.5, `${w}x${h} centre ${cx},${cy}`);
  }
  assert.deepEqual(plain(HU.squareFor(800, 600)), { side: 1000, left: -100, top: -200 });
});

test('heading-up turn: the heading\'s opposite to a tenth of a degree; an unknown heading turns nothing', () => {
  const cases = [[90, -90], [359.96, -360], [45.26, -45.3], ['12.5', -12.5], [-30, 30]];
  for (const [hd, want] of cases) assert.equal(HU.turnFor(hd), want, String(hd));
  for (const hd of [NaN, undefined, 'north', Infinity, {}]) assert.equal(HU.turnFor(hd) + 0, 0, String(hd));
});

test('a dead page\'s trail: its valid points kept as pairs, named by what it recorded under and when', () => {
  const pts = [
    [[[1, 2], [3, 4, 99]], [[1, 2], [3, 4]]],
    [[[1, 2], null, 'x', [91, 0], ['1', 2], { 0: 1, 1: 2 }, [5, 6]], [[1, 2], [5, 6]]],
  ];
  for (const [given, want] of pts) assert.deepEqual(plain(TR.salvagePoints({ pts: given })), want, JSON.stringify(given));
  for (const ck of [{ pts: 'x' }, {}, null, 7]) assert.deepEqual(plain(TR.salvagePoints(ck)), [], JSON.stringify(ck));

  const t = Date.UTC(2026, 0, 2, 3, 4, 5), now = Date.UTC(2026, 5, 6, 7, 8, 9);
  const at = ms => new Date(ms).toLocaleString();
  const names = [
    [{ name: 'Patrol', t }, 'Patrol (recovered ' + at(t) + ')'],
    [{ name: '', t }, 'Track (recovered ' + at(t) + ')'],
    [{ name: 5, t: 'soon' }, 'Track (recovered ' + at(now) + ')'],
    [{ name: 'Patrol', t: Infinity }, 'Patrol (recovered ' + at(now) + ')'],
  ];
  for (const [ck, want] of names) assert.equal(TR.salvageName(ck, now), want, JSON.stringify(ck));
});
