// Units and formats: every length, area, bearing, temperature, speed and
// coordinate the page shows goes through here, by the user's `qx.units`
// choice. A value that is not a finite number shows as "—", never "NaN".
(function (BZ) {
  'use strict';

  var DEFAULTS = { dist: 'metric', area: 'metric', ang: 'deg', coord: 'mgrs', prec: 5, temp: 'f' };
  var NONE = '—';
  var settings = null;
  var subs = [];

  function db() { return BZ.DB || null; }

  // Defaults overlaid with what is stored; unknown stored fields stay.
  function get() {
    if (settings) return settings;
    settings = {};
    var k;
    for (k in DEFAULTS) settings[k] = DEFAULTS[k];
    var stored = null;
    try { stored = db() ? db().get('qx.units') : null; } catch (e) { stored = null; }
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
      for (k in stored) if (Object.prototype.hasOwnProperty.call(stored, k)) settings[k] = stored[k];
    }
    return settings;
  }

  function set(field, value) {
    var s = get();
    s[field] = value;
    try { if (db()) db().set('qx.units', s); } catch (e) { /* storage reports its own trouble */ }
    for (var i = 0; i < subs.length; i++) {
      try { subs[i](s); } catch (e) { /* one broken subscriber must not stop the rest */ }
    }
  }

  function onChange(fn) { if (typeof fn === 'function') subs.push(fn); }

  // A setting outside its list formats like the field's default.
  function pick(field, allowed) {
    var v = get()[field];
    return allowed.indexOf(v) >= 0 ? v : DEFAULTS[field];
  }
  function dist() { return pick('dist', ['metric', 'imperial', 'nautical']); }
  function prec() {
    var p = Number(get().prec);
    return p === 5 || p === 4 || p === 3 ? p : 5;
  }

  function pad(n, w) { var s = '' + n; while (s.length < w) s = '0' + s; return s; }
  // Half up for whole numbers (also for negatives' magnitude, so -0.5 is not "-0").
  function rnd(v) { var r = Math.round(v); return r === 0 ? 0 : r; }
  function fixed(v, d) { var s = v.toFixed(d); return /^-0(\.0*)?$/.test(s) ? s.slice(1) : s; }

  function fmtLen(m) {
    if (!BZ.fin(m)) return NONE;
    var u = dist();
    if (u === 'imperial') {
      var mi = m / 1609.344;
      if (mi < 0.1) return rnd(m / 0.3048) + ' ft';
      return fixed(mi, mi < 10 ? 2 : 1) + ' mi';
    }
    if (u === 'nautical') {
      var nm = m / 1852;
      if (nm < 0.1) return rnd(m) + ' m';
      return fixed(nm, nm < 10 ? 2 : 1) + ' NM';
    }
    if (m < 1000) return rnd(m) + ' m';
    return fixed(m / 1000, m < 10000 ? 2 : 1) + ' km';
  }

  function fmtArea(a) {
    if (!BZ.fin(a)) return NONE;
    if (pick('area', ['metric', 'imperial']) === 'imperial') {
      var ac = a / 4046.8564224, sqmi = a / 2589988.110336;
      if (ac < 1) return rnd(a / 0.09290304).toLocaleString() + ' ft²';
      return (sqmi >= 1 ? fixed(sqmi, 2) + ' mi² · ' : '') + fixed(ac, 1) + ' ac';
    }
    if (a < 10000) return rnd(a) + ' m²';
    var km2 = a / 1e6;
    return fixed(km2, a < 1e7 ? 3 : 2) + ' km² · ' + fixed(a / 1e4, 1) + ' ha';
  }

  function norm360(a) { var r = a % 360; return r < 0 ? r + 360 : r; }

  function fmtBrg(deg) {
    if (!BZ.fin(deg)) return NONE;
    var a = norm360(deg);
    if (pick('ang', ['deg', 'mil']) === 'mil') return pad(Math.round(a * 6400 / 360) % 6400, 4) + ' mils';
    return pad(Math.round(a) % 360, 3) + '°';
  }

  function fmtTemp(f) {
    if (!BZ.fin(f)) return NONE;
    if (pick('temp', ['f', 'c']) === 'c') return rnd((f - 32) * 5 / 9) + '°C';
    return rnd(f) + '°F';
  }

  function fmtSpeed(mph) {
    if (!BZ.fin(mph)) return NONE;
    var u = dist();
    if (u === 'imperial') return rnd(mph) + ' mph';
    if (u === 'nautical') return rnd(mph * 0.868976) + ' kt';
    return rnd(mph * 1.609344) + ' km/h';
  }

  function fmtDD(lat, lng) {
    return fixed(lat, 5) + '°, ' + fixed(lng, 5) + '°';
  }

  function dmsOne(v, pos, neg, width) {
    var letter = v < 0 ? neg : pos;
    v = Math.abs(v);
    var d = Math.floor(v);
    var minutes = (v - d) * 60;
    var m = Math.floor(minutes);
    var s = (minutes - m) * 60;
    if (s >= 59.95) { s = 0; m += 1; }
    if (m >= 60) { m = 0; d += 1; }
    var st = s.toFixed(1);
    if (st.length < 4) st = '0' + st;
    return pad(d, width) + '°' + pad(m, 2) + '′' + st + '″' + letter;
  }
  function fmtDMS(lat, lng) {
    return dmsOne(lat, 'N', 'S', 2) + ' ' + dmsOne(lng, 'E', 'W', 3);
  }

  // UTM text: metres cut directly (no millimetre rounding, unlike MGRS);
  // every latitude gets a band here, X above 84°, C below -80°.
  function fmtUTM(lat, lng) {
    var M = BZ.mgrs;
    if (!M || !M.proj4ok() || !BZ.fin(lat) || !BZ.fin(lng) || Math.abs(lat) > 90) return null;
    lng = M.wrapLng(lng);
    var zone = M.utmZone(lat, lng);
    var en = M.utmForward(lat, lng, zone, lat < 0);
    if (!en) return null;
    var band = 'CDEFGHJKLMNPQRSTUVWX'.charAt(Math.min(19, Math.max(0, Math.floor((lat + 80) / 8))));
    return zone + band + ' ' + Math.floor(en[0]) + 'E ' + Math.floor(en[1]) + 'N';
  }

  function fmtMGRSText(lat, lng, digits) {
    var M = BZ.mgrs;
    if (!M) return null;
    return M.fmtMGRS(M.toMGRS(lat, lng, digits || prec()));
  }

  function fmtCoord(lat, lng) {
    var ok = BZ.fin(lat) && BZ.fin(lng);
    if (ok && BZ.mgrs) lng = BZ.mgrs.wrapLng(lng);
    var dd = ok ? fmtDD(lat, lng) : 'n/a';
    var mg = ok ? fmtMGRSText(lat, lng) : null;
    switch (get().coord) {
      case 'utm':
        return { main: (ok && fmtUTM(lat, lng)) || 'UTM n/a', sub: dd };
      case 'dd':
        return { main: dd, sub: mg || '' };
      case 'dms':
        return { main: ok ? fmtDMS(lat, lng) : 'n/a', sub: mg || '' };
      default:
        return { main: mg || 'MGRS n/a', sub: dd };
    }
  }

  // North reference: grid convergence from the point's own zone (Norway and
  // Svalbard zones included), so grid bearings match the grid drawn there.
  function gridConvergence(lat, lng) {
    if (!BZ.fin(lat) || !BZ.fin(lng) || !BZ.mgrs) return 0;
    lng = BZ.mgrs.wrapLng(lng);
    var lam0 = 6 * BZ.mgrs.utmZone(lat, lng) - 183;
    return (lng - lam0) * Math.sin(lat * Math.PI / 180);
  }
  function northOffset(mode, decl, lat, lng) {
    if (mode === 'G') return gridConvergence(lat, lng);
    if (mode === 'M') { var d = Number(decl); return isFinite(d) ? d : 0; }
    return 0;
  }
  function dispBearing(b, lat, lng, mode, decl) {
    return norm360(b - northOffset(mode, decl, lat, lng) + 360);
  }
  function northTag(mode) { return mode === 'G' ? ' G' : mode === 'M' ? ' M' : ' T'; }

  BZ.units = {
    DEFAULTS: DEFAULTS,
    get: get, set: set, onChange: onChange,
    fmtLen: fmtLen, fmtArea: fmtArea, fmtBrg: fmtBrg, fmtTemp: fmtTemp, fmtSpeed: fmtSpeed,
    fmtCoord: fmtCoord, fmtDD: fmtDD, fmtDMS: fmtDMS, fmtUTM: fmtUTM, fmtMGRS: fmtMGRSText,
    gridConvergence: gridConvergence, northOffset: northOffset, dispBearing: dispBearing,
    northTag: northTag,
  };
})(globalThis.BZ = globalThis.BZ || {});
