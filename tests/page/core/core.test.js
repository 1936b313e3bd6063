// Core helpers: storage with its memory fall-back, notices, escaping, the
// uncaught-error banner. Runs core.js in a script context with a fake
// document, fake storage and a fake clock.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const DEGRADED = 'Storage full or unavailable — new saves are NOT kept on this device (memory only). ' +
  'Free space, then save again.';

// Values parsed inside the page's realm: compare by content.
const plain = v => JSON.parse(JSON.stringify(v));

function fakeStorage({ failSet = () => false, throwAll = false } = {}) {
  const data = new Map();
  return {
    data,
    getItem(k) { if (throwAll) throw new Error('denied'); return data.has(k) ? data.get(k) : null; },
    setItem(k, v) {
      if (throwAll || failSet(k)) { const e = new Error('quota'); e.name = 'QuotaExceededError'; throw e; }
      data.set(k, String(v));
    },
    removeItem(k) { if (throwAll) throw new Error('denied'); data.delete(k); },
    get length() { return data.size; },
    key(i) { return [...data.keys()][i] ?? null; },
  };
}

function fakeElement(id) {
  return { id, textContent: '', className: '', style: { display: 'none' }, shown: 0 };
}

function page({ storage = fakeStorage(), ids = ['warn', 'info', 'toast'] } = {}) {
  const els = Object.fromEntries(ids.map(id => [id, fakeElement(id)]));
  let now = 0;
  const timers = new Map();
  let next = 1;
  const listeners = {};
  const g = loadPage(['build/test/gen/settings.js', 'www/js/core/core.js'], {
    localStorage: storage,
    document: { getElementById: id => els[id] || null },
    addEventListener: (type, fn) => { (listeners[type] = listeners[type] || []).push(fn); },
    setTimeout: (fn, ms) => { const id = next++; timers.set(id, { fn, at: now + ms }); return id; },
    clearTimeout: id => { timers.delete(id); },
    console: { log() {} },
  });
  // Counts how often the warning banner's text is written.
  let warnWrites = 0;
  const w = els.warn;
  if (w) {
    let t = '';
    Object.defineProperty(w, 'textContent', { get: () => t, set: v => { t = v; warnWrites++; } });
  }
  return {
    BZ: g.BZ, els, storage, listeners,
    warnWrites: () => warnWrites,
    advance(ms) {
      now += ms;
      for (const [id, t] of [...timers]) if (t.at <= now) { timers.delete(id); t.fn(); }
    },
  };
}

test('storage: values round-trip as JSON, absent keys read null, bad JSON reads null', () => {
  const p = page();
  const { DB } = p.BZ;
  assert.equal(DB.ok, true);
  assert.equal(p.storage.data.has('__qxt'), false, 'the probe key is removed');
  DB.set('qx.plans', [{ name: 'A', n: 2 }]);
  assert.equal(p.storage.data.get('qx.plans'), '[{"name":"A","n":2}]');
  assert.deepEqual(plain(DB.get('qx.plans')), [{ name: 'A', n: 2 }]);
  assert.strictEqual(DB.get('qx.nothing'), null);
  p.storage.data.set('qx.broken', '{not json');
  assert.strictEqual(DB.get('qx.broken'), null);
  DB.del('qx.plans');
  assert.strictEqual(DB.get('qx.plans'), null);
  assert.equal(DB.degraded(), false);
  assert.equal(p.els.warn.style.display, 'none');
});

test('storage: a failing write keeps the value in memory and warns exactly once', () => {
  let full = false;
  const p = page({ storage: fakeStorage({ failSet: k => full && k !== '__qxt' }) });
  const { DB } = p.BZ;
  DB.set('qx.tracks', ['old']);
  full = true;
  const value = { big: true };
  DB.set('qx.tracks', value);
  assert.equal(DB.degraded(), true);
  assert.strictEqual(DB.get('qx.tracks'), value, 'the memory copy is the value itself, not the old stored one');
  assert.equal(p.els.warn.textContent, DEGRADED);
  assert.equal(p.els.warn.style.display, 'block');
  DB.set('qx.plans', [1]);
  assert.deepEqual(plain(DB.get('qx.plans')), [1]);
  assert.equal(p.warnWrites(), 1, 'a second failing write shows no second banner');

  // A later successful write is what reads return; del clears the memory copy.
  full = false;
  DB.set('qx.tracks', ['new']);
  assert.deepEqual(plain(DB.get('qx.tracks')), ['new']);
  full = true;
  DB.set('qx.plans', [2]);
  DB.del('qx.plans');
  assert.strictEqual(DB.get('qx.plans'), null);
  assert.equal(DB.degraded(), true, 'degraded stays until reload');
});

test('storage: keys lists what is stored and what only memory holds, once each', () => {
  let full = false;
  const p = page({ storage: fakeStorage({ failSet: k => full && k !== '__qxt' }) });
  const { DB } = p.BZ;
  DB.set('qx.chat.a', 1);
  DB.set('qx.plans', []);
  full = true;
  DB.set('qx.chat.b', 2);
  DB.set('qx.plans', [1]);
  assert.deepEqual([...DB.keys()].sort(), ['qx.chat.a', 'qx.chat.b', 'qx.plans']);
  for (const k of DB.keys()) if (k.startsWith('qx.chat.')) DB.del(k);
  assert.deepEqual([...DB.keys()], ['qx.plans']);
  assert.strictEqual(DB.get('qx.chat.b'), null, 'the memory-only history is gone too');
});

test('storage: unusable from the start reads null, keeps writes in memory, warns at the first write', () => {
  for (const storage of [fakeStorage({ throwAll: true }), null]) {
    const p = page({ storage });
    const { DB } = p.BZ;
    assert.equal(DB.ok, false);
    assert.strictEqual(DB.get('qx.units'), null);
    assert.equal(p.els.warn.style.display, 'none', 'no banner at load');
    DB.set('qx.units', { len: 'm' });
    assert.deepEqual(plain(DB.get('qx.units')), { len: 'm' });
    assert.equal(p.els.warn.textContent, DEGRADED);
    DB.set('qx.units', { len: 'ft' });
    assert.equal(p.warnWrites(), 1);
  }
});

test('escaping: one pass over &, <, >; escAttr also turns double quotes', () => {
  const p = page();
  const { esc, escAttr } = p.BZ;
  const link = '<a href="x?a=1&b=2">it\'s</a>';
  assert.equal(esc(link), '&lt;a href="x?a=1&amp;b=2"&gt;it\'s&lt;/a&gt;');
  assert.equal(escAttr(link), '&lt;a href=&quot;x?a=1&amp;b=2&quot;&gt;it\'s&lt;/a&gt;');
  assert.equal(esc('&lt;'), '&amp;lt;', 'an escaped text is escaped again, not left alone');
  const cases = [[null, 'null'], [undefined, 'undefined'], [42, '42'], [0, '0'], [false, 'false']];
  for (const [v, want] of cases) {
    assert.equal(esc(v), want);
    assert.equal(escAttr(v), want);
  }
});

test('notices set text, never markup; missing elements are ignored', () => {
  const p = page();
  const evil = '<img src=x onerror=alert(1)>';
  p.BZ.warn(evil);
  p.BZ.info(evil);
  p.BZ.toast(evil, 'warn');
  assert.equal(p.els.warn.textContent, evil);
  assert.equal(p.els.info.textContent, evil);
  assert.equal(p.els.toast.textContent, evil);
  assert.equal(p.els.info.innerHTML, undefined, 'nothing was written as markup');
  const bare = page({ ids: [] });
  bare.BZ.warn('x');
  bare.BZ.info('x');
  bare.BZ.toast('x');
  assert.equal(bare.BZ.el('warn'), null);
});

test('toast: a new toast replaces the old one and gets its own 3600 ms', () => {
  const p = page();
  const t = p.els.toast;
  p.BZ.toast('first', 'warn');
  assert.equal(t.className, 'warn');
  assert.equal(t.style.display, 'block');
  p.advance(3000);
  p.BZ.toast('second');
  assert.equal(t.className, '');
  assert.equal(t.textContent, 'second');
  p.advance(3599);
  assert.equal(t.style.display, 'block', 'still shown 3599 ms after its own start');
  p.advance(1);
  assert.equal(t.style.display, 'none');
});

test('uncaught errors: shown with "Error: ", cross-origin "Script error" ignored', () => {
  const p = page();
  const fire = ev => p.listeners.error.forEach(fn => fn(ev));
  fire({ message: 'Script error.' });
  fire({ message: 'Script error' });
  assert.equal(p.els.warn.style.display, 'none');
  fire({ message: 'boom <b>x</b>' });
  assert.equal(p.els.warn.textContent, 'Error: boom <b>x</b>');
  fire({ toString: () => 'odd event' });
  assert.equal(p.els.warn.textContent, 'Error: odd event');
});

test('namespace: other modules\' members survive; build label', () => {
  const g = loadPage(['build/test/gen/settings.js', 'www/js/core/core.js'], {
    BZ: { geo: { mine: 1 } }, document: { getElementById: () => null }, addEventListener() {}, console: { log() {} },
  });
  assert.deepEqual(g.BZ.geo, { mine: 1 });
  assert.equal(g.BZ.APP_BUILD, 'b20260806-31');
  assert.strictEqual(g.BZ.TILE, g.BZ.SETTINGS.tile);
});
