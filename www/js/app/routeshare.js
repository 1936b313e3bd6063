// A route as teammates share it: its name, colour, whether its waypoint
// markers are hidden, and each waypoint as [lat, lng, name, hidden]. A
// received route becomes a new route named "<name> (from <sender>)" with at
// most MAX_WPS waypoints; a waypoint that is not an array of two numbers in
// range is skipped, and names are capped.
(function (BZ) {
  'use strict';

  var MAX_WPS = 2000;

  // Reads the waypoint markers' own name and hidden flag, which only the
  // routes feature sets.
  function pack(r) {
    return {
      name: r.name, color: r.color, hw: r.hideWp ? 1 : 0,
      wps: r.wps.map(function (m) {
        var p = m.getLatLng();
        return [p.lat, p.lng, m._nm || '', m._hideMk ? 1 : 0];
      }),
    };
  }

  function take(r, sender, ctx) {
    if (!r || typeof r !== 'object') return null;
    var rname = BZ.shareKinds.text(r.name, 'Route') + ' (from ' + sender + ')';
    var route = ctx.makeRoute(rname, typeof r.color === 'string' ? r.color : undefined);
    if (route) {
      ctx.setActive(route);
      (Array.isArray(r.wps) ? r.wps.slice(0, MAX_WPS) : []).forEach(function (w) {
        if (!BZ.validLL(w)) return;
        ctx.addWaypoint(ctx.L ? ctx.L.latLng(w[0], w[1]) : [w[0], w[1]]);
        var wp = Array.isArray(route.wps) ? route.wps[route.wps.length - 1] : null;
        if (!wp) return;
        if (w[2]) { wp._nm = BZ.shareKinds.text(w[2], ''); ctx.applyWpName(wp); }
        if (w[3]) wp._hideMk = true;
      });
      route.hideWp = !!r.hw;
      ctx.applyWpVis(route);
    }
    return '[Route shared: ' + rname + ' — added to your Routes]';
  }

  BZ.shareKinds.register('route', { pack: pack, take: take });
})(globalThis.BZ = globalThis.BZ || {});
