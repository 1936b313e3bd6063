// Placed points: pins, military symbols, responder badges, text labels and
// custom graphics. Each is a draggable marker with the post icon (its symbol
// drops below the finger while dragging so the exact point stays visible), a
// popup with the 10-digit reference, range, Move by MGRS and Remove, and a
// marker record `_ser` from which plans and chat rebuild it (recreateMarker).
// Received records are read defensively: unknown kinds become pins.
(function (BZ) {
  'use strict';

  var LIFT = 46;
  var PIN_COLOUR = '#ffb52e';
  var LABEL_COLOUR = '#e0a73c';
  var LABEL_MAX = 6;
  var FLASH_MS = 220;
  var COLOUR_RE = /^#[0-9a-f]{3,8}$/i;

  // Badge width of a label text: 9 px a character, at least 26.
  function labelWidth(text) { return Math.max(26, 9 * String(text).length); }

  // A label as it may be drawn: at most six characters, and a width that is a
  // finite number in the range the texts can need (recomputed otherwise).
  function cleanLabel(rec) {
    var v = Array.from(String(rec.v == null ? '' : rec.v)).slice(0, LABEL_MAX).join('');
    var w = Number(rec.w);
    if (!BZ.fin(w) || w < 26 || w > 9 * LABEL_MAX * 2) w = labelWidth(v);
    return { k: 'lbl', v: v, w: Math.round(w) };
  }

  // What the functions below work on, set once by setup; `pointState` is also read by
  // the arming step.
  var pointState = null; // { ws, placed, armed }
  var ws = null, map = null, L = null;
  var placed = [];
  var pinIcons = Object.create(null);

  function el(id) { return BZ.el(id); }

  function postIcon(html, gw, gh, cls) {
    gw = BZ.fin(+gw) && +gw > 0 ? Math.min(+gw, 400) : 12;
    gh = BZ.fin(+gh) && +gh > 0 ? Math.min(+gh, 400) : 12;
    var W = Math.max(gw, 12), H = Math.max(gh, 12);
    return L.divIcon({
      className: 'pm' + (cls ? ' ' + cls : ''),
      iconSize: [W, H],
      iconAnchor: [Math.round(W / 2), Math.round(H / 2)],
      html: '<div class="pm-g" style="width:' + gw + 'px;height:' + gh + 'px;margin:' +
        -gh / 2 + 'px 0 0 ' + -gw / 2 + 'px">' + (html == null ? '' : html) + '</div>',
    });
  }

  function pinDotIcon(colour) {
    var c = COLOUR_RE.test(String(colour)) ? String(colour) : PIN_COLOUR;
    if (!pinIcons[c]) pinIcons[c] = postIcon('<div class="pindot" style="background:' + c + '"></div>', 14, 14);
    return pinIcons[c];
  }

  function afterTap(fn) {
    return function (ev) {
      if (ev && ev.preventDefault) ev.preventDefault();
      setTimeout(fn, 0);
    };
  }

  function flash(btn) {
    if (!btn || !btn.classList) return;
    btn.classList.add('flash');
    clearTimeout(btn._qxFlash);
    btn._qxFlash = setTimeout(function () { btn.classList.remove('flash'); }, FLASH_MS);
  }

  // ---- range and popup ----
  function userRange(p) {
    var u = ws.userLatLng;
    if (!u || !p) return null;
    var at = L.latLng(p);
    var brg = ws.dispBearing(ws.bearing(u, at), u.lat, u.lng);
    return 'Range ' + ws.fmtLen(u.distanceTo(at)) + ' · brg ' + BZ.units.fmtBrg(brg) + ws.northTag() + ' from you';
  }
  // The desktop has no Locate control: there the line waits for a position
  // instead of asking for one.
  function rangeLine(p) {
    var r = userRange(p);
    if (r) return r;
    return ws.desktop ? '' : 'Range: enable Locate (GPS)';
  }

  function popupHTML(m) {
    var p = m.getLatLng();
    var kind = m._kind == null || m._kind === '' ? 'POINT' : String(m._kind).toUpperCase();
    var ref = ws.fmtMGRS(ws.toMGRS(p.lat, p.lng, 5));
    var range = rangeLine(p);
    return '<b>' + BZ.esc(kind) + '</b><br>' + BZ.esc(ref || '(MGRS n/a)') + '<br>' +
      p.lat.toFixed(5) + ', ' + p.lng.toFixed(5) + '<br>' +
      '<span class="pdist">' + BZ.esc(range) + '</span>' +
      '<div class="pmove"><input class="pmv-in" placeholder="MGRS → move here" autocomplete="off" spellcheck="false">' +
      '<button type="button" class="pmv-go">Move</button></div>' +
      '<button type="button" class="rmbtn">Remove</button>';
  }

  // The shared range line and Move control of a point's popup (route
  // waypoints use it too): `moved(marker)` rebuilds whatever shows the point.
  function wireMove(m, root, moved) {
    if (!root) return;
    var dist = root.querySelector('.pdist');
    if (dist && ws.userLatLng) dist.textContent = rangeLine(m.getLatLng());
    var go = root.querySelector('.pmv-go');
    var input = root.querySelector('.pmv-in');
    if (!go || go._qxWired) return;
    go._qxWired = true;
    function doMove() {
      var text = String(input ? input.value : '').trim().toUpperCase();
      var p = text ? ws.fromMGRS(text) : null;
      if (!p) { ws.setStat('invalid MGRS'); return; }
      m.setLatLng(p);
      if (moved) moved(m);
      map.panTo(p);
      ws.setStat('moved to ' + (ws.fmtMGRS(ws.toMGRS(p[0], p[1], 5)) || 'point'));
    }
    go.addEventListener('click', afterTap(doMove));
    if (input) {
      input.addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter') { ev.preventDefault(); setTimeout(doMove, 0); }
      });
    }
  }

  function wirePopup(m) {
    var pop = m.getPopup();
    var root = pop && pop.getElement();
    if (!root) return;
    wireMove(m, root, refreshPopup);
    var rm = root.querySelector('.rmbtn');
    if (rm && !rm._qxWired) {
      rm._qxWired = true;
      rm.addEventListener('click', afterTap(function () {
        m.closePopup();
        removeMarker(m);
        ws.setStat('removed');
      }));
    }
  }

  function refreshPopup(m) {
    var pop = m.getPopup();
    if (!pop) return;
    if (m.isPopupOpen()) { pop.update(); wirePopup(m); }
  }

  // ---- drag lift ----
  function liftDrag(m, after) {
    m.on('dragstart', function () {
      var icon = m.getElement();
      if (icon) icon.classList.add('pm-drag');
      var d = m.dragging && m.dragging._draggable;
      // Later moves measure from a start point 46 px lower: the point rides above the finger.
      if (d && d._startPoint) d._startPoint = d._startPoint.add([0, LIFT]);
    });
    m.on('dragend', function () {
      var icon = m.getElement();
      if (icon) icon.classList.remove('pm-drag');
      if (after) after(m);
    });
  }

  // A drag the system cut short must not leave a symbol parked below its point.
  function clearLift() {
    var stuck = document.querySelectorAll('.pm-drag');
    for (var i = 0; i < stuck.length; i++) stuck[i].classList.remove('pm-drag');
  }

  // ---- placed points ----
  function addUnitMarker(point, icon, kind, noOpen) {
    var m = L.marker(point, { icon: icon, draggable: true, autoPan: false, keyboard: false });
    m._kind = kind;
    m.bindPopup(function () { return popupHTML(m); }, { autoPan: false, minWidth: 200 });
    m.on('popupopen', function () { wirePopup(m); });
    liftDrag(m, refreshPopup);
    m.addTo(ws.placedLayer);
    if (ws.orientMode() === 'heading' && m.dragging) { m.dragging.disable(); m._wasDraggable = true; }
    placed.push(m);
    if (!noOpen) m.openPopup();
    return m;
  }

  function dropPin(point, noOpen) {
    var m = addUnitMarker(point, pinDotIcon(PIN_COLOUR), 'pin', noOpen);
    m._ser = { k: 'pin' };
    return m;
  }

  function removeMarker(m) {
    if (!m) return;
    ws.placedLayer.removeLayer(m);
    var i = placed.indexOf(m);
    if (i >= 0) placed.splice(i, 1);
  }

  function clearPlaced() {
    ws.placedLayer.clearLayers();
    placed.length = 0;
  }

  function labelIcon(text, w) {
    return postIcon(BZ.symbols.textBadge(LABEL_COLOUR, text, 26, w), w, 26);
  }

  function recreateMarker(rec, ll) {
    var lat = ll && +ll[0], lng = ll && +ll[1];
    if (!BZ.fin(lat) || !BZ.fin(lng)) return null;
    var r = rec && typeof rec === 'object' ? rec : {};
    var symbolSet = BZ.symbols || {};
    var m = null, ser = rec;
    var at = [lat, lng];
    var name = r.nm == null ? undefined : String(r.nm);
    if (r.k === 'sym' && symbolSet.milIcon) {
      m = addUnitMarker(at, symbolSet.milIcon(String(r.t), String(r.a)), name, true);
    } else if (r.k === 'resp' && symbolSet.textBadge) {
      m = addUnitMarker(at, postIcon(symbolSet.textBadge(r.c, r.tt == null ? '' : r.tt, 28), 28, 28), name, true);
    } else if (r.k === 'lbl' && symbolSet.textBadge) {
      ser = cleanLabel(r);
      m = addUnitMarker(at, labelIcon(ser.v, ser.w), ser.v, true);
    } else if (r.k === 'csym' && r.d && symbolSet.csymIcon) {
      m = addUnitMarker(at, symbolSet.csymIcon(r.d), name || 'graphic', true);
    } else {
      m = dropPin(at, true);
    }
    m._ser = ser;
    return m;
  }

  // Placed points as plans and chat carry them.
  function placedData() {
    return placed.map(function (m) {
      var p = m.getLatLng();
      return { ser: m._ser || { k: 'pin' }, ll: [p.lat, p.lng] };
    });
  }

  function setUser(lat, lng) {
    if (!BZ.fin(+lat) || !BZ.fin(+lng)) return;
    ws.userLatLng = L.latLng(+lat, +lng);
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    placed = [];
    pinIcons = Object.create(null);
    pointState = { ws: ws, placed: placed, armed: { fn: null, btn: null } };
    ['touchend', 'touchcancel', 'pointerup', 'pointercancel', 'mouseup'].forEach(function (t) {
      addEventListener(t, clearLift, true);
    });

    ws.postIcon = postIcon;
    ws.pinDotIcon = pinDotIcon;
    ws.addUnitMarker = addUnitMarker;
    ws.dropPin = dropPin;
    ws.recreateMarker = recreateMarker;
    ws.removeMarker = removeMarker;
    ws.clearPlaced = clearPlaced;
    ws.placedList = function () { return placed.slice(); };
    ws.placedData = placedData;
    ws.afterTap = afterTap;
    ws.flash = flash;
    ws.userRange = userRange;
    ws.rangeLine = rangeLine;
    ws.wireMove = wireMove;
    ws.liftDrag = liftDrag;
    ws.setUser = setUser;
    ws.labelIcon = labelIcon;
  }

  // ---- arming a placement ----
  function arming(ctx, ws) {
    var armed = pointState.armed;

    function disarm() {
      if (armed.btn && armed.btn.classList) armed.btn.classList.remove('armed');
      armed.fn = null;
      armed.btn = null;
    }

    function armPlacer(fn, btn, label) {
      if (armed.fn && armed.btn && armed.btn === btn) {
        ws.setMode('none');
        disarm();
        ws.setStat('placement off');
        return;
      }
      ws.setMode('none');
      disarm();
      armed.fn = fn;
      armed.btn = btn || null;
      if (btn && btn.classList) btn.classList.add('armed');
      ws.setMode('place');
      ws.setStat('tap map or press Place — ' + label);
    }

    ws.armPlacer = armPlacer;
    ws.disarm = disarm;
    ws.armedPlacer = function () { return armed.fn; };
  }

  // ---- text labels ----
  function labels(ctx, ws) {
    var input = el('lblInput'), btn = el('lblBtn');
    function arm() {
      var text = String(input ? input.value : '').trim().toUpperCase();
      if (!text) return;
      text = Array.from(text).slice(0, LABEL_MAX).join('');
      var w = labelWidth(text);
      ws.armPlacer(function (p) {
        var m = ws.addUnitMarker(p, ws.labelIcon(text, w), text, true);
        m._ser = { k: 'lbl', v: text, w: w };
      }, btn, text);
    }
    if (btn) btn.addEventListener('click', arm);
    if (input) {
      input.addEventListener('keydown', function (ev) { if (ev.key === 'Enter') { ev.preventDefault(); arm(); } });
    }
  }

  // ---- plans: placed points out and back in ----
  function rebuild(ctx, ws) {
    // Replaces every placed point with the records of a plan or share; a
    // position that is not two finite numbers within ±90/±180 is skipped.
    ws.loadPlaced = function (list) {
      ws.clearPlaced();
      var out = [];
      (Array.isArray(list) ? list : []).slice(0, 2000).forEach(function (it) {
        var ll = it && it.ll;
        if (!Array.isArray(ll)) return;
        var lat = +ll[0], lng = +ll[1];
        if (!(Math.abs(lat) <= 90 && Math.abs(lng) <= 180)) return;
        var m = ws.recreateMarker(it.ser, [lat, lng]);
        if (m) out.push(m);
      });
      return out;
    };
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.points = { setup: setup, arming: arming, rebuild: rebuild, labels: labels };
})(globalThis.BZ = globalThis.BZ || {});
