// The kernel: builds the map workspace once per page load, in a fixed order,
// and hands every feature the one context object `ctx`.
//
// Map-workspace pieces live in their own files loaded before this one; each
// registers itself as BZ.wsParts.<name> = { <step>: function (ctx, ws) {...} }.
// The kernel calls the steps named in boot() below; a piece not loaded is
// skipped. `ws` is the kernel's private table of workspace operations: it
// starts with stand-ins (each such function carries a `stub` property naming
// it) which a piece replaces by assigning its own function, e.g.
// `ws.updateReticle = updateReticle`; state other pieces read is offered as a
// function too (`ws.gridOn()`, `ws.orientMode()`). The
// operations in `ctx` forward to `ws` at call time, so they work from the
// moment `ctx` exists and always reach the piece that provides them.
// Every operation one piece offers another is declared in the table below,
// with its default, so a piece never finds a hole where an operation should be.
//
// BZ.kernelReport() lists, by name only, what is still missing: the stand-ins
// no piece has replaced, the steps called that no loaded piece provides and
// the features not loaded. Tests hold it to a written list.
// A step may also be a list of functions, run in order.
(function (BZ) {
  'use strict';

  var parts = BZ.wsParts || {};
  var noop = function () {};

  function stub(name, fn) {
    var f = fn || noop;
    f.stub = name;
    return f;
  }

  function el(id) { return BZ.el(id); }

  // The build label gives way while the line holds a text. A result (a
  // length, an area, a circle: `whole`) is never cut; it takes a line of its
  // own when there is no room beside the title. Any other text may end in an
  // ellipsis and is read whole on hover.
  function setStat(text, whole) {
    var node = el('stat');
    if (!node) return;
    var t = String(text);
    node.textContent = t;
    node.title = t;
    node.classList.toggle('whole', whole === true);
    var head = el('dockHead');
    if (head) head.classList.toggle('has-stat', t !== '' && t !== 'ready');
  }

  // A failing piece must not take the map down with it: report it through the
  // page's uncaught-error banner and go on with the next step.
  function report(e) {
    setTimeout(function () { throw e; }, 0);
  }

  function makeWs(L) {
    var ws = {
      L: L,
      map: null,
      desktop: false,
      // Part-provided state read by others (the piece that owns it replaces these).
      userLatLng: null,
      gridOn: stub('gridOn', function () { return false; }),
      orientMode: stub('orientMode', function () { return 'north'; }),
      northMode: stub('northMode', function () { return 'T'; }),
      northOffset: stub('northOffset', function () { return 0; }),
      // Tool mode and what the map-tap dispatch, Undo and Clear call. Route,
      // phase and circle taps reach their pieces through addWaypoint,
      // phaseAddPoint and placeCircle; Undo asks undoRoute/undoPhase/undoCircle
      // (the status of what was removed, or null when that piece had nothing).
      mode: stub('mode', function () { return 'none'; }),
      setMode: stub('setMode'),
      clearArea: stub('clearArea'),
      phaseAddPoint: stub('phaseAddPoint'),
      placeCircle: stub('placeCircle'),
      undoRoute: stub('undoRoute', function () { return null; }),
      undoPhase: stub('undoPhase', function () { return null; }),
      undoCircle: stub('undoCircle', function () { return null; }),
      clearPhase: stub('clearPhase'),
      clearCircle: stub('clearCircle'),
      clearAllRoutes: stub('clearAllRoutes'),
      clearBulls: stub('clearBulls'),
      clearBloodhound: stub('clearBloodhound'),
      phaseData: stub('phaseData', function () { return []; }),
      loadPhase: stub('loadPhase'),
      circleData: stub('circleData', function () { return []; }),
      loadCircles: stub('loadCircles'),
      // Placed-point helpers routes share: a tap handler that acts after the
      // tap, the range line from the own position, the lifted drag.
      afterTap: stub('afterTap', function (fn) { return function () { setTimeout(fn, 0); }; }),
      userRange: stub('userRange', function () { return null; }),
      rangeLine: stub('rangeLine', function () { return ''; }),
      liftDrag: stub('liftDrag'),
      // Layer groups the map piece and the measuring piece make.
      placedLayer: null,
      measureLayer: null,
      areaLayer: null,
      // Crosshair and readout.
      reticleLatLng: stub('reticleLatLng', function () { return ws.map ? ws.map.getCenter() : null; }),
      updateReticle: stub('updateReticle'),
      lockCrosshair: stub('lockCrosshair', function () { ws.updateReticle(); }),
      viewAtReticle: stub('viewAtReticle', function (p, z) { if (ws.map) ws.map.setView(p, z, { animate: false }); }),
      copyText: stub('copyText'),
      // Own position and heading.
      curHeading: stub('curHeading', function () { return 0; }),
      teamLocUpdate: stub('teamLocUpdate'),
      startHeading: stub('startHeading'),
      stopHeading: stub('stopHeading'),
      noteCourse: stub('noteCourse'),
      updateGpsHeading: stub('updateGpsHeading'),
      applyMapRotation: stub('applyMapRotation'),
      locateLayer: null,
      // Geodesy and formats: the core modules do the work (always loaded
      // before the kernel); the north reference is the units piece's.
      toMGRS: function (lat, lng, d) { return BZ.mgrs.toMGRS(lat, lng, d); },
      fromMGRS: function (t) { return BZ.mgrs.fromMGRS(t); },
      fmtMGRS: function (t) { return BZ.mgrs.fmtMGRS(t); },
      bearing: function (a, b) { return BZ.geo.bearing(a, b); },
      fmtLen: function (m) { return BZ.units.fmtLen(m); },
      dispBearing: stub('dispBearing', function (b, lat, lng) { return BZ.units.dispBearing(b, lat, lng, 'T', 0); }),
      northTag: stub('northTag', function () { return ' T'; }),
      // Placed points, routes, plans, tracks.
      postIcon: stub('postIcon'),
      pinDotIcon: stub('pinDotIcon'),
      addUnitMarker: stub('addUnitMarker'),
      dropPin: stub('dropPin'),
      armPlacer: stub('armPlacer'),
      recreateMarker: stub('recreateMarker'),
      removeMarker: stub('removeMarker'),
      clearPlaced: stub('clearPlaced'),
      placedList: stub('placedList', function () { return []; }),
      placedData: stub('placedData', function () { return []; }),
      loadPlaced: stub('loadPlaced', function () { return []; }),
      setUser: stub('setUser'),
      flash: stub('flash'),
      wireMove: stub('wireMove'),
      disarm: stub('disarm'),
      armedPlacer: stub('armedPlacer', function () { return null; }),
      clearGeofences: stub('clearGeofences'),
      routes: stub('routes', function () { return []; }),
      makeRoute: stub('makeRoute'),
      addWaypoint: stub('addWaypoint'),
      setActive: stub('setActive'),
      applyWpName: stub('applyWpName'),
      applyWpVis: stub('applyWpVis'),
      plansGet: stub('plansGet', function () { var v = BZ.DB.get('qx.plans'); return Array.isArray(v) ? v : []; }),
      plansSet: stub('plansSet', function (list) { BZ.DB.set('qx.plans', list); }),
      renderPlans: stub('renderPlans'),
      loadPlanData: stub('loadPlanData'),
      tracksGet: stub('tracksGet', function () { var v = BZ.DB.get('qx.tracks'); return Array.isArray(v) ? v : []; }),
      tracksSet: stub('tracksSet', function (list) { BZ.DB.set('qx.tracks', list); }),
      renderTracks: stub('renderTracks'),
      // Grid and map orientation.
      drawGrid: stub('drawGrid'),
      setOrientMode: stub('setOrientMode'),
      // Dock (app modes) and base layers; their pieces replace these.
      picker: null,
      scale: null,
      setAppMode: stub('setAppMode'),
      placeOvBtn: stub('placeOvBtn'),
      selectBase: stub('selectBase'),
      nativeKey: stub('nativeKey', function (k) { return k; }),
      setTileScheme: stub('setTileScheme'),
      BASE: {},
      ORDER: [],
      DL_LOCKED: new Set(),
      curBase: 'esat',
      setStat: setStat,
    };
    return ws;
  }

  // ctx operations that forward to ws (and so to whichever piece provides them).
  var FORWARDED = ['reticleLatLng', 'updateReticle', 'curHeading', 'toMGRS', 'fromMGRS', 'fmtMGRS', 'bearing',
    'dispBearing', 'northTag', 'fmtLen', 'postIcon', 'pinDotIcon', 'addUnitMarker', 'dropPin', 'armPlacer',
    'recreateMarker', 'makeRoute', 'addWaypoint', 'setActive', 'applyWpName', 'applyWpVis', 'plansGet',
    'plansSet', 'renderPlans', 'loadPlanData', 'tracksGet', 'tracksSet', 'renderTracks', 'teamLocUpdate',
    'selectBase'];

  function makeCtx(ws) {
    var ctx = {
      map: ws.map,
      L: ws.L,
      DB: BZ.DB, el: BZ.el, esc: BZ.esc, escAttr: BZ.escAttr, warn: BZ.warn, info: BZ.info, toast: BZ.toast,
      setStat: setStat,
      mgrs: BZ.mgrs, geo: BZ.geo,
      BASE: ws.BASE, ORDER: ws.ORDER, DL_LOCKED: ws.DL_LOCKED,
      dlOrder: function () { return ws.ORDER.filter(function (k) { return !ws.DL_LOCKED.has(k); }); },
      panel: function () { return el('pluginPanels'); },
    };
    FORWARDED.forEach(function (name) {
      ctx[name] = function () { return ws[name].apply(null, arguments); };
    });
    Object.defineProperty(ctx, 'curBase', { enumerable: true, get: function () { return ws.curBase; } });
    Object.defineProperty(ctx, 'userLatLng', { enumerable: true, get: function () { return ws.userLatLng; } });
    return ctx;
  }

  function boot() {
    // 1. Shared members.
    var L = globalThis.L;
    var ws = makeWs(L);
    ws.desktop = !!globalThis.__qxDesktop;
    var ctx = null;
    var declared = Object.keys(ws);
    var missingSteps = [];
    var missingFeatures = [];

    function run(part, step) {
      var p = parts[part];
      var fns = p ? [].concat(p[step]).filter(function (fn) { return typeof fn === 'function'; }) : [];
      if (!fns.length) { missingSteps.push(part + '.' + step); return; }
      fns.forEach(function (fn) {
        try { fn(ctx, ws); } catch (e) { report(e); }
      });
    }
    function feature(name, ctxArg) {
      var f = BZ[name];
      if (!f || typeof f.init !== 'function') { missingFeatures.push(name); return; }
      try { f.init(ctxArg); } catch (e) { report(e); }
    }

    BZ.kernelReport = function () {
      return {
        declared: declared.slice(),
        stubs: declared.filter(function (k) { return typeof ws[k] === 'function' && ws[k].stub; }),
        missingSteps: missingSteps.slice(),
        missingFeatures: missingFeatures.slice(),
      };
    };

    // 2. No map library: nothing of the workspace can work.
    if (!L || typeof L.map !== 'function') {
      BZ.warn('Map library failed to load — check connection / network settings.');
      return;
    }

    // 3. Base layers, the map, its controls and layer groups.
    run('layers', 'build');
    if (!ws.map) return;
    // The context exists from here on, so the pieces of steps 4 and 5 get it too.
    ctx = makeCtx(ws);
    // 4. Crosshair, readout and the dock-size cache.
    run('reticle', 'setup');
    // 5. Placed points.
    run('points', 'setup');
    // 6. Symbols start first: the kernel's marker code needs their icons.
    feature('symbols', ctx);
    // 7. Placement, measuring and the tap dispatch, own position, quick tools.
    run('points', 'arming');
    run('measure', 'setup');
    run('ownpos', 'setup');
    run('quick', 'setup');
    // 8. Routes, go-to, text labels, dock header and landscape layout.
    run('routes', 'setup');
    run('goto', 'setup');
    run('labels', 'setup');
    run('dock', 'setup');
    // 9. Grid, the NAIP region swap, route reprojection, grid button.
    run('grid', 'setup');
    run('layers', 'naipSwap');
    run('routes', 'reproject');
    run('grid', 'button');
    // 10. Offline maps.
    feature('offline', ctx);
    // 11. No service worker, no stale caches; offline notices.
    run('layers', 'network');
    // 12. North reference, bullseye and go-to nav, drawing, display modes, dock sections, geofencing.
    run('north', 'setup');
    run('bulls', 'setup');
    run('north', 'buttons');
    // Drawing is three pieces, each its own part: the area, control
    // measures and range circles.
    run('area', 'setup');
    run('control', 'setup');
    run('circles', 'setup');
    run('display', 'setup');
    run('dock', 'sections');
    run('geofence', 'setup');
    // 13. Placed points rebuilt, saved plans.
    run('points', 'rebuild');
    run('plans', 'setup');
    // 14. App modes, dock width, tabs, idle; heading-up; the overlays button; orientation.
    run('dock', 'modes');
    run('headup', 'setup');
    run('dock', 'overlays');
    run('headup', 'buttons');
    // 15-17. Plug-ins, the first-run region question, chat.
    feature('plugins', ctx);
    if (BZ.DB.get('qx.region') == null && BZ.offline && typeof BZ.offline.showRegion === 'function') {
      try { BZ.offline.showRegion(); } catch (e) { report(e); }
    }
    feature('chat', ctx);
    // 18. Groups, the units panel, the category bar.
    run('dock', 'groups');
    run('units', 'panel');
    run('dock', 'catBar');
    // 19. What other modules and the native shells call.
    BZ.view = { center: function () { return ws.reticleLatLng(); } };
    globalThis.QX = {
      nativeKey: function (k, lat, lng) { return ws.nativeKey(k, lat, lng); },
      setTileScheme: function (fn) { return ws.setTileScheme(fn); },
    };
    // 20. Start mode: the desktop runs Plan only.
    try { ws.setAppMode(ws.desktop ? 'plan' : 'navigate'); } catch (e) { report(e); }
    // 21. Crosshair now and when the map is ready.
    try { ws.updateReticle(); } catch (e) { report(e); }
    ws.map.whenReady(function () { ws.updateReticle(); });
    // 22. Projection warnings.
    if (typeof globalThis.proj4 !== 'function') {
      BZ.warn('Projection library not loaded — grid features disabled; lat/lon still works.');
    } else if (BZ.mgrs && typeof BZ.mgrs.selfTest === 'function') {
      var okTest = false;
      try { okTest = !!BZ.mgrs.selfTest(); } catch (e) { okTest = false; }
      if (!okTest) BZ.warn('MGRS self-test failed — grid output may be unreliable; verify before use.');
    }
    // 23. Build tag.
    var tag = el('buildTag');
    if (tag) {
      var hasMs = !!(globalThis.ms && typeof globalThis.ms.Symbol === 'function');
      tag.textContent = BZ.APP_BUILD + (hasMs ? ' · ms' : ' · noms');
      // Still readable while a status hides it.
      var title = document.querySelector('#dockHead .dh-title');
      if (title) title.title = tag.textContent;
    }
    // 24. Waypoint visibility; readout tap, go card and copy.
    run('routes', 'wpVis');
    run('goto', 'readout');
    // 25. Tracks.
    run('tracks', 'setup');
    // 26. CASEVAC 9-line, combining and sharing plans.
    run('plans', 'extras');
    // 27. Property lines last.
    feature('parcels', ctx);
  }

  boot();
})(globalThis.BZ = globalThis.BZ || {});
