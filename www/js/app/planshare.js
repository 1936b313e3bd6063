// A plan as teammates share it: the saved plan itself. A received plan is
// saved first in the plans list as "<name> (from <sender>)" under a fresh id,
// with only what it may put on the map: markers and circles whose position
// is an array of two numbers in range, at most MAX_ROUTES routes holding
// MAX_WPS waypoints among them, control-measure lines in the saved form, and
// a view only with a real position (its zoom and base only when the map has
// them). Everything is counted and capped, so one plan cannot hold the page
// for long.
(function (BZ) {
  'use strict';

  var MAX_LIST = 2000;          // markers of a plan
  var MAX_WPS = 2000;
  var MAX_ROUTES = 100;
  var MAX_PLAN_LINES = 50;
  var MAX_PLAN_CIRCLES = 50;

  function list(v, cap) { return Array.isArray(v) ? v.slice(0, cap) : []; }

  // A received plan's lines in the saved form: type, name and the two ends.
  function planLines(v) {
    var out = [];
    var ends = BZ.phaseRules.lineEnds;
    for (var i = 0; Array.isArray(v) && i < v.length && out.length < MAX_PLAN_LINES; i++) {
      var l = v[i];
      var pts = l && typeof l === 'object' ? ends(l) : null;
      if (pts) out.push({ t: typeof l.t === 'string' ? l.t.slice(0, 8) : 'PL', n: BZ.shareKinds.text(l.n, ''), pts: pts });
    }
    return out;
  }

  function planRoutes(routes) {
    var wpLeft = MAX_WPS;
    return list(routes, MAX_ROUTES).filter(function (r) { return r && typeof r === 'object'; }).map(function (r) {
      r.name = BZ.shareKinds.text(r.name, '');
      r.wps = (Array.isArray(r.wps) ? r.wps : []).filter(BZ.validLL)
        .slice(0, Math.max(0, wpLeft))
        .map(function (w) { return [w[0], w[1], BZ.shareKinds.text(w[2], ''), w[3] ? 1 : 0]; });
      wpLeft -= r.wps.length;
      return r;
    });
  }

  // A non-number zoom would leave a blank map; a base must be a real layer.
  function planView(p, ctx) {
    var v = p.view;
    if (!v || typeof v !== 'object' || !BZ.validLL([v.lat, v.lng])) {
      delete p.view;
      return;
    }
    var map = ctx && ctx.map;
    var zMin = map && map.getMinZoom ? map.getMinZoom() : 0;
    var zMax = map && map.getMaxZoom ? map.getMaxZoom() : 22;
    if (!BZ.fin(v.zoom) || v.zoom < zMin || v.zoom > zMax) delete v.zoom;
    if (typeof v.base !== 'string' || !ctx || !Object.prototype.hasOwnProperty.call(ctx.BASE || {}, v.base)) delete v.base;
  }

  function cleanPlan(plan, sender, ctx) {
    // The lines are taken apart from the copy: they may be most of the plan.
    var rest = Object.assign({}, plan);
    delete rest.lines;
    var p = JSON.parse(JSON.stringify(rest));
    p.markers = list(p.markers, MAX_LIST).filter(function (mk) { return mk && typeof mk === 'object' && BZ.validLL(mk.ll); });
    p.routes = planRoutes(p.routes);
    if (plan.lines !== undefined) p.lines = planLines(plan.lines);
    if (p.circles !== undefined) {
      p.circles = (Array.isArray(p.circles) ? p.circles : []).filter(BZ.validLL).slice(0, MAX_PLAN_CIRCLES);
    }
    if (p.view !== undefined) planView(p, ctx);
    p.id = BZ.freshId('p', ctx.plansGet());
    p.name = BZ.shareKinds.text(p.name, 'Plan') + ' (from ' + sender + ')';
    return p;
  }

  function take(data, sender, ctx) {
    if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
    var plan = cleanPlan(data, sender, ctx);
    var plans = ctx.plansGet();
    plans.unshift(plan);
    ctx.plansSet(plans);
    ctx.renderPlans();
    return '[Plan shared: ' + plan.name + ' — saved to your Plans]';
  }

  BZ.shareKinds.register('plan', { take: take });
})(globalThis.BZ = globalThis.BZ || {});
