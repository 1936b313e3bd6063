// Desktop bridge, page side. Runs before any page script on every load of the
// main frame. The native handler lives in a private script world the page
// cannot reach; the channels hand each post to it as one DOM event.
(function () {
  'use strict';
  if (window.__qxDesktopReady) return;
  window.__qxDesktopReady = true;

  var PLATFORM = __QX_PLATFORM__;
  var SECRET = __QX_SECRET__;
  var TILE_BASE = __QX_TILE_BASE__;
  var NOTICE = __QX_NOTICE__;
  var EVENT = '__qxbridge';

  window.__qxDesktop = { platform: PLATFORM };
  window.__qxSecret = SECRET;
  // What set-up has to tell the user (a key file set aside); the page shows it once.
  if (NOTICE) window.__qxStartNotice = NOTICE;

  function channel(name) {
    return {
      postMessage: function (o) {
        // Fire and forget: the page learns of results only from its hooks.
        try {
          var detail = JSON.stringify({ cmd: 'bridge', channel: name, msg: o || {} });
          document.dispatchEvent(new CustomEvent(EVENT, { detail: detail }));
        } catch (e) { /* dropped */ }
      }
    };
  }

  var old = null;
  try { old = window.webkit && window.webkit.messageHandlers; } catch (e) { old = null; }
  var handlers = Object.create(null);
  if (old && old.ipc) handlers.ipc = old.ipc;
  handlers.tiles = channel('tiles');
  handlers.qxNotify = channel('qxNotify');
  handlers.radio = channel('radio');
  handlers.files = channel('files');

  var webkit = { messageHandlers: handlers };
  try {
    Object.defineProperty(window, 'webkit', { value: webkit, configurable: true, writable: true });
  } catch (e) {
    try { window.webkit = webkit; } catch (e2) { /* go on without */ }
  }

  // The tile shim, which runs later, keeps this scheme and makes the one
  // hand-over of it to the base layers.
  function scheme(base) { return TILE_BASE + base + '/{z}/{x}/{y}'; }
  try {
    var shim = window.QXNativeTiles || {};
    shim.scheme = scheme;
    window.QXNativeTiles = shim;
  } catch (e) { /* the page then uses its own scheme text */ }
})();
