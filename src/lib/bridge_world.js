// Desktop bridge, private side. Injected only into the top frame, in a script
// world of the shell's own: only this script can post to the native handler,
// so messages reach the shell only from the app's top frame.
(function () {
  'use strict';
  var ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!ipc) return;
  document.addEventListener('__qxbridge', function (e) {
    if (typeof e.detail === 'string') ipc.postMessage(e.detail);
  }, true);
})();
