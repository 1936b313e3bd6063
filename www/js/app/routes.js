// Routes: several coloured routes side by side, each an ordered list of
// draggable waypoints with a length label on every leg; one is active and
// takes new waypoints. Waypoints can be named, hidden, moved, inserted on the
// nearest leg and deleted; the route manager renames, recolours, hides,
// and deletes routes. The active route's summary carries its elevation line
// and profile chart; each route asks the elevation service once per burst of
// changes and applies only its latest answer.
(function (BZ) {
  'use strict';

  var ROUTE_COLORS = ['#4ea8de', '#6fcf3f', '#ffb52e', '#e5484d', '#b06fe0', '#46c7b0', '#f08a3c', '#e36fae'];
  var HEX_RE = /^#[0-9a-f]{3,8}$/i;
  var ELEV_WAIT = 700;
  var ELEV_TIMEOUT = 20000;
  var NO_ROUTE_NOTE = 'Tap <b>+ New route</b> (or the <b>Route</b> tool), then tap the map to drop waypoints.';

  // A colour a record may carry: a hex colour the styles can draw (3, 4, 6 or
  // 8 digits; 5 and 7 digits match the received-data check but draw nothing).
  function okColor(c) {
    if (typeof c !== 'string' || !HEX_RE.test(c)) return false;
    var n = c.length - 1;
    return n === 3 || n === 4 || n === 6 || n === 8;
  }
  // The #rrggbb form a colour input accepts.
  function inputColor(c) {
    var h = String(c).slice(1).toLowerCase();
    if (h.length === 3 || h.length === 4) return '#' + h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    return '#' + h.slice(0, 6);
  }

  // Pixel distance from p to segment a-b ({x, y}).
  function segDist(p, a, b) {
    var dx = b.x - a.x, dy = b.y - a.y;
    var len2 = dx * dx + dy * dy;
    var t = len2 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = Math.max(0, Math.min(1, t));
    var qx = a.x + t * dx - p.x, qy = a.y + t * dy - p.y;
    return Math.sqrt(qx * qx + qy * qy);
  }
  // Index i of the leg (waypoint i-1 to i) nearest p; the earlier on a tie.
  function nearestLeg(p, pts) {
    var best = 1, bd = Infinity;
    for (var i = 1; i < pts.length; i++) {
      var d = segDist(p, pts[i - 1], pts[i]);
      if (d < bd) { bd = d; best = i; }
    }
    return best;
  }

  BZ.routeRules = { ROUTE_COLORS: ROUTE_COLORS, okColor: okColor, inputColor: inputColor, segDist: segDist, nearestLeg: nearestLeg };

  // ---- workspace piece ----
  // What the route functions below work on, set once by setup.
  var ws = null, map = null, L = null;
  var routeState = null; // { routes, active (the route taking new waypoints), seq }
  var routes = [];
  var dirty = []; // routes whose elevation is to be asked again
  var flushQueued = false;

  function el(id) { return BZ.el(id); }
  function esc(v) { return BZ.esc(v); }

  function isHidden(r, m) { return r.hideWp || m._hideMk; }
  function wpNum(r, m) {
    if (isHidden(r, m)) return 0;
    var n = 0;
    for (var i = 0; i < r.wps.length; i++) {
      if (!isHidden(r, r.wps[i])) n++;
      if (r.wps[i] === m) return n;
    }
    return 0;
  }

  // ---- icons and labels ----
  // The post icon of placed points, drawn with one element: a route of
  // 2 000 waypoints puts no more in the page than plain markers would.
  // While dragged (pm-drag) the dot drops below and ::before/::after draw
  // the stem and the point.
  function wpIcon(r, num, hidden) {
    return L.divIcon({ className: 'wpmk' + (hidden ? ' wp-hidden' : ''), iconSize: [24, 24], iconAnchor: [12, 12],
      html: '<div class="wpdot" style="background:' + r.color + '">' + (num ? num : '') + '</div>' });
  }
  function legIcon(text, color) {
    return L.divIcon({ className: 'leglblbox', iconSize: [0, 0],
      html: '<div class="leglbl" style="border-color:' + color + '">' + esc(text) + '</div>' });
  }

  // ---- popups ----
  function afterTap(fn) { return ws.afterTap(fn); }
  function rangeText(p) { return ws.rangeLine(p); }

  function wpPopup(m) {
    var r = m._rt, p = m.getLatLng();
    var n = wpNum(r, m);
    var head = esc(r.name) + ' · ' + (n ? 'WP ' + n : 'hidden waypoint') + (m._nm ? ' — ' + esc(m._nm) : '');
    var ref = ws.fmtMGRS(ws.toMGRS(p.lat, p.lng, 5)) || '';
    var range = rangeText(p);
    var box = document.createElement('div');
    box.className = 'wppop';
    box.innerHTML = '<b>' + head + '</b><div class="wpref">' + esc(ref) + '</div>' +
      (typeof m._elev === 'number' && isFinite(m._elev) ? '<div class="wpelev">Elev ' + Math.round(m._elev) + ' m</div>' : '') +
      (range ? '<div class="pdist">' + esc(range) + '</div>' : '') +
      '<div class="pmove wprow"><input class="wpname" placeholder="Name this waypoint" autocomplete="off"><button type="button" class="wpnbtn">Set</button></div>' +
      '<div class="pmove"><input class="mgrsin" placeholder="MGRS → move here" autocomplete="off" spellcheck="false"><button type="button" class="mvbtn">Move</button></div>' +
      '<div class="wpbtns"><button type="button" class="wpvis">' + (m._hideMk ? 'Show marker' : 'Hide marker') + '</button>' +
      '<button type="button" class="rmbtn">Delete</button></div>';
    var nameIn = box.querySelector('.wpname');
    nameIn.value = m._nm || '';
    var mg = box.querySelector('.mgrsin');
    mg.addEventListener('input', function () { mg.value = mg.value.toUpperCase(); });
    box.querySelector('.wpnbtn').addEventListener('click', afterTap(function () {
      m._nm = nameIn.value.trim();
      applyWpName(m);
      applyWpVis(r);
      refreshPopup(m);
      if (r === routeState.active) renderRoute();
    }));
    box.querySelector('.mvbtn').addEventListener('click', afterTap(function () {
      var q = ws.fromMGRS(mg.value.trim().toUpperCase());
      if (!q) { ws.setStat('invalid MGRS'); return; }
      m.setLatLng(q);
      redrawRoute(r);
      map.panTo(q);
      ws.setStat('moved to ' + (ws.fmtMGRS(ws.toMGRS(q[0], q[1], 5)) || 'point'));
    }));
    box.querySelector('.wpvis').addEventListener('click', afterTap(function () {
      m._hideMk = !m._hideMk;
      applyWpVis(r);
      if (m._hideMk) m.closePopup();
    }));
    box.querySelector('.rmbtn').addEventListener('click', afterTap(function () { deleteWaypoint(r, m); }));
    return box;
  }

  // Rebuild an open popup; text the user is typing there survives it.
  function refreshPopup(m) {
    if (!m.isPopupOpen()) return;
    var pop = m.getPopup(), old = pop.getElement();
    var act = document.activeElement;
    var typing = old && act && old.contains(act) && act.tagName === 'INPUT' ? act : null;
    var cls = typing ? typing.className : null, val = typing ? typing.value : null;
    pop.update();
    if (!typing) return;
    var now = pop.getElement() && pop.getElement().querySelector('input.' + cls.split(' ')[0]);
    if (now) { now.value = val; now.focus(); }
  }

  // ---- waypoints ----
  function applyWpName(m) {
    if (!m) return;
    m.unbindTooltip();
    if (m._nm && !(m._rt && isHidden(m._rt, m))) {
      m.bindTooltip(esc(m._nm), { permanent: true, direction: 'bottom', offset: [0, 12], className: 'wptip' });
    }
  }

  function wireWp(r, m) {
    m._rt = r;
    ws.liftDrag(m);
    m.on('dragend', function () { redrawRoute(r); });
    m.bindPopup(wpPopup, { className: 'wp-popup' });
  }

  function makeWp(r, p, num) {
    var hu = ws.orientMode() === 'heading';
    var m = L.marker(p, { icon: wpIcon(r, num, false), draggable: !hu, autoPan: false, keyboard: false });
    m._nm = '';
    m._hideMk = false;
    m._num = num;
    m._iconKey = r.color + '|' + num + '|0';
    if (hu) m._huDrag = true;
    wireWp(r, m);
    return m;
  }

  // Renumber icons (only those whose look changed) and refresh open popups;
  // then show or hide each marker and its name.
  function applyWpVisNow(r) {
    var n = 0;
    r.wps.forEach(function (m) {
      var hid = isHidden(r, m);
      var num = hid ? 0 : ++n;
      var key = r.color + '|' + num + '|' + (hid ? 1 : 0);
      if (m._iconKey !== key) {
        m._iconKey = key;
        m._num = num;
        m.setIcon(wpIcon(r, num, hid));
      }
      refreshPopup(m);
    });
    r.wps.forEach(function (m) {
      var hid = isHidden(r, m);
      if (m.options.opacity !== (hid ? 0 : 1)) m.setOpacity(hid ? 0 : 1);
      var tipShown = !!m.getTooltip();
      if (tipShown !== !!(m._nm && !hid)) applyWpName(m);
    });
  }
  function applyWpVis(r) {
    if (!r) return;
    // A route waiting for its redraw gets this with it.
    if (dirty.indexOf(r) >= 0) return;
    applyWpVisNow(r);
    if (r === routeState.active) renderRoute();
  }

  // Waypoints added in one run of script (a plan or a received route, one
  // call per waypoint) are drawn once, before the page next paints.
  function markDirty(r) {
    if (dirty.indexOf(r) < 0) dirty.push(r);
    if (flushQueued) return;
    flushQueued = true;
    Promise.resolve().then(flush);
  }
  function flush() {
    flushQueued = false;
    var list = dirty.splice(0);
    list.forEach(function (r) { if (routes.indexOf(r) >= 0) redrawRoute(r, true); });
    if (list.length) renderRouteManager();
  }

  function activeR() { return routeState.active || makeRoute(); }

  function addWaypoint(p) {
    var r = activeR();
    if (!r.visible) {
      r.visible = true;
      map.addLayer(r.layer);
    }
    // The number follows the last shown waypoint's (the redraw before the
    // next paint renumbers them all): counting every waypoint here made a
    // plan's 2 000 waypoints quadratic.
    var num = 0;
    if (!r.hideWp) {
      var j = r.wps.length - 1;
      while (j >= 0 && isHidden(r, r.wps[j])) j--;
      num = (j < 0 ? 0 : r.wps[j]._num || 0) + 1;
    }
    var m = makeWp(r, p, num);
    r.wps.push(m);
    r.layer.addLayer(m);
    markDirty(r);
    return m;
  }

  function insertWaypoint(r, p) {
    if (r.wps.length < 2) {
      routeState.active = r;
      addWaypoint(p);
      return;
    }
    var P = map.latLngToLayerPoint(p);
    var pts = r.wps.map(function (m) { return map.latLngToLayerPoint(m.getLatLng()); });
    var i = nearestLeg(P, pts);
    var m = makeWp(r, p, i + 1);
    r.wps.splice(i, 0, m);
    r.layer.addLayer(m);
    routeState.active = r;
    redrawRoute(r);
  }

  function deleteWaypoint(r, m) {
    map.closePopup();
    var i = r.wps.indexOf(m);
    if (i < 0) return;
    r.wps.splice(i, 1);
    r.layer.removeLayer(m);
    redrawRoute(r);
  }

  // ---- routes ----
  function makeRoute(name, color) {
    var id = ++routeState.seq;
    var nm = name == null ? '' : String(name);
    var r = {
      id: id,
      name: nm !== '' ? nm : 'Route ' + id,
      color: okColor(color) ? color : ROUTE_COLORS[id % ROUTE_COLORS.length],
      visible: true, hideWp: false,
      layer: L.layerGroup().addTo(map),
      wps: [], line: null, legLabels: [], total: 0,
      profile: null, elevTimer: null, elevGen: 0, elevFailed: false,
    };
    routes.push(r);
    routeState.active = r;
    renderRoute();
    renderRouteManager();
    return r;
  }

  function setActive(r) {
    if (routes.indexOf(r) < 0) return;
    // Already active with a redraw on its way (a plan loading): that redraw shows it.
    if (routeState.active === r && dirty.indexOf(r) >= 0) return;
    routeState.active = r;
    renderRoute();
    renderRouteManager();
  }

  function dropRoute(r) {
    if (r.elevTimer) clearTimeout(r.elevTimer);
    r.elevTimer = null;
    r.elevGen++;
    map.removeLayer(r.layer);
    var d = dirty.indexOf(r);
    if (d >= 0) dirty.splice(d, 1);
  }

  function deleteRoute(r) {
    var i = routes.indexOf(r);
    if (i < 0) return;
    dropRoute(r);
    routes.splice(i, 1);
    if (routeState.active === r) routeState.active = routes[i] || routes[routes.length - 1] || null;
    renderRoute();
    renderRouteManager();
  }

  function clearAllRoutes() {
    routes.forEach(dropRoute);
    routes.length = 0;
    routeState.active = null;
    renderRoute();
    renderRouteManager();
  }

  function clearActiveRoute() {
    var r = routeState.active;
    if (!r) return;
    map.closePopup();
    r.wps.forEach(function (m) { r.layer.removeLayer(m); });
    r.wps = [];
    redrawRoute(r);
  }

  function onLineClick(r) {
    return function (e) {
      if (ws.mode() !== 'route') return;
      L.DomEvent.stopPropagation(e);
      insertWaypoint(r, e.latlng);
    };
  }

  function redrawRoute(r, skipMgr) {
    var d = dirty.indexOf(r);
    if (d >= 0) dirty.splice(d, 1);
    applyWpVisNow(r);
    var pts = r.wps.map(function (m) { return m.getLatLng(); });
    var total = 0;
    if (pts.length >= 2) {
      if (r.line) r.line.setLatLngs(pts).setStyle({ color: r.color });
      else {
        r.line = L.polyline(pts, { color: r.color, weight: 4, opacity: 0.85 }).addTo(r.layer);
        r.line.on('click', onLineClick(r));
      }
    } else if (r.line) {
      r.layer.removeLayer(r.line);
      r.line = null;
    }
    // Leg labels are kept and changed in place: a drag changes two.
    var nLegs = Math.max(0, pts.length - 1);
    for (var i = 0; i < nLegs; i++) {
      var len = map.distance(pts[i], pts[i + 1]);
      total += len;
      var mid = L.latLng((pts[i].lat + pts[i + 1].lat) / 2, (pts[i].lng + pts[i + 1].lng) / 2);
      var txt = ws.fmtLen(len);
      var lab = r.legLabels[i];
      if (!lab) {
        lab = L.marker(mid, { icon: legIcon(txt, r.color), interactive: false, keyboard: false });
        lab._txt = txt; lab._col = r.color;
        r.legLabels.push(lab);
        r.layer.addLayer(lab);
        continue;
      }
      var ll = lab.getLatLng();
      if (ll.lat !== mid.lat || ll.lng !== mid.lng) lab.setLatLng(mid);
      if (lab._txt !== txt || lab._col !== r.color) {
        lab._txt = txt; lab._col = r.color;
        lab.setIcon(legIcon(txt, r.color));
      }
    }
    while (r.legLabels.length > nLegs) r.layer.removeLayer(r.legLabels.pop());
    r.total = total;
    r.profile = null;
    r.elevFailed = false;
    if (r === routeState.active) renderRoute();
    if (!skipMgr) renderRouteManager();
    scheduleElev(r);
  }

  // ---- elevation ----
  function scheduleElev(r) {
    if (r.elevTimer) clearTimeout(r.elevTimer);
    r.elevTimer = null;
    // Any answer still on its way is for waypoints that have changed.
    r.elevGen++;
    if (r.wps.length < 2) return;
    r.elevTimer = setTimeout(function () { r.elevTimer = null; fetchElev(r); }, ELEV_WAIT);
  }

  function fetchElev(r) {
    var pts = r.wps.map(function (m) { return m.getLatLng(); });
    if (pts.length < 2) return;
    var samples = BZ.geo.densify(pts, BZ.elevProfile.sampleCount(pts.length));
    var gen = r.elevGen;
    var base = BZ.SETTINGS && BZ.SETTINGS.elevationUrl;
    function current() { return routes.indexOf(r) >= 0 && r.elevGen === gen; }
    function fail() {
      if (!current()) return;
      r.profile = null;
      r.elevFailed = true;
      if (r === routeState.active) renderRoute();
    }
    if (!base || typeof fetch !== 'function') { fail(); return; }
    var ac = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = ac ? setTimeout(function () { ac.abort(); }, ELEV_TIMEOUT) : null;
    fetch(BZ.elevProfile.requestUrl(base, samples), ac ? { signal: ac.signal } : {})
      .then(function (res) {
        if (!res.ok) throw new Error('HTTP ' + res.status);
        return res.json();
      })
      .then(function (j) {
        if (timer) clearTimeout(timer);
        if (!current()) return;
        var h = BZ.elevProfile.heights(j, samples.length);
        if (!h) { fail(); return; }
        // Samples the service left without a height drop out of the
        // profile, so a gap is bridged rather than drawn at 0 m.
        var got = BZ.elevProfile.measured(samples, h);
        r.profile = got.map(function (s) { return { d: s.d, e: s.e }; });
        r.elevFailed = false;
        r.wps.forEach(function (m) {
          var q = m.getLatLng();
          var k = BZ.elevProfile.nearestByPos(got, q.lat, q.lng);
          if (k >= 0) m._elev = got[k].e;
          refreshPopup(m);
        });
        if (r === routeState.active) renderRoute();
      })
      .catch(function () {
        if (timer) clearTimeout(timer);
        fail();
      });
  }

  function profileMarks(r) {
    var marks = [], run = 0, n = 0;
    r.wps.forEach(function (m, i) {
      if (i > 0) run += map.distance(r.wps[i - 1].getLatLng(), m.getLatLng());
      if (isHidden(r, m)) return;
      n++;
      var e = m._elev;
      if (typeof e !== 'number' || !isFinite(e)) {
        var k = BZ.elevProfile.nearestByDist(r.profile, run);
        e = k >= 0 ? r.profile[k].e : null;
      }
      marks.push({ d: run, e: e, n: n });
    });
    return marks;
  }

  // ---- summary and manager ----
  function renderRoute() {
    var box = el('routeStats'), prof = el('routeProfile');
    if (!box) return;
    var r = routeState.active;
    if (!r) {
      box.innerHTML = NO_ROUTE_NOTE;
      if (prof) prof.textContent = '';
      return;
    }
    if (r.wps.length < 2) {
      box.innerHTML = '<b>' + esc(r.name) + '</b> — tap the map to add waypoints (2+ needed).';
      if (prof) prof.textContent = '';
      return;
    }
    var hidden = 0;
    r.wps.forEach(function (m) { if (isHidden(r, m)) hidden++; });
    var html = '<b>' + esc(r.name) + '</b> · ' + r.wps.length + ' WPs' +
      (hidden ? ' (' + (r.wps.length - hidden) + ' shown)' : '') + ' · ' + esc(ws.fmtLen(r.total));
    var st = r.profile ? BZ.elevProfile.stats(r.profile) : null;
    if (st) {
      html += '<div class="rt-elev">' + esc(BZ.elevProfile.elevLine(st)) + '</div>';
      box.innerHTML = html;
      if (prof) prof.innerHTML = '<div class="rp-box">' + BZ.elevProfile.svg(r.profile, profileMarks(r), r.total, r.color) + '</div>';
    } else {
      html += '<div class="rt-elev dim">' + (r.elevFailed ? 'elevation unavailable here (works hosted/online)' : 'fetching elevation…') + '</div>';
      box.innerHTML = html;
      if (prof) prof.textContent = '';
    }
  }

  function btn(cls, title, text) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.title = title;
    b.textContent = text;
    return b;
  }

  function renderRouteManager() {
    var box = el('routeMgr');
    if (!box) return;
    BZ.fillList(box, routes, 'No routes yet — add one below, or enter Route mode and tap the map.', function (r) {
      var row = document.createElement('div');
      row.className = 'rtrow' + (r === routeState.active ? ' active' : '');
      var sel = btn('rtsel', 'set active', r === routeState.active ? '◉' : '○');
      sel.addEventListener('click', function () { setActive(r); });
      var col = document.createElement('input');
      col.type = 'color';
      col.className = 'rtcol';
      col.value = inputColor(r.color);
      col.addEventListener('input', function () {
        r.color = col.value;
        redrawRoute(r, true);
      });
      var name = document.createElement('input');
      name.className = 'rtname';
      name.value = r.name;
      name.addEventListener('input', function () { r.name = name.value; });
      name.addEventListener('change', function () {
        r.wps.forEach(function (m) { refreshPopup(m); });
        if (r === routeState.active) renderRoute();
      });
      var meta = document.createElement('span');
      meta.className = 'rtmeta';
      meta.textContent = r.wps.length + 'wp·' + (r.total ? ws.fmtLen(r.total) : '—');
      var wp = btn('rtwp' + (r.hideWp ? ' off' : ''), 'show / hide waypoint markers', 'WP');
      wp.addEventListener('click', function () {
        if (r.hideWp) {
          r.hideWp = false;
          r.wps.forEach(function (m) { m._hideMk = false; });
        } else {
          r.hideWp = true;
        }
        applyWpVis(r);
        renderRouteManager();
      });
      var vis = btn('rtvis' + (r.visible ? '' : ' off'), 'show / hide', r.visible ? '◉' : '○');
      vis.addEventListener('click', function () {
        r.visible = !r.visible;
        if (r.visible) map.addLayer(r.layer); else map.removeLayer(r.layer);
        renderRouteManager();
      });
      var del = btn('rtdel', 'delete route', '×');
      del.addEventListener('click', function () { deleteRoute(r); });
      [sel, col, name, meta, wp, vis, del].forEach(function (x) { row.appendChild(x); });
      return row;
    });
  }

  // Undo in route mode: the status of what went, or null.
  function undoRoute() {
    var r = routeState.active;
    if (!r || !r.wps.length) return null;
    map.closePopup();
    r.layer.removeLayer(r.wps.pop());
    redrawRoute(r);
    return r.wps.length ? 'removed last waypoint' : 'route empty';
  }

  function redrawRoutes() {
    routes.forEach(function (r) { redrawRoute(r, true); });
    renderRouteManager();
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    routeState = { routes: [], active: null, seq: 0 };
    routes = routeState.routes;
    dirty = [];
    flushQueued = false;

    ws.routes = function () { return routes.slice(); };
    ws.activeRoute = function () { return routeState.active; };
    ws.activeR = activeR;
    ws.makeRoute = makeRoute;
    ws.setActive = setActive;
    ws.addWaypoint = addWaypoint;
    ws.insertWaypoint = insertWaypoint;
    ws.deleteWaypoint = deleteWaypoint;
    ws.deleteRoute = deleteRoute;
    ws.clearAllRoutes = clearAllRoutes;
    ws.clearActiveRoute = clearActiveRoute;
    ws.redrawRoute = redrawRoute;
    ws.applyWpName = applyWpName;
    ws.applyWpVis = applyWpVis;
    ws.wpNum = wpNum;
    ws.undoRoute = undoRoute;
    ws.redrawRoutes = redrawRoutes;
    ws.renderRoute = renderRoute;

    var bNew = el('btnRouteNew');
    if (bNew) {
      bNew.addEventListener('click', function () {
        makeRoute();
        ws.setMode('route');
        ws.setStat('new route — tap map to add waypoints');
      });
    }
    var bRev = el('btnRouteRev');
    if (bRev) {
      bRev.addEventListener('click', function () {
        var r = routeState.active;
        if (!r || r.wps.length < 2) return;
        r.wps.reverse();
        redrawRoute(r);
        ws.setStat('route reversed');
      });
    }
    var bClr = el('btnRouteClear');
    if (bClr) {
      bClr.addEventListener('click', function () {
        clearActiveRoute();
        ws.setStat('active route cleared');
      });
    }
    var bTool = el('btnRoute');
    if (bTool) {
      bTool.addEventListener('click', function () {
        if (ws.mode() === 'route') { ws.setMode('none'); return; }
        ws.setMode('route');
        if (!routeState.active) makeRoute();
      });
    }
    renderRoute();
    renderRouteManager();
  }

  // After every pan or zoom, lines and their markers are re-projected
  // together, so a line never drifts from its waypoints.
  function reproject(ctx, ws) {
    function layerReproject(g) {
      if (!g) return;
      g.eachLayer(function (x) {
        if (typeof x.redraw === 'function') x.redraw();
        else if (typeof x.update === 'function') x.update();
      });
    }
    function run() {
      try {
        if (routeState) routeState.routes.forEach(function (r) { if (r.visible) layerReproject(r.layer); });
        layerReproject(ws.measureLayer);
        layerReproject(ws.areaLayer);
      } catch (e) { /* the next move tries again */ }
    }
    ws.map.on('moveend zoomend', run);
  }

  function wpVis(ctx, ws) {
    if (routeState) routeState.routes.forEach(function (r) { ws.applyWpVis(r); });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.routes = { setup: setup, reproject: reproject, wpVis: wpVis };
})(globalThis.BZ = globalThis.BZ || {});
