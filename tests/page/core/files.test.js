'use strict';
// File export from the page: the desktop channel with its replies, the share
// sheet and the download link, and safe file-name stems.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

function page(globals = {}) {
  return loadPage(['www/js/core/shell.js', 'www/js/core/files.js'], { Blob, File, ...globals });
}

function desktop() {
  const posts = [];
  const ctx = page({ webkit: { messageHandlers: { files: { postMessage: m => posts.push(m) } } } });
  return { ctx, posts };
}

test('safeName', () => {
  const { BZ } = page();
  const long = 'A'.repeat(100);
  const cases = [
    ['Op Ironclad PACE', 'Op-Ironclad-PACE'], ['?!* ()', 'Brisolan'], [long, 'A'.repeat(60)],
    ['  Weather: Springfield, IL 0630 ', 'Weather-Springfield-IL-0630'], ['a/../b.pdf', 'a-..-b.pdf'],
    [undefined, 'Brisolan'], [null, 'Brisolan'], [42, '42'], ['é<script>', 'script'], ['x__y--z', 'x__y--z'],
  ];
  for (const [s, want] of cases) assert.equal(BZ.files.safeName(s), want, String(s));
});

test('desktop: posts Base64 with counted ids; replies resolve by id', async () => {
  const { ctx, posts } = desktop();
  const big = new Uint8Array(70000).map((_, i) => i & 0xff);
  const p1 = ctx.BZ.files.save('card.pdf', 'application/pdf', big);
  const p2 = ctx.BZ.files.save('note.txt', 'text/plain', 'é');
  const p3 = ctx.BZ.files.save('c.pdf', 'application/pdf', [1, 2, 3]);
  const p4 = ctx.BZ.files.save('d.pdf', 'application/pdf', [9]);
  assert.deepEqual(posts.map(p => [p.op, p.reqId, p.name]),
    [['save', 1, 'card.pdf'], ['save', 2, 'note.txt'], ['save', 3, 'c.pdf'], ['save', 4, 'd.pdf']]);
  assert.equal(posts[0].data, Buffer.from(big).toString('base64'));
  assert.equal(posts[1].data, 'w6k=');
  assert.equal(posts[2].data, 'AQID');
  assert.equal(posts[3].data, 'CQ==');
  ctx.__fileEvent(2, false, "Couldn't save: Permission denied");
  ctx.__fileEvent(1, true, '/home/u/card.pdf');
  ctx.__fileEvent(1, true, '/elsewhere');          // already answered: nothing
  ctx.__fileEvent(99, true, '/x');                 // never asked
  ctx.__fileEvent(3, true, '');
  ctx.__fileEvent(4, false, '');
  assert.deepEqual(await Promise.all([p1, p2, p3, p4]),
    ['Saved to /home/u/card.pdf', "Couldn't save: Permission denied", 'Saved.', 'Not saved.']);
});

test('every save resolves with a status line and leaves nothing pending', async () => {
  // Data with no bytes: said at once, nothing posted.
  const { ctx, posts } = desktop();
  for (const data of [null, undefined, 12345, {}, { length: 3 }, '', new Uint8Array(0), true]) {
    assert.equal(await ctx.BZ.files.save('a.pdf', 'application/pdf', data), 'Nothing to save.', String(data));
  }
  assert.equal(posts.length, 0);
  // A bridge whose post throws, or that is there but not a function.
  const throwing = page({ webkit: { messageHandlers: { files: { postMessage() { throw new Error('bridge gone'); } } } } });
  assert.equal(await throwing.BZ.files.save('a.pdf', 'application/pdf', 'x'), 'Not saved.');
  assert.equal(throwing.BZ.shell.pending('files'), 0);
  // No bridge, no share sheet and no document to download with.
  const bare = page({ navigator: {} });
  assert.equal(await bare.BZ.files.save('a.pdf', 'application/pdf', 'x'), 'Not saved.');
  // A share sheet that throws instead of refusing.
  const sharer = page({ navigator: { canShare: () => true, share: () => { throw new Error('no'); } } });
  assert.equal(await sharer.BZ.files.save('a.pdf', 'application/pdf', 'x'), 'Not saved.');
});

test('share sheet when there is no channel', async () => {
  for (const [share, want] of [[() => Promise.resolve(), 'Shared.'], [() => Promise.reject(new Error('abort')), 'Not shared.']]) {
    const seen = [];
    const navigator = { canShare: o => o.files.length === 1, share: o => { seen.push(o); return share(); } };
    const { BZ } = page({ navigator, webkit: { get messageHandlers() { throw new Error('no'); } } });
    assert.equal(await BZ.files.save('a.pdf', 'application/pdf', new Uint8Array([1])), want);
    assert.equal(seen[0].title, 'a.pdf');
    assert.equal(seen[0].files[0].name, 'a.pdf');
    assert.equal(seen[0].files[0].type, 'application/pdf');
  }
});

test('download link otherwise, revoked after 30 s', async () => {
  const events = [];
  const timers = [];
  const a = { click: () => events.push(['click', a.href, a.download]), remove: () => events.push(['remove']) };
  const document = {
    createElement: tag => { events.push(['create', tag]); return a; },
    body: { appendChild: el => events.push(['append', el === a]) },
  };
  const URLx = { createObjectURL: b => { events.push(['url', b.size, b.type]); return 'blob:1'; },
    revokeObjectURL: u => events.push(['revoke', u]) };
  const { BZ } = page({ document, URL: URLx, navigator: { canShare: () => false, share: () => Promise.resolve() },
    setTimeout: (f, ms) => timers.push([f, ms]) });
  assert.equal(await BZ.files.save('x y.pdf', 'application/pdf', 'abc'), 'Downloaded x y.pdf.');
  assert.deepEqual(events, [['url', 3, 'application/pdf'], ['create', 'a'], ['append', true],
    ['click', 'blob:1', 'x y.pdf'], ['remove']]);
  assert.equal(timers[0][1], 30000);
  timers[0][0]();
  assert.deepEqual(events.at(-1), ['revoke', 'blob:1']);
});
