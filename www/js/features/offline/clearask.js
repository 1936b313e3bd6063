// Offline maps, asking before a clear: both clear buttons open the page's
// sheet (#clrModal), which names what a clear removes (the saved areas and
// the stored tiles with their size, measured while the sheet shows) before
// anything goes. Without the shim or the sheet the clear runs at once and
// says why it could not.
(function (BZ) {
  'use strict';

  var off = BZ.offline = BZ.offline || {};

  function setText(id, text) { off.saveview.setText(id, text); }

  function fmtBytes(b) {
    if (!(b > 0)) return '0 MB';
    if (b >= 1e9) return (b / 1e9).toFixed(1) + ' GB';
    var mb = b / 1e6;
    return (mb >= 10 ? off.fmtNum(Math.round(mb)) : mb.toFixed(1)) + ' MB';
  }

  // The sheet's words: what a clear removes. info is the store's "info"
  // answer ({count, bytes}), undefined while it is being measured, null when
  // it could not be.
  function clearText(areas, info) {
    var tiles;
    if (info === undefined) tiles = 'every map tile stored on this device (measuring…)';
    else if (info === null) tiles = 'every map tile stored on this device (size unknown)';
    else tiles = 'all ' + off.fmtNum(info.count || 0) + ' map tiles stored on this device (' + fmtBytes(info.bytes) + ')';
    var what = areas > 0
      ? 'Removes ' + areas + (areas === 1 ? ' saved area' : ' saved areas') + ' and ' + tiles + '.'
      : 'Removes ' + tiles + '. No areas are saved.';
    return what + ' Where there is no signal the map stays blank until you save areas again.';
  }

  var ASK = { token: 0, statId: null };

  function closeAsk() {
    var sheet = BZ.el('clrModal');
    ASK.token += 1;
    ASK.statId = null;
    if (sheet) sheet.classList.remove('show');
    document.body.classList.remove('modal-open');
  }

  // Both clear buttons ask first, in the page's sheet, naming what goes.
  function askClear(statId) {
    var tileShim = off.saveview.shim();
    var sheet = BZ.el('clrModal');
    if (!tileShim || typeof tileShim.clear !== 'function' || !sheet) {
      off.clearAll(statId);
      return;
    }
    var token = ++ASK.token;
    ASK.statId = statId;
    var areas = off.getMaps().filter(function (r) { return !r.saving; }).length;
    setText('clr_body', clearText(areas, undefined));
    sheet.classList.add('show');
    document.body.classList.add('modal-open');
    var cancel = BZ.el('clr_cancel');
    if (cancel) cancel.focus();
    var measure = typeof tileShim.info === 'function' ? tileShim.info() : Promise.reject(new Error('no info'));
    measure.then(function (info) {
      if (token === ASK.token) setText('clr_body', clearText(areas, info || {}));
    }, function () {
      if (token === ASK.token) setText('clr_body', clearText(areas, null));
    });
  }

  function wireAsk() {
    var sheet = BZ.el('clrModal');
    if (!sheet) return;
    on('clr_cancel', closeAsk);
    on('clr_go', function () {
      var statId = ASK.statId;
      closeAsk();
      if (statId) off.clearAll(statId);
    });
    sheet.addEventListener('click', function (ev) { if (ev.target === sheet) closeAsk(); });
    sheet.addEventListener('keydown', function (ev) { if (ev.key === 'Escape') closeAsk(); });
  }


  function on(id, fn) {
    var node = BZ.el(id);
    if (node) node.addEventListener('click', fn);
  }


  off.clearask = { wireAsk: wireAsk };
  off.askClear = askClear;
  off.clearText = clearText;
})(globalThis.BZ = globalThis.BZ || {});
