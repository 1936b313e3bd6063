// The route elevation profile: how a route is sampled for the elevation
// service, how its answer is checked (a short list is a failed request; a
// height that is no number is left out, never drawn as 0 m or NaN), the
// summary's height line and the 300 × 72 chart. Pure: the route piece does
// the timing and the request.
(function (BZ) {
  'use strict';

  var MIN_SAMPLES = 50, MAX_SAMPLES = 90;
  var W = 300, H = 72, PAD = 3;

  function sampleCount(nWaypoints) { return Math.min(MAX_SAMPLES, Math.max(MIN_SAMPLES, nWaypoints)); }

  // GET URL of the service for samples [{lat, lng}], 5 decimals each.
  function requestUrl(base, samples) {
    var b = String(base || '').replace(/\/+$/, '');
    var lat = samples.map(function (s) { return s.lat.toFixed(5); }).join(',');
    var lng = samples.map(function (s) { return s.lng.toFixed(5); }).join(',');
    return b + '/v1/elevation?latitude=' + lat + '&longitude=' + lng;
  }

  // The answer's heights, one per sample: a finite number, or null where the
  // service gave none. null for the whole answer when it is no list, shorter
  // than the samples, or holds no usable height at all.
  function heights(answer, n) {
    var list = answer && typeof answer === 'object' ? answer.elevation : null;
    if (!Array.isArray(list) || !list.length || list.length < n) return null;
    var out = [], any = false;
    for (var i = 0; i < n; i++) {
      var e = list[i];
      var ok = typeof e === 'number' && isFinite(e);
      out.push(ok ? e : null);
      if (ok) any = true;
    }
    return any ? out : null;
  }

  // The samples that got a height, each with it as `e`, in route order.
  function measured(samples, h) {
    var out = [];
    samples.forEach(function (s, i) {
      if (h[i] != null) out.push({ lat: s.lat, lng: s.lng, d: s.d, e: h[i] });
    });
    return out;
  }

  // Index of the sample nearest a point by squared degree difference (the
  // first on equal values).
  function nearestByPos(samples, lat, lng) {
    var best = -1, bd = Infinity;
    for (var i = 0; i < samples.length; i++) {
      var a = samples[i].lat - lat, b = samples[i].lng - lng;
      var d = a * a + b * b;
      if (d < bd) { bd = d; best = i; }
    }
    return best;
  }

  function nearestByDist(profile, d) {
    var best = -1, bd = Infinity;
    for (var i = 0; i < profile.length; i++) {
      var x = Math.abs(profile[i].d - d);
      if (x < bd) { bd = x; best = i; }
    }
    return best;
  }

  // Lowest, highest, total ascent and descent of a profile [{d, e}].
  function stats(profile) {
    var mn = Infinity, mx = -Infinity, up = 0, down = 0, prev = null;
    profile.forEach(function (s) {
      if (typeof s.e !== 'number' || !isFinite(s.e)) return;
      if (s.e < mn) mn = s.e;
      if (s.e > mx) mx = s.e;
      if (prev != null) {
        if (s.e > prev) up += s.e - prev; else down += prev - s.e;
      }
      prev = s.e;
    });
    return mn === Infinity ? null : { mn: mn, mx: mx, up: up, down: down };
  }

  function elevLine(st) {
    return 'Elev ' + Math.round(st.mn) + '–' + Math.round(st.mx) + ' m · ↑' + Math.round(st.up) + ' ↓' + Math.round(st.down) + ' m';
  }

  function f1(v) { return (Math.round(v * 10) / 10).toFixed(1); }

  // Chart markup. marks: [{d, e, n}] (waypoint number n), colour a checked
  // hex colour, total the route length.
  function svg(profile, marks, total, color) {
    var st = stats(profile);
    if (!st) return '';
    var range = st.mx - st.mn || 1;
    function x(d) { return total > 0 ? PAD + (d / total) * (W - 2 * PAD) : PAD; }
    function y(e) { return H - PAD - ((e - st.mn) / range) * (H - 2 * PAD - 12) - 2; }
    var pts = profile.map(function (s) { return f1(x(s.d)) + ',' + f1(y(s.e)); });
    var out = '<svg class="rp-svg" viewBox="0 0 ' + W + ' ' + H + '" preserveAspectRatio="none" width="100%" height="' + H + '">';
    out += '<polygon points="' + PAD + ',' + (H - PAD) + ' ' + pts.join(' ') + ' ' + (W - PAD) + ',' + (H - PAD) +
      '" fill="' + color + '" fill-opacity="0.18" stroke="none"/>';
    out += '<polyline points="' + pts.join(' ') + '" fill="none" stroke="' + color + '" stroke-width="1.6"/>';
    marks.forEach(function (m) {
      if (typeof m.e !== 'number' || !isFinite(m.e)) return;
      var mx = f1(x(m.d)), my = y(m.e);
      out += '<line x1="' + mx + '" y1="69" x2="' + mx + '" y2="' + f1(my) + '" stroke="' + color + '" stroke-width="0.7" stroke-opacity="0.5"/>';
      out += '<circle cx="' + mx + '" cy="' + f1(my) + '" r="2.9" fill="' + color + '" stroke="#0b0e08" stroke-width="1.2"/>';
      out += '<text x="' + mx + '" y="' + f1(Math.max(8, my - 4.5)) + '" fill="#fff" font-weight="bold" font-size="8" font-family="monospace" ' +
        'text-anchor="middle" stroke="#0b0e08" stroke-width="2" paint-order="stroke">' + m.n + '</text>';
    });
    out += '<text x="5" y="11" fill="#a3ad93" font-size="9" font-family="monospace">' + Math.round(st.mx) + ' m</text>';
    out += '<text x="5" y="67" fill="#a3ad93" font-size="9" font-family="monospace">' + Math.round(st.mn) + ' m</text>';
    return out + '</svg>';
  }

  BZ.elevProfile = {
    sampleCount: sampleCount, requestUrl: requestUrl, heights: heights, measured: measured, nearestByPos: nearestByPos,
    nearestByDist: nearestByDist, stats: stats, elevLine: elevLine, svg: svg,
  };
})(globalThis.BZ = globalThis.BZ || {});
