// The "Units & formats" settings panel and the north reference (true, grid,
// magnetic) in which bearings are shown. A units change redraws every
// formatted value without moving the map.
(function (BZ) {
  'use strict';

  var GROUPS = [
    ['dist', [['metric', 'Metric · m, km'], ['imperial', 'Imperial · ft, mi'], ['nautical', 'Nautical · NM']]],
    ['area', [['metric', 'Metric · km², ha'], ['imperial', 'Imperial · ac, mi²']]],
    ['ang', [['deg', 'Degrees · 360°'], ['mil', 'Mils · 6400']]],
    ['temp', [['f', '°F'], ['c', '°C']]],
    ['coord', [['mgrs', 'MGRS'], ['utm', 'UTM'], ['dd', 'Lat/lon'], ['dms', 'DMS']]],
    ['prec', [['5', '10-digit · 1 m'], ['4', '8-digit · 10 m'], ['3', '6-digit · 100 m']]],
  ];
  var NOTE = 'Applies to every readout: the map coordinates, measuring, routes, circles, range and bearing, ' +
    'and weather (wind speed follows the distance unit). North reference (true, grid, magnetic) is the next section.';
  var NORTH_NAME = { T: 'True', G: 'Grid', M: 'Magnetic' };

  // Redraws of formatted values other pieces own, in this order; each is
  // called when that piece has registered it on the workspace table.
  var UNIT_REDRAWS = ['redrawMeasure', 'redrawArea', 'redrawCircles', 'redrawRoutes', 'renderRoutePanel', 'renderRouteMgr'];
  var NORTH_REDRAWS = ['redrawRings', 'redrawMeasure'];

  function callAll(ws, names) {
    names.forEach(function (n) {
      if (typeof ws[n] !== 'function') return;
      try { ws[n](); } catch (e) { setTimeout(function () { throw e; }, 0); }
    });
  }

  function each(list, fn) { Array.prototype.forEach.call(list || [], fn); }

  function markGroups(box) {
    var s = BZ.units.get();
    each(box.querySelectorAll('.row[data-u]'), function (row) {
      var cur = String(s[row.getAttribute('data-u')]);
      each(row.querySelectorAll('button[data-v]'), function (b) {
        b.classList.toggle('on', b.getAttribute('data-v') === cur);
      });
    });
  }

  function panel(ctx, ws) {
    var box = BZ.el('unitsBox');
    if (!box || !BZ.units) return;
    if (!box.querySelector('.row[data-u]')) {
      GROUPS.forEach(function (g) {
        var row = document.createElement('div');
        row.className = 'row';
        row.setAttribute('data-u', g[0]);
        g[1].forEach(function (v) {
          var b = document.createElement('button');
          b.type = 'button';
          b.setAttribute('data-v', v[0]);
          b.textContent = v[1];
          row.appendChild(b);
        });
        box.appendChild(row);
      });
      var note = document.createElement('div');
      note.className = 'mini';
      note.textContent = NOTE;
      box.appendChild(note);
    }
    markGroups(box);
    box.addEventListener('click', function (ev) {
      var b = ev.target && ev.target.closest ? ev.target.closest('button[data-v]') : null;
      var row = b ? b.closest('.row[data-u]') : null;
      if (!b || !row || !box.contains(row)) return;
      var field = row.getAttribute('data-u'), v = b.getAttribute('data-v');
      BZ.units.set(field, field === 'prec' ? parseInt(v, 10) : v);
      markGroups(box);
      ws.setStat('units: ' + b.textContent);
    });
    BZ.units.onChange(function () {
      ws.updateReticle();
      callAll(ws, UNIT_REDRAWS);
    });
  }

  // ---- north reference ----
  var north = { mode: 'T' };

  function declination() {
    var f = BZ.el('declVal');
    var d = f ? Number(String(f.value).trim()) : 0;
    return isFinite(d) ? d : 0;
  }

  function northSetup(ctx, ws) {
    north.mode = 'T';
    ws.northMode = function () { return north.mode; };
    ws.dispBearing = function (b, lat, lng) { return BZ.units.dispBearing(b, lat, lng, north.mode, declination()); };
    ws.northTag = function () { return BZ.units.northTag(north.mode); };
    ws.northOffset = function (lat, lng) { return BZ.units.northOffset(north.mode, declination(), lat, lng); };
    var row = BZ.el('declRow');
    if (row) row.style.display = 'none';
  }

  function northButtons(ctx, ws) {
    var group = BZ.el('northRef');
    var row = BZ.el('declRow');
    if (group) {
      group.addEventListener('click', function (ev) {
        var b = ev.target && ev.target.closest ? ev.target.closest('button[data-n]') : null;
        if (!b || !group.contains(b)) return;
        var m = b.getAttribute('data-n');
        if (!NORTH_NAME[m]) return;
        north.mode = m;
        each(group.querySelectorAll('button[data-n]'), function (x) { x.classList.toggle('on', x === b); });
        if (row) row.style.display = m === 'M' ? 'flex' : 'none';
        callAll(ws, NORTH_REDRAWS);
        ws.setStat('north ref: ' + NORTH_NAME[m]);
      });
    }
    var f = BZ.el('declVal');
    if (f) f.addEventListener('input', function () { callAll(ws, NORTH_REDRAWS); });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.northunits = { north: northSetup, buttons: northButtons, panel: panel };
})(globalThis.BZ = globalThis.BZ || {});
