'use strict';
// The one request table for the shell's channels: ids per channel, routing,
// fire-and-forget posts, and nothing left pending when a post fails.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

function page(handlers) {
  return loadPage(['www/js/core/shell.js'], handlers === undefined ? {} : { webkit: { messageHandlers: handlers } });
}

test('each channel counts its own ids from 1; answers reach their own promise once', async () => {
  const seen = [];
  const ch = name => ({ postMessage: m => seen.push([name, JSON.parse(JSON.stringify(m))]) });
  const { BZ } = page({ tiles: ch('tiles'), radio: ch('radio') });
  const events = [];
  const a = BZ.shell.send('tiles', { base: 'esat', op: 'cache', reqId: 99 }, d => events.push(d));
  const b = BZ.shell.send('radio', { op: 'x' });
  const c = BZ.shell.send('tiles', { op: 'info' });
  assert.deepEqual(seen, [
    ['tiles', { op: 'cache', reqId: 1, base: 'esat' }],
    ['radio', { op: 'x', reqId: 1 }],
    ['tiles', { op: 'info', reqId: 2 }],
  ]);
  assert.equal(BZ.shell.pending('tiles'), 2);
  assert.equal(BZ.shell.answer('tiles', 1, 'event', 5), true);
  assert.equal(BZ.shell.answer('tiles', 2, 'fail', new Error('no')), true);
  assert.equal(BZ.shell.answer('radio', 1, 'done', 'r'), true);
  assert.equal(BZ.shell.answer('tiles', 1, 'done', 'a'), true);
  assert.equal(BZ.shell.answer('tiles', 1, 'done', 'again'), false);
  assert.equal(BZ.shell.answer('files', 1, 'done', 'never asked'), false);
  assert.deepEqual([await a, await b], ['a', 'r']);
  await assert.rejects(c, /no/);
  assert.deepEqual(events, [5]);
  assert.equal(BZ.shell.pending('tiles') + BZ.shell.pending('radio'), 0);
});

test('no channel, a throwing lookup or a throwing post: send rejects, post says false, nothing pending', async () => {
  const cases = [
    page(undefined),
    page({}),
    page({ tiles: {} }),
    page({ tiles: { postMessage() { throw new Error('gone'); } } }),
    loadPage(['www/js/core/shell.js'], { webkit: { get messageHandlers() { throw new Error('no'); } } }),
  ];
  for (const { BZ } of cases) {
    await assert.rejects(BZ.shell.send('tiles', { op: 'info' }));
    assert.equal(BZ.shell.post('tiles', { op: 'info' }), false);
    assert.equal(BZ.shell.pending('tiles'), 0);
  }
  const posts = [];
  const { BZ } = page({ radio: { postMessage: m => posts.push(m) } });
  assert.equal(BZ.shell.has('radio'), true);
  assert.equal(BZ.shell.has('tiles'), false);
  assert.equal(BZ.shell.post('radio', { op: 'connect' }), true);
  assert.deepEqual(posts, [{ op: 'connect' }]);
});
