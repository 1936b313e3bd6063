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

  function setup(ctx, ws) {
    var L = ws.L, map = ws.map, el = BZ.el;
    var box = map.getContainer();
    var headUpState = { mode: 'north', side: 0, watch: null, homes: null, hudPicker: null, hudScale: null };

    function sizeHU(on) {
      var st = box.style;
      if (on) {
        var w = globalThis.innerWidth, h = globalThis.innerHeight;
        var side = Math.ceil(Math.sqrt(w * w + h * h));
        if (headUpState.side === side) return;
        headUpState.side = side;
        st.width = st.height = side + 'px';
        st.left = Math.floor((w - side) / 2 + 0.5) + 'px';
        st.top = Math.floor((h - side) / 2 + 0.5) + 'px';
        st.right = st.bottom = 'auto';
        map.invalidateSize({ animate: false });
      } else if (headUpState.side) {
        headUpState.side = 0;
        ['width', 'height', 'left', 'top', 'right', 'bottom'].forEach(function (k) { st[k] = ''; });
        map.invalidateSize({ animate: false });
      }
    }

    function applyMapRotation() {
      var ni = el('northInd');
      if (headUpState.mode === 'heading') {
        var hd = Number(ws.curHeading());
        if (!BZ.fin(hd)) hd = 0;
        var r = Math.round(-hd * 10) / 10;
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

    // Found once: while moved out, the zoom buttons are no longer inside the map.
    var zoomEl = null;
    function zoomBox() { return zoomEl || (zoomEl = map.getContainer().querySelector('.leaflet-control-zoom')); }
    function scaleBox() { return ws.scale && ws.scale.getContainer ? ws.scale.getContainer() : null; }
    function fixedBox(id) {
      var b = el(id);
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
        var p = el('hudPicker'), s = el('hudScale');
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

    function followStart() {
      if (headUpState.watch != null) return;
      var g = geo();
      if (!g) { ws.setStat('heading-up: GPS unavailable — map stays locked at current position'); return; }
      headUpState.watch = g.watchPosition(function (pos) {
        var c = pos.coords || {};
        if (!BZ.fin(c.latitude) || !BZ.fin(c.longitude)) return;
        ws.setUser(c.latitude, c.longitude);
        ws.noteCourse(c);
        if (headUpState.mode !== 'heading') return;
        map.setView([c.latitude, c.longitude], map.getZoom(), { animate: false });
        applyMapRotation();
        ws.updateReticle();
      }, function (e) {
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
      var row = el('orientRef');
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

    globalThis.addEventListener('resize', function () {
      if (headUpState.mode !== 'heading') return;
      headUpState.side = 0;
      applyMapRotation();
      ws.updateReticle();
    });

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
