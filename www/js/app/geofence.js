// Geofencing: circular zones dropped at the crosshair; when armed, every fix
// of a geolocation watch is checked against each enabled zone and a crossing
// of a boundary raises an alert (status, flash, banner, tones, vibration and
// a local-notification request to the host). Zones live only in the page.
(function (BZ) {
  'use strict';

  var GF_COLORS = ['#ffb52e', '#6fcf3f', '#4ea8de', '#e5484d', '#b06fe0', '#46c7b0'];
  var START_TEXT = 'Drop zones at the crosshair, then <b>Arm</b> for GPS enter/exit alerts (needs GPS / hosted).';

  function geo() {
    var n = globalThis.navigator;
    return n && n.geolocation && typeof n.geolocation.watchPosition === 'function' ? n.geolocation : null;
  }
  // Boundary distance text, always metric.
  function fmtBoundary(d) {
    return d < 1000 ? Math.round(d) + ' m' : (d / 1000).toFixed(2) + ' km';
  }
  function radiusOf(text, fallback) {
    var n = parseFloat(String(text == null ? '' : text));
    if (!BZ.fin(n) || n === 0) return fallback;
    return Math.max(5, n);
  }

  // What the functions below work on, set once by setup: the zones on their
  // layer and the alert state (watch, position dot, audio, banner timer).
  var ws = null, map = null, L = null;
  var layer = null;
  var zones = [];
  var fenceState = null;

  function el(id) { return BZ.el(id); }
  function esc(v) { return BZ.esc(v); }

  function stat(html) { var s = el('gfStat'); if (s) s.innerHTML = html; }

  function ctrIcon(color) {
    return L.divIcon({ className: 'toolico', iconSize: [14, 14], iconAnchor: [7, 7],
      html: '<svg width="14" height="14" viewBox="0 0 14 14"><circle cx="7" cy="7" r="5" fill="none" stroke="' + color +
        '" stroke-width="2"/><circle cx="7" cy="7" r="1.6" fill="' + color + '"/></svg>' });
  }
  function gfDraw(z) {
    z.circle.setStyle(z.enabled ? { color: z.color, fillColor: z.color, opacity: 0.9, fillOpacity: 0.07, dashArray: '5,6' }
      : { color: z.color, fillColor: z.color, opacity: 0.35, fillOpacity: 0.03, dashArray: '2,7' });
  }

  function makeGeofence(center, radius, name) {
    var id = ++fenceState.seq;
    var color = GF_COLORS[id % GF_COLORS.length];
    var z = { id: id, name: name || 'Zone ' + id, color: color, radius: radius, center: L.latLng(center), enabled: true, inside: undefined };
    z.circle = L.circle(z.center, { radius: radius, color: color, fillColor: color, weight: 2, dashArray: '5,6', fillOpacity: 0.07, opacity: 1, interactive: false }).addTo(layer);
    var hu = ws.orientMode() === 'heading';
    z.ctr = L.marker(z.center, { icon: ctrIcon(color), draggable: !hu, keyboard: false }).addTo(layer);
    // Made while heading-up: north-up must still make it draggable.
    if (hu) z.ctr._huDrag = true;
    z.ctr.on('drag', function () { z.center = z.ctr.getLatLng(); z.circle.setLatLng(z.center); });
    z.ctr.on('dragend', function () { z.center = z.ctr.getLatLng(); z.inside = undefined; });
    zones.push(z);
    renderGfManager();
    return z;
  }

  function removeZone(z) {
    layer.removeLayer(z.circle);
    layer.removeLayer(z.ctr);
    var i = zones.indexOf(z);
    if (i >= 0) zones.splice(i, 1);
  }

  function renderGfManager() {
    var box = el('gfMgr');
    if (!box) return;
    var empty = function (d) { d.innerHTML = 'No zones yet — set a radius and tap <b>Add at center</b>.'; };
    BZ.fillList(box, zones, empty, function (z) {
      var row = document.createElement('div');
      row.className = 'rtrow';
      var col = document.createElement('input');
      col.type = 'color';
      col.className = 'rtcol';
      col.value = z.color;
      col.addEventListener('input', function () { z.color = col.value; gfDraw(z); z.ctr.setIcon(ctrIcon(z.color)); });
      var nm = document.createElement('input');
      nm.className = 'rtname';
      nm.value = z.name;
      nm.addEventListener('input', function () { z.name = nm.value; });
      var rad = document.createElement('input');
      rad.className = 'rtrad';
      rad.inputMode = 'numeric';
      rad.title = 'radius (m)';
      rad.value = String(Math.round(z.radius));
      rad.addEventListener('change', function () {
        z.radius = radiusOf(rad.value, z.radius);
        z.circle.setRadius(z.radius);
        z.inside = undefined;
        rad.value = String(Math.round(z.radius));
      });
      var vis = document.createElement('button');
      vis.type = 'button';
      vis.className = 'rtvis' + (z.enabled ? '' : ' off');
      vis.title = 'enable / disable';
      vis.textContent = z.enabled ? '◉' : '○';
      vis.addEventListener('click', function () { z.enabled = !z.enabled; z.inside = undefined; gfDraw(z); renderGfManager(); });
      var del = document.createElement('button');
      del.type = 'button';
      del.className = 'rtdel';
      del.title = 'delete zone';
      del.textContent = '×';
      del.addEventListener('click', function () { removeZone(z); renderGfManager(); });
      [col, nm, rad, vis, del].forEach(function (n) { row.appendChild(n); });
      return row;
    });
  }

  function tones(entered) {
    var ac = fenceState.audio;
    if (!ac) return;
    try {
      var seq = entered ? [[880, 0, 0.14], [1320, 0.18, 0.16]] : [[440, 0, 0.2], [330, 0.26, 0.2], [440, 0.52, 0.2], [330, 0.78, 0.28]];
      var t0 = ac.currentTime;
      seq.forEach(function (s) {
        var o = ac.createOscillator(), g = ac.createGain();
        o.type = 'square';
        o.frequency.value = s[0];
        var a = t0 + s[1], e = a + s[2];
        g.gain.setValueAtTime(0.0001, a);
        g.gain.exponentialRampToValueAtTime(0.5, a + 0.02);
        g.gain.exponentialRampToValueAtTime(0.0001, e);
        o.connect(g);
        g.connect(ac.destination);
        o.start(a);
        o.stop(e + 0.05);
      });
    } catch (e) { /* no sound */ }
  }

  function gfAlert(z, entered) {
    var text = (entered ? '◉ ENTERED ' : '⚠ EXITED ') + z.name;
    // The page's status line, not the section's: the fix's "Inside/Outside"
    // line that follows must not wipe the alert out.
    ws.setStat(text);
    z.circle.setStyle({ color: entered ? '#6fcf3f' : '#e5484d', weight: 5 });
    setTimeout(function () { z.circle.setStyle({ color: z.color, weight: 2 }); }, 1400);
    var b = el('gfBanner');
    if (b) {
      b.classList.remove('show', 'enter', 'exit');
      void b.offsetWidth;   // restart the shake of a banner already shown
      b.classList.add('show', entered ? 'enter' : 'exit');
      var ic = b.querySelector('.gfb-icon'), tx = b.querySelector('.gfb-txt');
      if (ic) ic.textContent = entered ? '◉' : '⚠️';
      if (tx) tx.textContent = (entered ? 'ENTERED ' : 'EXITED ') + z.name;
      clearTimeout(fenceState.bannerT);
      fenceState.bannerT = setTimeout(hideBanner, 4500);
    }
    tones(entered);
    try { if (globalThis.navigator.vibrate) globalThis.navigator.vibrate(entered ? [120, 60, 120] : [230]); } catch (e) { /* none */ }
    BZ.shell.post('qxNotify', { title: 'Brisolan geofence', body: text });
  }
  function hideBanner() {
    var b = el('gfBanner');
    if (b) b.classList.remove('show', 'enter', 'exit');
    clearTimeout(fenceState.bannerT);
    fenceState.bannerT = null;
  }

  function gfUpdate(pos) {
    var c = pos.coords || {};
    if (!BZ.fin(c.latitude) || !BZ.fin(c.longitude)) return;
    var p = L.latLng(c.latitude, c.longitude);
    if (!fenceState.dot) fenceState.dot = L.circleMarker(p, { radius: 6, color: '#fff', weight: 2, fillColor: '#4ea8de', fillOpacity: 1, interactive: false }).addTo(layer);
    else fenceState.dot.setLatLng(p);
    var best = Infinity, inside = [], alerts = [];
    zones.forEach(function (z) {
      if (!z.enabled) return;
      var d = p.distanceTo(z.center);
      var now = d <= z.radius;
      best = Math.min(best, Math.abs(d - z.radius));
      if (now) inside.push(z.name);
      if (z.inside === undefined) z.inside = now;
      else if (z.inside !== now) { z.inside = now; alerts.push([z, now]); }
    });
    alerts.forEach(function (a) { gfAlert(a[0], a[1]); });
    var t = inside.length ? 'Inside: <b>' + inside.map(esc).join(', ') + '</b>' : 'Outside all zones';
    if (zones.length && best < Infinity) t += ' · boundary ' + fmtBoundary(best);
    stat(t);
  }

  function disarm(text) {
    var g = geo();
    if (fenceState.watch != null && g) g.clearWatch(fenceState.watch);
    fenceState.watch = null;
    var b = el('btnGfArm');
    if (b) { b.classList.remove('on'); b.textContent = 'Arm'; }
    if (text) stat(text);
  }
  function arm() {
    if (!zones.length) { stat('Add a zone first.'); return; }
    var g = geo();
    if (!g) { stat('No GPS available (works hosted).'); return; }
    zones.forEach(function (z) { z.inside = undefined; });
    try {
      var AC = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!fenceState.audio && AC) fenceState.audio = new AC();
      if (fenceState.audio && fenceState.audio.state === 'suspended') fenceState.audio.resume().catch(function () {});
    } catch (e) { /* silent alerts */ }
    var b = el('btnGfArm');
    if (b) { b.classList.add('on'); b.textContent = 'Disarm'; }
    stat('Armed — acquiring GPS…');
    fenceState.watch = g.watchPosition(gfUpdate, function (e) {
      disarm();
      stat('GPS: ' + esc(e && e.message ? e.message : '') + ' (works hosted).');
    }, { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 });
  }

  function clearGeofences() {
    disarm();
    zones.slice().forEach(removeZone);
    if (fenceState.dot) layer.removeLayer(fenceState.dot);
    fenceState.dot = null;
    renderGfManager();
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    layer = L.layerGroup().addTo(map);
    zones = [];
    fenceState = { seq: 0, watch: null, dot: null, audio: null, bannerT: null };

    function on(id, fn) { var n = el(id); if (n) n.addEventListener('click', fn); }
    on('btnGfAdd', function () {
      var r = el('gfRadius'), n = el('gfName');
      makeGeofence(ws.reticleLatLng(), radiusOf(r ? r.value : '', 200), n ? n.value.trim() : '');
      if (n) n.value = '';
      ws.setStat('geofence added');
    });
    on('btnGfArm', function () { if (fenceState.watch != null) disarm('Disarmed.'); else arm(); });
    on('gfBanner', hideBanner);

    ws.clearGeofences = clearGeofences;
    ws.makeGeofence = makeGeofence;
    stat(START_TEXT);
    renderGfManager();
  }

  BZ.geofenceRules = { fmtBoundary: fmtBoundary, radiusOf: radiusOf };
  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.geofence = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
