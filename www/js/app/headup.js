// Heading-up view: the map turns so the way the user faces points up, stays
// centred on the own position and becomes view-only. The map element grows to
// a square as wide as the window's diagonal so the turned map still covers
// the screen; the base-layer picker, zoom buttons and scale bar move into
// fixed boxes that do not turn, and a north badge shows where north lies.
(function (BZ) {
  'use strict';

  function geo() {
    var n = globalThis.navigator;
    return n && n.geolocation && typeof n.geolocation.watchPosition === 'function' ? n.geolocation : null;
  }

  // ---- rules ----
  // The side of the square map element in heading-up: the window's
  // diagonal, so the map covers the window at any turn; and where it sits,
  // centred on the window.
  function squareFor(w, h) {
    var side = Math.ceil(Math.sqrt(w * w + h * h));
    return { side: side, left: Math.floor((w - side) / 2 + 0.5), top: Math.floor((h - side) / 2 + 0.5) };
  }

  // The map's turn for a heading: its opposite, to a tenth of a degree; an
  // unknown heading turns nothing.
  function turnFor(heading) {
    var hd = Number(heading);
    if (!BZ.fin(hd)) hd = 0;
    return Math.round(-hd * 10) / 10;
  }

  BZ.headupRules = { squareFor: squareFor, turnFor: turnFor };

  // ---- workspace piece ----
  // What the functions below work on, set once by setup: the workspace, the
  // map element, and the view's state (north or heading, the square's side
  // while turned, the position watch, where the moved controls came from).
  var ws = null, map = null, L = null, box = null;
  var headUpState = null;
  // Found once: while moved out, the zoom buttons are no longer inside the map.
  var zoomEl = null;

  function sizeHU(on) {
    var st = box.style;
    if (on) {
      var sq = squareFor(globalThis.innerWidth, globalThis.innerHeight);
      if (headUpState.side === sq.side) return;
      headUpState.side = sq.side;
      st.width = st.height = sq.side + 'px';
      st.left = sq.left + 'px';
      st.top = sq.top + 'px';
      st.right = st.bottom = 'auto';
      map.invalidateSize({ animate: false });
    } else if (headUpState.side) {
      headUpState.side = 0;
      ['width', 'height', 'left', 'top', 'right', 'bottom'].forEach(function (k) { st[k] = ''; });
      map.invalidateSize({ animate: false });
    }
  }

  function applyMapRotation() {
    var ni = BZ.el('northInd');
    if (headUpState.mode === 'heading') {
      var r = turnFor(ws.curHeading());
      sizeHU(true);
      box.style.transformOrigin = '50% 50%';
      box.style.transform = 'rotate(' + r + 'deg)';
      if (map.dragging) map.dragging.disable();
      if (ni) { ni.style.display = 'flex'; ni.style.transform = 'rotate(' + r + 'deg)'; }
    } else {
      box.style.transform = '';
      box.style.transformOrigin = '';
      sizeHU(false);
      if (map.dragging) map.dragging.enable();
      if (ni) { ni.style.display = 'none'; ni.style.transform = ''; }
    }
  }

  function zoomBox() { return zoomEl || (zoomEl = map.getContainer().querySelector('.leaflet-control-zoom')); }
  function scaleBox() { return ws.scale && ws.scale.getContainer ? ws.scale.getContainer() : null; }
  function fixedBox(id) {
    var b = BZ.el(id);
    if (!b) {
      b = document.createElement('div');
      b.id = id;
      document.body.appendChild(b);
    }
    return b;
  }

  function relocatePicker(heading) {
    var pk = ws.picker, zm = zoomBox(), sc = scaleBox();
    if (!headUpState.homes) {
      headUpState.homes = { picker: pk && pk.parentNode, zoom: zm && zm.parentNode, scale: sc && sc.parentNode };
    }
    if (heading) {
      var hp = fixedBox('hudPicker'), hs = fixedBox('hudScale');
      if (zm) hp.appendChild(zm);
      if (pk) hp.appendChild(pk);
      if (sc) hs.appendChild(sc);
      hp.style.display = 'flex';
      hs.style.display = 'block';
    } else {
      var p = BZ.el('hudPicker'), s = BZ.el('hudScale');
      if (p) p.style.display = 'none';
      if (s) s.style.display = 'none';
      if (zm && headUpState.homes.zoom && zm.parentNode !== headUpState.homes.zoom) headUpState.homes.zoom.insertBefore(zm, headUpState.homes.zoom.firstChild);
      if (sc && headUpState.homes.scale && sc.parentNode !== headUpState.homes.scale) headUpState.homes.scale.appendChild(sc);
      if (pk && headUpState.homes.picker && pk.parentNode !== headUpState.homes.picker) headUpState.homes.picker.appendChild(pk);
    }
    ws.placeOvBtn();
  }

  function setMarkersDraggable(on) {
    function walk(layer) {
      if (layer instanceof L.LayerGroup) { layer.eachLayer(walk); return; }
      if (!(layer instanceof L.Marker) || !layer.dragging) return;
      if (!on) {
        if (layer.dragging.enabled()) { layer.dragging.disable(); layer._wasDraggable = true; }
      } else if (layer._wasDraggable || layer._huDrag) {
        layer.dragging.enable();
        layer._wasDraggable = false;
        layer._huDrag = false;
      }
    }
    map.eachLayer(walk);
  }

  // Each fix moves the own position; in heading-up the map follows it.
  function onFollowFix(pos) {
    var c = pos.coords || {};
    if (!BZ.fin(c.latitude) || !BZ.fin(c.longitude)) return;
    ws.setUser(c.latitude, c.longitude);
    ws.noteCourse(c);
    if (headUpState.mode !== 'heading') return;
    map.setView([c.latitude, c.longitude], map.getZoom(), { animate: false });
    applyMapRotation();
    ws.updateReticle();
  }
  function followStart() {
    if (headUpState.watch != null) return;
    var g = geo();
    if (!g) { ws.setStat('heading-up: GPS unavailable — map stays locked at current position'); return; }
    headUpState.watch = g.watchPosition(onFollowFix, function (e) {
      ws.setStat('heading-up: GPS error — ' + (e && e.message ? e.message : 'waiting for signal'));
    }, { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 });
  }
  function followStop() {
    var g = geo();
    if (headUpState.watch != null && g) g.clearWatch(headUpState.watch);
    headUpState.watch = null;
  }

  function setOrientMode(mode) {
    var m = mode === 'heading' ? 'heading' : 'north';
    headUpState.mode = m;
    var row = BZ.el('orientRef');
    if (row) {
      Array.prototype.forEach.call(row.querySelectorAll('button[data-o]'), function (b) {
        b.classList.toggle('on', b.getAttribute('data-o') === m);
      });
    }
    document.body.classList.toggle('hu', m === 'heading');
    if (m === 'heading') map.closePopup();
    relocatePicker(m === 'heading');
    // The square first, so centring uses the map's final size.
    applyMapRotation();
    if (m === 'heading') {
      ws.startHeading();
      followStart();
      if (ws.userLatLng) map.setView(ws.userLatLng, map.getZoom(), { animate: false });
    } else {
      followStop();
    }
    setMarkersDraggable(m !== 'heading');
    ws.updateReticle();
    ws.setStat(m === 'heading' ? 'heading-up — locked to your position (view only)' : 'north-up');
  }

  function onResize() {
    if (headUpState.mode !== 'heading') return;
    headUpState.side = 0;
    applyMapRotation();
    ws.updateReticle();
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    box = map.getContainer();
    headUpState = { mode: 'north', side: 0, watch: null, homes: null };
    zoomEl = null;
    globalThis.addEventListener('resize', onResize);

    ws.orientMode = function () { return headUpState.mode; };
    ws.setOrientMode = setOrientMode;
    ws.applyMapRotation = applyMapRotation;
    ws.sizeHU = sizeHU;
  }

  function buttons(ctx, ws) {
    var row = BZ.el('orientRef');
    if (!row) return;
    row.addEventListener('click', function (e) {
      var b = e.target && e.target.closest ? e.target.closest('button[data-o]') : null;
      if (b) ws.setOrientMode(b.getAttribute('data-o'));
    });
  }

  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.headup = { setup: setup, buttons: buttons };
})(globalThis.BZ = globalThis.BZ || {});
