// The desktop bridge script, run in a bare script context with a fake clock.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SRC = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'lib', 'bridge_script.js'), 'utf8');
const build = (notice = '') => SRC.replace(/__QX_PLATFORM__/g, '"linux"')
  .replace(/__QX_SECRET__/g, '"ABEiM0RVZneImaq7zN3u/wARIjNEVWZ3iJmqu8zd7v8="')
  .replace(/__QX_TILE_BASE__/g, '"qxtile://t/"')
  .replace(/__QX_NOTICE__/g, JSON.stringify(notice));
const SCRIPT = build();

function page({ webkit, script = SCRIPT } = {}) {
  const posted = [];
  const timers = new Map();
  let nextTimer = 1;
  const ctx = {
    CustomEvent: class { constructor(type, init) { this.type = type; this.detail = init.detail; } },
    document: { dispatchEvent(e) { posted.push({ type: e.type, detail: JSON.parse(e.detail) }); } },
    setInterval(fn, ms) { const id = nextTimer++; timers.set(id, { fn, ms }); return id; },
    clearInterval(id) { timers.delete(id); },
  };
  if (webkit) ctx.webkit = webkit;
  ctx.window = ctx;
  vm.createContext(ctx);
  const run = () => vm.runInContext(script, ctx);
  // Advances the fake clock one interval tick at a time.
  const tick = () => { for (const t of [...timers.values()]) t.fn(); };
  return { ctx, posted, timers, run, tick };
}

test('publishes the desktop marker, the secret and exactly four channels without a prototype', () => {
  const p = page();
  p.run();
  assert.strictEqual(p.ctx.__qxDesktopReady, true);
  assert.deepStrictEqual({ ...p.ctx.__qxDesktop }, { platform: 'linux' });
  assert.strictEqual(p.ctx.__qxSecret, 'ABEiM0RVZneImaq7zN3u/wARIjNEVWZ3iJmqu8zd7v8=');
  const mh = p.ctx.webkit.messageHandlers;
  assert.deepStrictEqual(Object.keys(mh), ['tiles', 'qxNotify', 'radio', 'files']);
  assert.strictEqual(Object.getPrototypeOf(mh), null);
  assert.deepStrictEqual(Object.keys(p.ctx.webkit), ['messageHandlers']);
});

test('keeps the web view ipc handler first when it had one, and nothing else of the old object', () => {
  const ipc = { postMessage() {} };
  const p = page({ webkit: { messageHandlers: { ipc, other: {} } } });
  p.run();
  assert.deepStrictEqual(Object.keys(p.ctx.webkit.messageHandlers), ['ipc', 'tiles', 'qxNotify', 'radio', 'files']);
  assert.strictEqual(p.ctx.webkit.messageHandlers.ipc, ipc);
});

test('each post becomes one bridge call with the channel name; no argument sends an empty object', () => {
  const p = page();
  p.run();
  const mh = p.ctx.webkit.messageHandlers;
  assert.strictEqual(mh.tiles.postMessage({ op: 'info', reqId: 7 }), undefined);
  mh.qxNotify.postMessage({ title: 't', body: 'b' });
  mh.files.postMessage();
  mh.radio.postMessage(null);
  assert.deepStrictEqual(p.posted.map(x => x.detail), [
    { cmd: 'bridge', channel: 'tiles', msg: { op: 'info', reqId: 7 } },
    { cmd: 'bridge', channel: 'qxNotify', msg: { title: 't', body: 'b' } },
    { cmd: 'bridge', channel: 'files', msg: {} },
    { cmd: 'bridge', channel: 'radio', msg: {} },
  ]);
});

test('a post that cannot be made is dropped without an exception', () => {
  const p = page();
  p.run();
  const cyclic = {}; cyclic.self = cyclic;
  assert.doesNotThrow(() => p.ctx.webkit.messageHandlers.tiles.postMessage(cyclic));
  assert.doesNotThrow(() => p.ctx.webkit.messageHandlers.tiles.postMessage({ n: 10n }));
  assert.strictEqual(p.posted.length, 0);
});

test('running the script twice in one page changes nothing', () => {
  const p = page();
  p.run();
  const before = p.ctx.webkit;
  p.ctx.__qxSecret = 'kept';
  p.run();
  assert.strictEqual(p.ctx.webkit, before);
  assert.strictEqual(p.ctx.__qxSecret, 'kept');
});

test('leaves its tile scheme for the shim, which makes the one hand-over; no polling of its own', () => {
  const p = page();
  p.run();
  assert.strictEqual(p.timers.size, 0);
  assert.strictEqual(p.ctx.QXNativeTiles.scheme('naiptestmidwest'), 'qxtile://t/naiptestmidwest/{z}/{x}/{y}');

  const q = page();
  const kept = { other: 1 };
  q.ctx.QXNativeTiles = kept;
  q.run();
  assert.strictEqual(q.ctx.QXNativeTiles, kept);
  assert.strictEqual(kept.scheme('esat'), 'qxtile://t/esat/{z}/{x}/{y}');
});

test('a start notice from set-up is handed to the page; none leaves no trace', () => {
  const quiet = page();
  quiet.run();
  assert.strictEqual('__qxStartNotice' in quiet.ctx, false);
  const text = 'This device\'s key file does not hold 64 hexadecimal digits, so a new key was made. The old file was kept as /h/"x"/secret.bad-1.';
  const told = page({ script: build(text) });
  told.run();
  assert.strictEqual(told.ctx.__qxStartNotice, text);
});
