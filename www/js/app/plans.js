// Plans: named snapshots of the map work (view, routes, placed points,
// control-measure lines, range circles) kept newest first under qx.plans,
// listed, loaded back, combined into a new plan and sent through chat. Also
// the "Share via chat" sheet and the CASEVAC 9-line form.
// A stored plan is never changed; bad stored or received fields are skipped
// on load (a view with a bad zoom or an unknown base keeps the current one).
(function (BZ) {
  'use strict';

  var NO_CONV = 'open a chat conversation first (Comms → Team chat)';
  var NINE_HEAD = 'CASEVAC 9-LINE';

  function own(o, k) { return !!o && typeof k === 'string' && Object.prototype.hasOwnProperty.call(o, k); }

  // ---- rules ----
  function planName(p) { return p.name == null ? '' : String(p.name); }

  // The routes and markers of several plans in one: deep copies, first seen
  // kept; a route repeats when its name and waypoints match, a marker when
  // its kind and place (to 6 decimals) do. Malformed entries are left out.
  function combinePlans(picked) {
    var seenR = new Set(), seenM = new Set();
    var routes = [], markers = [];
    picked.forEach(function (p) {
      (Array.isArray(p.routes) ? p.routes : []).forEach(function (r) {
        if (!r || typeof r !== 'object') return;
        var key = (r.name == null ? '' : String(r.name)) + '|' + JSON.stringify(r.wps);
        if (seenR.has(key)) return;
        seenR.add(key);
        routes.push(JSON.parse(JSON.stringify(r)));
      });
      (Array.isArray(p.markers) ? p.markers : []).forEach(function (m) {
        if (!m || typeof m !== 'object' || !BZ.validLL(m.ll)) return;
        var key = JSON.stringify(m.ser) + '|' + m.ll[0].toFixed(6) + ',' + m.ll[1].toFixed(6);
        if (seenM.has(key)) return;
        seenM.add(key);
        markers.push(JSON.parse(JSON.stringify(m)));
      });
    });
    return { routes: routes, markers: markers };
  }

  // The typed name, else the picked plans' names joined (cut at 60).
  function combinedName(typed, picked) {
    var t = String(typed == null ? '' : typed).trim();
    return t || 'Combined: ' + picked.map(planName).join(' + ').slice(0, 60);
  }

  // A symbol goes by its own name (Infantry, Armor…), which tells two
  // points apart: the catalogue's caption for its key (`caption`, when the
  // catalogue is loaded), else the caption it was placed with.
  function pointKind(ser, caption) {
    var k = ser && ser.k;
    if (!k || k === 'pin') return 'Pin';
    if (k === 'sym') {
      var cap = caption ? caption(ser.t) : null;
      var nm = typeof ser.nm === 'string' ? ser.nm.trim() : '';
      return cap || nm || 'Symbol';
    }
    return String(k);
  }

  // The 9-line as text from its nine fields; an empty line reads "—".
  function nineText(values) {
    var lines = [NINE_HEAD];
    for (var i = 1; i <= 9; i++) {
      var v = String(values[i - 1] == null ? '' : values[i - 1]).trim();
      lines.push(i + '. ' + (v || '—'));
    }
    return lines.join('\n');
  }

  BZ.planRules = { combinePlans: combinePlans, combinedName: combinedName, pointKind: pointKind, nineText: nineText };

  function chatSend(obj, local) { return BZ.shareKinds.send(obj, local); }
  // Shared by the sheets: show/hide with the body class that hides the dock.
  function openSheet(id) {
    var s = BZ.el(id);
    if (s) s.classList.add('show');
    document.body.classList.add('modal-open');
  }
  function closeSheet(id) {
    var s = BZ.el(id);
    if (s) s.classList.remove('show');
    var any = document.querySelector('.sheet.show');
    if (!any) document.body.classList.remove('modal-open');
  }

  // While a sheet is up the status line is hidden behind it: what the sheet
  // has to say goes on its own note line.
  function sheetNote(id, text) {
    var n = BZ.el(id);
    if (n) n.textContent = text;
  }

  // A tap beside the card or Escape closes the sheet, as Cancel does.
  function closeBeside(id) {
    var s = BZ.el(id);
    if (!s) return;
    s.addEventListener('click', function (ev) { if (ev.target === s) closeSheet(id); });
    document.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape' && s.classList.contains('show')) closeSheet(id);
    });
  }

  function miniNote(box, text) {
    var d = document.createElement('div');
    d.className = 'mini';
    d.textContent = text;
    box.appendChild(d);
  }

  // ---- saved plans ----
  // The workspace the functions below work on, set by setup (and extras).
  var ws = null;

  function plansGet() {
    var v = BZ.DB.get('qx.plans');
    return Array.isArray(v) ? v.filter(function (p) { return p && typeof p === 'object' && !Array.isArray(p); }) : [];
  }
  function plansSet(list) { BZ.DB.set('qx.plans', list); }

  // `list`: the stored plans when the caller holds them already (the new
  // id must differ from theirs).
  function snapshotPlan(name, list) {
    var c = ws.map.getCenter();
    var now = Date.now();
    var id = BZ.freshId('p', list || plansGet());
    return {
      id: id,
      name: String(name),
      created: now,
      view: { lat: c.lat, lng: c.lng, zoom: ws.map.getZoom(), base: ws.curBase },
      routes: ws.routes().map(function (r) { return BZ.shareKinds.pack('route', r); }),
      markers: ws.placedData(),
      lines: ws.phaseData(),
      circles: ws.circleData(),
    };
  }

  function loadPlanData(plan) {
    if (!plan || typeof plan !== 'object') return;
    ws.map.closePopup();
    ws.clearPlaced();
    ws.clearAllRoutes();
    (Array.isArray(plan.routes) ? plan.routes : []).forEach(function (rt) {
      if (!rt || typeof rt !== 'object') return;
      var r = ws.makeRoute(typeof rt.name === 'string' ? rt.name : '', rt.color);
      if (!r) return;
      // makeRoute leaves the new route active, so each waypoint goes to it
      // (activating it again per waypoint would redraw the manager each time).
      (Array.isArray(rt.wps) ? rt.wps : []).forEach(function (w) {
        if (!BZ.validLL(w)) return;
        var m = ws.addWaypoint(ws.L.latLng(w[0], w[1]));
        if (!m) return;
        var nm = w[2] == null ? '' : String(w[2]);
        if (nm) { m._nm = nm; ws.applyWpName(m); }
        if (w[3] === 1) m._hideMk = true;
      });
      r.hideWp = !!rt.hw;
      ws.applyWpVis(r);
    });
    (Array.isArray(plan.markers) ? plan.markers : []).forEach(function (mk) {
      if (!mk || typeof mk !== 'object' || !BZ.validLL(mk.ll)) return;
      try { ws.recreateMarker(mk.ser && typeof mk.ser === 'object' ? mk.ser : { k: 'pin' }, [mk.ll[0], mk.ll[1]]); } catch (e) { /* the others still load */ }
    });
    ws.loadPhase(Array.isArray(plan.lines) ? plan.lines : []);
    ws.loadCircles(Array.isArray(plan.circles) ? plan.circles : []);
    var v = plan.view;
    if (v && typeof v === 'object' && BZ.validLL([v.lat, v.lng])) {
      if (own(ws.BASE, v.base)) ws.selectBase(v.base);
      var z = BZ.fin(v.zoom) && v.zoom >= ws.map.getMinZoom() && v.zoom <= ws.map.getMaxZoom() ? v.zoom : ws.map.getZoom();
      ws.map.setView([v.lat, v.lng], z, { animate: false });
      ws.updateReticle();
    }
    ws.setStat('loaded plan: ' + (plan.name == null ? '' : String(plan.name)));
  }

  function countText(p) {
    var r = Array.isArray(p.routes) ? p.routes.length : 0;
    var m = Array.isArray(p.markers) ? p.markers.length : 0;
    return r + 'r·' + m + 'm';
  }

  function sendPlan(p) {
    var nm = p.name == null ? '' : String(p.name);
    var ok = chatSend({ f: BZ.myName(), t: Date.now(), x: '[Plan] ' + nm, plan: p }, '[Plan sent: ' + nm + ']');
    ws.setStat(ok ? 'plan sent via chat' : NO_CONV);
  }

  // `list`: the stored plans when the caller has just read or written them.
  function renderPlans(list) {
    var box = BZ.el('planList');
    if (!box) return;
    box.textContent = '';
    if (!Array.isArray(list)) list = plansGet();
    BZ.fillSavedList(box, list, 'No saved plans yet.', function (p) {
      return { name: p.name, count: countText(p), buttons: [
        ['Load', 'rtbtn', function () { loadPlanData(p); }],
        ['Send', 'rtbtn send', function () { sendPlan(p); }],
        ['Del', 'rtbtn del', function () {
          var rest = plansGet().filter(function (q) { return q.id !== p.id; });
          plansSet(rest);
          renderPlans(rest);
        }],
      ] };
    });
  }

  function planSave() {
    var inp = BZ.el('planName');
    var list = plansGet();
    var name = (inp ? inp.value : '').trim() || 'Plan ' + (list.length + 1);
    var p = snapshotPlan(name, list);
    list.unshift(p);
    plansSet(list);
    if (inp) inp.value = '';
    renderPlans(list);
    var dl = BZ.el('planDl');
    if (dl && dl.checked && BZ.offline && typeof BZ.offline.downloadArea === 'function') {
      try { BZ.offline.downloadArea(); } catch (e) { /* the download reports its own trouble */ }
    }
    ws.setStat('plan saved: ' + name + (BZ.DB.degraded() ? ' (memory only — NOT persisted)' : ''));
  }

  // ---- workspace piece ----
  function setup(ctx, w) {
    ws = w;
    ws.plansGet = plansGet;
    ws.plansSet = plansSet;
    ws.snapshotPlan = snapshotPlan;
    ws.loadPlanData = loadPlanData;
    ws.renderPlans = renderPlans;

    var save = BZ.el('planSave');
    if (save) save.addEventListener('click', planSave);
    var nameIn = BZ.el('planName');
    if (nameIn) nameIn.addEventListener('keydown', function (e) { if (e.key === 'Enter') planSave(); });
    // The reset of all saved data calls renderPlans through the feature
    // context; this covers a reset that finishes within its click.
    var reset = BZ.el('rst_go');
    if (reset) reset.addEventListener('click', function () { setTimeout(renderPlans, 0); });
    renderPlans();
  }

  // ---- combine, share, 9-line ----
  // What the functions below work on, set once by extras: the plans ticked
  // in the combine sheet, and the share sheet's category, the row picked and
  // the rows shown.
  var combinePicked = new Set();
  var shareState = { cat: 'plan', sel: 0, shown: [] };

  function on(id, fn) {
    var n = BZ.el(id);
    if (n) n.addEventListener('click', fn);
  }

  // Combine.
  function drawCombine() {
    var box = BZ.el('cb_list');
    if (!box) return;
    box.textContent = '';
    var list = ws.plansGet();
    if (list.length < 2) { miniNote(box, 'You need at least two saved plans to combine.'); return; }
    list.forEach(function (p) {
      var b = document.createElement('button');
      b.type = 'button';
      var picked = combinePicked.has(p.id);
      b.className = 'ovm-row' + (picked ? ' on' : '');
      b.textContent = (picked ? '✓ ' : '') + planName(p);
      b.addEventListener('click', function () {
        if (combinePicked.has(p.id)) combinePicked.delete(p.id); else combinePicked.add(p.id);
        sheetNote('cb_note', '');
        drawCombine();
      });
      box.appendChild(b);
    });
  }
  function openCombine() {
    combinePicked.clear();
    sheetNote('cb_note', '');
    var nm = BZ.el('cb_name');
    if (nm) nm.value = '';
    drawCombine();
    openSheet('cbModal');
  }
  function combine() {
    var list = ws.plansGet();
    var picked = list.filter(function (p) { return combinePicked.has(p.id); });
    if (picked.length < 2) { sheetNote('cb_note', 'pick at least two plans'); return; }
    var merged = combinePlans(picked);
    var name = combinedName(BZ.el('cb_name') ? BZ.el('cb_name').value : '', picked);
    var np = { id: BZ.freshId('p', list), name: name, created: Date.now() };
    if (picked[0].view && typeof picked[0].view === 'object') np.view = JSON.parse(JSON.stringify(picked[0].view));
    np.routes = merged.routes;
    np.markers = merged.markers;
    list.unshift(np);
    ws.plansSet(list);
    ws.renderPlans(list);
    closeSheet('cbModal');
    ws.setStat('combined ' + picked.length + ' plans → ' + name + ' (' + merged.routes.length + ' routes, ' + merged.markers.length + ' markers)');
  }
  function combineSetup() {
    on('planCombine', openCombine);
    on('cb_go', combine);
    on('cb_cancel', function () { closeSheet('cbModal'); });
    closeBeside('cbModal');
  }

  // Share.
  function pointLabel(d) {
    var symTable = BZ.symData;
    var caption = symTable && typeof symTable.caption === 'function' ? symTable.caption : null;
    var ref = ws.fmtMGRS(ws.toMGRS(d.ll[0], d.ll[1], 5));
    return pointKind(d.ser, caption) + ' · ' + (ref || d.ll[0].toFixed(4) + ', ' + d.ll[1].toFixed(4));
  }
  function routeLen(r) {
    var t = 0;
    for (var i = 1; i < r.wps.length; i++) t += r.wps[i - 1].getLatLng().distanceTo(r.wps[i].getLatLng());
    return t;
  }
  // The rows the share sheet offers in a category, each with what it sends.
  function shareItems(cat) {
    if (cat === 'plan') {
      return ws.plansGet().map(function (p) { return { label: planName(p), plan: p }; });
    }
    if (cat === 'route') {
      return ws.routes().filter(function (r) { return r.wps.length >= 2; }).map(function (r) {
        return { label: r.name + ' (' + r.wps.length + ' WPs · ' + ws.fmtLen(routeLen(r)) + ')', route: r };
      });
    }
    if (cat === 'track') {
      return ws.tracksGet().map(function (t) {
        return { label: String(t.name == null ? '' : t.name) + ' (' + ws.fmtLen(BZ.fin(t.dist) ? t.dist : 0) + ')', track: t };
      });
    }
    if (cat === 'point') {
      var pts = ws.placedData();
      var out = pts.map(function (d) { return { label: pointLabel(d), points: [d] }; });
      if (pts.length > 1) out.unshift({ label: 'All points (' + pts.length + ')', points: pts });
      return out;
    }
    if (cat === 'nine') return [{ label: 'Current 9-line form', nine: true }];
    return [];
  }
  function drawShare() {
    var cats = BZ.el('sh_cats');
    if (cats) {
      Array.prototype.forEach.call(cats.querySelectorAll('button[data-c]'), function (b) {
        b.classList.toggle('on', b.getAttribute('data-c') === shareState.cat);
      });
    }
    var box = BZ.el('sh_list');
    if (!box) return;
    box.textContent = '';
    var shown = shareState.shown = shareItems(shareState.cat);
    if (!shown.length) { shareState.sel = -1; miniNote(box, 'Nothing saved in this category yet.'); return; }
    if (shareState.sel < 0 || shareState.sel >= shown.length) shareState.sel = 0;
    shown.forEach(function (it, i) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'ovm-row' + (i === shareState.sel ? ' on' : '');
      b.textContent = it.label;
      b.addEventListener('click', function () { shareState.sel = i; drawShare(); });
      box.appendChild(b);
    });
  }
  function openShare() {
    shareState.cat = 'plan';
    shareState.sel = 0;
    sheetNote('sh_note', '');
    drawShare();
    openSheet('shModal');
  }
  // The chat message that carries a share-sheet row.
  function shareMessage(it) {
    var msg = { f: BZ.myName(), t: Date.now() };
    if (it.plan) {
      msg.x = '[Plan] ' + it.label;
      msg.plan = it.plan;
    } else if (it.route) {
      var rf = BZ.shareKinds.pack('route', it.route);
      msg.x = '[Route] ' + rf.name;
      msg.route = rf;
    } else if (it.track) {
      msg.x = '[Track] ' + String(it.track.name == null ? '' : it.track.name);
      msg.track = BZ.shareKinds.pack('track', it.track);
    } else if (it.points) {
      msg.x = '[Points] ' + it.points.length + ' point' + (it.points.length > 1 ? 's' : '');
      msg.points = BZ.shareKinds.pack('points', it.points);
    } else {
      msg.x = nineLine();
    }
    return msg;
  }
  function shareSend() {
    var it = shareState.sel >= 0 ? shareState.shown[shareState.sel] : null;
    if (!it) { sheetNote('sh_note', 'nothing to send in this category'); return; }
    if (chatSend(shareMessage(it), '[Sent: ' + it.label + ']')) {
      closeSheet('shModal');
      ws.setStat('sent via chat');
    } else {
      sheetNote('sh_note', NO_CONV);
    }
  }
  function pickCategory(e) {
    var b = e.target && e.target.closest ? e.target.closest('button[data-c]') : null;
    if (!b) return;
    shareState.cat = b.getAttribute('data-c');
    shareState.sel = 0;
    sheetNote('sh_note', '');
    drawShare();
  }
  function shareSetup() {
    on('sh_open', openShare);
    on('sh_send', shareSend);
    on('sh_cancel', function () { closeSheet('shModal'); });
    closeBeside('shModal');
    var cats = BZ.el('sh_cats');
    if (cats) cats.addEventListener('click', pickCategory);
  }

  // CASEVAC 9-line.
  function nineLine() {
    var values = [];
    for (var i = 1; i <= 9; i++) {
      var n = BZ.el('nl' + i);
      values.push(n ? n.value : '');
    }
    return nineText(values);
  }
  // Line 1 (location) from the crosshair, as a 10-digit grid reference.
  function nineHere() {
    var c = ws.reticleLatLng();
    var n = BZ.el('nl1');
    if (!n) return;
    n.value = c ? ws.fmtMGRS(ws.toMGRS(c.lat, c.lng, 5)) || '' : '';
  }
  function nineSend() {
    var ok = chatSend({ f: BZ.myName(), t: Date.now(), x: nineLine() });
    ws.setStat(ok ? '9-line sent via chat' : NO_CONV);
  }
  function nineSetup() {
    on('nl1x', nineHere);
    on('nlCopy', function () { ws.copyText(nineLine(), '9-line copied'); });
    on('nlSend', nineSend);
    ws.nineLine = nineLine;
  }

  function extras(ctx, w) {
    ws = w;
    combinePicked = new Set();
    shareState = { cat: 'plan', sel: 0, shown: [] };
    combineSetup();
    shareSetup();
    nineSetup();
  }

  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.plans = { setup: setup, extras: extras };
})(globalThis.BZ = globalThis.BZ || {});
