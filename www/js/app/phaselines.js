// Linear control measures (phase lines and the like): a red dashed line
// between two tapped points, labelled at both ends with its type and name,
// numbered per type when left unnamed, renamed on the map or in the list, and
// carried in plans as {t, n, pts}.
(function (BZ) {
  'use strict';

  var TYPES = [
    ['PL', 'PL · phase line'],
    ['LD', 'LD · line of departure'],
    ['LD/LC', 'LD/LC · departure / contact'],
    ['LOA', 'LOA · limit of advance'],
    ['RFL', 'RFL · restrictive fire line'],
    ['BDY', 'BDY · boundary'],
  ];
  var LINE_COLOR = '#e5484d';
  // Lines loaded from one plan: far beyond what is drawn by hand; a stored
  // record with more (received before received plans were trimmed) must not
  // hang the page. Each line is a list row and five map layers.
  var MAX_LINES = 1000;

  function isType(t) {
    for (var i = 0; i < TYPES.length; i++) if (TYPES[i][0] === t) return true;
    return false;
  }

  // Label text of a line record {type, name}.
  function plLabel(l) {
    var n = String(l.name == null ? '' : l.name).trim().toUpperCase();
    return n ? l.type + ' ' + n : l.type;
  }

  // Next free number for a type among lines [{type, name}]: the largest
  // all-digit name of that type plus one.
  function plNextNum(lines, type) {
    var max = 0;
    lines.forEach(function (l) {
      if (l.type !== type || !/^\d+$/.test(String(l.name))) return;
      var v = parseInt(l.name, 10);
      if (v > max) max = v;
    });
    return String(max + 1);
  }

  // The two ends a stored or received entry {t, n, pts} gives a line: its
  // first two valid points, or null. A line has two ends; points after them
  // are not part of it (a peer could send thousands).
  function lineEnds(e) {
    var pts = e && Array.isArray(e.pts) ? e.pts : [];
    var out = [];
    for (var i = 0; i < pts.length && out.length < 2; i++) {
      if (BZ.validLL(pts[i])) out.push([pts[i][0], pts[i][1]]);
    }
    return out.length === 2 ? out : null;
  }

  BZ.phaseRules = {
    TYPES: TYPES, MAX_LINES: MAX_LINES, plLabel: plLabel, plNextNum: plNextNum, isType: isType, lineEnds: lineEnds,
  };

  // ---- workspace piece ----
  // What the functions below work on, set once by setup: the layer and the
  // lines on it, the line being drawn and the dock's controls.
  var ws = null, map = null, L = null;
  var plLayer = null;
  var phaseLines = [];
  var plCur = null;
  var typeSel = null, nameIn = null, list = null;
  var dotIcon = null;

  function el(id) { return BZ.el(id); }
  function esc(v) { return BZ.esc(v); }

  function fillTypes(sel, short) {
    sel.textContent = '';
    TYPES.forEach(function (t) {
      var o = document.createElement('option');
      o.value = t[0];
      o.textContent = short ? t[0] : t[1];
      sel.appendChild(o);
    });
  }


  function tagIcon(text, end) {
    return L.divIcon({ className: 'pl-tag' + (end ? ' pl-end' : ''), iconSize: [0, 0], html: '<span>' + esc(text) + '</span>' });
  }

  function plRedraw(l) {
    if (l.line) { plLayer.removeLayer(l.line); l.line = null; }
    l.tags.forEach(function (t) { plLayer.removeLayer(t); });
    l.tags = [];
    if (l.ms.length < 2) return;
    var pts = l.ms.map(function (m) { return m.getLatLng(); });
    l.line = L.polyline(pts, { color: LINE_COLOR, weight: 3, dashArray: '10 7', interactive: false }).addTo(plLayer);
    var label = plLabel(l);
    [0, pts.length - 1].forEach(function (i, k) {
      var t = L.marker(pts[i], { icon: tagIcon(label, k === 1), keyboard: false, bubblingMouseEvents: false }).addTo(plLayer);
      t.on('click', function (e) {
        if (e.originalEvent) L.DomEvent.stop(e.originalEvent);
        plRenameOnMap(l, t.getLatLng());
      });
      l.tags.push(t);
    });
  }

  function plSetName(l, type, name) {
    l.type = isType(type) ? type : 'PL';
    var n = String(name == null ? '' : name).trim();
    l.name = n || plNextNum(phaseLines, l.type);
  }

  function plRenameOnMap(l, at) {
    var box = document.createElement('div');
    box.className = 'pl-pop';
    var sel = document.createElement('select');
    fillTypes(sel, false);
    sel.value = l.type;
    var inp = document.createElement('input');
    inp.placeholder = 'Name';
    inp.className = 'plnm';
    inp.value = l.name;
    var save = document.createElement('button');
    save.type = 'button';
    save.className = 'rtbtn';
    save.textContent = 'Save';
    var del = document.createElement('button');
    del.type = 'button';
    del.className = 'rtbtn del';
    del.textContent = 'Delete';
    box.appendChild(sel);
    box.appendChild(inp);
    var btns = document.createElement('div');
    btns.className = 'pl-pop-btns';
    btns.appendChild(save);
    btns.appendChild(del);
    box.appendChild(btns);
    var pop = L.popup({ className: 'pl-popup', closeButton: true, autoPan: true }).setLatLng(at).setContent(box).openOn(map);
    function doSave() {
      plSetName(l, sel.value, inp.value);
      plRedraw(l);
      renderPhaseList();
      map.closePopup(pop);
      ws.setStat('renamed "' + plLabel(l) + '"');
    }
    save.addEventListener('click', function () { setTimeout(doSave, 0); });
    inp.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); doSave(); } });
    del.addEventListener('click', function () {
      setTimeout(function () {
        map.closePopup(pop);
        plRemove(l);
        ws.setStat('line deleted');
      }, 0);
    });
    setTimeout(function () { try { inp.focus(); inp.select(); } catch (e) { /* closed */ } }, 50);
  }

  function addEnd(l, p) {
    var m = L.marker(p, { icon: dotIcon, draggable: true, autoPan: false, keyboard: false }).addTo(plLayer);
    m.on('drag dragend', function () { plRedraw(l); });
    l.ms.push(m);
  }

  function phaseAddPoint(p) {
    if (!plCur) {
      var t = typeSel && isType(typeSel.value) ? typeSel.value : 'PL';
      var typed = nameIn ? nameIn.value.trim() : '';
      plCur = { type: t, name: typed || plNextNum(phaseLines, t), ms: [], line: null, tags: [] };
    }
    var l = plCur;
    addEnd(l, p);
    plRedraw(l);
    if (l.ms.length >= 2) {
      phaseLines.push(l);
      plCur = null;
      if (nameIn) nameIn.value = '';
      renderPhaseList();
      ws.setStat('"' + plLabel(l) + '" set — tap for the next line');
    } else {
      ws.setStat('"' + plLabel(l) + '" — tap the other end');
    }
  }

  function dropLine(l) {
    l.ms.forEach(function (m) { plLayer.removeLayer(m); });
    if (l.line) plLayer.removeLayer(l.line);
    l.tags.forEach(function (t) { plLayer.removeLayer(t); });
    l.ms = []; l.tags = []; l.line = null;
  }

  function plRemove(l) {
    dropLine(l);
    var i = phaseLines.indexOf(l);
    if (i >= 0) phaseLines.splice(i, 1);
    if (plCur === l) plCur = null;
    renderPhaseList();
  }

  function clearPhase() {
    plLayer.clearLayers();
    phaseLines.length = 0;
    plCur = null;
    renderPhaseList();
  }

  function renderPhaseList() {
    if (!list) return;
    BZ.fillList(list, phaseLines, null, function (l) {
      var row = document.createElement('div');
      row.className = 'rtrow';
      var show = document.createElement('button');
      show.type = 'button';
      show.className = 'rtsel';
      show.title = 'Show on map';
      show.textContent = '◉';
      show.addEventListener('click', function () {
        if (!l.line) return;
        map.fitBounds(l.line.getBounds(), { padding: [60, 60], maxZoom: 16 });
      });
      var sel = document.createElement('select');
      sel.className = 'pltype';
      sel.title = 'Control measure';
      fillTypes(sel, true);
      sel.value = l.type;
      var inp = document.createElement('input');
      inp.className = 'rtname';
      inp.placeholder = 'Name';
      inp.value = l.name;
      inp.addEventListener('input', function () { l.name = inp.value; plRedraw(l); });
      function apply() {
        plSetName(l, sel.value, inp.value);
        inp.value = l.name;
        plRedraw(l);
      }
      inp.addEventListener('change', apply);
      sel.addEventListener('change', apply);
      var del = document.createElement('button');
      del.type = 'button';
      del.className = 'rtdel';
      del.title = 'Delete line';
      del.textContent = '×';
      del.addEventListener('click', function () { plRemove(l); });
      row.appendChild(show);
      row.appendChild(sel);
      row.appendChild(inp);
      row.appendChild(del);
      return row;
    });
  }

  function phaseData() {
    return phaseLines.filter(function (l) { return l.ms.length >= 2; }).map(function (l) {
      return { t: l.type, n: l.name, pts: l.ms.slice(0, 2).map(function (m) { var q = m.getLatLng(); return [q.lat, q.lng]; }) };
    });
  }

  // Each entry becomes one complete line from its two ends, named as a
  // line drawn with the type and name inputs set to the entry's (the
  // inputs themselves are left alone); the list is drawn once at the end.
  function loadPhase(entries) {
    clearPhase();
    if (!Array.isArray(entries)) return;
    for (var i = 0; i < entries.length && phaseLines.length < MAX_LINES; i++) {
      var e = entries[i];
      var ends = lineEnds(e);
      if (!ends) continue;
      var l = { type: 'PL', name: '', ms: [], line: null, tags: [] };
      plSetName(l, e.t, e.n);
      addEnd(l, ends[0]);
      addEnd(l, ends[1]);
      plRedraw(l);
      phaseLines.push(l);
    }
    renderPhaseList();
  }

  // Undo in phase mode: the status of what went, or null.
  function undoPhase() {
    if (plCur && plCur.ms.length) {
      var m = plCur.ms.pop();
      plLayer.removeLayer(m);
      plRedraw(plCur);
      if (!plCur.ms.length) plCur = null;
      return 'removed point';
    }
    if (!phaseLines.length) return null;
    var l = phaseLines[phaseLines.length - 1];
    plRemove(l);
    return 'removed "' + plLabel(l) + '"';
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    plLayer = L.layerGroup().addTo(map);
    phaseLines = [];
    plCur = null;
    typeSel = el('plType');
    nameIn = el('plName');
    list = el('plList');
    if (typeSel) fillTypes(typeSel, false);
    dotIcon = L.divIcon({ className: 'pldot', iconSize: [16, 16], iconAnchor: [8, 8] });

    ws.plLayer = plLayer;
    ws.phaseAddPoint = phaseAddPoint;
    ws.plRemove = plRemove;
    ws.plLabel = plLabel;
    ws.clearPhase = clearPhase;
    ws.phaseData = phaseData;
    ws.loadPhase = loadPhase;
    ws.undoPhase = undoPhase;
    ws.phaseLines = function () { return phaseLines.slice(); };
    renderPhaseList();

    var btn = el('btnPhase');
    if (btn) btn.addEventListener('click', function () { ws.setMode(ws.mode() === 'phase' ? 'none' : 'phase'); });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.phaselines = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
