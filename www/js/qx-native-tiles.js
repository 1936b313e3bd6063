// Desktop tile shim: present only when the host offers a `tiles` channel.
(function () {
  'use strict';
  var mh = window.webkit && window.webkit.messageHandlers;
  if (!mh || !mh.tiles) return;
  window.QXNativeTiles = window.QXNativeTiles || { scheme: null };
})();
