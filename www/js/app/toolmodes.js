// Tool modes and what a map tap does in each; measuring a path with numbered
// flags; outlining an area; the quick tools Pin, Measure, Place, Undo, Clear.
// Modes owned by other pieces (route, phase, circle) are reached through the
// workspace table: the tap calls ws.addWaypoint / ws.phaseAddPoint /
// ws.placeCircle, Undo asks ws.undoRoute / ws.undoPhase / ws.undoCircle for
// the status of what they removed (null: nothing of theirs to remove), and
// Clear calls each piece's clear operation.
(function (BZ) {
  'use strict';

  var MODE_TEXT = {
    measure: 'measuring — tap map to add flags',
    route: 'route — tap map to add waypoints',
    area: 'area — tap map to outline a shape',
    phase: 'phase line — tap map to add points',
    circle: 'circle — tap the map to drop a circle',
  };
  var MODE_BTN = { measure: 'btnMeasure', route: 'btnRoute', area: 'btnArea', phase: 'btnPhase', circle: 'btnCircle' };
  var MODES = ['none', 'place', 'measure', 'route', 'area', 'phase', 'circle'];
  var HU_TAP = 'heading-up is locked to your position — switch to North up to edit';
  var MEASURE_GREEN = '#6fcf3f';
  var AREA_AMBER = '#ffb52e';

  function el(id) { return BZ.el(id); }

  // Status text of a measured path: total, and with two or more flags the
  // bearing of the last leg in the chosen north.
  function measureStatus(n, total, lastBrg, fmt) {
    if (!n) return 'ready';
    var s = 'Σ ' + fmt.len(total);
    if (n >= 2) s += '  ·  ' + fmt.brg(lastBrg) + fmt.tag;
    return s;
  }

  function areaStatus(n, area, perim, fmt) {
    if (!n) return 'ready';
    if (n < 3) return 'area — add ' + (3 - n) + ' more point(s)';
    return '▱ ' + fmt.area(area) + '  ·  perim ' + fmt.len(perim);
  }

  function flagSVG(n) {
    return '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="42" viewBox="0 0 32 42">' +
      '<path d="M6 40 V4" stroke="#0b0e08" stroke-width="3.4"/><path d="M6 40 V4" stroke="#dff5cf" stroke-width="1.2"/>' +
      '<path d="M6 4 H30 L25 12 L30 20 H6 Z" fill="#6fcf3f" stroke="#0b0e08" stroke-width="1.3"/>' +
      '<text x="16" y="15" text-anchor="middle" dominant-baseline="middle" font-family="monospace" font-weight="700" ' +
      'font-size="11" fill="#0b0e08">' + n + '</text>' +
      '<circle cx="6" cy="40" r="3.2" fill="#6fcf3f" stroke="#fff" stroke-width="1.4"/></svg>';
  }

  var toolState = null; // tool state, made in measure.setup

  function fmtNow(ws) {
    return {
      len: function (m) { return ws.fmtLen(m); },
      brg: function (b) { return BZ.units.fmtBrg(b); },
      area: function (a) { return BZ.units.fmtArea(a); },
      tag: ws.northTag(),
    };
  }

  // ---- modes, tap dispatch, measuring ----
  // The workspace the measuring functions work on, and the flag icons made
  // so far (one per number), both set by measure.setup.
  var ws = null;
  var flagIcons = [];

  function setMode(m) {
    toolState.mode = MODES.indexOf(m) >= 0 ? m : 'none';
    if (toolState.mode !== 'place') ws.disarm();
    Object.keys(MODE_BTN).forEach(function (k) {
      var b = el(MODE_BTN[k]);
      if (b) b.classList.toggle('on', k === toolState.mode);
    });
    var c = el('circleOpts'), p = el('phaseOpts');
    if (c) c.style.display = toolState.mode === 'circle' ? '' : 'none';
    if (p) p.style.display = toolState.mode === 'phase' ? '' : 'none';
    ws.setStat(MODE_TEXT[toolState.mode] || 'ready');
  }

  function onTap(e) {
    if (ws.orientMode() === 'heading') { ws.setStat(HU_TAP); return; }
    // Under the area picker (the one modal that leaves the map open) taps
    // choose squares and corners, nothing else.
    if (document.body.classList.contains('modal-open')) return;
    var p = e.latlng;
    var placer = ws.armedPlacer();
    if (toolState.mode === 'place' && placer) { placer(p); return; }
    switch (toolState.mode) {
      case 'measure': addMeasurePoint(p); return;
      case 'route': ws.addWaypoint(p); return;
      case 'area': ws.areaAddPoint(p); return;
      case 'phase': ws.phaseAddPoint(p); return;
      case 'circle': ws.placeCircle(p); return;
      default: break;
    }
    if (BZ.symbols && BZ.symbols.showWheel) BZ.symbols.showWheel(e);
  }
  function flagIcon(n) {
    if (!flagIcons[n]) {
      flagIcons[n] = ws.L.divIcon({ className: 'measflag', iconSize: [32, 42], iconAnchor: [6, 40], html: flagSVG(n) });
    }
    return flagIcons[n];
  }

  function renumber() {
    toolState.flags.forEach(function (m, i) { m.setIcon(flagIcon(i + 1)); });
  }

  function addMeasurePoint(p) {
    var m = ws.L.marker(p, { icon: flagIcon(toolState.flags.length + 1), draggable: true, autoPan: false, keyboard: false });
    m.on('drag dragend', refreshMeasure);
    m.addTo(ws.measureLayer);
    toolState.flags.push(m);
    renumber();
    refreshMeasure();
    return m;
  }

  function refreshMeasure() {
    if (toolState.line) ws.measureLayer.removeLayer(toolState.line);
    toolState.line = null;
    toolState.labels.forEach(function (l) { ws.measureLayer.removeLayer(l); });
    toolState.labels = [];
    var pts = toolState.flags.map(function (m) { return m.getLatLng(); });
    var total = 0;
    if (pts.length >= 2) {
      toolState.line = ws.L.polyline(pts, { color: MEASURE_GREEN, weight: 2.5, dashArray: '6,6' }).addTo(ws.measureLayer);
      for (var i = 0; i + 1 < pts.length; i++) {
        var a = pts[i], b = pts[i + 1], d = a.distanceTo(b);
        total += d;
        toolState.labels.push(ws.L.marker([(a.lat + b.lat) / 2, (a.lng + b.lng) / 2], {
          interactive: false, keyboard: false,
          icon: ws.L.divIcon({ className: 'leglblbox', iconSize: [0, 0],
            html: '<div class="leglbl" style="border-color:' + MEASURE_GREEN + '">' + BZ.esc(ws.fmtLen(d)) + '</div>' }),
        }).addTo(ws.measureLayer));
      }
    }
    var n = pts.length, brg = 0;
    if (n >= 2) brg = ws.dispBearing(ws.bearing(pts[n - 2], pts[n - 1]), pts[n - 1].lat, pts[n - 1].lng);
    ws.setStat(measureStatus(n, total, brg, fmtNow(ws)), true);
  }

  function clearMeasure() {
    ws.measureLayer.clearLayers();
    toolState.flags = []; toolState.line = null; toolState.labels = [];
  }

  function undoFlag() {
    if (!toolState.flags.length) return null;
    ws.measureLayer.removeLayer(toolState.flags.pop());
    renumber();
    refreshMeasure();
    if (!toolState.flags.length) { clearMeasure(); return 'measure cleared'; }
    return 'removed last flag';
  }

  function measureSetup(ctx, w) {
    ws = w;
    flagIcons = [];
    toolState = { mode: 'none', flags: [], line: null, labels: [] };
    ws.map.on('click', onTap);
    ws.mode = function () { return toolState.mode; };
    ws.setMode = setMode;
    ws.mapTap = onTap;
    ws.addMeasurePoint = addMeasurePoint;
    ws.refreshMeasure = refreshMeasure;
    ws.redrawMeasure = function () { if (toolState.flags.length) refreshMeasure(); };
    ws.clearMeasure = clearMeasure;
    ws.undoFlag = undoFlag;
    ws.measureFlags = function () { return toolState.flags.slice(); };
  }

  // ---- area ----
  function areaSetup(ctx, ws) {
    var L = ws.L, map = ws.map;
    var areaDraft = { pts: [], poly: null };
    var layer = L.layerGroup().addTo(map);
    var dotIcon = L.divIcon({ className: 'areadot', iconSize: [16, 16], iconAnchor: [8, 8] });

    function refreshArea() {
      if (areaDraft.poly) layer.removeLayer(areaDraft.poly);
      areaDraft.poly = null;
      var pts = areaDraft.pts.map(function (m) { return m.getLatLng(); });
      if (pts.length >= 2) {
        areaDraft.poly = L.polygon(pts, { color: AREA_AMBER, weight: 2, fillColor: AREA_AMBER, fillOpacity: 0.12, interactive: false })
          .addTo(layer);
      }
      var perim = 0;
      for (var i = 0; i < pts.length && pts.length >= 3; i++) perim += pts[i].distanceTo(pts[(i + 1) % pts.length]);
      var area = pts.length >= 3 ? BZ.geo.polyArea(pts) : 0;
      ws.setStat(areaStatus(pts.length, area, perim, fmtNow(ws)), true);
    }

    function areaAddPoint(p) {
      var m = L.marker(p, { icon: dotIcon, draggable: true, autoPan: false, keyboard: false });
      m.on('drag dragend', refreshArea);
      m.addTo(layer);
      areaDraft.pts.push(m);
      refreshArea();
      return m;
    }

    function clearArea() {
      layer.clearLayers();
      areaDraft.pts = []; areaDraft.poly = null;
    }

    function undoVertex() {
      if (!areaDraft.pts.length) return null;
      layer.removeLayer(areaDraft.pts.pop());
      refreshArea();
      if (!areaDraft.pts.length) { clearArea(); return 'area cleared'; }
      return 'removed last vertex';
    }

    var btn = el('btnArea');
    if (btn) {
      btn.addEventListener('click', function () {
        if (ws.mode() === 'area') { ws.setMode('none'); return; }
        clearArea();
        ws.setMode('area');
      });
    }
    // The section's Clear: area, lines and circles; flags stay.
    var clr = el('btnDrawClr');
    if (clr) {
      clr.addEventListener('click', function () {
        clearArea();
        ws.clearCircle();
        ws.clearPhase();
        var m = ws.mode();
        if (m === 'area' || m === 'phase' || m === 'circle') ws.setMode('none');
        ws.setStat('measurements cleared');
      });
    }

    ws.areaLayer = layer;
    ws.areaAddPoint = areaAddPoint;
    ws.refreshArea = refreshArea;
    ws.redrawArea = function () { if (areaDraft.pts.length) refreshArea(); };
    ws.clearArea = clearArea;
    ws.undoVertex = undoVertex;
    ws.areaVertices = function () { return areaDraft.pts.slice(); };
  }

  // ---- quick tools ----
  function quickSetup(ctx, ws) {
    function on(id, fn) {
      var b = el(id);
      if (b) b.addEventListener('click', function () { fn(b); });
    }

    on('btnPin', function (b) {
      ws.armPlacer(function (p) { ws.dropPin(p, true); }, b, 'pin');
    });

    on('btnMeasure', function () {
      if (ws.mode() === 'measure') { ws.setMode('none'); return; }
      ws.clearMeasure();
      ws.setMode('measure');
    });

    on('btnPlace', function (b) {
      if (ws.orientMode() === 'heading') { ws.setStat('heading-up is locked — switch to North up to place'); return; }
      var placer = ws.armedPlacer();
      if (ws.mode() === 'place' && placer) {
        placer(ws.reticleLatLng());
        ws.flash(b);
        return;
      }
      ws.setStat('pick a symbol, Pin, or label first');
    });

    on('btnUndo', function (b) {
      var m = ws.mode(), said = null;
      if (m === 'route') said = ws.undoRoute();
      else if (m === 'measure') said = ws.undoFlag();
      else if (m === 'area') said = ws.undoVertex();
      else if (m === 'phase') said = ws.undoPhase();
      else if (m === 'circle') said = ws.undoCircle();
      if (!said) {
        var list = ws.placedList();
        if (!list.length) { ws.setStat('nothing to remove'); return; }
        ws.removeMarker(list[list.length - 1]);
        said = 'removed last';
      }
      ws.setStat(said);
      ws.flash(b);
    });

    on('btnClear', function () {
      ws.clearPlaced();
      ws.clearMeasure();
      ws.clearArea();
      ws.clearCircle();
      ws.clearPhase();
      ws.clearGeofences();
      ws.clearBulls();
      ws.clearBloodhound();
      ws.clearAllRoutes();
      ws.setMode('none');
      ws.setStat('cleared');
    });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.toolmodes = { measure: measureSetup, area: areaSetup, quick: quickSetup };
})(globalThis.BZ = globalThis.BZ || {});
