// Desktop tile shim: the page's side of the `tiles` channel. Numbers
// requests, posts them, routes the shell's __tileEvent answers back to their
// promises, and points every base layer at the shell's tile scheme. Does
// nothing unless the host offers a `tiles` channel.
(function () {
  'use strict';
  var mh = window.webkit && window.webkit.messageHandlers;
  if (!mh || !mh.tiles) return;
  var channel = mh.tiles;

  var pending = new Map();
  var nextId = 1;

  function post(op, fields, onProgress) {
    return new Promise(function (resolve, reject) {
      var reqId = nextId++;
      pending.set(reqId, { resolve: resolve, reject: reject, onProgress: onProgress });
      var msg = { op: op, reqId: reqId };
      for (var k in fields) msg[k] = fields[k];
      channel.postMessage(msg);
    });
  }

  window.__tileEvent = function (id, type, data) {
    var req = pending.get(id);
    if (!req) return;
    if (type === 'progress') {
      if (req.onProgress) {
        try { req.onProgress(data); } catch (e) { /* the caller's own fault */ }
      }
      return;
    }
    pending.delete(id);
    if (type === 'done') req.resolve(data || {});
    else req.reject(new Error((data && data.message) || 'tile error'));
  };

  var tiles = window.QXNativeTiles || {};
  tiles.active = true;
  tiles.scheme = function (base) { return 'qxtile://t/' + base + '/{z}/{x}/{y}'; };
  tiles.cache = function (base, coords, onProgress) {
    return post('cache', { base: base, coords: coords }, onProgress);
  };
  tiles.release = function (base, coords) { return post('release', { base: base, coords: coords }); };
  tiles.clear = function () { return post('clear', {}); };
  tiles.info = function () { return post('info', {}); };
  window.QXNativeTiles = tiles;

  function handOver() {
    if (!window.QX || typeof window.QX.setTileScheme !== 'function') return false;
    window.QX.setTileScheme(tiles.scheme);
    return true;
  }
  if (!handOver()) {
    var retries = 0;
    var timer = setInterval(function () {
      retries += 1;
      if (handOver() || retries >= 41) clearInterval(timer);
    }, 100);
  }
})();
