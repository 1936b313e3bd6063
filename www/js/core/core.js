// The page's namespace and the helpers every module uses: storage through
// BZ.DB (local storage with a memory fall-back), element lookup, the two
// banners and the toast, the uncaught-error banner, markup escaping and the
// online tile templates. Touches the document only when a helper is called.
(function (BZ) {
  'use strict';

  BZ.APP_BUILD = 'b20260806-31';

  var DEGRADED_TEXT = 'Storage full or unavailable — new saves are NOT kept on this device ' +
    '(memory only). Free space, then save again.';
  var TOAST_MS = 3600;

  function el(id) {
    try { return document.getElementById(id); } catch (e) { return null; }
  }

  // The kernel starts before the rest of the markup is read: a notice
  // raised then is shown once the document is whole.
  function whenParsed(fn) {
    if (document.readyState !== 'loading') return false;
    document.addEventListener('DOMContentLoaded', fn, { once: true });
    return true;
  }

  // The page starts with only the map drawn; the kernel shows the rest once
  // the frame with the first tiles is painted. A notice, or the page's load,
  // shows it anyway.
  function showWorkspace() {
    try { document.documentElement.classList.remove('qx-mapfirst'); } catch (e) { /* no document */ }
  }

  // Notices take text only: peers' and stored text reach them.
  function banner(id, text) {
    var node = el(id);
    if (!node && whenParsed(function () { banner(id, text); })) return;
    if (!node) return;
    showWorkspace();
    node.textContent = String(text);
    node.style.display = 'block';
  }
  function warn(text) { banner('warn', text); }
  function info(text) { banner('info', text); }

  function toast(text, kind) {
    var node = el('toast');
    if (!node && whenParsed(function () { toast(text, kind); })) return;
    if (!node) return;
    showWorkspace();
    node.textContent = String(text);
    node.className = kind === 'warn' ? 'warn' : '';
    node.style.display = 'block';
    // The timer lives on the element so a new toast cancels the old one's.
    if (node._qxHide) clearTimeout(node._qxHide);
    node._qxHide = setTimeout(function () {
      node.style.display = 'none';
      node._qxHide = null;
    }, TOAST_MS);
  }

  function esc(v) {
    return String(v).replace(/[&<>]/g, function (c) {
      return c === '&' ? '&amp;' : c === '<' ? '&lt;' : '&gt;';
    });
  }
  function escAttr(v) { return esc(v).replace(/"/g, '&quot;'); }

  // storage: a Storage-like object or null (tests pass their own).
  function makeDB(storage) {
    var mem = new Map();
    var degraded = false;
    var ok = false;
    try {
      storage.setItem('__qxt', '1');
      storage.removeItem('__qxt');
      ok = true;
    } catch (e) { ok = false; }

    function degrade() {
      if (degraded) return;
      degraded = true;
      try { warn(DEGRADED_TEXT); } catch (e) { /* the banner is best effort */ }
    }

    var db = {
      ok: ok,
      get: function (key) {
        if (mem.has(key)) return mem.get(key);
        if (!ok) return null;
        try {
          var text = storage.getItem(key);
          return text === null || text === undefined ? null : JSON.parse(text);
        } catch (e) { return null; }
      },
      set: function (key, value) {
        if (ok) {
          try {
            var text = JSON.stringify(value);
            if (text === undefined) text = 'null';
            storage.setItem(key, text);
            mem.delete(key);
            return true;
          } catch (e) { /* falls back to memory below */ }
        }
        degrade();
        mem.set(key, value);
        return false;
      },
      del: function (key) {
        mem.delete(key);
        if (!ok) return;
        try { storage.removeItem(key); } catch (e) { /* nothing to undo */ }
      },
      degraded: function () { return degraded; },
      // Every key held, in storage or only in memory: how a family of keys
      // (a prefix) is found to be removed.
      keys: function () {
        var out = new Set(mem.keys());
        if (ok) {
          try {
            for (var i = 0; i < storage.length; i++) {
              var k = storage.key(i);
              if (k !== null && k !== undefined) out.add(k);
            }
          } catch (e) { /* what could be listed stands */ }
        }
        return Array.from(out);
      },
    };
    return db;
  }

  function pageStorage() {
    try { return globalThis.localStorage || null; } catch (e) { return null; }
  }

  BZ.DB = makeDB(pageStorage());
  BZ.el = el;
  BZ.warn = warn;
  BZ.info = info;
  BZ.toast = toast;
  BZ.showWorkspace = showWorkspace;
  BZ.esc = esc;
  BZ.escAttr = escAttr;
  // The same composed record the native tile service is built from.
  BZ.TILE = BZ.SETTINGS && BZ.SETTINGS.tile ? BZ.SETTINGS.tile : { templates: {}, naip: {} };

  // A cross-origin script's error carries nothing useful: the web view says only this.
  function onError(ev) {
    var msg = ev && ev.message ? ev.message : String(ev);
    if (/^Script error\.?$/.test(msg)) return;
    warn('Error: ' + msg);
  }
  if (typeof globalThis.addEventListener === 'function') {
    globalThis.addEventListener('error', onError);
    // Never left hidden, but shown after the frame that follows the load
    // (WebKit's first paint often comes only then), so the workspace's
    // layout does not hold the map's frame back. A hidden window has no
    // frames: the timer.
    globalThis.addEventListener('load', function () {
      if (typeof globalThis.requestAnimationFrame === 'function') {
        requestAnimationFrame(function () { setTimeout(showWorkspace, 0); });
      }
      setTimeout(showWorkspace, 1000);
    });
  }

  if (globalThis.console) console.log('Brisolan build ' + BZ.APP_BUILD);
})(globalThis.BZ = globalThis.BZ || {});
