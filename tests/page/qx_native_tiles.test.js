// The desktop tile shim with a fake `tiles` channel and a fake clock.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WWW = path.join(__dirname, '..', '..', 'www', 'js');
const SHELL = fs.readFileSync(path.join(WWW, 'core', 'shell.js'), 'utf8');
const SRC = fs.readFileSync(path.join(WWW, 'qx-native-tiles.js'), 'utf8');

function page({ channel = true, QX } = {}) {
  const posted = [];
  const timers = new Map();
  let next = 1;
  const ctx = {
    Map, Promise, Error,
    setInterval(fn, ms) { const id = next++; timers.set(id, { fn, ms }); return id; },
    clearInterval(id) { timers.delete(id); },
  };
  if (channel) ctx.webkit = { messageHandlers: { tiles: { postMessage(m) { posted.push(m); } } } };
  if (QX) ctx.QX = QX;
  ctx.window = ctx;
  ctx.globalThis = ctx;
  vm.createContext(ctx);
  vm.runInContext(SHELL, ctx);
  vm.runInContext(SRC, ctx);
  const tick = () => { for (const t of [...timers.values()]) t.fn(); };
  return { ctx, posted, timers, tick };
}

test('without a tiles channel the shim does nothing', () => {
  const p = page({ channel: false });
  assert.strictEqual(p.ctx.QXNativeTiles, undefined);
  assert.strictEqual(p.ctx.__tileEvent, undefined);
  assert.strictEqual(p.timers.size, 0);
});

test('requests are numbered from 1 and carry their fields', () => {
  const p = page();
  const t = p.ctx.QXNativeTiles;
  assert.strictEqual(t.active, true);
  t.cache('esat', ['1/0/0'], () => {});
  t.release('esat', ['2/1/1']);
  t.clear();
  t.info();
  assert.deepStrictEqual(JSON.parse(JSON.stringify(p.posted)), [
    { op: 'cache', reqId: 1, base: 'esat', coords: ['1/0/0'] },
    { op: 'release', reqId: 2, base: 'esat', coords: ['2/1/1'] },
    { op: 'clear', reqId: 3 },
    { op: 'info', reqId: 4 },
  ]);
  assert.strictEqual(t.scheme('naiptestwest'), 'qxtile://t/naiptestwest/{z}/{x}/{y}');
});

test('interleaved answers reach their own promises; progress goes to its callback', async () => {
  const p = page();
  const t = p.ctx.QXNativeTiles;
  const progress = [];
  const a = t.cache('esat', ['1/0/0'], d => progress.push(['a', d.done]));
  const b = t.cache('etopo', ['1/1/0']);
  p.ctx.__tileEvent(2, 'progress', { done: 1, total: 1, failed: 0 });  // no callback: ignored
  p.ctx.__tileEvent(1, 'progress', { done: 12, total: 25, failed: 0 });
  p.ctx.__tileEvent(2, 'done', { saved: 1, failed: 0, noImagery: 0 });
  p.ctx.__tileEvent(1, 'done', undefined);
  assert.deepStrictEqual({ ...(await b) }, { saved: 1, failed: 0, noImagery: 0 });
  assert.deepStrictEqual({ ...(await a) }, {});
  assert.deepStrictEqual(progress, [['a', 12]]);
  // Answered requests are forgotten; unknown ids change nothing.
  assert.doesNotThrow(() => p.ctx.__tileEvent(1, 'done', { saved: 9 }));
  assert.doesNotThrow(() => p.ctx.__tileEvent(77, 'progress', {}));
});

test('any other event type rejects with the message or "tile error"', async () => {
  const p = page();
  const t = p.ctx.QXNativeTiles;
  const a = t.info();
  const b = t.clear();
  p.ctx.__tileEvent(1, 'error', { message: 'disk full' });
  p.ctx.__tileEvent(2, 'oops');
  await assert.rejects(a, e => e.message === 'disk full');
  await assert.rejects(b, e => e.message === 'tile error');
});

test('base layers are handed the scheme at once when the page is ready', () => {
  const got = [];
  const p = page({ QX: { setTileScheme: f => got.push(f) } });
  assert.strictEqual(got.length, 1);
  assert.strictEqual(got[0], p.ctx.QXNativeTiles.scheme);
  assert.strictEqual(p.timers.size, 0);
});

test('the hand-over retries every 100 ms and gives up after the 41st retry', () => {
  const p = page();
  assert.strictEqual([...p.timers.values()][0].ms, 100);
  let ticks = 0;
  while (p.timers.size && ticks < 100) { p.tick(); ticks++; }
  assert.strictEqual(ticks, 41);

  const q = page();
  for (let i = 0; i < 10; i++) q.tick();
  const got = [];
  q.ctx.QX = { setTileScheme: f => got.push(f) };
  q.tick();
  assert.strictEqual(got.length, 1);
  assert.strictEqual(q.timers.size, 0);
});

test('a scheme the desktop bridge script left is kept and handed over', () => {
  const got = [];
  const mine = base => 'qxtile://other/' + base;
  const posted = [];
  const ctx = { Map, Promise, Error, setInterval() { return 1; }, clearInterval() {},
    webkit: { messageHandlers: { tiles: { postMessage(m) { posted.push(m); } } } },
    QXNativeTiles: { scheme: mine }, QX: { setTileScheme: f => got.push(f) } };
  ctx.window = ctx;
  ctx.globalThis = ctx;
  vm.createContext(ctx);
  vm.runInContext(SHELL, ctx);
  vm.runInContext(SRC, ctx);
  assert.strictEqual(ctx.QXNativeTiles.scheme, mine);
  assert.deepStrictEqual(got, [mine]);
});

test('a post that throws rejects at once and leaves nothing pending', async () => {
  const p = page();
  p.ctx.webkit.messageHandlers.tiles.postMessage = () => { throw new Error('gone'); };
  await assert.rejects(p.ctx.QXNativeTiles.info(), /gone/);
  assert.strictEqual(p.ctx.BZ.shell.pending('tiles'), 0);
});
