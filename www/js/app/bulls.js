// Two aids that work from the crosshair point: the bullseye (a draggable
// reference point with range rings and eight spokes turned to the chosen
// north) and Bloodhound (a draggable target followed from the own GPS fix with
// distance, bearing, ETA and an arrival mark). Bloodhound is for the phone
// layout; the desktop dock does not offer its section.
(function (BZ) {
  'use strict';

  var AMBER = '#ffb52e';
  var ARRIVE_M = 15;
  var MOVING_MS = 0.4;

  // Ring interval (metres) and count from the two fields' texts.
  function ringInterval(text) {
    var v = parseFloat(String(text == null ? '' : text).trim());
    if (!isFinite(v) || v === 0) v = 1000;
    return Math.max(1, v);
  }
  function ringCount(text) {
    var v = parseInt(String(text == null ? '' : text).trim(), 10);
    if (!isFinite(v) || v === 0) v = 5;
    return Math.max(1, Math.min(12, v));
  }
  // Always metric: 500m, 1km, 1.5km, 2.25km.
  function ringLabel(m) {
    var r1 = Math.round(m * 10) / 10;
    if (r1 < 1000) return String(r1) + 'm';
    return String(Math.round(m / 10) / 100) + 'km';
  }

  // What the rings of a bullseye are, for the two fields' texts and the
  // north offset at the bullseye: ring radii; spokes every 45° from the
  // chosen north out to the outer ring; and a label per ring along that north.
  function ringsFor(intervalText, countText, off) {
    var step = ringInterval(intervalText), n = ringCount(countText);
    var rings = [], spokes = [], labels = [];
    for (var k = 1; k <= n; k++) {
      rings.push(step * k);
      labels.push({ brg: off, dist: step * k, text: ringLabel(step * k) });
    }
    for (var b = 0; b < 360; b += 45) spokes.push({ brg: b + off, dist: step * n });
    return { rings: rings, spokes: spokes, labels: labels };
  }

  // Bloodhound's readout for a fix: distance to the target in bold, the
  // bearing already in the chosen north with its tag, an ETA while moving
  // faster than MOVING_MS, and the arrival mark within ARRIVE_M.
  function bhText(d, brg, northTag, speed) {
    var esc = BZ.esc, geo = BZ.geo;
    var html = '<b>' + esc(geo.fmtDist(d)) + '</b> · brg ' + esc(BZ.units.fmtBrg(brg) + northTag);
    if (typeof speed === 'number' && speed > MOVING_MS) html += ' · ETA ' + esc(geo.fmtETA(d / speed));
    if (d < ARRIVE_M) html += '<br><b class="bh-arrived">◉ Arrived</b>';
    return html;
  }

  BZ.bullsRules = { ringInterval: ringInterval, ringCount: ringCount, ringLabel: ringLabel, ringsFor: ringsFor, bhText: bhText,
    ARRIVE_M: ARRIVE_M, MOVING_MS: MOVING_MS };

  var BULLS_SVG = '<svg width="28" height="28" viewBox="0 0 28 28" fill="none" stroke="' + AMBER + '" stroke-width="2">' +
    '<circle cx="14" cy="14" r="11"/><circle cx="14" cy="14" r="5"/><circle cx="14" cy="14" r="2" fill="' + AMBER + '"/>' +
    '<path d="M14 0v6M28 14h-6M14 28v-6M0 14h6"/></svg>';
  var TARGET_SVG = '<svg width="26" height="26" viewBox="0 0 26 26">' +
    '<path d="M13 2L24 13L13 24L2 13Z" fill="rgba(229,72,77,.25)" stroke="#e5484d" stroke-width="2"/>' +
    '<circle cx="13" cy="13" r="2.4" fill="#e5484d"/></svg>';

  // ---- workspace piece ----
  // What the functions below work on, set once by setup: the workspace; the
  // bullseye, its rings and the ring fields; Bloodhound's target, watch,
  // guide layer, status box and button.
  var ws = null, map = null, L = null;
  var bullsRings = null, bullsMarker = null, bullsIcon = null, fInt = null, fCnt = null;
  var bhLayer = null, bhTargetMarker = null, bhWatch = null, targetIcon = null, stat = null, bBh = null;

  function drawRings() {
    bullsRings.clearLayers();
    if (!bullsMarker) return;
    var c = bullsMarker.getLatLng();
    var plan = ringsFor(fInt && fInt.value, fCnt && fCnt.value, ws.northOffset(c.lat, c.lng) || 0);
    plan.rings.forEach(function (r) {
      L.circle(c, { radius: r, color: AMBER, weight: 1, opacity: 0.7, fill: false, interactive: false }).addTo(bullsRings);
    });
    plan.spokes.forEach(function (s) {
      var q = BZ.geo.destPoint(c.lat, c.lng, s.brg, s.dist);
      L.polyline([c, q], { color: AMBER, weight: 1, opacity: 0.45, interactive: false }).addTo(bullsRings);
    });
    plan.labels.forEach(function (lb) {
      var at = BZ.geo.destPoint(c.lat, c.lng, lb.brg, lb.dist);
      L.marker(at, { icon: L.divIcon({ className: 'ringlbl', iconSize: [0, 0], html: '<span>' + lb.text + '</span>' }), interactive: false, keyboard: false })
        .addTo(bullsRings);
    });
  }

  function clearBullseye() {
    bullsRings.clearLayers();
    if (bullsMarker) map.removeLayer(bullsMarker);
    bullsMarker = null;
  }

  function dropBullseye() {
    clearBullseye();
    bullsMarker = L.marker(ws.reticleLatLng(), { icon: bullsIcon, draggable: true, autoPan: false, keyboard: false }).addTo(map);
    bullsMarker.on('drag dragend', drawRings);
    drawRings();
    ws.setStat('bullseye placed');
  }

  // ---- Bloodhound ----
  function bhSay(html) { if (stat) stat.innerHTML = html; }

  function bhStop() {
    if (bhWatch != null && navigator.geolocation) navigator.geolocation.clearWatch(bhWatch);
    bhWatch = null;
    if (bBh) bBh.classList.remove('on');
    bhLayer.clearLayers();
  }

  function bhClearTarget() {
    bhStop();
    if (bhTargetMarker) map.removeLayer(bhTargetMarker);
    bhTargetMarker = null;
    bhSay('Target cleared.');
  }

  function bhSetTarget() {
    if (bhTargetMarker) map.removeLayer(bhTargetMarker);
    bhTargetMarker = L.marker(ws.reticleLatLng(), { icon: targetIcon, draggable: true, autoPan: false, keyboard: false }).addTo(map);
    bhSay('Target set. Tap <b>Bloodhound</b> to navigate.');
  }

  function bhUpdate(pos) {
    if (!bhTargetMarker || !pos || !pos.coords) return;
    var here = L.latLng(pos.coords.latitude, pos.coords.longitude);
    var t = bhTargetMarker.getLatLng();
    var d = map.distance(here, t);
    var brg = ws.dispBearing(BZ.geo.bearing(here, t), here.lat, here.lng);
    bhLayer.clearLayers();
    L.polyline([here, t], { color: '#e5484d', weight: 3, dashArray: '3,6', interactive: false }).addTo(bhLayer);
    L.circleMarker(here, { radius: 6, color: '#fff', weight: 2, fillColor: '#4ea8de', fillOpacity: 1, interactive: false }).addTo(bhLayer);
    bhSay(bhText(d, brg, ws.northTag(), pos.coords.speed));
  }

  function bhError(err) {
    bhStop();
    bhSay('GPS: ' + BZ.esc(err && err.message ? err.message : 'error') + ' (works when hosted).');
  }

  function bhToggle() {
    if (bhWatch != null) {
      bhStop();
      bhSay('Bloodhound stopped.');
      return;
    }
    if (!bhTargetMarker) { bhSay('Set a target first.'); return; }
    if (!navigator.geolocation) { bhSay('No GPS available.'); return; }
    if (bBh) bBh.classList.add('on');
    bhSay('acquiring GPS…');
    bhWatch = navigator.geolocation.watchPosition(bhUpdate, bhError, { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 });
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    bullsRings = L.layerGroup().addTo(map);
    bhLayer = L.layerGroup().addTo(map);
    bullsMarker = null;
    bhTargetMarker = null;
    bhWatch = null;
    bullsIcon = L.divIcon({ className: 'toolico', iconSize: [28, 28], iconAnchor: [14, 14], html: BULLS_SVG });
    targetIcon = L.divIcon({ className: 'toolico', iconSize: [26, 26], iconAnchor: [13, 13], html: TARGET_SVG });
    fInt = BZ.el('ringInt');
    fCnt = BZ.el('ringCnt');
    stat = BZ.el('bhStat');
    bBh = BZ.el('btnBh');
    bhSay('Set a target, then start Bloodhound to navigate from your GPS position (needs GPS / hosted).');

    ws.drawRings = drawRings;
    ws.redrawRings = drawRings;
    // What the Clear quick tool calls.
    ws.clearBulls = clearBullseye;
    ws.clearBloodhound = bhClearTarget;

    var on = function (id, ev, fn) { var n = BZ.el(id); if (n) n.addEventListener(ev, fn); };
    on('btnBulls', 'click', dropBullseye);
    on('btnBullsClr', 'click', function () { clearBullseye(); ws.setStat('rings cleared'); });
    on('ringInt', 'input', drawRings);
    on('ringCnt', 'input', drawRings);
    on('btnBhSet', 'click', bhSetTarget);
    on('btnBh', 'click', bhToggle);
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.bulls = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
