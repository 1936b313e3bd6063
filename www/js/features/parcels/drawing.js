// Property lines on the map: the overlay's state and status line, one canvas
// layer that draws each parcel once (past MAX the map starts afresh), live
// loads after the map settles, the saved squares when offline or when the
// service fails, and the dock's list of sources. A tap on a parcel opens its
// card. Answers to requests older than the last drop are ignored.
(function (BZ) {
  'use strict';

  var PL = BZ.parcels = BZ.parcels || {};

  var REFRESH_MS = 450;
  var QUEUED_MS = 80;
  var QUEUED_FAIL_MS = 400;
  var BIG_BATCH = 2000;
  var STYLE = { color: '#ffb52e', fillColor: '#ffb52e', weight: 1.3, opacity: 0.9, fillOpacity: 0.03 };

  var TEXT = {
    intro: 'Data from public county/state GIS servers. Boundaries are reference only \u2014 not a survey. ' +
      'Coverage varies; paste your county\'s ArcGIS parcel URL if it isn\'t listed.',
    off: 'Property lines off.',
    zoomIn: 'Zoom to about the 1-mile scale to load parcels.',
    stay: ' parcels stay on the map \u2014 zoom to about the 1-mile scale to load more.',
    noUrl: 'Pick a source above, or paste an ArcGIS parcel layer URL.',
    loading: 'loading parcels\u2026',
    onMap: ' parcels on map \u00b7 tap one for owner details.',
    large: ' Large area \u2014 zoom in for full coverage.',
    none: 'No parcels here in this source \u2014 it may not cover this area.',
    offNone: 'No saved property lines for this area \u2014 they save with map downloads.',
    offMap: ' parcels on map (saved offline with your maps) \u00b7 tap one for details.',
    offFail: 'No saved property lines available offline.',
    onZoom: 'property lines on \u2014 zoom in to about the 1-mile scale to load parcels',
  };

  var OV = { on: false, layer: null, timer: null, busy: false, queued: false, keys: new Set(), count: 0, MIN: 13, MAX: 6000,
    // Raised whenever the drawn parcels are dropped: answers of older requests are then ignored.
    epoch: 0, seq: 0 };

  var map = null;
  var L = null;
  var renderer = null;

  function el(id) { return BZ.el(id); }
  function stat(t) { var n = el('ov_stat'); if (n) n.textContent = String(t); }

  function attach(c) {
    map = c.map;
    L = c.L;
    // The parcels are many: one canvas under the overlay pane draws them. The
    // overlay pane's own SVG lets taps through outside its shapes (layout.css).
    try {
      if (!map.getPane('parcelPane')) map.createPane('parcelPane').style.zIndex = 350;
      renderer = L.canvas({ pane: 'parcelPane', padding: 0.3, tolerance: 2 });
    } catch (e) { renderer = null; }
  }

  // ---- drawing ----

  function ovKey(f) {
    var p = f.properties || {};
    if (p.OBJECTID != null) return 'o:' + String(p.OBJECTID);
    if (p.FID != null) return 'o:' + String(p.FID);
    var names = ['GlobalID', 'PARCEL', 'PIN', 'UPI'];
    for (var i = 0; i < names.length; i++) {
      var v = p[names[i]];
      if (v != null && v !== '') return 'o:' + String(v);
    }
    try {
      var c = f.geometry.coordinates;
      var pt = f.geometry.type === 'MultiPolygon' ? c[0][0][0] : c[0][0];
      if (isFinite(pt[0]) && isFinite(pt[1])) return 'p:' + Number(pt[0]).toFixed(6) + ',' + Number(pt[1]).toFixed(6);
    } catch (e) { /* falls through to a key nothing matches */ }
    return 'r:' + Math.random().toString(36).slice(2);
  }

  function ensureLayer() {
    if (OV.layer) return OV.layer;
    OV.layer = L.geoJSON(null, {
      style: function () { return STYLE; },
      renderer: renderer || undefined,
      pane: renderer ? 'parcelPane' : 'overlayPane',
    }).addTo(map);
    // One handler for every parcel: the group hears its members' taps.
    OV.layer.on('click', function (e) {
      var f = e && e.layer && e.layer.feature;
      if (!f) return;
      if (e.originalEvent && L.DomEvent) L.DomEvent.stopPropagation(e);
      PL.card.showCard(f.properties || {}, e.latlng || null);
    });
    return OV.layer;
  }

  function dropParcels() {
    OV.epoch++;
    if (OV.layer) OV.layer.clearLayers();
    OV.keys = new Set();
    OV.count = 0;
  }

  // Draws the features not yet on the map; past MAX the map starts afresh with
  // this batch. Returns how many were added.
  function addBatch(feats) {
    ensureLayer();
    var fresh = [];
    var seen = new Set();
    feats.forEach(function (f) {
      var k = ovKey(f);
      if (OV.keys.has(k) || seen.has(k)) return;
      seen.add(k);
      fresh.push(f);
    });
    if (OV.count + fresh.length > OV.MAX) {
      OV.layer.clearLayers();
      OV.keys = new Set();
      OV.count = 0;
      seen = new Set();
      fresh = [];
      feats.forEach(function (f) {
        var k = ovKey(f);
        if (seen.has(k) || fresh.length >= OV.MAX) return;
        seen.add(k);
        fresh.push(f);
      });
    }
    seen.forEach(function (k) { OV.keys.add(k); });
    if (fresh.length) OV.layer.addData({ type: 'FeatureCollection', features: fresh });
    OV.count += fresh.length;
    return fresh.length;
  }

  function ovLoadOffline(b) {
    var epoch = OV.epoch;
    return PL.store.allSquares().then(function (list) {
      if (!OV.on || epoch !== OV.epoch) return;
      var feats = [];
      list.forEach(function (v) {
        var q = v && v.b;
        if (!PL.requests.validBox(q) || q.e < b.w || q.w > b.e || q.n < b.s || q.s > b.n) return;
        var fs = v.gj && Array.isArray(v.gj.features) ? v.gj.features : [];
        for (var i = 0; i < fs.length; i++) feats.push(fs[i]);
      });
      feats = PL.requests.cleanFeatures(feats);
      if (!feats.length) { stat(TEXT.offNone); return; }
      addBatch(feats);
      stat(OV.count + TEXT.offMap);
    }, function () {
      if (OV.on && epoch === OV.epoch) stat(TEXT.offFail);
    });
  }

  function online() {
    return !(globalThis.navigator && globalThis.navigator.onLine === false);
  }

  function ovRefresh(force) {
    if (!OV.on || !map) return;
    if (!online()) {
      ensureLayer();
      ovLoadOffline(PL.sources.viewBox());
      return;
    }
    if (map.getZoom() < OV.MIN) {
      stat(OV.count > 0 ? OV.count + TEXT.stay : TEXT.zoomIn);
      return;
    }
    var u = PL.sources.ovUrl();
    if (!u) { stat(TEXT.noUrl); return; }
    if (OV.busy && !force) { OV.queued = true; return; }
    OV.busy = true;
    stat(TEXT.loading);
    var seq = ++OV.seq;
    var epoch = OV.epoch;
    var b = PL.sources.viewBox();
    function done() { if (seq === OV.seq) OV.busy = false; }
    function again(ms) {
      if (!OV.queued) return;
      OV.queued = false;
      setTimeout(function () { ovRefresh(false); }, ms);
    }
    PL.requests.ovResolveLayer(u).then(function (lu) { return PL.requests.queryBox(lu, b); }).then(function (feats) {
      done();
      if (OV.on && epoch === OV.epoch) {
        addBatch(feats);
        stat(OV.count > 0 ? OV.count + TEXT.onMap + (feats.length >= BIG_BATCH ? TEXT.large : '') : TEXT.none);
      }
      again(QUEUED_MS);
    }, function () {
      done();
      if (OV.on && epoch === OV.epoch) ovLoadOffline(b);
      again(QUEUED_FAIL_MS);
    });
  }

  function scheduleRefresh() {
    if (OV.timer) clearTimeout(OV.timer);
    OV.timer = null;
    if (!OV.on) return;
    OV.timer = setTimeout(function () { OV.timer = null; ovRefresh(false); }, REFRESH_MS);
  }

  function ovSet(on) {
    var btn = el('ovBtn');
    var tog = el('ov_toggle');
    if (on) {
      OV.on = true;
      if (btn) btn.classList.add('on');
      if (tog) tog.textContent = 'Hide property lines';
      ensureLayer();
      ovRefresh(true);
      return;
    }
    OV.on = false;
    if (OV.timer) { clearTimeout(OV.timer); OV.timer = null; }
    if (btn) btn.classList.remove('on');
    if (tog) tog.textContent = 'Show property lines';
    OV.epoch++;
    if (OV.layer) { OV.layer.clearLayers(); if (map) map.removeLayer(OV.layer); }
    OV.layer = null;
    OV.keys = new Set();
    OV.count = 0;
    PL.card.hideCard();
    stat(TEXT.off);
  }

  // After the source changed while the overlay is on.
  function restart() {
    if (!OV.on) return;
    dropParcels();
    ovRefresh(true);
  }

  // ---- dock list ----

  function fillList() {
    var sel = el('ov_src');
    var id = PL.sources.ovSavedId();
    if (sel) {
      sel.textContent = '';
      PL.sources.ovSources().forEach(function (s) {
        var o = document.createElement('option');
        o.value = s.id;
        o.textContent = s.n;
        sel.appendChild(o);
      });
      sel.value = id;
    }
    var u = el('ov_url');
    if (u && u.parentNode) u.parentNode.style.display = id === 'custom' ? '' : 'none';
  }

  PL.overlay = OV;
  PL.drawing = {
    attach: attach,
    stat: stat,
    ovKey: ovKey,
    dropParcels: dropParcels,
    ovSet: ovSet,
    restart: restart,
    scheduleRefresh: scheduleRefresh,
    fillList: fillList,
    TEXT: TEXT
  };
})(globalThis.BZ = globalThis.BZ || {});
