// Offline maps: the tile arithmetic that turns map areas into lists of
// "z/x/y" tile texts, "Download this view", the saved-areas list (qx.maps)
// with Go / Retry / Del, and emptying the tile store. All saving goes through
// the desktop tile shim QXNativeTiles; without it the buttons say so.
// This file starts the feature and wires its buttons; the others in this
// folder are its parts (tiles, saveview, savedareas, clearask), each adding
// its members to BZ.offline. `firstrun.js` and `areapicker.js` beside the
// folder are its first-run region and area picker.
(function (BZ) {
  'use strict';

  var off = BZ.offline = BZ.offline || {};

  var DL_HINT = 'Saves the whole visible area of the current map layer at the same detail everywhere, ' +
    'down to the deepest level that fits (up to street level where the layer has it), for use with no ' +
    'signal. Zoom in first for sharper saves of a smaller area.';

  function setText(id, text) { off.saveview.setText(id, text); }

  function on(id, fn) {
    var node = BZ.el(id);
    if (node) node.addEventListener('click', fn);
  }

  function init(ctx) {
    var areas = off.savedareas;
    off.state.ctx = ctx;
    off.state.BASE = ctx.BASE;
    off.state.ORDER = ctx.ORDER;
    setText('dlStat', DL_HINT);
    setText('mapStat', '');
    on('dlBtn', off.downloadArea);
    on('dlClear', function () { off.askClear('dlStat'); });
    on('mapSave', off.saveArea);
    on('mapClearAll', function () { off.askClear('mapStat'); });
    off.clearask.wireAsk();
    var box = BZ.el('mapList');
    if (box) {
      box.addEventListener('click', function (ev) {
        var btn = ev.target && ev.target.closest ? ev.target.closest('button[data-act]') : null;
        var row = btn && btn.closest('[data-id]');
        if (!row) return;
        var id = row.getAttribute('data-id');
        var act = btn.getAttribute('data-act');
        if (act === 'go') areas.fitTo(areas.find(off.getMaps(), id), true);
        else if (act === 'retry') off.retrySave(id);
        else if (act === 'del') off.delEntry(id);
      });
    }
    areas.markInterrupted();
    off.renderMaps();
  }

  off.init = init;
})(globalThis.BZ = globalThis.BZ || {});
