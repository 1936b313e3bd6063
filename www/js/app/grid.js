// The MGRS grid overlay: 10 km, 1 km or 100 m lines of the view centre's UTM
// zone, on a fixed easting/northing lattice reaching well past the view (so
// lines stay anchored while panning), labelled with their grid digits.
(function (BZ) {
  'use strict';

  var STYLE = {
    10000: { color: '#e0a73c', weight: 1, opacity: 0.65, interactive: false },
    1000: { color: '#f0d089', weight: 0.8, opacity: 0.5, interactive: false },
    100: { color: '#ffffff', weight: 0.7, opacity: 0.42, interactive: false },
    // The 100 km square boundaries, drawn only where 10 km lines would crowd.
    100000: { color: '#e0a73c', weight: 1.4, opacity: 0.75, interactive: false },
  };

  function gridInterval(zoom) {
    if (zoom >= 14) return 100;
    if (zoom >= 11) return 1000;
    if (zoom >= 8) return 10000;
    return null;
  }

  // A wide window at the zoom where a spacing starts holds more than 60 of
  // its lines: the next coarser spacing is drawn instead, down to the
  // 100 km lines that bound the MGRS squares.
  var COARSER = { 100: 1000, 1000: 10000, 10000: 100000 };

  function gridStyle(interval) { return STYLE[interval]; }

  // The digits a line contributes to a reference: 1 at 10 km, 2 at 1 km, 3 at
  // 100 m. A 100 km line adds none: it is labelled with its hundreds of
  // kilometres, as map sheets print the principal figures.
  function gridDigits(v, interval) {
    // Below the equator in a northern-hemisphere view the southern false
    // northing (10 000 km) gives the figure a map of that side prints.
    if (interval >= 100000) { var h = Math.floor(v / 100000); return String(h < 0 ? h + 100 : h); }
    var r = ((v % 100000) + 100000) % 100000;
    var d = String(100000 / interval).length - 1;
    var s = String(Math.floor(r / interval));
    while (s.length < d) s = '0' + s;
    return s;
  }

  // Lattice bounds with 60 % margins, or null past 60 intervals on an axis.
  function lattice(minE, maxE, minN, maxN, gridStep) {
    if ((maxE - minE) / gridStep > 60 || (maxN - minN) / gridStep > 60) return null;
    var mN = 0.6 * (maxN - minN), mE = 0.6 * (maxE - minE);
    return {
      nA: Math.floor((minN - mN) / gridStep) * gridStep, nB: Math.ceil((maxN + mN) / gridStep) * gridStep,
      eA: Math.floor((minE - mE) / gridStep) * gridStep, eB: Math.ceil((maxE + mE) / gridStep) * gridStep,
    };
  }

  // The spacing and lattice for a view: the zoom's spacing, or the first
  // coarser one that stays within the line limit; null when none does.
  function fitLattice(minE, maxE, minN, maxN, gridStep) {
    for (var i = gridStep; i; i = COARSER[i]) {
      var lat = lattice(minE, maxE, minN, maxN, i);
      if (lat) { lat.I = i; return lat; }
    }
    return null;
  }

  BZ.gridRules = { gridInterval: gridInterval, gridStyle: gridStyle, gridDigits: gridDigits, lattice: lattice,
    fitLattice: fitLattice };

  // ---- workspace piece ----
  var gridState = { on: false, zone: null, layer: null };

  function dockOpenLeft() {
    var b = document.body.classList;
    var dock = BZ.el('dock');
    if (!dock || !(b.contains('lscape') || b.contains('plan-mode'))) return 0;
    if (dock.classList.contains('collapsed') || b.contains('dock-collapsed')) return 0;
    return dock.getBoundingClientRect().width;
  }

  function setup(ctx, ws) {
    var L = ws.L, map = ws.map, M = BZ.mgrs;
    gridState.layer = L.layerGroup().addTo(map);

    function label(latlng, text) {
      var span = document.createElement('span');
      span.textContent = text;
      var icon = L.divIcon({ className: 'gridlbl', html: span, iconSize: [0, 0] });
      return L.marker(latlng, { icon: icon, interactive: false, keyboard: false });
    }

    function drawGrid() {
      var layer = gridState.layer;
      layer.clearLayers();
      if (!gridState.on || !M || !M.proj4ok()) return;
      var gridStep = gridInterval(map.getZoom());
      var c = map.getCenter();
      if (!gridStep) { label(c, 'zoom in for grid').addTo(layer); return; }

      // Always the centre's zone: panning across a boundary redraws in the new one.
      var zone = M.utmZone(c.lat, c.lng);
      gridState.zone = zone;
      var south = c.lat < 0;
      var b = map.getBounds();
      var corners = [b.getNorthWest(), b.getNorthEast(), b.getSouthEast(), b.getSouthWest()];
      var minE = Infinity, maxE = -Infinity, minN = Infinity, maxN = -Infinity;
      for (var i = 0; i < 4; i++) {
        var en = M.utmForward(corners[i].lat, corners[i].lng, zone, south);
        if (!en) return;
        minE = Math.min(minE, en[0]); maxE = Math.max(maxE, en[0]);
        minN = Math.min(minN, en[1]); maxN = Math.max(maxN, en[1]);
      }
      var lat = fitLattice(minE, maxE, minN, maxN, gridStep);
      if (!lat) return;
      gridStep = lat.I;

      // Inverse points come back in -180..180; put them on the world copy the
      // map is showing, next to the centre.
      function toMap(e, n) {
        var p = M.utmInverse(e, n, zone, south);
        if (!p) return null;
        var lng = p[1] + 360 * Math.round((c.lng - p[1]) / 360);
        return L.latLng(p[0], lng);
      }

      var style = gridStyle(gridStep);
      var topPad = 64;
      var leftPad = dockOpenLeft();
      leftPad = leftPad ? leftPad + 24 : 12;
      var E, N, pts, p;
      for (E = lat.eA; E <= lat.eB; E += gridStep) {
        pts = [];
        for (N = lat.nA; N <= lat.nB; N += gridStep) { p = toMap(E, N); if (p) pts.push(p); }
        if (pts.length > 1) L.polyline(pts, style).addTo(layer);
        if (E >= minE && E <= maxE) {
          p = toMap(E, maxN);
          if (p) label(map.containerPointToLatLng([map.latLngToContainerPoint(p).x, topPad]), gridDigits(E, gridStep)).addTo(layer);
        }
      }
      for (N = lat.nA; N <= lat.nB; N += gridStep) {
        pts = [];
        for (E = lat.eA; E <= lat.eB; E += gridStep) { p = toMap(E, N); if (p) pts.push(p); }
        if (pts.length > 1) L.polyline(pts, style).addTo(layer);
        if (N >= minN && N <= maxN) {
          p = toMap(minE, N);
          if (p) label(map.containerPointToLatLng([leftPad, map.latLngToContainerPoint(p).y]), gridDigits(N, gridStep)).addTo(layer);
        }
      }
    }

    map.on('moveend zoomend', function () { if (gridState.on) drawGrid(); });
    ws.drawGrid = drawGrid;
    ws.gridOn = function () { return gridState.on; };
  }

  function button(ctx, ws) {
    var btn = BZ.el('btnGrid');
    if (!btn) return;
    btn.addEventListener('click', function () {
      gridState.on = !gridState.on;
      btn.classList.toggle('on', gridState.on);
      if (gridState.on) {
        gridState.zone = null;
        ws.drawGrid();
        ws.setStat('grid on');
      } else {
        gridState.layer.clearLayers();
        ws.setStat('grid off');
      }
    });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.grid = { setup: setup, button: button };
})(globalThis.BZ = globalThis.BZ || {});
