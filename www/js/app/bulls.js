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

  BZ.bullsRules = { ringInterval: ringInterval, ringCount: ringCount, ringLabel: ringLabel, ARRIVE_M: ARRIVE_M, MOVING_MS: MOVING_MS };

  var BULLS_SVG = '<svg width="28" height="28" viewBox="0 0 28 28" fill="none" stroke="' + AMBER + '" stroke-width="2">' +
    '<circle cx="14" cy="14" r="11"/><circle cx="14" cy="14" r="5"/><circle cx="14" cy="14" r="2" fill="' + AMBER + '"/>' +
    '<path d="M14 0v6M28 14h-6M14 28v-6M0 14h6"/></svg>';
  var TARGET_SVG = '<svg width="26" height="26" viewBox="0 0 26 26">' +
    '<path d="M13 2L24 13L13 24L2 13Z" fill="rgba(229,72,77,.25)" stroke="#e5484d" stroke-width="2"/>' +
    '<circle cx="13" cy="13" r="2.4" fill="#e5484d"/></svg>';

  function setup(ctx, ws) {
    var L = ws.L, map = ws.map, el = BZ.el, esc = BZ.esc, geo = BZ.geo;
    var bullsRings = L.layerGroup().addTo(map);
    var bhLayer = L.layerGroup().addTo(map);
    var bullsMarker = null, bhTargetMarker = null, bhWatch = null;
    var bullsIcon = L.divIcon({ className: 'toolico', iconSize: [28, 28], iconAnchor: [14, 14], html: BULLS_SVG });
    var targetIcon = L.divIcon({ className: 'toolico', iconSize: [26, 26], iconAnchor: [13, 13], html: TARGET_SVG });
    var fInt = el('ringInt'), fCnt = el('ringCnt'), stat = el('bhStat'), bBh = el('btnBh');

    function bhSay(html) { if (stat) stat.innerHTML = html; }
    bhSay('Set a target, then start Bloodhound to navigate from your GPS position (needs GPS / hosted).');

    function drawRings() {
      bullsRings.clearLayers();
      if (!bullsMarker) return;
      var c = bullsMarker.getLatLng();
      var step = ringInterval(fInt && fInt.value), n = ringCount(fCnt && fCnt.value);
      var off = ws.northOffset(c.lat, c.lng) || 0;
      var outer = step * n, k;
      for (k = 1; k <= n; k++) {
        L.circle(c, { radius: step * k, color: AMBER, weight: 1, opacity: 0.7, fill: false, interactive: false }).addTo(bullsRings);
      }
      for (var b = 0; b < 360; b += 45) {
        var q = geo.destPoint(c.lat, c.lng, b + off, outer);
        L.polyline([c, q], { color: AMBER, weight: 1, opacity: 0.45, interactive: false }).addTo(bullsRings);
      }
      for (k = 1; k <= n; k++) {
        var at = geo.destPoint(c.lat, c.lng, off, step * k);
        L.marker(at, { icon: L.divIcon({ className: 'ringlbl', iconSize: [0, 0], html: '<span>' + ringLabel(step * k) + '</span>' }), interactive: false, keyboard: false })
          .addTo(bullsRings);
      }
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
      var brg = ws.dispBearing(geo.bearing(here, t), here.lat, here.lng);
      bhLayer.clearLayers();
      L.polyline([here, t], { color: '#e5484d', weight: 3, dashArray: '3,6', interactive: false }).addTo(bhLayer);
      L.circleMarker(here, { radius: 6, color: '#fff', weight: 2, fillColor: '#4ea8de', fillOpacity: 1, interactive: false }).addTo(bhLayer);
      var sp = pos.coords.speed;
      var html = '<b>' + esc(geo.fmtDist(d)) + '</b> · brg ' + esc(BZ.units.fmtBrg(brg) + ws.northTag());
      if (typeof sp === 'number' && sp > MOVING_MS) html += ' · ETA ' + esc(geo.fmtETA(d / sp));
      if (d < ARRIVE_M) html += '<br><b class="bh-arrived">◉ Arrived</b>';
      bhSay(html);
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
      bhWatch = navigator.geolocation.watchPosition(bhUpdate, function (err) {
        bhStop();
        bhSay('GPS: ' + esc(err && err.message ? err.message : 'error') + ' (works when hosted).');
      }, { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 });
    }

    ws.drawRings = drawRings;
    ws.redrawRings = drawRings;
    // What the Clear quick tool calls.
    ws.clearBulls = clearBullseye;
    ws.clearBloodhound = bhClearTarget;

    var on = function (id, ev, fn) { var n = el(id); if (n) n.addEventListener(ev, fn); };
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
