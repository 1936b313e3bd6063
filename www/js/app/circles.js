// Range circles: dropped by a tap with a typed radius (units allowed) or one
// that fits the view, with draggable centre and edge handles, carried in plans
// as [lat, lng, whole metres].
(function (BZ) {
  'use strict';

  var COLOR = '#4ea8de';
  // Nothing a field map draws is wider than this; a larger radius in a record
  // is a broken or hostile record, not a plan.
  var MAX_RADIUS = 5000000;
  // Circles loaded from one plan: far beyond what is drawn by hand; a stored
  // record with more must not hang the page. Each is four map layers.
  var MAX_CIRCLES = 1000;
  var FACTORS = { km: 1000, k: 1000, m: 1, mi: 1609.344, nm: 1852, ft: 0.3048, yd: 0.9144 };
  var RADIUS_RE = /^(\d+(?:\.\d*)?)\s*(km|k|m|mi|nm|ft|yd)?$/;

  // Typed radius → metres, 0 when the text is not accepted. A bare number up
  // to 50 is kilometres, a larger one metres.
  function parseRadius(text) {
    var s = String(text == null ? '' : text).trim().toLowerCase().replace(',', '.');
    var m = RADIUS_RE.exec(s);
    if (!m) return 0;
    var v = parseFloat(m[1]);
    if (!isFinite(v) || v <= 0) return 0;
    if (m[2]) return v * FACTORS[m[2]];
    return v <= 50 ? v * 1000 : v;
  }

  // A round radius about a fifth of the view's bottom edge (metres).
  function niceRadius(bottomEdge) {
    var w = bottomEdge / 5;
    if (!(w > 0) || !isFinite(w)) return 1000;
    var p = Math.pow(10, Math.floor(Math.log10(w)));
    var f = w / p;
    return p * (f < 1.5 ? 1 : f < 2.2 ? 2 : f < 3.5 ? 2.5 : f < 7 ? 5 : 10);
  }

  // A stored or received circle entry → [lat, lng, radius] or null.
  function okCircle(e) {
    if (!Array.isArray(e) || e.length < 3) return null;
    var lat = e[0], lng = e[1], r = e[2];
    if (!BZ.validLL([lat, lng])) return null;
    if (typeof r !== 'number' || !isFinite(r) || r <= 0 || r > MAX_RADIUS) return null;
    return [lat, lng, r];
  }

  // The circles a stored or received list loads: its valid entries, in
  // order, up to the cap; anything that is not a list loads none.
  function circlesToLoad(entries) {
    var out = [];
    if (!Array.isArray(entries)) return out;
    for (var i = 0; i < entries.length && out.length < MAX_CIRCLES; i++) {
      var ok = okCircle(entries[i]);
      if (ok) out.push(ok);
    }
    return out;
  }

  // A new circle's radius: the one given, else the typed one (0 when not
  // accepted), else the one that fits the view, asked for only then.
  function radiusFor(given, typed, fit) {
    if (given > 0 && isFinite(given)) return given;
    return typed || fit();
  }

  BZ.circleRules = { parseRadius: parseRadius, niceRadius: niceRadius, okCircle: okCircle, circlesToLoad: circlesToLoad,
    radiusFor: radiusFor, MAX_RADIUS: MAX_RADIUS, MAX_CIRCLES: MAX_CIRCLES };

  // ---- workspace piece ----
  // What the functions below work on, set once by setup: the workspace, the
  // circles' layer, the circles in order of placing, the one the radius
  // field resizes, the radius field and the handles' icon.
  var ws = null, map = null, L = null;
  var circleLayer = null, CIRCLES = [], circleSel = null;
  var rIn = null, handleIcon = null;

  function tagIcon(r) {
    return L.divIcon({ className: 'circ-tagbox', iconSize: [0, 0], html: '<span class="circ-tag">r ' + BZ.esc(ws.fmtLen(r)) + '</span>' });
  }

  function viewRadius() {
    var b = map.getBounds();
    return niceRadius(map.distance(b.getSouthWest(), L.latLng(b.getSouth(), b.getEast())));
  }

  function circleReadout(c) {
    var r = c.circle.getRadius();
    ws.setStat('○ r ' + ws.fmtLen(r) + '  ·  ' + BZ.units.fmtArea(Math.PI * r * r), true);
  }

  // The label sits due north of the centre at the radius, showing it.
  function placeTag(c, p, r) {
    c.tag.setLatLng(BZ.geo.destPoint(p.lat, p.lng, 0, r));
    c.tag.setIcon(tagIcon(r));
  }

  function circleRedraw(c) {
    var p = c.ctr.getLatLng(), r = c.circle.getRadius();
    c.circle.setLatLng(p);
    c.edge.setLatLng(BZ.geo.destPoint(p.lat, p.lng, 90, r));
    placeTag(c, p, r);
  }

  function onCentreDrag(c) {
    circleSel = c;
    circleRedraw(c);
    circleReadout(c);
  }

  // While the edge moves only the radius and its label follow; the edge
  // handle goes back due east of the centre when the drag ends.
  function onEdgeDrag(c) {
    circleSel = c;
    var r = Math.max(1, map.distance(c.ctr.getLatLng(), c.edge.getLatLng()));
    c.circle.setRadius(r);
    placeTag(c, c.ctr.getLatLng(), r);
    circleReadout(c);
  }

  function onEdgeDragEnd(c) {
    circleRedraw(c);
    circleReadout(c);
  }

  function handle(p) {
    return L.marker(p, { icon: handleIcon, draggable: true, autoPan: false, keyboard: false }).addTo(circleLayer);
  }

  function placeCircle(p, radius) {
    var r = radiusFor(radius, rIn ? parseRadius(rIn.value) : 0, viewRadius);
    var c = {};
    c.circle = L.circle(p, { radius: r, color: COLOR, weight: 2, fillColor: COLOR, fillOpacity: 0.08, interactive: false }).addTo(circleLayer);
    c.ctr = handle(p);
    c.edge = handle(p);
    c.tag = L.marker(p, { icon: tagIcon(r), interactive: false, keyboard: false }).addTo(circleLayer);
    c.ctr.on('drag dragend', function () { onCentreDrag(c); });
    c.edge.on('drag', function () { onEdgeDrag(c); });
    c.edge.on('dragend', function () { onEdgeDragEnd(c); });
    CIRCLES.push(c);
    circleSel = c;
    circleRedraw(c);
    circleReadout(c);
    return c;
  }

  function circleRemove(c) {
    var i = CIRCLES.indexOf(c);
    if (i < 0) return;
    [c.circle, c.ctr, c.edge, c.tag].forEach(function (x) { circleLayer.removeLayer(x); });
    CIRCLES.splice(i, 1);
    if (circleSel === c) circleSel = CIRCLES.length ? CIRCLES[CIRCLES.length - 1] : null;
  }

  function clearCircle() {
    circleLayer.clearLayers();
    CIRCLES.length = 0;
    circleSel = null;
  }

  function circleData() {
    return CIRCLES.map(function (c) {
      var p = c.ctr.getLatLng();
      return [p.lat, p.lng, Math.round(c.circle.getRadius())];
    });
  }

  function loadCircles(entries) {
    clearCircle();
    circlesToLoad(entries).forEach(function (e) { placeCircle([e[0], e[1]], e[2]); });
  }

  // Undo in circle mode: the status of what went, or null.
  function undoCircle() {
    if (!CIRCLES.length) return null;
    circleRemove(CIRCLES[CIRCLES.length - 1]);
    return 'removed last circle';
  }

  // The radius field, on change: resizes the circle last placed or dragged.
  function onRadiusChange() {
    var t = rIn.value.trim();
    if (!t) return;
    var r = parseRadius(t);
    if (!r) { ws.setStat('radius not understood — try 800 m or 2.5 km'); return; }
    if (!circleSel) return;
    circleSel.circle.setRadius(r);
    circleRedraw(circleSel);
    circleReadout(circleSel);
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    circleLayer = L.layerGroup().addTo(map);
    CIRCLES = [];
    circleSel = null;
    rIn = BZ.el('circleR');
    handleIcon = L.divIcon({ className: 'chandle', iconSize: [16, 16], iconAnchor: [8, 8] });
    if (rIn) rIn.addEventListener('change', onRadiusChange);

    ws.circleLayer = circleLayer;
    ws.placeCircle = placeCircle;
    ws.circleRemove = circleRemove;
    ws.circleRedraw = circleRedraw;
    ws.clearCircle = clearCircle;
    ws.circleData = circleData;
    ws.loadCircles = loadCircles;
    ws.undoCircle = undoCircle;
    ws.circles = function () { return CIRCLES.slice(); };
    ws.circleSel = function () { return circleSel; };
    ws.redrawCircles = function () { CIRCLES.forEach(circleRedraw); };

    var btn = BZ.el('btnCircle');
    if (btn) btn.addEventListener('click', function () { ws.setMode(ws.mode() === 'circle' ? 'none' : 'circle'); });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.circles = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
