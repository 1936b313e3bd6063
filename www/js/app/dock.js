// The dock: Plan mode (a resizable side panel whose sections sit in six
// groups behind a category grid) and Navigate mode (a bottom sheet with tabs
// and an idle fade). The desktop shell runs Plan mode only, without the
// GPS-driven sections. Every layout change ends by refreshing the map size and
// the crosshair.
(function (BZ) {
  'use strict';

  var DEFAULT_W = 330;
  // One minimum for the panel, both for a drag and for a stored width.
  var MIN_W = 150;
  var TUCK_BELOW = 56;
  var MAX_FRACTION = 0.92;
  var TAP_SLOP = 7;
  var IDLE_MS = 10000;

  var CATS = [
    ['Go to', 'build'], ['Unit symbols', 'build'], ['First responders', 'build'], ['Text label', 'build'],
    ['Measuring tools', 'build'], ['Route planning', 'build'], ['Bullseye', 'nav'], ['Bloodhound', 'nav'],
    ['Geofencing', 'nav'], ['North reference', 'settings'], ['Offline maps', 'maps'], ['Saved maps', 'maps'],
    ['Team chat', 'comms'], ['PACE', 'comms'], ['Security list', 'comms'], ['Plugins', 'comms'],
    ['Weather', 'data'], ['Plans', 'data'], ['Units', 'settings'], ['Display', 'settings'], ['Safety', 'settings'],
  ];
  var GLABEL = { build: 'Build & plot', nav: 'Navigate', maps: 'Maps & offline', comms: 'Comms', data: 'Plans & data', settings: 'Settings' };

  // Width of the panel at start from the stored `qx.dockw`.
  function startWidth(stored) {
    if (typeof stored !== 'number' || !isFinite(stored) || stored < MIN_W) return DEFAULT_W;
    return Math.round(stored);
  }

  // A drag to pointer x in a window winW wide: tuck away, or the new width.
  function dragWidth(x, winW) {
    var w = Math.max(0, Math.min(x, MAX_FRACTION * winW));
    if (w < TUCK_BELOW) return { tuck: true, w: null };
    return { tuck: false, w: Math.round(Math.max(MIN_W, w)) };
  }

  // Group of a section title, and whether Navigate mode hides it.
  function sectionGroup(text, desktop) {
    var title = String(text).replace(/▸/g, '').trim();
    var cat = 'data';
    for (var i = 0; i < CATS.length; i++) {
      if (title.indexOf(CATS[i][0]) !== -1) { cat = CATS[i][1]; break; }
    }
    var navhide = /Offline maps|Saved maps|Team chat|Plugins/.test(text);
    if (text.indexOf('GPS tracks') !== -1) cat = 'nav';
    if (text.indexOf('CASEVAC') !== -1) cat = 'comms';
    if (text.indexOf('Overlays') !== -1) cat = 'maps';
    if (desktop) {
      if (text.indexOf('Bullseye') !== -1) cat = 'build';
      else if (cat === 'nav') cat = 'off';
    }
    return { cat: cat, navhide: navhide };
  }

  BZ.dockRules = { startWidth: startWidth, dragWidth: dragWidth, sectionGroup: sectionGroup, GLABEL: GLABEL, MIN_W: MIN_W };

  // ---- workspace piece ----
  var dockState = null; // dock state, made in setup

  function each(list, fn) { Array.prototype.forEach.call(list || [], fn); }

  // In Plan mode the scale bar sits 12 px right of the panel as it really is
  // (at most 92 % of the window); its longest line is kept to the room left
  // there, and with too little room to measure anything it is hidden.
  var SCALE_MAX = 100;
  var SCALE_MIN = 40;
  function fitScale() {
    var ws = dockState && dockState.ws;
    var scale = ws && ws.scale;
    if (!scale || !ws.map || typeof scale.getContainer !== 'function') return;
    var b = document.body.classList;
    var want = SCALE_MAX;
    if (b.contains('plan-mode') && !b.contains('dock-collapsed')) {
      var panel = Math.min(dockState.w, MAX_FRACTION * innerWidth);
      want = Math.max(0, Math.min(SCALE_MAX, Math.floor(innerWidth - panel - 24 - 2)));
    }
    var hide = want < SCALE_MIN;
    want = Math.max(SCALE_MIN, want);
    if (scale.options.maxWidth !== want) {
      // The control reads its width as the map moves; add it again to redraw now.
      scale.options.maxWidth = want;
      scale.remove();
      scale.addTo(ws.map);
    }
    var box = scale.getContainer();
    if (box) box.style.visibility = hide ? 'hidden' : '';
  }

  function refreshMap(ws) {
    fitScale();
    try { ws.map.invalidateSize(); } catch (e) { /* no map */ }
    ws.updateReticle();
    if (ws.gridOn()) ws.drawGrid();
  }

  function setup(ctx, ws) {
    var el = BZ.el;
    var body = document.body;
    var dock = el('dock');
    dockState = { mode: null, w: DEFAULT_W, idleTimer: null, sections: [], ws: ws, keep: null, keepTimer: null };

    // Header: collapse the dock, keeping the crosshair's point.
    var head = el('dockHead');
    if (head && dock) {
      head.addEventListener('click', function () {
        var p = ws.reticleLatLng();
        dock.classList.toggle('collapsed');
        keepPoint(ws, p);
      });
    }
    // Timers alone lose the point on a slow machine: the last one can run
    // before the panel's last animated frame, so the transition's end locks too.
    if (dock) {
      dock.addEventListener('transitionend', function (ev) {
        if (ev.target !== dock || !dockState.keep) return;
        try { ws.map.invalidateSize({ pan: false }); } catch (e) { /* no map */ }
        ws.lockCrosshair(dockState.keep);
      });
    }
    if (ws.map) ws.map.on('dragstart zoomstart', function () { dockState.keep = null; });

    // Taps and scrolls on the dock stay off the map; a finger moving on the
    // dock must not pan the map either.
    if (dock) {
      if (ws.L && ws.L.DomEvent) {
        ws.L.DomEvent.disableClickPropagation(dock);
        ws.L.DomEvent.disableScrollPropagation(dock);
      }
      var weStopped = false;
      dock.addEventListener('touchmove', function () {
        var d = ws.map && ws.map.dragging;
        if (d && d.enabled()) { d.disable(); weStopped = true; }
      }, { passive: true });
      var restore = function () {
        if (weStopped && ws.map && ws.map.dragging) ws.map.dragging.enable();
        weStopped = false;
      };
      dock.addEventListener('touchend', restore);
      dock.addEventListener('touchcancel', restore);
    }

    // Landscape follows the window.
    function evalLandscape() {
      body.classList.toggle('lscape', innerWidth > innerHeight);
      setTimeout(function () { refreshMap(ws); }, 320);
    }
    evalLandscape();
    addEventListener('resize', evalLandscape);
    addEventListener('orientationchange', function () { setTimeout(evalLandscape, 60); });
  }

  function sections() {
    each(document.querySelectorAll('#dock .acc'), function (sec) {
      var h = sec.querySelector('.acc-h');
      if (!h) return;
      h.addEventListener('click', function () {
        var open = sec.classList.toggle('open');
        h.setAttribute('aria-expanded', open ? 'true' : 'false');
      });
    });
  }

  function applyDockWidth() {
    document.documentElement.style.setProperty('--dockw', dockState.w + 'px');
    fitScale();
  }

  function placeTabs() {
    var bar = BZ.el('tabBar');
    var dock = BZ.el('dock');
    if (!bar || !dock) return;
    var b = document.body.classList;
    if (b.contains('nav-mode') && !b.contains('lscape')) {
      bar.style.bottom = Math.max(12, Math.round(innerHeight - dock.getBoundingClientRect().top + 10)) + 'px';
    } else {
      bar.style.bottom = '';
    }
  }

  function uiWake() {
    var b = document.body.classList;
    if (b.contains('ui-idle')) {
      b.remove('ui-idle');
      setTimeout(placeTabs, 380);
    }
    if (dockState.idleTimer) clearTimeout(dockState.idleTimer);
    dockState.idleTimer = null;
    if (dockState.mode === 'navigate') {
      dockState.idleTimer = setTimeout(function () {
        dockState.idleTimer = null;
        if (dockState.mode === 'navigate') document.body.classList.add('ui-idle');
      }, IDLE_MS);
    }
  }

  function setSectionsShown(fn) {
    each(dockState.sections, function (sec) { sec.style.display = fn(sec) ? '' : 'none'; });
  }
  function scrollTop() {
    var bodyEl = document.querySelector('#dock .dock-body');
    if (bodyEl) bodyEl.scrollTop = 0;
  }
  function unpress() {
    each(document.querySelectorAll('#dock button.pressing'), function (b) { b.classList.remove('pressing'); });
  }

  function openGroup(c) {
    document.body.classList.add('group-open');
    var t = BZ.el('groupTitle');
    if (t) t.textContent = Object.prototype.hasOwnProperty.call(GLABEL, c) ? GLABEL[c] : c;
    unpress();
    setSectionsShown(function (sec) { return sec.getAttribute('data-cat') === c; });
    scrollTop();
  }

  function closeGroup() {
    document.body.classList.remove('group-open');
    unpress();
    if (dockState.mode === 'plan') setSectionsShown(function () { return false; });
    else setSectionsShown(function () { return true; });
    scrollTop();
  }

  function setAppMode(m) {
    var ws = dockState.ws;
    var b = document.body.classList;
    dockState.mode = m;
    b.toggle('plan-mode', m === 'plan');
    b.toggle('nav-mode', m === 'navigate');
    each(document.querySelectorAll('#tabBar button'), function (t) {
      t.classList.toggle('on', t.getAttribute('data-tab') === m);
    });
    var hint = BZ.el('planNavHint');
    if (hint) hint.style.display = m === 'navigate' ? '' : 'none';
    var dl = BZ.el('planDl');
    if (dl) dl.checked = m === 'navigate';
    var upright = innerWidth < innerHeight;
    if (m === 'plan') {
      var dock = BZ.el('dock');
      if (dock) dock.classList.remove('collapsed');
      b.toggle('dock-collapsed', upright);
      applyDockWidth();
      try {
        var o = globalThis.screen && screen.orientation;
        if (o && typeof o.lock === 'function') {
          var pr = o.lock('landscape');
          if (pr && pr.catch) pr.catch(function () {});
        }
      } catch (e) { /* platforms without the lock refuse it */ }
      closeGroup();
      if (ws.orientMode() === 'heading') ws.setOrientMode('north');
    } else {
      b.remove('dock-collapsed');
      b.remove('group-open');
      setSectionsShown(function () { return true; });
    }
    b.remove('ui-idle');
    uiWake();
    setTimeout(placeTabs, 80);
    setTimeout(placeTabs, 420);
    setTimeout(function () { refreshMap(ws); }, 280);
    if (m === 'plan') {
      ws.setStat(upright ? 'Plan mode — tap the tab at the left edge for tools'
        : 'Plan mode — build & save (drag the dock edge to resize)');
    } else {
      ws.setStat('Navigate mode — load a plan & move');
    }
  }

  // Keeps `p` under the crosshair while the panel animates to its new size:
  // at once, when the map has been measured again, and when it has settled.
  function keepPoint(ws, p) {
    dockState.keep = p;
    ws.lockCrosshair(p);
    setTimeout(function () {
      try { ws.map.invalidateSize({ pan: false }); } catch (e) { /* no map */ }
      ws.lockCrosshair(p);
    }, 120);
    setTimeout(function () { ws.lockCrosshair(p); }, 340);
    clearTimeout(dockState.keepTimer);
    dockState.keepTimer = setTimeout(function () { dockState.keep = null; }, 2000);
  }

  function wireHandle(ws) {
    var handle = BZ.el('dockResize');
    var dock = BZ.el('dock');
    if (!handle) return;
    // The point under the crosshair when the gesture began stays under it.
    var drag = { on: false, moved: false, x0: 0, point: null };
    var body = document.body.classList;

    function pointX(ev) {
      if (ev.touches && ev.touches.length) return ev.touches[0].clientX;
      if (ev.changedTouches && ev.changedTouches.length) return ev.changedTouches[0].clientX;
      return ev.clientX;
    }
    function start(ev) {
      drag.on = true;
      drag.moved = false;
      drag.x0 = pointX(ev);
      drag.point = ws.reticleLatLng();
      if (dock) dock.classList.add('resizing');
      ev.preventDefault();
      ev.stopPropagation();
    }
    function move(ev) {
      if (!drag.on) return;
      ev.preventDefault();
      var x = pointX(ev);
      if (!drag.moved && Math.abs(x - drag.x0) > TAP_SLOP) drag.moved = true;
      if (!drag.moved) return;
      var r = dragWidth(x, innerWidth);
      if (r.tuck) {
        body.add('dock-collapsed');
      } else {
        body.remove('dock-collapsed');
        dockState.w = r.w;
        applyDockWidth();
      }
      ws.lockCrosshair(drag.point);
    }
    function end() {
      if (!drag.on) return;
      drag.on = false;
      if (dock) dock.classList.remove('resizing');
      if (!drag.moved) {
        if (body.contains('dock-collapsed')) {
          dockState.w = Math.round(0.5 * innerWidth);
          body.remove('dock-collapsed');
          applyDockWidth();
        } else {
          body.add('dock-collapsed');
        }
      }
      if (!body.contains('dock-collapsed')) BZ.DB.set('qx.dockw', dockState.w);
      var p = drag.point;
      drag.point = null;
      keepPoint(ws, p);
    }
    handle.addEventListener('mousedown', start);
    handle.addEventListener('touchstart', start, { passive: false });
    document.addEventListener('mousemove', move);
    document.addEventListener('touchmove', move, { passive: false });
    document.addEventListener('mouseup', end);
    document.addEventListener('touchend', end);
    document.addEventListener('touchcancel', end);
  }

  function modes(ctx, ws) {
    if (ws.desktop) document.body.classList.add('desktop');
    dockState.w = startWidth(BZ.DB.get('qx.dockw'));
    applyDockWidth();
    wireHandle(ws);

    var bar = BZ.el('tabBar');
    if (bar) {
      bar.addEventListener('click', function (ev) {
        var t = ev.target && ev.target.closest ? ev.target.closest('button[data-tab]') : null;
        if (t && bar.contains(t)) setAppMode(t.getAttribute('data-tab'));
      });
    }

    addEventListener('resize', placeTabs);
    var dock = BZ.el('dock');
    if (dock) {
      dock.addEventListener('transitionend', function (ev) { if (ev.target === dock) placeTabs(); });
      if (typeof ResizeObserver === 'function') new ResizeObserver(placeTabs).observe(dock);
    }

    // Waking runs before any other handler and never blocks scrolling.
    addEventListener('pointerdown', uiWake, { capture: true, passive: true });
    addEventListener('touchstart', uiWake, { capture: true, passive: true });
    setTimeout(function () { placeTabs(); uiWake(); }, 300);

    ws.setAppMode = setAppMode;
    ws.placeTabs = placeTabs;
    ws.uiWake = uiWake;
    ws.openGroup = openGroup;
    ws.closeGroup = closeGroup;
    ws.applyDockWidth = applyDockWidth;
    ws.dockWidth = function () { return dockState.w; };
  }

  function placeOvBtn() {
    var btn = BZ.el('ovBtn');
    var picker = dockState && dockState.ws.picker;
    if (!btn || !picker || picker.classList.contains('open')) return;
    var r = picker.getBoundingClientRect();
    if (r.height === 0) return;
    var w = btn.offsetWidth || parseFloat(getComputedStyle(btn).width) || 58;
    btn.style.top = Math.round(r.bottom + 10) + 'px';
    btn.style.right = Math.max(0, Math.round(innerWidth - r.right + (r.width - w) / 2)) + 'px';
  }

  function overlays(ctx, ws) {
    // Placed just before the first paint: measuring now would force a layout
    // of the page mid-boot.
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(placeOvBtn);
    else placeOvBtn();
    var picker = ws.picker;
    if (picker && typeof ResizeObserver === 'function') {
      var ro = new ResizeObserver(placeOvBtn);
      ro.observe(picker);
      if (picker.parentNode) ro.observe(picker.parentNode);
    }
    addEventListener('resize', placeOvBtn);
    addEventListener('orientationchange', function () { setTimeout(placeOvBtn, 60); });
    ws.placeOvBtn = placeOvBtn;
  }

  function groups(ctx, ws) {
    var list = document.querySelectorAll('#dock .acc');
    each(list, function (sec) {
      var h = sec.querySelector('.acc-h');
      var g = sectionGroup(h ? h.textContent : '', ws.desktop);
      sec.setAttribute('data-cat', g.cat);
      if (g.navhide) sec.setAttribute('data-navhide', '1');
    });
    dockState.sections = Array.prototype.slice.call(list);
  }

  function catBar() {
    var bar = BZ.el('catBar');
    var clear = function () { each(bar.querySelectorAll('button'), function (b) { b.classList.remove('pressing'); }); };
    if (bar) {
      bar.addEventListener('pointerdown', function (ev) {
        var b = ev.target.closest('button');
        if (!b || !bar.contains(b)) return;
        clear();
        b.classList.add('pressing');
      });
      ['pointerup', 'pointercancel', 'pointerleave'].forEach(function (t) { bar.addEventListener(t, clear); });
      addEventListener('pointerup', clear);
      bar.addEventListener('click', function (ev) {
        var b = ev.target.closest('button[data-c]');
        if (!b || !bar.contains(b)) return;
        clear();
        b.blur();
        openGroup(b.getAttribute('data-c'));
      });
    }
    var back = BZ.el('groupBack');
    if (back) {
      back.addEventListener('click', function () {
        unpress();
        back.blur();
        closeGroup();
      });
    }
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.dock = { setup: setup, sections: sections, modes: modes, overlays: overlays, groups: groups, catBar: catBar };
})(globalThis.BZ = globalThis.BZ || {});
