// Property lines: land-parcel outlines from public ArcGIS map and feature
// services drawn over the map, a search of the public item catalogue for a
// state's parcel service, copies of the parcels of area-download squares in
// IndexedDB (`qx-parcels`) for use offline, and the parcel card a tap opens.
// Service hosts are build settings. A failed live load falls back to the
// saved squares; service text reaches markup escaped or as text only.
// This file starts the feature and saves the parcels of area downloads; the
// others in this folder are its parts.
(function (BZ) {
  'use strict';

  var PL = BZ.parcels = BZ.parcels || {};

  var map = null;

  function el(id) { return BZ.el(id); }

  // ---- area downloads ----

  function appendProgress(t) {
    var p = el('apProgress');
    if (p) p.textContent += t;
  }

  // Saves the parcels of the area picker's squares for offline use; resolves
  // to { stored, total } (stored null when no source was found or the store
  // was closed meanwhile).
  function apSaveParcels(cells) {
    var list = Array.isArray(cells) ? cells.filter(PL.requests.validBox) : [];
    var gen = PL.store.gen();
    var u = PL.sources.ovUrl();
    var src;
    if (u) {
      src = Promise.resolve(u);
    } else {
      var name = '';
      try { name = BZ.offline && typeof BZ.offline.regionName === 'function' ? String(BZ.offline.regionName() || '') : ''; } catch (e) { name = ''; }
      var cut = name.indexOf(',');
      var st = cut >= 0 ? name.slice(0, cut).trim() : '';
      appendProgress(' \u00b7 finding property-line source for ' + (st || 'your area') + '\u2026');
      src = PL.requests.ovDiscover(st, list[0] || (map ? PL.sources.viewBox() : { s: 0, w: 0, n: 0, e: 0 })).then(function (found) {
        if (!found) {
          appendProgress(' \u00b7 no public property-line source found for this area (tiles are saved).');
          return null;
        }
        if (gen === PL.store.gen()) PL.dialog.ovUseDiscovered(found);
        return found.url;
      }, function () { return null; });
    }
    // A typed service URL is resolved to its first layer, as the live load does.
    return src.then(function (url) {
      return url ? PL.requests.ovResolveLayer(url).catch(function () { return null; }) : null;
    }).then(function (url) {
      if (!url) {
        if (u && gen === PL.store.gen()) appendProgress(' \u00b7 property lines saved for 0/' + list.length + ' squares (offline-ready).');
        return { stored: u ? 0 : null, total: list.length };
      }
      var stored = 0;
      var i = 0;
      function next() {
        if (gen !== PL.store.gen()) return { stored: null, total: list.length };
        if (i >= list.length) {
          appendProgress(' \u00b7 property lines saved for ' + stored + '/' + list.length + ' squares (offline-ready).');
          return { stored: stored, total: list.length };
        }
        var b = list[i++];
        return PL.requests.queryBox(url, b).then(function (feats) {
          // A reset while this square was on its way: nothing more is written.
          if (gen !== PL.store.gen()) return;
          return PL.store.putSquare(b, feats, url).then(function () { stored++; });
        }).catch(function () {}).then(next);
      }
      return next();
    });
  }

  // ---- start ----

  function regionChanged() {
    var before = PL.sources.ovSavedId();
    PL.drawing.fillList();
    if (PL.overlay.on && PL.sources.ovSavedId() !== before) PL.drawing.restart();
  }

  // Everything back to a first start: the overlay off, the store closed and deleted.
  function reset() {
    if (PL.overlay.on) PL.drawing.ovSet(false);
    PL.dialog.closeDialog();
    PL.store.closeDb();
    return PL.store.deleteDb().then(function (ok) {
      var u = el('ov_url');
      if (u) u.value = '';
      PL.drawing.fillList();
      PL.drawing.stat(PL.drawing.TEXT.intro);
      return ok;
    });
  }

  function on(id, ev, fn) {
    var n = el(id);
    if (n) n.addEventListener(ev, fn);
  }

  function init(c) {
    map = c.map;
    if (!map || !c.L) return;
    PL.sources.attach(c);
    PL.drawing.attach(c);
    PL.dialog.attach(c);
    var du = el('ov_url');
    var saved = BZ.DB.get('qx.ovurl');
    if (du) du.value = typeof saved === 'string' ? saved : '';
    PL.drawing.fillList();
    PL.drawing.stat(PL.drawing.TEXT.intro);
    on('ov_src', 'change', function () {
      BZ.DB.set('qx.ovsrc', el('ov_src').value);
      PL.drawing.fillList();
      PL.drawing.restart();
    });
    on('ov_url', 'change', function () {
      var v = el('ov_url').value.trim();
      BZ.DB.set('qx.ovurl', v);
      PL.drawing.restart();
    });
    on('ov_toggle', 'click', function () { PL.drawing.ovSet(!PL.overlay.on); });
    on('ovBtn', 'click', function () { if (PL.overlay.on) PL.drawing.ovSet(false); else PL.dialog.openDialog(); });
    on('ovm_cancel', 'click', PL.dialog.closeDialog);
    on('ovm_show', 'click', PL.dialog.showFromDialog);
    on('ovm_find', 'click', PL.dialog.runSearch);
    on('ovc_close', 'click', PL.card.hideCard);
    map.on('movestart zoomstart', function () { if (PL.overlay.timer) { clearTimeout(PL.overlay.timer); PL.overlay.timer = null; } });
    map.on('moveend zoomend', PL.drawing.scheduleRefresh);
  }

  // The feature's face to the page; the pure pieces are for tests and the
  // benchmark.
  PL.init = init;
  PL.regionChanged = regionChanged;
  PL.apSaveParcels = apSaveParcels;
  PL.closeDb = function () { PL.store.closeDb(); };
  PL.reset = reset;
  PL.cardRows = function (props) { return PL.card.cardRows(props); };
  PL.esri2gj = function (j) { return PL.requests.esri2gj(j); };
  PL.ovKey = function (f) { return PL.drawing.ovKey(f); };
  PL.sqKey = function (b) { return PL.store.sqKey(b); };
  PL.userRegion = function () { return PL.sources.userRegion(); };
  PL.state = function () { var OV = PL.overlay; return { on: OV.on, busy: OV.busy, count: OV.count, keys: OV.keys.size }; };
})(globalThis.BZ = globalThis.BZ || {});
