// The kernel: builds the map workspace once per page load, in the order of
// one step table, and hands every step the one context object `ctx`.
//
// Every module starts as a step of the table in boot() below: a row names the
// step, what must have run before it (`needs`: step or module names) and
// whether the first painted frame needs it. "file.step" runs the function a
// module registered as BZ.wsParts.<file>.<step> = function (ctx, ws) {...},
// named after the file that holds it; a bare name is a feature started by
// BZ.<name>.init(ctx). The map (with its first tile layer) and what the first
// frame shows run at once; every other step runs after the first frame (a
// frame callback, then a task, once the document is loaded and the map's
// first tiles are in or 400 ms have passed: the kernel loads right after the
// core modules the first frame needs, the map's and the display's, the rest
// of the page's scripts after it, and the other core modules and the
// libraries the map does not need run as its first later step), in table
// order and in one task: a step's timers and callbacks then
// find the whole workspace built, as they always have (run in slices, the
// crosshair elevation asked for a point the later dock layout moved). The
// first tap, click or key a user gives runs whatever is still waiting
// before the page sees it, so no control is reached unwired.
// A step missing from the page is skipped and reported. No module reads
// another's globals when it loads; only its steps do.
//
// `ws` is the kernel's private table of workspace operations: it starts with
// stand-ins (each such function carries a `stub` property naming it) which a
// module replaces by assigning its own function, e.g.
// `ws.updateReticle = updateReticle`; state other modules read is offered as
// a function too (`ws.gridOn()`, `ws.orientMode()`). The operations in `ctx`
// forward to `ws` at call time, so they work from the moment `ctx` exists
// and always reach the module that provides them. Every operation one module
// offers another is declared in the table below, with its default.
//
// BZ.kernelReport() lists every step with what it needs and whether it ran,
// and by name what is still missing: the stand-ins no module has replaced,
// the steps no loaded module provides, the features not loaded and the needs
// no earlier step meets. Tests hold it to a written list.
// A registered step may also be a list of functions, run in order.
(function (BZ) {
  'use strict';

  var parts = BZ.wsParts = BZ.wsParts || {};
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
      placeNotices: stub('placeNotices'),
      // Own position and heading.
      curHeading: stub('curHeading', function () { return 0; }),
      teamLocUpdate: stub('teamLocUpdate'),
      startHeading: stub('startHeading'),
      stopHeading: stub('stopHeading'),
      noteCourse: stub('noteCourse'),
      updateGpsHeading: stub('updateGpsHeading'),
      applyMapRotation: stub('applyMapRotation'),
      locateLayer: null,
      // Geodesy and formats: the core modules do the work (run after the
      // first frame, before any step that calls these); the north reference
      // is the units piece's.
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
      BASE: ws.BASE, ORDER: ws.ORDER, DL_LOCKED: ws.DL_LOCKED,
      dlOrder: function () { return ws.ORDER.filter(function (k) { return !ws.DL_LOCKED.has(k); }); },
      panel: function () { return el('pluginPanels'); },
    };
    FORWARDED.forEach(function (name) {
      ctx[name] = function () { return ws[name].apply(null, arguments); };
    });
    // Geodesy and MGRS run after the first frame, after this is made.
    Object.defineProperty(ctx, 'mgrs', { enumerable: true, get: function () { return BZ.mgrs; } });
    Object.defineProperty(ctx, 'geo', { enumerable: true, get: function () { return BZ.geo; } });
    Object.defineProperty(ctx, 'curBase', { enumerable: true, get: function () { return ws.curBase; } });
    Object.defineProperty(ctx, 'userLatLng', { enumerable: true, get: function () { return ws.userLatLng; } });
    return ctx;
  }

  // The file of later scripts, asked for once the map's first tiles are in
  // and kept until its parts have run.
  var laterFiles = {};
  function laterParts(url) {
    if (laterFiles[url]) return laterFiles[url];
    var got = { list: null };
    var p = fetch(url).then(function (r) {
      if (!r.ok) throw new Error(url + ': ' + r.status);
      return r.json();
    }).then(function (list) { got.list = list; return list; });
    // Waits for it, or, when a user acted first, reads it while they wait.
    var entry = {
      then: function (ok, fail) { return p.then(ok, fail); },
      now: function () {
        if (got.list) return got.list;
        var x = new XMLHttpRequest();
        x.open('GET', url, false);
        x.send();
        if (x.status !== 200 && !(x.status === 0 && x.responseText)) throw new Error(url + ': ' + x.status);
        got.list = JSON.parse(x.responseText);
        return got.list;
      },
    };
    laterFiles[url] = entry;
    return entry;
  }
  // Each part runs once, where its stand-in stood, as its own script, so one
  // part's failure stays its own. A part naming a global runs when that
  // global is first read instead.
  function runParts(standIn, list) {
    if (!standIn.parentNode) return;
    (list || []).forEach(function (part) {
      if (part.global) { runWhenRead(part); return; }
      standIn.parentNode.insertBefore(partScript(part), standIn);
    });
    standIn.parentNode.removeChild(standIn);
  }
  function partScript(part) {
    var s = document.createElement('script');
    s.dataset.src = part.src;
    s.textContent = part.text;
    return s;
  }
  // The global is a getter until then; the first read runs the library there
  // and then (an inline script runs as it is inserted) and gives what it set.
  var waitingGlobals = {};
  function runWhenRead(part) {
    var name = part.global;
    if (Object.prototype.hasOwnProperty.call(globalThis, name)) return;
    waitingGlobals[name] = true;
    var stopWaiting = function () {
      delete globalThis[name];
      delete waitingGlobals[name];
    };
    Object.defineProperty(globalThis, name, {
      configurable: true,
      get: function () {
        stopWaiting();
        document.head.appendChild(partScript(part));
        return globalThis[name];
      },
      // Whoever sets it first wins, as with a library that ran.
      set: function (v) {
        stopWaiting();
        globalThis[name] = v;
      },
    });
  }
  function askForLater() {
    var file = document.querySelector('script[type="text/x-later"][data-parts]');
    if (file) laterParts(file.getAttribute('data-parts')).then(null, function () {});
  }

  // The kernel's own steps (in this order: region question, globals, start
  // mode, crosshair, warnings, build tag).
  var own = {
    // What the first frame does not need stands in the page as scripts that
    // do not run ("text/x-later"); they run here, in order. The built page
    // has one stand-in naming a file of the scripts' texts (data-parts),
    // asked for after the first frame; each text runs as a script of its own,
    // allowed by its hash like every inlined script. The page from its folder
    // names each library by its address, loaded in order before the next
    // step runs. A user who acts before the file has come gets it at once.
    libraries: function () {
      var late = Array.prototype.slice.call(document.querySelectorAll('script[type="text/x-later"]'));
      var waits = [];
      var hurries = [];
      late.forEach(function (old) {
        var parts = old.getAttribute('data-parts');
        var src = old.getAttribute('src');
        if (parts) {
          var got = laterParts(parts);
          // Once run, the texts live in their scripts only.
          var run = function (list) { runParts(old, list); delete laterFiles[parts]; };
          waits.push(got.then(run));
          hurries.push(function () { run(got.now()); });
          return;
        }
        var s = document.createElement('script');
        if (old.dataset.src) s.dataset.src = old.dataset.src;
        if (src) {
          s.async = false;
          waits.push(new Promise(function (done) { s.onload = s.onerror = done; }));
          s.src = src;
        } else {
          s.textContent = old.textContent;
        }
        old.parentNode.replaceChild(s, old);
      });
      if (!waits.length) return null;
      var all = Promise.all(waits);
      if (hurries.length) all.hurry = function () { hurries.forEach(function (h) { h(); }); };
      return all;
    },
    region: function () {
      if (BZ.DB.get('qx.region') == null && BZ.offline && typeof BZ.offline.showRegion === 'function') {
        BZ.offline.showRegion();
      }
    },
    // What other modules and the native shells call.
    globals: function (ctx, ws) {
      BZ.view = { center: function () { return ws.reticleLatLng(); } };
      globalThis.QX = {
        nativeKey: function (k, lat, lng) { return ws.nativeKey(k, lat, lng); },
        setTileScheme: function (fn) { return ws.setTileScheme(fn); },
      };
    },
    // The desktop runs Plan only.
    startMode: function (ctx, ws) { ws.setAppMode(ws.desktop ? 'plan' : 'navigate'); },
    crosshair: function (ctx, ws) {
      ws.updateReticle();
      ws.map.whenReady(function () { ws.updateReticle(); });
    },
    warnings: function () {
      if (typeof globalThis.proj4 !== 'function') {
        BZ.warn('Projection library not loaded — grid features disabled; lat/lon still works.');
      } else if (BZ.mgrs && typeof BZ.mgrs.selfTest === 'function') {
        var okTest = false;
        try { okTest = !!BZ.mgrs.selfTest(); } catch (e) { okTest = false; }
        if (!okTest) BZ.warn('MGRS self-test failed — grid output may be unreliable; verify before use.');
      }
    },
    buildTag: function () {
      var tag = el('buildTag');
      if (!tag) return;
      // Asked without running the symbol library when it waits to be read.
      var hasMs = !!waitingGlobals.ms || !!(globalThis.ms && typeof globalThis.ms.Symbol === 'function');
      tag.textContent = BZ.APP_BUILD + (hasMs ? ' · ms' : ' · noms');
      // Still readable while a status hides it.
      var title = document.querySelector('#dockHead .dh-title');
      if (title) title.title = tag.textContent;
    },
  };

  // The boot order: [step, needs, first frame]. A step that the first
  // painted frame does not need waits until after it.
  var FIRST = true;
  var TILE_WAIT_MS = 400;
  var STEPS = [
    // The map, its controls and layer groups, with the first tile layer.
    ['layers.build', [], FIRST],
    ['kernel.globals', ['layers'], FIRST],
    // The display mode's colours before the first paint.
    ['display.setup', [], FIRST],
    // Its buttons and slider, once the dock's markup is there.
    ['display.controls', ['display.setup']],
    // The libraries the first frame does not need.
    ['kernel.libraries', []],
    // Crosshair, readout and the dock-size cache; placed points.
    ['reticle.setup', ['layers']],
    ['points.setup', ['layers']],
    // Symbols start first of the features: the marker code needs their icons.
    ['symbols', ['layers', 'kernel.libraries']],
    // Placement, measuring and the tap dispatch, own position, quick tools.
    ['points.arming', ['points.setup', 'symbols']],
    ['toolmodes.measure', ['layers']],
    ['ownpos.setup', ['layers']],
    ['toolmodes.quick', ['toolmodes.measure']],
    // Routes, go-to, text labels, dock header and landscape layout.
    ['routes.setup', ['points.setup']],
    ['goto.setup', ['reticle.setup']],
    ['points.labels', ['points.setup']],
    ['dock.setup', []],
    // Grid, the NAIP region swap, route reprojection, grid button.
    ['grid.setup', ['layers', 'kernel.libraries']],
    ['layers.naipSwap', ['layers.build']],
    ['routes.reproject', ['routes.setup']],
    ['grid.button', ['grid.setup']],
    // Offline maps: the first-run notice before the saved-area list is drawn.
    ['firstrun.start', []],
    ['offline', ['layers', 'firstrun']],
    ['areapicker.start', ['offline']],
    // No service worker, no stale caches; offline notices.
    ['layers.network', []],
    // North reference, bullseye and go-to nav, drawing, dock sections, geofencing.
    ['northunits.north', []],
    ['bulls.setup', ['layers', 'northunits.north']],
    ['northunits.buttons', ['northunits.north']],
    ['toolmodes.area', ['toolmodes.measure']],
    ['phaselines.setup', ['toolmodes.measure']],
    ['circles.setup', ['toolmodes.measure']],
    ['dock.sections', ['dock.setup']],
    ['geofence.setup', ['layers']],
    // Placed points rebuilt, saved plans.
    ['points.rebuild', ['points.arming']],
    ['plans.setup', ['routes.setup', 'points.arming', 'phaselines', 'circles']],
    // App modes, dock width, tabs, idle; heading-up; the overlays button; orientation.
    ['dock.modes', ['dock.setup']],
    ['headup.setup', ['ownpos', 'dock.modes']],
    ['dock.overlays', ['dock.modes']],
    ['headup.buttons', ['headup.setup']],
    // Plug-ins, the first-run region question, chat and its radio.
    ['plugins', ['layers']],
    ['kernel.region', ['firstrun', 'plugins']],
    ['chat', ['layers', 'kernel.libraries']],
    ['chatradio.start', ['chat']],
    // Groups, the units panel, the category bar.
    ['dock.groups', ['dock.sections']],
    ['northunits.panel', ['northunits.north']],
    ['dock.catBar', ['dock.groups']],
    // Start mode; crosshair now and when the map is ready; warnings; build tag.
    ['kernel.startMode', ['dock.modes']],
    ['kernel.crosshair', ['reticle.setup']],
    ['kernel.warnings', ['kernel.libraries']],
    ['kernel.buildTag', ['kernel.libraries']],
    // Waypoint visibility; readout tap, go card and copy.
    ['routes.wpVis', ['routes.setup']],
    ['goto.readout', ['goto.setup']],
    ['tracks.setup', ['layers']],
    // CASEVAC 9-line, combining and sharing plans.
    ['plans.extras', ['plans.setup', 'chat']],
    // Property lines, weather, comms planning.
    ['parcels', ['layers']],
    ['weather.start', ['reticle.setup']],
    ['comms.start', []],
  ];

  // A need is met by an earlier step of that name, or of that module.
  function unmet(steps) {
    var out = [];
    steps.forEach(function (row, i) {
      var before = steps.slice(0, i);
      row[1].forEach(function (need) {
        var ok = before.some(function (b) {
          return (b[0] === need || b[0].split('.')[0] === need) && (!row[2] || b[2]);
        });
        if (!ok) out.push(row[0] + ' needs ' + need);
      });
    });
    return out;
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
    var ran = {};   // step name -> its time in ms
    var times = { firstFrame: 0, booted: 0 };
    var next = 0;
    var booted = false;
    var waiting = null;   // the promise the last step returned, until it settles
    var hurry = null;     // how that step finishes at once, when it can

    // The function a row names, or null when no loaded module provides it.
    function stepFns(name) {
      var dot = name.indexOf('.');
      if (dot < 0) {
        var f = BZ[name];
        return f && typeof f.init === 'function' ? [function (c) { f.init(c); }] : null;
      }
      var file = name.slice(0, dot);
      var step = name.slice(dot + 1);
      var p = file === 'kernel' ? own : parts[file];
      var fns = p ? [].concat(p[step]).filter(function (fn) { return typeof fn === 'function'; }) : [];
      return fns.length ? fns : null;
    }

    function runRow(row) {
      var fns = stepFns(row[0]);
      if (!fns) {
        (row[0].indexOf('.') < 0 ? missingFeatures : missingSteps).push(row[0]);
        return;
      }
      var t0 = performance.now();
      fns.forEach(function (fn) {
        try {
          var wait = fn(ctx, ws);
          // A step that returns a promise holds the next ones until it settles.
          if (wait && typeof wait.then === 'function') {
            waiting = wait;
            hurry = typeof wait.hurry === 'function' ? wait.hurry : null;
            var resume = function (e) {
              if (e instanceof Error) report(e);
              if (waiting !== wait) return;
              waiting = hurry = null;
              runRest();
            };
            wait.then(function () { resume(); }, resume);
          }
        } catch (e) { report(e); }
      });
      ran[row[0]] = performance.now() - t0;
    }

    BZ.kernelReport = function () {
      return {
        declared: declared.slice(),
        stubs: declared.filter(function (k) { return typeof ws[k] === 'function' && ws[k].stub; }),
        missingSteps: missingSteps.slice(),
        missingFeatures: missingFeatures.slice(),
        unmetNeeds: unmet(STEPS),
        steps: STEPS.map(function (row) {
          var ms = ran[row[0]];
          return { name: row[0], needs: row[1].slice(), firstFrame: !!row[2], ran: ms != null, ms: ms };
        }),
        booted: booted,
        // performance.now() when the first-frame steps were done and when every step was.
        times: { firstFrame: times.firstFrame, booted: times.booted },
      };
    };

    // 2. No map library: nothing of the workspace can work.
    if (!L || typeof L.map !== 'function') {
      BZ.warn('Map library failed to load — check connection / network settings.');
      return;
    }

    // 3. The map first: every later step gets the context.
    runRow(STEPS[0]);
    if (!ws.map) {
      BZ.showWorkspace();
      return;
    }
    ctx = makeCtx(ws);
    next = 1;
    while (next < STEPS.length && STEPS[next][2]) runRow(STEPS[next++]);
    times.firstFrame = performance.now();

    // The rest after the first frame, or at once when the user acts first.
    var EVENTS = ['pointerdown', 'mousedown', 'touchstart', 'keydown', 'click', 'wheel'];
    function runRest() {
      BZ.showWorkspace();
      while (next < STEPS.length) {
        if (waiting) return;
        runRow(STEPS[next++]);
      }
      if (booted || waiting) return;
      booted = true;
      times.booted = performance.now();
      EVENTS.forEach(function (type) { globalThis.removeEventListener(type, flush, true); });
    }
    // Modules after the kernel in the page are loaded once the document is;
    // a step still waiting (the later scripts' file) finishes at once.
    function flush() {
      if (document.readyState === 'loading') return;
      do {
        if (waiting && hurry) {
          var now = hurry;
          waiting = hurry = null;
          try { now(); } catch (e) { report(e); }
        }
        runRest();
      } while (waiting && hurry);
    }
    // The first frame of the map is the one with its tiles: wait for them
    // too, but not for long when a tile server is slow.
    function afterFirstFrame() {
      var started = false;
      function go() {
        if (started) return;
        started = true;
        askForLater();
        // The workspace after that frame (runRest shows it): shown sooner,
        // its layout would come before the map's first paint.
        requestAnimationFrame(function () { setTimeout(runRest, 0); });
      }
      var first = ws.BASE[ws.curBase] && ws.BASE[ws.curBase].layer;
      if (first && first.isLoading && first.isLoading()) first.once('load', go);
      else go();
      setTimeout(go, TILE_WAIT_MS);
    }
    EVENTS.forEach(function (type) { globalThis.addEventListener(type, flush, true); });
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', afterFirstFrame, { once: true });
    else afterFirstFrame();
  }

  boot();
})(globalThis.BZ = globalThis.BZ || {});
