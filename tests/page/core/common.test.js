// The shared helpers: the one position check every receiver uses, record ids
// and the sender name. Runs common.js alone in a script context.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const load = (globals = {}) => loadPage(['www/js/core/common.js'], globals).BZ;

test('validLL takes only arrays that start with a latitude and a longitude in range', () => {
  const { validLL } = load();
  const cases = [
    // [value, accepted, why]
    [[48.1, 11.5], true, 'a plain position'],
    [[-90, -180], true, 'the lower corners are in range'],
    [[90, 180], true, 'the upper corners are in range'],
    [[48.1, 11.5, 'WP A', 1], true, 'a route waypoint carries its name and flag after the position'],
    [[48.1, 11.5, 3], true, 'a third entry is the caller\'s'],
    [{ 0: 48.1, 1: 11.5 }, false, 'an object with numeric keys is not a position'],
    [{ lat: 48.1, lng: 11.5 }, false, 'a lat/lng object is not a position'],
    ['48.1,11.5', false, 'text is not a position'],
    [['48.1', '11.5'], false, 'numbers as text'],
    [[NaN, 11.5], false, 'NaN latitude'],
    [[48.1, Infinity], false, 'infinite longitude'],
    [[90.0001, 0], false, 'latitude beyond 90'],
    [[0, -180.5], false, 'longitude beyond -180'],
    [[48.1], false, 'one entry'],
    [[], false, 'empty'],
    [null, false, 'null'],
    [undefined, false, 'missing'],
    [48.1, false, 'a bare number'],
  ];
  for (const [v, want, why] of cases) assert.equal(validLL(v), want, why);
});

test('freshId moves past ids the list already holds, so same-millisecond records stay apart', () => {
  const now = 1700000000000;
  const { freshId } = load({ Date: class extends Date { static now() { return now; } } });
  assert.equal(freshId('p', []), 'p' + now);
  assert.equal(freshId('p', null), 'p' + now);
  assert.equal(freshId('p', [{ id: 'p' + now }, { id: 'p' + (now + 1) }, null]), 'p' + (now + 2));
  assert.equal(freshId('t', [{ id: 'p' + now }]), 't' + now, 'another prefix does not collide');
});

test('myName is the chat\'s name, or "me" while the chat is missing or fails', () => {
  const cases = [
    [undefined, 'me'],
    [{}, 'me'],
    [{ myName: () => 'Ann' }, 'Ann'],
    [{ myName: () => 7 }, '7'],
    [{ myName: () => { throw new Error('no'); } }, 'me'],
  ];
  for (const [chat, want] of cases) {
    const BZ = load();
    BZ.chat = chat;
    assert.equal(BZ.myName(), want);
  }
});

test('fin and pad2', () => {
  const { fin, pad2 } = load();
  assert.deepEqual([0, -1.5, NaN, Infinity, '1', null].map(fin), [true, true, false, false, false, false]);
  assert.deepEqual([0, 9, 10, 59].map(pad2), ['00', '09', '10', '59']);
});
