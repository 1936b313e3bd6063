// MGRS and UTM: zone rules, 100 km square letters, rounding and parsing.
// The transverse Mercator itself is proj4js's; nothing here throws: bad
// input, projection failures and a missing proj4js all give null.
(function (BZ) {
  'use strict';

  var D2R = Math.PI / 180;
  var R2D = 180 / Math.PI;
  var BANDS = 'CDEFGHJKLMNPQRSTUVWX';
  var COL_ORIGIN = 'AJSAJS';
  var ROW_ORIGIN = 'AFAFAF';
  var A = 65, I = 73, O = 79, V = 86, Z = 90;
  var BAND_MIN_N = {
    C: 1100000, D: 2000000, E: 2800000, F: 3700000, G: 4600000, H: 5500000, J: 6400000,
    K: 7300000, L: 8200000, M: 9100000, N: 0, P: 800000, Q: 1700000, R: 2600000,
    S: 3500000, T: 4400000, U: 5300000, V: 6200000, W: 7000000, X: 7900000,
  };
  var MGRS_RE = /^(\d{1,2})([C-HJ-NP-X])([A-HJ-NP-Z])([A-HJ-NP-V])(\d*)$/;

  function proj4ok() { return typeof globalThis.proj4 === 'function'; }

  // Longitudes past the 180° meridian (a panned map reports them) name the
  // same place; wrapped first so no zone 61 or 0 is ever chosen.
  function wrapLng(lng) {
    if (lng >= -180 && lng < 180) return lng;
    var w = ((lng + 180) % 360 + 360) % 360 - 180;
    return w >= 180 ? w - 360 : w;
  }

  function utmZone(lat, lng) {
    lng = wrapLng(lng);
    var zone = Math.floor((lng + 180) / 6) + 1;
    if (zone > 60) zone = 60;
    if (lat >= 56 && lat < 64 && lng >= 3 && lng < 12) return 32;
    if (lat >= 72 && lat < 84 && lng >= 0 && lng < 42) {
      if (lng < 9) return 31;
      if (lng < 21) return 33;
      if (lng < 33) return 35;
      return 37;
    }
    return zone;
  }

  function utmDef(zone, south) {
    return '+proj=utm +zone=' + zone + (south ? ' +south' : '') + ' +datum=WGS84 +units=m +no_defs';
  }

  function bandLetter(lat) {
    if (!(lat >= -80 && lat <= 84)) return null;
    return BANDS.charAt(Math.min(19, Math.max(0, Math.floor((lat + 80) / 8))));
  }

  // One projection per zone and hemisphere for the life of the page: parsing
  // the definition text costs far more than projecting a point. The cache
  // remembers which proj4 built it, so a reloaded library is honoured.
  var cache = [];
  var cacheOwner = null;
  var scratch = { x: 0, y: 0 };

  // Entry: { proj } (the projection object, whose own forward/inverse are
  // what proj4's converter calls for a WGS84 → WGS84 UTM transform, minus the
  // copies) or { conv } (the converter, should a proj4 lack Proj); null when
  // proj4 refused the definition.
  function projFor(zone, south) {
    var p4 = globalThis.proj4;
    if (cacheOwner !== p4) { cache = []; cacheOwner = p4; }
    var key = zone * 2 + (south ? 1 : 0);
    var entry = cache[key];
    if (entry === undefined) {
      entry = null;
      try {
        var def = utmDef(zone, south);
        entry = typeof p4.Proj === 'function' ? { proj: p4.Proj(def), conv: null } : { proj: null, conv: p4(def) };
      } catch (e) { entry = null; }
      cache[key] = entry;
    }
    return entry;
  }

  // Projects into the given zone; writes easting/northing into out.
  // Returns false on any failure or non-finite result.
  function forwardInto(out, lat, lng, zone, south) {
    var entry = projFor(zone, south);
    if (entry === null) return false;
    var x, y;
    try {
      if (entry.proj !== null) {
        scratch.x = lng * D2R; scratch.y = lat * D2R;
        var p = entry.proj.forward(scratch);
        x = p.x; y = p.y;
      } else {
        var r = entry.conv.forward([lng, lat]);
        x = r[0]; y = r[1];
      }
    } catch (e) { return false; }
    out[0] = x; out[1] = y;
    return x - x === 0 && y - y === 0; // finite
  }

  function inverseInto(out, e, n, zone, south) {
    var entry = projFor(zone, south);
    if (entry === null) return false;
    var lat, lng;
    try {
      if (entry.proj !== null) {
        scratch.x = e; scratch.y = n;
        var p = entry.proj.inverse(scratch);
        if (!p) return false;
        lat = p.y * R2D; lng = p.x * R2D;
      } else {
        var r = entry.conv.inverse([e, n]);
        lat = r[1]; lng = r[0];
      }
    } catch (err) { return false; }
    out[0] = lat; out[1] = lng;
    return lat - lat === 0 && lng - lng === 0;
  }

  // Public form of the cached projection: [easting, northing] / [lat, lng] or null.
  function utmForward(lat, lng, zone, south) {
    var out = [0, 0];
    if (!proj4ok() || !isFinite(lat) || !isFinite(lng)) return null;
    return forwardInto(out, lat, wrapLng(lng), zone, south) ? out : null;
  }
  function utmInverse(e, n, zone, south) {
    var out = [0, 0];
    if (!proj4ok() || !isFinite(e) || !isFinite(n)) return null;
    return inverseInto(out, e, n, zone, south) ? out : null;
  }

  // 100 km square letters, built once from the lettering rules for every set.
  function columnLetter(origin, column) {
    var c = origin + column - 1, roll = false;
    if (c > Z) { c = c - Z + A - 1; roll = true; }
    if (c === I || (origin < I && c > I) || ((c > I || origin < I) && roll)) c++;
    if (c === O || (origin < O && c > O) || ((c > O || origin < O) && roll)) {
      c++;
      if (c === I) c++;
    }
    if (c > Z) c = c - Z + A - 1;
    return String.fromCharCode(c);
  }
  function rowLetter(origin, row) {
    var r = origin + row, roll = false;
    if (r > V) { r = r - V + A - 1; roll = true; }
    if (r === I || (origin < I && r > I) || ((r > I || origin < I) && roll)) r++;
    if (r === O || (origin < O && r > O) || ((r > O || origin < O) && roll)) {
      r++;
      if (r === I) r++;
    }
    if (r > V) r = r - V + A - 1;
    return String.fromCharCode(r);
  }
  // COLS[set][column] and ROWS[set][row] are letters; COL_AT / ROW_AT map a
  // letter's char code back to its column (1-8) or row (0-19), -1 if none.
  var COLS = [], ROWS = [], COL_AT = [], ROW_AT = [], SQUARE = [], ZONE_TEXT = [];
  (function buildTables() {
    for (var set = 1; set <= 6; set++) {
      var cols = [''], rows = [], colAt = [], rowAt = [], k;
      for (k = 0; k < 91; k++) { colAt.push(-1); rowAt.push(-1); }
      for (var c = 1; c <= 8; c++) {
        cols.push(columnLetter(COL_ORIGIN.charCodeAt(set - 1), c));
        colAt[cols[c].charCodeAt(0)] = c;
      }
      for (var r = 0; r < 20; r++) {
        rows.push(rowLetter(ROW_ORIGIN.charCodeAt(set - 1), r));
        rowAt[rows[r].charCodeAt(0)] = r;
      }
      COLS[set] = cols; ROWS[set] = rows; COL_AT[set] = colAt; ROW_AT[set] = rowAt;
      // SQUARE[set][column * 20 + row]: the two letters as one string.
      var sq = [];
      for (c = 0; c <= 8; c++) for (r = 0; r < 20; r++) sq.push(c ? cols[c] + rows[r] : '');
      SQUARE[set] = sq;
    }
    for (var z = 0; z <= 60; z++) ZONE_TEXT.push('' + z);
  })();
  var UNIT = [100000, 10000, 1000, 100, 10, 1];
  var POW10 = [1, 10, 100, 1000, 10000, 100000, 1e6, 1e7, 1e8, 1e9, 1e10];

  function setOf(zone) { return zone % 6 || 6; }

  var en = [0, 0];

  // The crosshair readout converts on every painted frame and tools convert
  // in bulk: this path avoids per-call allocations and number-to-text work.
  function toMGRS(lat, lng, digits) {
    try { return toMGRSUnguarded(lat, lng, digits); } catch (e) { return null; }
  }

  function toMGRSUnguarded(lat, lng, digits) {
    // Range tests first: they also turn away NaN.
    if (!(lat >= -80 && lat <= 84)) return null;
    if (!(lng >= -180 && lng < 180)) {
      if (!isFinite(lng)) return null;
      lng = wrapLng(lng);
    }
    var p4 = globalThis.proj4;
    if (typeof p4 !== 'function') return null;
    var bi = lat >= 80 ? 19 : Math.floor((lat + 80) / 8);
    var zone = utmZone(lat, lng), south = lat < 0;
    var entry = cacheOwner === p4 ? cache[zone * 2 + (south ? 1 : 0)] : undefined;
    if (entry === undefined) entry = projFor(zone, south);
    var x, y;
    if (entry !== null && entry.proj !== null) {
      // proj4's own transform calls exactly this for WGS84 → UTM.
      scratch.x = lng * D2R; scratch.y = lat * D2R;
      var p = entry.proj.forward(scratch);
      x = p.x; y = p.y;
      if (!(x - x === 0 && y - y === 0)) return null;
    } else {
      if (!forwardInto(en, lat, lng, zone, south)) return null;
      x = en[0]; y = en[1];
    }
    // Millimetre rounding first: a projected 57 999.99999 m is the 58 000 line.
    var e = Math.floor(Math.round(x * 1000) / 1000);
    var n = Math.floor(Math.round(y * 1000) / 1000);
    var col = Math.floor(e / 100000);
    if (col < 1 || col > 8 || n < 0) return null;
    var sq = SQUARE[zone % 6 || 6][col * 20 + Math.floor(n / 100000) % 20];
    var d = digits | 0;
    if (d === 0 || d > 5) d = 5; else if (d < 1) d = 1;
    var a = e % 100000, b = n % 100000;
    if (d < 5) {
      // First d digits of each axis: cut, never rounded.
      var cut = POW10[5 - d];
      a = Math.floor(a / cut); b = Math.floor(b / cut);
      return ZONE_TEXT[zone] + BANDS.charAt(bi) + sq +
        ('' + (POW10[d] + a)).slice(1) + ('' + (POW10[d] + b)).slice(1);
    }
    var bc = BANDS.charCodeAt(bi), c1 = sq.charCodeAt(0), c2 = sq.charCodeAt(1);
    var a0 = 48 + Math.floor(a / 10000), a1 = 48 + Math.floor(a / 1000) % 10, a2 = 48 + Math.floor(a / 100) % 10,
      a3 = 48 + Math.floor(a / 10) % 10, a4 = 48 + a % 10;
    var b0 = 48 + Math.floor(b / 10000), b1 = 48 + Math.floor(b / 1000) % 10, b2 = 48 + Math.floor(b / 100) % 10,
      b3 = 48 + Math.floor(b / 10) % 10, b4 = 48 + b % 10;
    if (zone < 10) return String.fromCharCode(48 + zone, bc, c1, c2, a0, a1, a2, a3, a4, b0, b1, b2, b3, b4);
    return String.fromCharCode(48 + Math.floor(zone / 10), 48 + zone % 10, bc, c1, c2,
      a0, a1, a2, a3, a4, b0, b1, b2, b3, b4);
  }

  var ll = [0, 0];

  var SPACE_RE = /\s/;
  var SPACES_RE = /\s+/g;

  // The south-west corner of the square the reference names, or with
  // `inside` (metres, below the square's size) a point that far into it: the
  // corner itself may convert back to the neighbouring square by a float's
  // breadth.
  function fromMGRS(text, inside) {
    if (!proj4ok() || text == null) return null;
    var s = String(text);
    if (SPACE_RE.test(s)) s = s.replace(SPACES_RE, '');
    var m = MGRS_RE.exec(s.toUpperCase());
    if (!m) return null;
    var zone = +m[1], band = m[2], dig = m[5];
    if (zone < 1 || zone > 60 || dig.length % 2 || dig.length > 10) return null;
    var set = setOf(zone);
    // The column letter must be one of the zone set's eight: any other letter
    // names no square of this zone and would land hundreds of km away.
    var col = COL_AT[set][m[3].charCodeAt(0)];
    if (col < 1) return null;
    var e = col * 100000;
    var row = ROW_AT[set][m[4].charCodeAt(0)];
    if (row < 0) return null;
    var n = row * 100000;
    var minN = BAND_MIN_N[band] || 0;
    while (n < minN) n += 2000000;
    var half = dig.length / 2;
    var unit = UNIT[half];
    if (half) {
      e += +dig.slice(0, half) * unit;
      n += +dig.slice(half) * unit;
    }
    var d = +inside;
    if (d > 0 && d < unit) { e += d; n += d; }
    var bi = BANDS.indexOf(band);
    if (!inverseInto(ll, e, n, zone, bi < 10)) return null;
    var lat = ll[0], lng = ll[1];
    var south = -80 + 8 * bi, north = band === 'X' ? 84 : south + 8;
    if (!(lat >= south - 0.5 && lat <= north + 0.5)) return null;
    return [lat, wrapLng(lng)];
  }

  var GROUP_RE = /^(\d{1,2}[A-Z])([A-Z]{2})(\d+)$/;
  function fmtMGRS(text) {
    if (text == null || text === '') return null;
    var s = String(text);
    var m = GROUP_RE.exec(s);
    if (!m || m[3].length % 2) return s;
    var h = m[3].length / 2;
    return m[1] + ' ' + m[2] + ' ' + m[3].slice(0, h) + ' ' + m[3].slice(h);
  }

  function selfTest() {
    try {
      if (!proj4ok()) return false;
      var lat = 38.88913, lng = -77.05018;
      var ref = toMGRS(lat, lng, 5);
      if (!ref || ref.indexOf('18SUJ') !== 0) return false;
      var back = fromMGRS(ref);
      return !!back && Math.abs(back[0] - lat) < 0.01 && Math.abs(back[1] - lng) < 0.01;
    } catch (e) { return false; }
  }

  BZ.mgrs = {
    toMGRS: toMGRS, fromMGRS: fromMGRS, fmtMGRS: fmtMGRS, utmZone: utmZone, utmDef: utmDef,
    proj4ok: proj4ok, selfTest: selfTest,
    // Shared with the UTM text, the grid overlay and the north reference.
    bandLetter: bandLetter, wrapLng: wrapLng, utmForward: utmForward, utmInverse: utmInverse,
  };
})(globalThis.BZ = globalThis.BZ || {});
