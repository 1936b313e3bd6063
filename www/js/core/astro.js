// Sun and moon on the device: sunrise/sunset, civil and nautical twilight,
// solar noon, moonrise/moonset, lit fraction and phase name. Low-precision
// formulas (a few minutes); events that do not happen are null.
(function (BZ) {
  'use strict';

  var PI = Math.PI, rad = PI / 180;
  var DAY_MS = 86400000, J1970 = 2440588, J2000 = 2451545, J0 = 0.0009;
  var E = rad * 23.4397;
  var AU_KM = 149598000;

  function toDays(ms) { return ms / DAY_MS - 0.5 + J1970 - J2000; }
  function fromJulian(j) { return (j + 0.5 - J1970) * DAY_MS; }

  function rightAscension(l, b) { return Math.atan2(Math.sin(l) * Math.cos(E) - Math.tan(b) * Math.sin(E), Math.cos(l)); }
  function declination(l, b) { return Math.asin(Math.sin(b) * Math.cos(E) + Math.cos(b) * Math.sin(E) * Math.sin(l)); }
  function siderealTime(d, lw) { return rad * (280.16 + 360.9856235 * d) - lw; }
  function altitude(H, phi, dec) { return Math.asin(Math.sin(phi) * Math.sin(dec) + Math.cos(phi) * Math.cos(dec) * Math.cos(H)); }

  function sunMeanAnomaly(d) { return rad * (357.5291 + 0.98560028 * d); }
  function eclipticLongitude(M) {
    var C = rad * (1.9148 * Math.sin(M) + 0.02 * Math.sin(2 * M) + 0.0003 * Math.sin(3 * M));
    return M + C + rad * 102.9372 + PI;
  }
  function sunCoords(d) {
    var L = eclipticLongitude(sunMeanAnomaly(d));
    return { dec: declination(L, 0), ra: rightAscension(L, 0) };
  }
  function solarTransitJ(ds, M, L) { return J2000 + ds + 0.0053 * Math.sin(M) - 0.0069 * Math.sin(2 * L); }

  function valid(ms, lat, lng) {
    return typeof ms === 'number' && isFinite(ms) && isFinite(lat) && isFinite(lng);
  }
  function msOf(t) { return t instanceof Date ? t.getTime() : Number(t); }

  function sunTimes(instant, lat, lng) {
    var ms = msOf(instant);
    if (!valid(ms, lat, lng)) return null;
    var lw = -lng * rad, phi = lat * rad, d = toDays(ms);
    var n = Math.round(d - J0 - lw / (2 * PI));
    var ds = J0 + lw / (2 * PI) + n;
    var M = sunMeanAnomaly(ds), L = eclipticLongitude(M), dec = declination(L, 0);
    var noonJ = solarTransitJ(ds, M, L);
    function pair(h) {
      var x = (Math.sin(h * rad) - Math.sin(phi) * Math.sin(dec)) / (Math.cos(phi) * Math.cos(dec));
      if (!(x >= -1 && x <= 1)) return [null, null];
      var w = Math.acos(x);
      var a = J0 + (w + lw) / (2 * PI) + n;
      var setJ = solarTransitJ(a, M, L);
      return [new Date(fromJulian(noonJ - (setJ - noonJ))), new Date(fromJulian(setJ))];
    }
    var naut = pair(-12), civ = pair(-6), sun = pair(-0.833);
    return {
      bmnt: naut[0], bmct: civ[0], sunrise: sun[0], noon: new Date(fromJulian(noonJ)),
      sunset: sun[1], eect: civ[1], eent: naut[1],
    };
  }

  function moonCoords(d) {
    var L = rad * (218.316 + 13.176396 * d), M = rad * (134.963 + 13.064993 * d), F = rad * (93.272 + 13.229350 * d);
    var l = L + rad * 6.289 * Math.sin(M), b = rad * 5.128 * Math.sin(F);
    return { ra: rightAscension(l, b), dec: declination(l, b), dist: 385001 - 20905 * Math.cos(M) };
  }

  function refraction(h) {
    var hd = h / rad;
    if (hd < 0) hd = 0;
    return rad * (0.017 / Math.tan(rad * (hd + 10.26 / (hd + 5.10))));
  }

  function moonAltitude(ms, lat, lng) {
    var lw = -lng * rad, phi = lat * rad, d = toDays(ms);
    var c = moonCoords(d);
    var H = siderealTime(d, lw) - c.ra;
    var h = altitude(H, phi, c.dec);
    return h + refraction(h);
  }

  // First rise and set in the 24 hours from local midnight of the instant's day.
  function moonTimes(instant, lat, lng) {
    var ms = msOf(instant);
    if (!valid(ms, lat, lng)) return null;
    var day = new Date(ms);
    day.setHours(0, 0, 0, 0);
    var t0 = day.getTime(), hc = 0.133 * rad;
    var h0 = moonAltitude(t0, lat, lng) - hc, rise = null, set = null;
    for (var i = 1; i <= 144; i++) {
      var t = t0 + i * 600000;
      var h1 = moonAltitude(t, lat, lng) - hc;
      if (rise === null && h0 < 0 && h1 >= 0) rise = new Date(t - 600000 * h1 / (h1 - h0));
      if (set === null && h0 >= 0 && h1 < 0) set = new Date(t - 600000 * h1 / (h1 - h0));
      h0 = h1;
    }
    return { rise: rise, set: set };
  }

  function moonIllum(instant) {
    var ms = msOf(instant);
    if (typeof ms !== 'number' || !isFinite(ms)) return null;
    var d = toDays(ms), s = sunCoords(d), m = moonCoords(d);
    var phi = Math.acos(Math.sin(s.dec) * Math.sin(m.dec) + Math.cos(s.dec) * Math.cos(m.dec) * Math.cos(s.ra - m.ra));
    var inc = Math.atan2(AU_KM * Math.sin(phi), m.dist - AU_KM * Math.cos(phi));
    var angle = Math.atan2(Math.cos(s.dec) * Math.sin(s.ra - m.ra),
      Math.sin(s.dec) * Math.cos(m.dec) - Math.cos(s.dec) * Math.sin(m.dec) * Math.cos(s.ra - m.ra));
    return { fraction: (1 + Math.cos(inc)) / 2, phase: 0.5 + 0.5 * inc * (angle < 0 ? -1 : 1) / PI };
  }

  function phaseName(p) {
    if (p < 0.03 || p > 0.97) return 'New moon';
    if (p < 0.22) return 'Waxing crescent';
    if (p < 0.28) return 'First quarter';
    if (p < 0.47) return 'Waxing gibbous';
    if (p < 0.53) return 'Full moon';
    if (p < 0.72) return 'Waning gibbous';
    if (p < 0.78) return 'Last quarter';
    return 'Waning crescent';
  }

  BZ.astro = { sunTimes: sunTimes, moonTimes: moonTimes, moonIllum: moonIllum, phaseName: phaseName };
})(globalThis.BZ = globalThis.BZ || {});
