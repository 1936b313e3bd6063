// Spherical geometry on a 6 371 000 m sphere: bearing, destination, polygon
// area, evenly spaced samples along a path, and duration text. Pure; the
// length and area texts hand over to BZ.units.
(function (BZ) {
  'use strict';

  var R = 6371000;
  var D2R = Math.PI / 180;

  function bearing(a, b) {
    var p1 = a.lat * D2R, p2 = b.lat * D2R, dl = (b.lng - a.lng) * D2R;
    var y = Math.sin(dl) * Math.cos(p2);
    var x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
    var brg = (Math.atan2(y, x) / D2R + 360) % 360;
    return brg >= 360 ? 0 : brg;
  }

  function destPoint(lat, lng, brg, dist) {
    var d = dist / R, t = brg * D2R, p1 = lat * D2R, l1 = lng * D2R;
    var p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
    var l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
    var lon = ((l2 / D2R + 540) % 360) - 180;
    if (lon >= 180) lon -= 360;
    return [p2 / D2R, lon];
  }

  function polyArea(pts) {
    if (!pts || pts.length < 3) return 0;
    var sum = 0;
    for (var i = 0; i < pts.length; i++) {
      var a = pts[i], b = pts[(i + 1) % pts.length];
      sum += (b.lng - a.lng) * D2R * (2 + Math.sin(a.lat * D2R) + Math.sin(b.lat * D2R));
    }
    return Math.abs(sum * R * R / 2);
  }

  // The map library's great-circle distance (haversine on the same sphere)
  // when the points are its own, the same formula otherwise.
  function distance(a, b) {
    if (a && typeof a.distanceTo === 'function') return a.distanceTo(b);
    var p1 = a.lat * D2R, p2 = b.lat * D2R;
    var sdl = Math.sin((b.lat - a.lat) * D2R / 2), sdn = Math.sin((b.lng - a.lng) * D2R / 2);
    var h = sdl * sdl + Math.cos(p1) * Math.cos(p2) * sdn * sdn;
    return R * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
  }

  function densify(pts, n) {
    if (!pts || !pts.length) return [];
    var segs = [], total = 0, i;
    for (i = 0; i + 1 < pts.length; i++) { segs.push(distance(pts[i], pts[i + 1])); total += segs[i]; }
    if (!(total > 0)) return [{ lat: pts[0].lat, lng: pts[0].lng, d: 0 }];
    n = Math.max(2, n | 0);
    var out = [];
    for (var k = 0; k < n; k++) {
      var target = total * k / (n - 1), run = 0, s = 0;
      while (s < segs.length - 1 && run + segs[s] < target) { run += segs[s]; s++; }
      var len = segs[s];
      var t = len > 0 ? (target - run) / len : 0;
      t = Math.min(1, Math.max(0, t));
      var A = pts[s], B = pts[s + 1] || A;
      out.push({ lat: A.lat + (B.lat - A.lat) * t, lng: A.lng + (B.lng - A.lng) * t, d: target });
    }
    return out;
  }

  function fmtETA(sec) {
    if (typeof sec !== 'number' || !isFinite(sec)) return '—';
    var t = Math.max(0, Math.round(sec));
    var h = Math.floor(t / 3600), m = Math.floor((t % 3600) / 60), s = t % 60;
    if (h) return h + 'h' + BZ.pad2(m) + 'm';
    if (m) return m + 'm' + BZ.pad2(s) + 's';
    return s + 's';
  }

  function fmtLen(m) { return BZ.units.fmtLen(m); }
  function fmtArea(a) { return BZ.units.fmtArea(a); }

  BZ.geo = {
    R: R, bearing: bearing, destPoint: destPoint, polyArea: polyArea, densify: densify,
    distance: distance, fmtETA: fmtETA, fmtLen: fmtLen, fmtDist: fmtLen, fmtArea: fmtArea,
  };
})(globalThis.BZ = globalThis.BZ || {});
