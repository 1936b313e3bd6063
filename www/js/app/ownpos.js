// Own position and heading, and teammates' live positions. Locate watches the
// web view's geolocation and draws a blue arrow in its accuracy circle; the
// heading is the compass when there is one, else the GPS course while moving.
// Teammates' positions come from chat and are drawn as amber arrows, dropped
// after three minutes of silence. A received position that is not a valid
// latitude/longitude, or is older than that, draws nothing.
(function (BZ) {
  'use strict';

  var TEAM_TTL = 180000;
  var SWEEP_MS = 30000;
  var ARROW = 'M18 2 L26 17 L18 13 L10 17 Z';

  function arrowSvg(fill, line, cls) {
    return '<div class="' + cls + '"><svg width="36" height="36" viewBox="0 0 36 36">' +
      '<circle cx="18" cy="18" r="16" fill="' + fill + '" opacity="0.14"/>' +
      '<path d="' + ARROW + '" fill="' + fill + '" stroke="' + line + '" stroke-width="1.4" stroke-linejoin="round"/>' +
      '<circle cx="18" cy="18" r="4.5" fill="' + fill + '" stroke="' + line + '" stroke-width="1.6"/></svg></div>';
  }

  function geo() {
    var n = globalThis.navigator;
    return n && n.geolocation && typeof n.geolocation.watchPosition === 'function' ? n.geolocation : null;
  }

  // ---- rules ----
  // The compass heading an orientation event gives, or null: the one the
  // device reports as such, else an absolute alpha turned clockwise.
  function compassOf(e) {
    var h;
    if (BZ.fin(e.webkitCompassHeading)) h = e.webkitCompassHeading;
    else if (e.absolute && BZ.fin(e.alpha)) h = (360 - e.alpha) % 360;
    else return null;
    return (h + 360) % 360;
  }

  // A fix's course counts only while moving (over 0.3 m/s), else null:
  // standing still keeps the last.
  function courseOf(c) {
    return c && BZ.fin(c.heading) && BZ.fin(c.speed) && c.speed > 0.3 ? c.heading : null;
  }

  // Who a received position is from: shown by the chat name, else the name
  // it carries; kept apart by its device when it names one, else by label.
  function teamKey(name, m) {
    var label = name ? String(name) : (m.f ? String(m.f) : '?');
    return { label: label, key: m.d != null && m.d !== '' ? 'd:' + String(m.d) : label };
  }

  // A received position draws only with a valid place and when not older
  // than the teammates' time to live (one without a time counts as now).
  function teamUsable(m, now) {
    if (!m || typeof m !== 'object' || !BZ.validLL(m.loc)) return false;
    return !(BZ.fin(m.t) && now - m.t > TEAM_TTL);
  }

  BZ.ownposRules = { TEAM_TTL: TEAM_TTL, compassOf: compassOf, courseOf: courseOf, teamKey: teamKey, teamUsable: teamUsable };

  // ---- workspace piece ----
  // What the functions below work on, set once by setup: the workspace, the
  // own and teammates' layers, the heading (compass, course, listening), the
  // own fix (watch, arrow, accuracy circle, first fix seen) and the teammates
  // drawn, by key.
  var ws = null, map = null, L = null;
  var layer = null, teamLayer = null;
  var headState = null, loc = null, team = null;

  function curHeading() {
    if (BZ.fin(headState.compass)) return headState.compass;
    if (BZ.fin(headState.course)) return headState.course;
    return 0;
  }
  function headingKnown() { return BZ.fin(headState.compass) || BZ.fin(headState.course); }

  function rotate(marker, sel, deg) {
    var e = marker && marker.getElement && marker.getElement();
    var r = e && e.querySelector(sel);
    if (r) r.style.transform = 'rotate(' + (Math.round(deg * 10) / 10) + 'deg)';
  }

  function updateGpsHeading() {
    rotate(loc.arrow, '.gpsarrow-rot', curHeading());
    if (ws.orientMode() === 'heading') ws.applyMapRotation();
  }

  function noteCourse(c) {
    var course = courseOf(c);
    if (course != null) headState.course = course;
  }

  function onOrient(e) {
    var h = compassOf(e);
    if (h == null) return;
    headState.compass = h;
    updateGpsHeading();
  }
  function listen() {
    if (headState.on) return;
    headState.on = true;
    globalThis.addEventListener('deviceorientationabsolute', onOrient);
    globalThis.addEventListener('deviceorientation', onOrient);
  }
  function startHeading() {
    if (headState.on) return;
    var DOE = globalThis.DeviceOrientationEvent;
    if (DOE && typeof DOE.requestPermission === 'function') {
      try {
        Promise.resolve(DOE.requestPermission()).then(function (a) { if (a === 'granted') listen(); }, function () {});
      } catch (e) { /* refused */ }
      return;
    }
    listen();
  }
  function stopHeading() {
    globalThis.removeEventListener('deviceorientationabsolute', onOrient);
    globalThis.removeEventListener('deviceorientation', onOrient);
    headState.on = false;
    headState.compass = null;
  }

  // A phone shell feeds the compass here.
  function shellHeading(deg) {
    if (!BZ.fin(deg)) return;
    headState.compass = ((deg % 360) + 360) % 360;
    headState.on = true;
    updateGpsHeading();
  }

  // ---- Locate ----
  function onFix(pos) {
    var c = pos.coords || {};
    var p = L.latLng(c.latitude, c.longitude);
    var acc = BZ.fin(c.accuracy) ? c.accuracy : 0;
    ws.setUser(p.lat, p.lng);
    if (!loc.acc) {
      loc.acc = L.circle(p, { radius: acc, color: '#4ea8de', weight: 1, fillColor: '#4ea8de', fillOpacity: 0.08, interactive: false }).addTo(layer);
    } else {
      loc.acc.setLatLng(p);
      loc.acc.setRadius(acc);
    }
    if (!loc.arrow) {
      loc.arrow = L.marker(p, {
        icon: L.divIcon({ className: 'gpsarrow', iconSize: [36, 36], iconAnchor: [18, 18], html: arrowSvg('#4ea8de', '#fff', 'gpsarrow-rot') }),
        interactive: false, keyboard: false, zIndexOffset: 1000,
      }).addTo(layer);
    } else {
      loc.arrow.setLatLng(p);
    }
    noteCourse(c);
    updateGpsHeading();
    if (!loc.firstFix) {
      loc.firstFix = true;
      ws.viewAtReticle(p, 16);
    }
    ws.setStat('on location ±' + Math.round(acc) + 'm' + (headingKnown() ? ' · hdg ' + BZ.units.fmtBrg(curHeading()) : ''));
  }

  function stopLocate() {
    var g = geo();
    if (loc.watch != null && g) g.clearWatch(loc.watch);
    loc.watch = null;
    stopHeading();
    if (loc.arrow) layer.removeLayer(loc.arrow);
    if (loc.acc) layer.removeLayer(loc.acc);
    loc.arrow = loc.acc = null;
    headState.course = null;
    loc.firstFix = false;
    var b = BZ.el('btnLocate');
    if (b) b.classList.remove('on');
    ws.setStat('location off');
  }

  function startLocate() {
    var g = geo();
    if (!g) { BZ.warn('Geolocation not available in this browser.'); return; }
    var b = BZ.el('btnLocate');
    if (b) b.classList.add('on');
    ws.setStat('locating…');
    startHeading();
    loc.watch = g.watchPosition(onFix, function (err) {
      BZ.warn('Location unavailable: ' + (err && err.message ? err.message : '') + ' — check Location permission in Settings.');
      stopLocate();
    }, { enableHighAccuracy: true, timeout: 12000, maximumAge: 1000 });
  }

  // ---- teammates ----
  function teamIcon(label) {
    return L.divIcon({
      className: 'teamarrow', iconSize: [36, 36], iconAnchor: [18, 18],
      html: arrowSvg('#ffb52e', '#0b0e08', 'teamarrow-rot') + '<div class="team-tag">' + BZ.esc(String(label).toUpperCase() || '?') + '</div>',
    });
  }
  function popupHtml(ent) {
    return '<b>' + BZ.esc(ent.label) + '</b><div class="mini">hdg ' + BZ.esc(BZ.units.fmtBrg(ent.hdg)) + ' · ' +
      BZ.esc(new Date(ent.t).toLocaleTimeString()) + '</div>';
  }

  function teamLocUpdate(name, m) {
    var now = Date.now();
    if (!teamUsable(m, now)) return;
    var hdg = BZ.fin(m.hdg) ? m.hdg : 0;
    var who = teamKey(name, m);
    var label = who.label, key = who.key;
    var ent = team.get(key);
    if (ent && ent.label !== label) {
      teamLayer.removeLayer(ent.marker);
      team.delete(key);
      ent = null;
    }
    var p = L.latLng(m.loc[0], m.loc[1]);
    if (!ent) {
      ent = { label: label, hdg: hdg, t: now, marker: null };
      ent.marker = L.marker(p, { icon: teamIcon(label), keyboard: false, zIndexOffset: 800 }).addTo(teamLayer);
      ent.marker.bindPopup(function () { return popupHtml(ent); });
      team.set(key, ent);
    } else {
      ent.marker.setLatLng(p);
    }
    ent.hdg = hdg;
    ent.t = now;
    rotate(ent.marker, '.teamarrow-rot', hdg);
    if (ent.marker.isPopupOpen()) ent.marker.getPopup().setContent(popupHtml(ent));
  }

  // Teammates silent for longer than the time to live leave the map.
  function sweepTeam() {
    var now = Date.now();
    team.forEach(function (ent, key) {
      if (now - ent.t > TEAM_TTL) {
        teamLayer.removeLayer(ent.marker);
        team.delete(key);
      }
    });
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    layer = ws.locateLayer || L.layerGroup().addTo(map);
    teamLayer = L.layerGroup().addTo(map);
    headState = { compass: null, course: null, on: false };
    loc = { watch: null, arrow: null, acc: null, firstFix: false };
    team = new Map();
    globalThis.__heading = shellHeading;

    var btn = BZ.el('btnLocate');
    if (btn) btn.addEventListener('click', function () { if (loc.watch != null) stopLocate(); else startLocate(); });
    setInterval(sweepTeam, SWEEP_MS);

    ws.curHeading = curHeading;
    ws.teamLocUpdate = teamLocUpdate;
    ws.startHeading = startHeading;
    ws.stopHeading = stopHeading;
    ws.noteCourse = noteCourse;
    ws.updateGpsHeading = updateGpsHeading;
    ws.teamCount = function () { return team.size; };
  }

  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.ownpos = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
