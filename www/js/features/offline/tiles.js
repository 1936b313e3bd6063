// Offline maps, the tile arithmetic: map areas (Leaflet bounds, a
// [south, west, north, east] list as kept in records, or {s, w, n, e} cells)
// into tile spans and "z/x/y" tile texts, the zoom range a view save plans,
// and the cache key of an area. Pure but for the layer table (`BZ.offline.state`,
// filled when the feature starts; a table may be passed instead) and the
// desktop shim's key naming. Bad bounds give empty or NaN spans, never a throw.
(function (BZ) {
  'use strict';

  var off = BZ.offline = BZ.offline || {};
  // What the feature's parts share: the map context and the layer table.
  var state = off.state = off.state || { ctx: null, BASE: null, ORDER: null };

  var SAVE_BUDGET = 8000;  // most tiles of one view save, the starting levels aside
  var SAVE_DEPTH = 5;      // most levels below the current one
  var CAP = 120000;        // the area picker's most distinct tiles of one layer
  var MAX_LAT = 85.0511;

  function lon2tile(lon, z) { return Math.floor((lon + 180) / 360 * Math.pow(2, z)); }

  function lat2tile(lat, z) {
    var r = lat * Math.PI / 180;
    return Math.floor((1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2 * Math.pow(2, z));
  }

  // Columns wrap across the 180° meridian; rows stay within the Mercator square.
  function tileSpan(w, e, nl, sl, z) {
    var N = Math.pow(2, z);
    var x0 = lon2tile(Math.min(w, e), z);
    var x1 = lon2tile(Math.max(w, e), z);
    var xs = [];
    if (x1 - x0 + 1 >= N) {
      for (var i = 0; i < N; i++) xs.push(i);
    } else {
      for (var x = x0; x <= x1; x++) xs.push(((x % N) + N) % N);
    }
    var clamp = function (v) { return Math.max(0, Math.min(N - 1, v)); };
    var yn = clamp(lat2tile(Math.min(Math.max(nl, sl), MAX_LAT), z));
    var ys = clamp(lat2tile(Math.max(Math.min(nl, sl), -MAX_LAT), z));
    return { xs: xs, y0: Math.min(yn, ys), y1: Math.max(yn, ys) };
  }

  // Leaflet bounds, or a [south, west, north, east] list as kept in records.
  function sides(b) {
    if (Array.isArray(b)) return { s: +b[0], w: +b[1], n: +b[2], e: +b[3] };
    return { s: b.getSouth(), w: b.getWest(), n: b.getNorth(), e: b.getEast() };
  }

  function tileBox(bounds, z) {
    var b = sides(bounds);
    return tileSpan(b.w, b.e, b.n, b.s, z);
  }

  function spanSize(span) { return span.xs.length * (span.y1 - span.y0 + 1); }

  function tileCount(bounds, z) { return spanSize(tileBox(bounds, z)); }

  function pushTiles(span, z, out, seen) {
    for (var i = 0; i < span.xs.length; i++) {
      for (var y = span.y0; y <= span.y1; y++) {
        var t = z + '/' + span.xs[i] + '/' + y;
        if (seen) {
          if (seen.has(t)) continue;
          seen.add(t);
        }
        out.push(t);
      }
    }
    return out;
  }

  function tileRange(cell, z) { return tileSpan(cell.w, cell.e, cell.n, cell.s, z); }

  function cellCoords(cells, zMin, zMax) {
    var out = [];
    var seen = new Set();
    for (var z = zMin; z <= zMax; z++) {
      for (var i = 0; i < cells.length; i++) pushTiles(tileRange(cells[i], z), z, out, seen);
    }
    return out;
  }

  function countTiles(cells, zMin, zMax) {
    var sum = 0;
    for (var z = zMin; z <= zMax; z++) {
      for (var i = 0; i < cells.length; i++) sum += spanSize(tileRange(cells[i], z));
    }
    // Above three times the cap the plain sum is close enough and far cheaper.
    return sum > 3 * CAP ? sum : cellCoords(cells, zMin, zMax).length;
  }

  function layerOpts(k, table) {
    var t = table || state.BASE || {};
    var b = Object.prototype.hasOwnProperty.call(t, k) ? t[k] : null;
    return b && b.layer && b.layer.options ? b.layer.options : null;
  }

  function layerMaxZ(k, table) {
    var o = layerOpts(k, table);
    if (!o) return 19;
    var top = o.maxNativeZoom != null ? o.maxNativeZoom : (o.maxZoom != null ? o.maxZoom : 19);
    return top + (o.zoomOffset || 0);
  }

  function layerCoords(all, k, table) {
    var top = layerMaxZ(k, table);
    return all.filter(function (t) { return parseInt(t, 10) <= top; });
  }

  function nk(k, ll) {
    var QX = globalThis.QX;
    if (QX && typeof QX.nativeKey === 'function') {
      return ll ? QX.nativeKey(k, ll[0], ll[1]) : QX.nativeKey(k);
    }
    return k;
  }

  // The point whose NAIP region names an area's cache key: the centre the map
  // shows for those bounds (the Mercator middle, as the map's own centre is),
  // so that saving, showing and releasing an area all use one key.
  function areaCenter(bounds) {
    var b = sides(bounds);
    var y = function (lat) { var r = lat * Math.PI / 180; return Math.log(Math.tan(Math.PI / 4 + r / 2)); };
    var lat = (2 * Math.atan(Math.exp((y(b.s) + y(b.n)) / 2)) - Math.PI / 2) * 180 / Math.PI;
    return [lat, (b.w + b.e) / 2];
  }

  function areaKey(k, bounds) { return nk(k, areaCenter(bounds)); }

  // The zoom range and tile list of a view save of layer k.
  function planSave(k, bounds, z0, table) {
    var o = layerOpts(k, table) || {};
    var off = o.zoomOffset || 0;
    var cur = z0 + off;
    var deepest = (o.maxNativeZoom != null ? o.maxNativeZoom : (o.maxZoom != null ? o.maxZoom : 19)) + off;
    var top = Math.min(deepest, cur + SAVE_DEPTH);
    var zMax = Math.min(cur, top);
    var zMin = Math.max(3, zMax - 3);
    var n = 0;
    for (var z = zMin; z <= zMax; z++) n += tileCount(bounds, z);
    while (zMax < top) {
      var more = tileCount(bounds, zMax + 1);
      if (n + more > SAVE_BUDGET) break;
      zMax += 1;
      n += more;
    }
    var coords = [];
    for (var zz = zMin; zz <= zMax; zz++) pushTiles(tileBox(bounds, zz), zz, coords);
    return { zMin: zMin, zMax: zMax, coords: coords };
  }


  function boundsList(b) {
    var s = sides(b);
    return [s.s, s.w, s.n, s.e];
  }

  // What a saved-area record covers: its own bounds over the zoom range it
  // saved, or, before a save finished, the range its save planned. Saving
  // again must pin exactly this, or Del would leave tiles pinned that no
  // area lists.
  function recordPlan(r) {
    if (r.zMax != null && r.zMin != null) {
      var coords = [];
      for (var z = r.zMin; z <= r.zMax; z++) pushTiles(tileBox(r.bounds, z), z, coords);
      return { zMin: r.zMin, zMax: r.zMax, coords: coords };
    }
    return planSave(r.base, r.bounds, r.zoom);
  }


  off.tiles = { sides: sides, boundsList: boundsList, recordPlan: recordPlan };
  off.SAVE_BUDGET = SAVE_BUDGET;
  off.SAVE_DEPTH = SAVE_DEPTH;
  off.CAP = CAP;
  off.lon2tile = lon2tile;
  off.lat2tile = lat2tile;
  off.tileSpan = tileSpan;
  off.tileBox = tileBox;
  off.tileCount = tileCount;
  off.pushTiles = pushTiles;
  off.tileRange = tileRange;
  off.cellCoords = cellCoords;
  off.countTiles = countTiles;
  off.layerMaxZ = layerMaxZ;
  off.layerCoords = layerCoords;
  off.nk = nk;
  off.areaCenter = areaCenter;
  off.areaKey = areaKey;
  off.planSave = planSave;
})(globalThis.BZ = globalThis.BZ || {});
