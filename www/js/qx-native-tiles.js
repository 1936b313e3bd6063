// Desktop tile shim: the page's side of the `tiles` channel. Requests go
// through the shell's one request table (BZ.shell); the shell's __tileEvent
// answers are routed back to their promises, and every base layer is pointed
// at the shell's tile scheme. Does nothing unless the host offers a `tiles`
// channel.
(function () {
  'use strict';
  var shell = window.BZ && window.BZ.shell;
  if (!shell || !shell.has('tiles')) return;

  function post(op, fields, onProgress) {
    var msg = { op: op };
    for (var k in fields) msg[k] = fields[k];
    return shell.send('tiles', msg, onProgress);
  }

  window.__tileEvent = function (id, type, data) {
    if (type === 'progress') shell.answer('tiles', id, 'event', data);
    else if (type === 'done') shell.answer('tiles', id, 'done', data || {});
    else shell.answer('tiles', id, 'fail', new Error((data && data.message) || 'tile error'));
  };

  // The desktop bridge script may have left its own scheme here, built from
  // the tile base the shell gave it: keep it.
  var tiles = window.QXNativeTiles || {};
  tiles.active = true;
  if (typeof tiles.scheme !== 'function') {
    tiles.scheme = function (base) { return 'qxtile://t/' + base + '/{z}/{x}/{y}'; };
  }
  tiles.cache = function (base, coords, onProgress) {
    return post('cache', { base: base, coords: coords }, onProgress);
  };
  tiles.release = function (base, coords) { return post('release', { base: base, coords: coords }); };
  tiles.clear = function () { return post('clear', {}); };
  tiles.info = function () { return post('info', {}); };
  window.QXNativeTiles = tiles;

  // The one hand-over of the scheme to the base layers: at once when the
  // kernel has made QX, else every 100 ms, giving up after the 41st retry.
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
