// The crosshair and the coordinate readout. The crosshair stands in the
// middle of the map part the dock leaves free; the readout follows the map
// at most once per painted frame; a tap copies the reference (never an "n/a"
// text). The rules that read typed coordinates are here too, for goto.js.
(function (BZ) {
  'use strict';

  var LL_RE = /^\s*(-?\d+(?:\.\d+)?)\s*(?:,\s*|\s+)(-?\d+(?:\.\d+)?)\s*$/;
  // A pasted page of text must not become a banner that covers the map:
  // messages quote at most this many characters of what was typed.
  var QUOTE_MAX = 40;
  // Room the map's top-right control column takes (17 px margin, 64 px picker, a gap).
  var NOTE_CLEAR_R = 96;
  var DIGITS_MSG = 'Easting and northing need the same number of digits (e.g. 12345 67890).';
  var RANGE_MSG = 'Latitude must be -90 to 90 and longitude -180 to 180.';

  // Text that names no place: nothing to copy.
  function copyable(text) {
    return !!text && text !== '———' && text !== '—' && text.indexOf('n/a') < 0;
  }

  // Typed text as a message quotes it: whole when short, else its start and "…".
  function quote(text) {
    var t = String(text);
    if (t.length > QUOTE_MAX) t = t.slice(0, QUOTE_MAX - 1).replace(/\s+$/, '') + '…';
    return '"' + t + '"';
  }

  // "lat,lon" or "lat lon" → [lat, lng], or a message key.
  function parseLatLng(text) {
    var t = String(text == null ? '' : text).trim();
    if (!t) return { empty: true };
    var m = LL_RE.exec(t);
    if (!m) return { error: 'Could not read ' + quote(t) + ' as lat,lon.' };
    var lat = Number(m[1]), lng = Number(m[2]);
    if (Math.abs(lat) > 90 || Math.abs(lng) > 180) return { error: RANGE_MSG };
    return { point: [lat, lng] };
  }

  // Four box texts → reference text, null (a box is empty) or '' with the
  // digit message (the caller shows it).
  function joinBoxes(vals) {
    var v = vals.map(function (s) { return String(s == null ? '' : s).trim(); });
    for (var i = 0; i < 4; i++) if (!v[i]) return { text: null };
    if (v[2].length !== v[3].length || !/^\d+$/.test(v[2]) || !/^\d+$/.test(v[3])) return { text: '', error: DIGITS_MSG };
    return { text: v.join(' ').toUpperCase() };
  }

  // Crosshair point from the map size and the dock's box (null: no dock).
  function crosshairPoint(W, H, s) {
    if (s.headingUp) return { x: W / 2, y: H / 2 };
    var open = s.dock && !s.dockCollapsed;
    if (s.dockLeft) {
      if (s.bodyDockCollapsed) open = false;
      var pw = open ? s.dock.w + 20 : 0;
      return { x: Math.max(60, pw + (W - pw) / 2), y: Math.max(64, H / 2) };
    }
    var dh = open ? s.dock.h : 0;
    return { x: W / 2, y: Math.max(74, (H - dh - 16) / 2) };
  }

  // The part of the window the map shows unhidden by the dock: {left, bottom}
  // in window pixels. dockRect is the dock's box, or null when it is hidden.
  function freeArea(winW, winH, s) {
    var open = s.dock && !s.dockCollapsed && !s.modal;
    if (s.dockLeft) {
      if (s.bodyDockCollapsed) open = false;
      return { left: open ? Math.max(0, Math.min(winW, s.dock.right)) : 0, bottom: winH };
    }
    return { left: 0, bottom: open ? Math.max(0, Math.min(winH, s.dock.top)) : winH };
  }

  // The zoom a button or key asks for, within the map's range.
  function clampZoom(z, min, max) { return Math.max(min, Math.min(max, z)); }

  BZ.reticleRules = { copyable: copyable, parseLatLng: parseLatLng, joinBoxes: joinBoxes, crosshairPoint: crosshairPoint,
    quote: quote, freeArea: freeArea, QUOTE_MAX: QUOTE_MAX };

  // ---- workspace pieces ----
  var reticleState = null; // crosshair and readout state, made in setup

  function el(id) { return BZ.el(id); }

  // The workspace the crosshair functions below work on, set once by setup.
  var ws = null, map = null;

  function dockBox() {
    var d = el('dock');
    if (!d) return null;
    if (reticleState.observed && reticleState.dockBox) return reticleState.dockBox;
    var r = d.getBoundingClientRect();
    var box = { w: r.width, h: r.height, right: r.right, top: r.top };
    if (reticleState.observed) reticleState.dockBox = box;
    return box;
  }

  function layoutState() {
    var b = document.body.classList;
    var d = el('dock');
    return {
      headingUp: b.contains('hu'),
      dock: d ? dockBox() : null,
      dockCollapsed: !!d && d.classList.contains('collapsed'),
      dockLeft: b.contains('lscape') || b.contains('plan-mode'),
      bodyDockCollapsed: b.contains('dock-collapsed'),
      modal: b.contains('modal-open'),
    };
  }

  function reticlePixel() {
    var size = map.getSize();
    var p = crosshairPoint(size.x, size.y, layoutState());
    return ws.L.point(p.x, p.y);
  }

  // Within half a pixel (and a little float slack) of the crosshair.
  function anchored(rp) {
    var a = reticleState.anchor;
    if (!a) return null;
    var at = map.latLngToContainerPoint(a);
    if (Math.abs(at.x - rp.x) <= 0.5001 && Math.abs(at.y - rp.y) <= 0.5001) return a;
    reticleState.anchor = null;
    return null;
  }

  function reticleLatLng() {
    var rp = reticlePixel();
    return anchored(rp) || map.containerPointToLatLng(rp);
  }

  function refreshReadout() {
    var grid = el('grid'), ll = el('ll');
    var p = reticleLatLng();
    reticleState.lastLL = p;
    var f = BZ.units ? BZ.units.fmtCoord(p.lat, p.lng) : { main: 'MGRS n/a', sub: '' };
    if (grid) grid.textContent = f.main;
    if (ll) ll.textContent = f.sub + '\nZ' + map.getZoom();
  }

  // Banners, the toast and the copy note stand in the map area the dock
  // leaves free, and below the go card while it shows, so neither covers
  // them and they cover no box of the card. Set as root variables the
  // layout sheet reads; written only when something changed.
  function placeNotices() {
    var s = layoutState();
    var free = freeArea(innerWidth, innerHeight, s);
    var card = el('goCard');
    var top = 62;
    if (card && card.classList.contains('show')) top = Math.max(top, Math.round(card.getBoundingClientRect().bottom + 8));
    // Moved down below the card, a banner would reach into the map's
    // control column (zoom buttons, layer picker): it stops short of it.
    var right = top > 62 ? NOTE_CLEAR_R : 12;
    var key = free.left + ',' + free.bottom + ',' + top + ',' + right + ',' + innerWidth;
    if (key === reticleState.noteKey) return;
    reticleState.noteKey = key;
    var st = document.documentElement.style;
    st.setProperty('--free-l', Math.round(free.left) + 'px');
    st.setProperty('--free-b', Math.round(innerHeight - free.bottom) + 'px');
    st.setProperty('--note-top', top + 'px');
    st.setProperty('--note-r', right + 'px');
  }

  function updateReticle() {
    var ch = el('crosshair');
    if (ch) {
      var x, y;
      if (document.body.classList.contains('hu')) {
        x = Math.round(innerWidth / 2); y = Math.round(innerHeight / 2);
      } else {
        var p = reticlePixel();
        var r = map.getContainer().getBoundingClientRect();
        x = p.x + r.left; y = p.y + r.top;
      }
      ch.style.left = x + 'px';
      ch.style.top = y + 'px';
    }
    refreshReadout();
    placeNotices();
  }

  // Map events arrive many times a frame while panning: one refresh per frame.
  function schedule() {
    if (reticleState.pending) return;
    reticleState.pending = true;
    var raf = globalThis.requestAnimationFrame || function (f) { return setTimeout(f, 16); };
    raf(function () { reticleState.pending = false; updateReticle(); });
  }

  // Called after layout changes, so the dock is measured afresh.
  function lockCrosshair(point) {
    reticleState.dockBox = null;
    if (point) {
      var at = map.latLngToContainerPoint(point);
      var rp = reticlePixel();
      var dx = Math.round(at.x - rp.x), dy = Math.round(at.y - rp.y);
      reticleState.locking = true;
      try {
        if (dx !== 0 || dy !== 0) map.panBy([dx, dy], { animate: false });
      } finally { reticleState.locking = false; }
      reticleState.anchor = ws.L.latLng(point);
    }
    updateReticle();
  }

  function viewAtReticle(point, zoom) {
    map.setView(point, zoom, { animate: false });
    if (!document.body.classList.contains('hu')) lockCrosshair(point);
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    reticleState = {
      ws: ws, dockBox: null, pending: false, observed: typeof ResizeObserver === 'function',
      // The exact point last put under the crosshair (go-to, zoom buttons, a
      // layout change). The map moves in whole pixels, so that point sits up to
      // half a pixel off the crosshair; while it does, it is the point the
      // crosshair names, and a zoom back and forth returns to it exactly.
      anchor: null,
      lastLL: null, hold: null, holdTimer: null, noteKey: '',
    };
    var ro = null;
    var dock = el('dock');
    if (reticleState.observed && dock) {
      // Fires on every frame of the dock's collapse animation: the crosshair follows.
      ro = new ResizeObserver(function () { reticleState.dockBox = null; schedule(); });
      ro.observe(dock);
    }
    addEventListener('orientationchange', function () { reticleState.dockBox = null; });

    map.on('move zoom resize', schedule);

    // Zoom buttons and keys zoom about the crosshair, not the map centre (the
    // wheel and a double click zoom about the pointer through setZoomAround,
    // a pinch about the fingers). Every "zoom to level z" of the map goes
    // through setZoom, so it is taken over here for this map.
    var setZoomCentre = map.setZoom;
    map.setZoom = function (zoom, options) {
      if (!this._loaded || document.body.classList.contains('hu')) return setZoomCentre.call(this, zoom, options);
      var z = clampZoom(zoom, this.getMinZoom(), this.getMaxZoom());
      var rp = reticlePixel();
      var a = reticleLatLng();
      // The centre that puts the crosshair's point back under the crosshair at z.
      var c = this.unproject(this.project(a, z).subtract(rp).add(this.getSize().divideBy(2)), z);
      reticleState.anchor = a;
      return this.setView(c, z, { zoom: options });
    };

    // Any other move after a resize (a drag, a go-to, fitting an area) is
    // where the user wants the map: the held point must not pull it back.
    map.on('movestart', function () { if (!reticleState.locking) reticleState.hold = null; });

    // A window resize keeps the point that was under the crosshair: Leaflet
    // keeps the map centre, the crosshair's place changes with the window.
    addEventListener('resize', function () {
      reticleState.dockBox = null;
      if (!reticleState.hold) reticleState.hold = reticleState.lastLL;
      if (reticleState.hold) {
        try { map.invalidateSize({ pan: false }); } catch (e) { /* map gone */ }
        lockCrosshair(reticleState.hold);
      }
      clearTimeout(reticleState.holdTimer);
      // Once the layout's own timed refreshes (landscape switch) have run.
      reticleState.holdTimer = setTimeout(function () {
        var p = reticleState.hold;
        reticleState.hold = null;
        if (p) { map.invalidateSize({ pan: false }); lockCrosshair(p); }
      }, 400);
    });

    // Tap on the reference: copy it (never "n/a" or the placeholder).
    var grid = el('grid');
    if (grid) {
      grid.textContent = '———';
      grid.addEventListener('click', function () {
        var text = grid.textContent;
        if (!copyable(text)) return;
        clipboardWrite(text, function (ok) {
          if (!ok) return;
          var note = el('copynote');
          if (!note) return;
          note.classList.add('show');
          clearTimeout(reticleState.noteTimer);
          reticleState.noteTimer = setTimeout(function () { note.classList.remove('show'); }, 900);
        });
      });
    }

    ws.reticlePixel = reticlePixel;
    ws.reticleLatLng = reticleLatLng;
    ws.updateReticle = updateReticle;
    ws.lockCrosshair = lockCrosshair;
    ws.viewAtReticle = viewAtReticle;
    ws.copyText = copyText;
    ws.scheduleReticle = schedule;
    ws.placeNotices = placeNotices;
  }

  // Clipboard write with the document-copy fall-back; done(true) only when
  // the text was copied.
  function clipboardWrite(text, done) {
    var cb = globalThis.navigator && navigator.clipboard;
    if (cb && typeof cb.writeText === 'function') {
      var pr;
      try { pr = cb.writeText(text); } catch (e) { pr = null; }
      if (pr && typeof pr.then === 'function') {
        pr.then(function () { done(true); }, function () { done(fallbackCopy(text)); });
        return;
      }
    }
    done(fallbackCopy(text));
  }

  function fallbackCopy(text) {
    var ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none';
    document.body.appendChild(ta);
    var ok = false;
    try {
      ta.select();
      ok = document.execCommand('copy') !== false;
    } catch (e) { ok = false; }
    document.body.removeChild(ta);
    return ok;
  }

  function copyText(text, successText) {
    var ws = reticleState.ws;
    clipboardWrite(String(text), function (ok) {
      ws.setStat(ok ? (successText || 'grid copied') : 'copy not available');
    });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.reticle = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
