// The area picker, part of the offline-maps feature: the map is fitted to a
// region's box and covered with a grid of squares (or the user draws one
// rectangle with two corners); the chosen squares are downloaded layer after
// layer through the tile shim and recorded as one saved area with base "all".
// The record is written before the first tile is asked for, marked saving,
// so a quit or a failed layer never leaves pinned tiles without a record.
(function (BZ) {
  'use strict';

  var CELL_DEG = 0.35;  // nominal square size
  var MAXAX = 140;      // most squares along one axis
  var MINAX = 4;        // fewest squares along one axis
  var DL_ZMAX = 18;     // deepest tile zoom the picker downloads
  var KB_PER_TILE = 18;

  var NO_APP = 'Saving maps for offline use works in the Brisolan app for iPhone and Android.';
  var LIMIT = 'over 120,000-tile limit, select fewer squares or lower detail';

  var DETAIL = [[12, 'Overview'], [14, 'Standard'], [16, 'Detailed'], [18, 'Max · 100 ft']];
  var LAYER_BTNS = [['esat', 'Esri Sat'], ['etopo', 'Esri Topo'], ['usat', 'USGS Sat'], ['utopo', 'USGS Topo'],
    ['parcels', 'Property lines']];

  var STYLE_OFF = { color: '#7fd1ff', weight: 1, opacity: 0.5, fill: false };
  var STYLE_ON = { color: '#ffb52e', fillColor: '#ffb52e', weight: 2, opacity: 0.95, fill: true, fillOpacity: 0.4 };

  var AP = {
    layer: null, cells: [], name: '', z: 14, CAP: 120000, custom: null,
    layers: { esat: true, etopo: false, usat: false, utopo: false, uimtopo: false, ehill: false, parcels: true },
  };
  var CUST = { on: false, layer: null, rect: null, ms: [] };
  var pickerState = { ctx: null, renderer: null };

  function off() { return BZ.offline; }
  function el(id) { return BZ.el(id); }
  function progress(t) {
    var node = el('apProgress');
    if (node) node.textContent = t;
  }

  // ---- grid arithmetic ----

  // Columns and rows over a box [south, west, north, east] and the squares'
  // boxes, row by row from the south, each row from the west.
  function gridCells(box) {
    var s = box[0], w = box[1], n = box[2], e = box[3];
    var width = e - w, height = n - s;
    var cols = Math.max(MINAX, Math.min(MAXAX, Math.ceil(width / CELL_DEG)));
    var rows = Math.max(MINAX, Math.min(MAXAX, Math.ceil(height / CELL_DEG)));
    var cw = width / cols, ch = height / rows;
    var out = [];
    for (var r = 0; r < rows; r++) {
      for (var c = 0; c < cols; c++) {
        var cs = s + r * ch, cwest = w + c * cw;
        out.push({ s: cs, w: cwest, n: cs + ch, e: cwest + cw });
      }
    }
    return { cols: cols, rows: rows, cells: out };
  }

  function zRange(z) {
    var zMax = Math.min(z, DL_ZMAX);
    return { zMin: Math.max(5, zMax - 6), zMax: zMax };
  }

  function selLayers() {
    var order = (pickerState.ctx && pickerState.ctx.ORDER) || [];
    return order.filter(function (k) { return AP.layers[k] === true; });
  }

  // per: distinct tiles of one layer (the plain sum when that is over three
  // times the cap); n: tiles over all chosen layers, each layer only down to
  // its deepest real zoom.
  function estimate(boxes, z, layers) {
    var o = off();
    var zr = zRange(z);
    var plain = 0;
    var perZ = [];
    for (var zz = zr.zMin; zz <= zr.zMax; zz++) {
      var sum = 0;
      for (var i = 0; i < boxes.length; i++) {
        var sp = o.tileRange(boxes[i], zz);
        sum += sp.xs.length * (sp.y1 - sp.y0 + 1);
      }
      perZ.push(sum);
      plain += sum;
    }
    var exact = plain <= 3 * AP.CAP;
    var per = plain;
    var n = plain * layers.length;
    if (exact) {
      per = 0;
      for (var k = 0; k < perZ.length; k++) {
        perZ[k] = o.countTiles(boxes, zr.zMin + k, zr.zMin + k);
        per += perZ[k];
      }
      n = 0;
      layers.forEach(function (key) {
        var top = o.layerMaxZ(key);
        for (var j = 0; j < perZ.length; j++) if (zr.zMin + j <= top) n += perZ[j];
      });
    }
    return { zMin: zr.zMin, zMax: zr.zMax, per: per, n: n, mb: Math.round(n * KB_PER_TILE / 1024), over: per > AP.CAP };
  }

  function selCells() {
    if (AP.custom) return [AP.custom];
    var out = [];
    AP.cells.forEach(function (c) { if (c._sel) out.push(c._b); });
    return out;
  }

  function updateEstimate() {
    var line = el('apEstimate');
    var dl = el('apDownload');
    var boxes = selCells();
    if (!boxes.length) {
      if (line) line.textContent = 'No squares selected.';
      if (dl) dl.disabled = true;
      return;
    }
    var layers = selLayers();
    var est = estimate(boxes, AP.z, layers);
    var nl = layers.length;
    var text = boxes.length + ' square' + (boxes.length > 1 ? 's' : '') + ' · ' + nl + ' layer' + (nl !== 1 ? 's' : '') +
      ' · zoom ' + est.zMin + '–' + est.zMax + ' · ~' + off().fmtNum(est.n) + ' tiles · ~' + est.mb + ' MB';
    if (line) {
      line.textContent = text;
      if (est.over) {
        line.appendChild(document.createTextNode(' — '));
        var red = document.createElement('span');
        red.className = 'ap-limit';
        red.textContent = LIMIT;
        line.appendChild(red);
      }
    }
    if (dl) dl.disabled = est.over;
  }

  // ---- panel ----

  function buildPanel() {
    var panel = el('areaPanel');
    if (!panel || el('apTitle')) return;
    panel.innerHTML =
      '<div class="ap-head"><div id="apTitle" class="ovm-title">Select areas</div>' +
      '<button type="button" id="apClose">Done</button></div>' +
      '<div class="mini">Tap squares on the map to choose what to download.</div>' +
      '<div class="label">Detail level</div><div class="ap-row" id="apDetail">' +
      DETAIL.map(function (d) {
        return '<button type="button" data-z="' + d[0] + '"' + (d[0] === AP.z ? ' class="on"' : '') + '>' + BZ.esc(d[1]) + '</button>';
      }).join('') + '</div>' +
      '<div class="label">Layers to save</div><div class="ap-row" id="apLayers">' +
      LAYER_BTNS.map(function (b) {
        return '<button type="button" data-k="' + b[0] + '"' + (AP.layers[b[0]] ? ' class="on"' : '') + '>' + BZ.esc(b[1]) + '</button>';
      }).join('') + '</div>' +
      '<div id="apEstimate" class="mini">No squares selected.</div>' +
      '<div class="row gaprow"><button type="button" id="apCustom">Custom</button>' +
      '<button type="button" id="apClear">Clear</button>' +
      '<button type="button" id="apDownload" disabled>Download</button></div>' +
      '<div id="apProgress" class="mini"></div>';
    el('apClose').addEventListener('click', done);
    el('apDetail').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-z]');
      if (!b) return;
      AP.z = Number(b.getAttribute('data-z'));
      markButtons();
      updateEstimate();
    });
    el('apLayers').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-k]');
      if (b) toggleLayer(b.getAttribute('data-k'));
    });
    el('apCustom').addEventListener('click', toggleCustom);
    el('apClear').addEventListener('click', function () {
      leaveCustom();
      AP.cells.forEach(function (c) { setSel(c, false); });
      updateEstimate();
      progress('');
    });
    el('apDownload').addEventListener('click', download);
  }

  function markButtons() {
    [].forEach.call(el('apDetail').querySelectorAll('button[data-z]'), function (b) {
      b.classList.toggle('on', Number(b.getAttribute('data-z')) === AP.z);
    });
    [].forEach.call(el('apLayers').querySelectorAll('button[data-k]'), function (b) {
      b.classList.toggle('on', AP.layers[b.getAttribute('data-k')] === true);
    });
  }

  function toggleLayer(k) {
    var ctx = pickerState.ctx;
    if (ctx.DL_LOCKED && ctx.DL_LOCKED.has(k)) {
      ctx.setStat('that layer can’t be bulk-downloaded (server policy)');
      return;
    }
    if (!Object.prototype.hasOwnProperty.call(AP.layers, k)) return;
    // At least one imagery layer stays chosen.
    var bases = selLayers();
    if (AP.layers[k] && bases.length === 1 && bases[0] === k) return;
    AP.layers[k] = !AP.layers[k];
    markButtons();
    updateEstimate();
  }

  function showPanel(title) {
    buildPanel();
    el('apTitle').textContent = title;
    markButtons();
    el('areaPanel').classList.add('show');
    document.body.classList.add('modal-open');
  }

  // ---- grid ----

  function renderer() {
    // One canvas for the grid: thousands of squares stay one element.
    if (!pickerState.renderer) pickerState.renderer = pickerState.ctx.L.canvas({ padding: 0.2 });
    return pickerState.renderer;
  }

  function setSel(c, on) {
    if (c._sel === on) return;
    c._sel = on;
    c.setStyle(on ? STYLE_ON : STYLE_OFF);
  }

  function onSquareTap(e) {
    var L = pickerState.ctx.L;
    if (e.originalEvent) L.DomEvent.stopPropagation(e);
    if (CUST.on) {
      placeCorner(e.latlng);
      return;
    }
    var c = e.layer || e.propagatedFrom || e.sourceTarget;
    if (!c || !c._b) return;
    setSel(c, !c._sel);
    updateEstimate();
  }

  // Nothing of the picker stays on the map: its canvas, left in the overlay
  // pane, would lie over the layers drawn later and take their taps.
  function clearGrid() {
    leaveCustom();
    var map = pickerState.ctx && pickerState.ctx.map;
    if (AP.layer && map) map.removeLayer(AP.layer);
    if (pickerState.renderer && map && map.hasLayer(pickerState.renderer)) map.removeLayer(pickerState.renderer);
    pickerState.renderer = null;
    AP.layer = null;
    AP.cells = [];
  }

  function drawGrid(box) {
    var L = pickerState.ctx.L;
    var g = gridCells(box);
    var r = renderer();
    var group = L.featureGroup();
    AP.cells = g.cells.map(function (b) {
      var rect = L.rectangle([[b.s, b.w], [b.n, b.e]], {
        renderer: r, color: STYLE_OFF.color, weight: STYLE_OFF.weight, opacity: STYLE_OFF.opacity, fill: false,
      });
      rect._b = b;
      rect._sel = false;
      group.addLayer(rect);
      return rect;
    });
    group.on('click', onSquareTap);
    AP.layer = group.addTo(pickerState.ctx.map);
    return g;
  }

  function startAreaPicker(name, box) {
    var ctx = pickerState.ctx;
    if (!ctx || !Array.isArray(box)) return;
    AP.name = String(name);
    var o = off();
    if (o.closeRegion) o.closeRegion();
    ctx.map.fitBounds([[box[0], box[1]], [box[2], box[3]]], { padding: [24, 24], animate: false });
    clearGrid();
    drawGrid(box);
    showPanel(AP.name);
    progress('');
    updateEstimate();
  }

  function storedRegionName() {
    var r = BZ.DB.get('qx.region');
    return typeof r === 'string' && r && r !== 'skipped' && r !== 'set' ? r : 'Custom area';
  }

  function startCustomArea() {
    if (!pickerState.ctx) return;
    AP.name = storedRegionName();
    clearGrid();
    AP.layer = pickerState.ctx.L.layerGroup().addTo(pickerState.ctx.map);
    showPanel('Custom area');
    progress('tap the first corner of your area');
    var dock = el('dock');
    if (dock) dock.classList.add('collapsed');
    enterCustom();
    updateEstimate();
  }

  // ---- rectangle ----

  function enterCustom() {
    CUST.on = true;
    CUST.layer = pickerState.ctx.L.layerGroup().addTo(pickerState.ctx.map);
    CUST.rect = null;
    CUST.ms = [];
    AP.custom = null;
    pickerState.ctx.map.on('click', onMapTap);
    var b = el('apCustom');
    if (b) b.classList.add('on');
  }

  function leaveCustom() {
    var map = pickerState.ctx && pickerState.ctx.map;
    if (CUST.layer && map) map.removeLayer(CUST.layer);
    if (map) map.off('click', onMapTap);
    CUST.on = false;
    CUST.layer = null;
    CUST.rect = null;
    CUST.ms = [];
    AP.custom = null;
    var b = el('apCustom');
    if (b) b.classList.remove('on');
  }

  function toggleCustom() {
    if (CUST.on) {
      leaveCustom();
      updateEstimate();
      progress('');
      return;
    }
    AP.cells.forEach(function (c) { setSel(c, false); });
    leaveCustom();
    enterCustom();
    progress('tap the first corner of your area');
    updateEstimate();
  }

  function onMapTap(e) {
    if (CUST.on) placeCorner(e.latlng);
  }

  function placeCorner(ll) {
    if (!CUST.on || CUST.ms.length >= 2 || !ll) return;
    var L = pickerState.ctx.L;
    var m = L.marker(ll, {
      draggable: true, autoPan: false,
      icon: L.divIcon({ className: 'pldot', iconSize: [16, 16], iconAnchor: [8, 8] }),
    }).addTo(CUST.layer);
    m.on('drag dragend', setRect);
    CUST.ms.push(m);
    if (CUST.ms.length === 1) {
      progress('tap the opposite corner');
    } else {
      progress('custom area set — drag corners to adjust, then Download');
      setRect();
    }
  }

  function setRect() {
    if (CUST.ms.length < 2) return;
    var a = CUST.ms[0].getLatLng(), b = CUST.ms[1].getLatLng();
    AP.custom = { s: Math.min(a.lat, b.lat), n: Math.max(a.lat, b.lat), w: Math.min(a.lng, b.lng), e: Math.max(a.lng, b.lng) };
    var bounds = [[AP.custom.s, AP.custom.w], [AP.custom.n, AP.custom.e]];
    if (CUST.rect) CUST.rect.setBounds(bounds);
    else {
      CUST.rect = pickerState.ctx.L.rectangle(bounds, { color: '#ffb52e', weight: 2, fillOpacity: 0.15, interactive: false })
        .addTo(CUST.layer);
    }
    updateEstimate();
  }

  // ---- closing, region ----

  function saveRegion() {
    BZ.DB.set('qx.region', AP.name || 'set');
    var p = BZ.parcels;
    if (p && typeof p.regionChanged === 'function') {
      try { p.regionChanged(); } catch (e) { setTimeout(function () { throw e; }, 0); }
    }
  }

  function hidePanel() {
    var panel = el('areaPanel');
    if (panel) panel.classList.remove('show');
    var o = off();
    if (o.syncModal) o.syncModal();
    else document.body.classList.remove('modal-open');
  }

  function done() {
    clearGrid();
    hidePanel();
    var dock = el('dock');
    if (dock) dock.classList.remove('collapsed');
    saveRegion();
  }

  // What the reset does: no grid, no panel, nothing saved.
  function closePicker() {
    clearGrid();
    hidePanel();
  }

  // ---- download ----

  function union(boxes) {
    var u = { s: 90, w: 180, n: -90, e: -180 };
    boxes.forEach(function (b) {
      u.s = Math.min(u.s, b.s);
      u.w = Math.min(u.w, b.w);
      u.n = Math.max(u.n, b.n);
      u.e = Math.max(u.e, b.e);
    });
    return [u.s, u.w, u.n, u.e];
  }

  function centre(boxes) {
    var lat = 0, lng = 0;
    boxes.forEach(function (b) {
      lat += (b.s + b.n) / 2;
      lng += (b.w + b.e) / 2;
    });
    return [lat / boxes.length, lng / boxes.length];
  }

  // ---- one download ----
  // A run carries what one download works on: the offline feature, the
  // saved area's id and the record first written for it, its squares,
  // layers and tile coordinates, the point its tiles are named from, whether
  // property lines follow, and the tiles saved and failed so far.

  function storedRecord(run) {
    var list = run.o.getMaps();
    for (var i = 0; i < list.length; i++) if (list[i].id === run.id) return list[i];
    return null;
  }

  // Deleted while downloading: the chain stops and what it pinned goes
  // back to the browsing cache, unless another area keeps it.
  function runDropped(run) {
    if (storedRecord(run)) return false;
    var gone = JSON.parse(JSON.stringify(run.rec));
    delete gone.saving;
    run.o.releaseEntry(gone, run.o.getMaps());
    return true;
  }

  // Writes the outcome into the record unless it was deleted meanwhile.
  function runFinish(run, fields) {
    var list = run.o.getMaps();
    var r = null;
    for (var i = 0; i < list.length; i++) if (list[i].id === run.id) r = list[i];
    if (!r) return false;
    delete r.saving;
    delete r.interrupted;
    delete r.failedSave;
    Object.keys(fields).forEach(function (k) { r[k] = fields[k]; });
    run.o.setMaps(list);
    run.o.renderMaps();
    return true;
  }

  function runDone(run) {
    var n = run.layers.length;
    progress(run.failed > 0
      ? 'Saved ' + run.saved + ' tiles across ' + n + ' layers — ' + run.failed + ' failed (weak signal?). Download again to fill the gaps.'
      : 'Saved ' + run.saved + ' tiles across ' + n + ' layers — offline-ready.');
    runFinish(run, { tiles: run.saved, failed: run.failed });
    saveRegion();
    var p = BZ.parcels;
    if (run.wantParcels && p && typeof p.apSaveParcels === 'function') {
      try { p.apSaveParcels(run.boxes); } catch (e) { setTimeout(function () { throw e; }, 0); }
    }
  }

  // Layer i, then the next one; after the last, the outcome.
  function runLayer(run, i) {
    if (i >= run.layers.length) { runDone(run); return; }
    var k = run.layers[i];
    var coords = run.o.layerCoords(run.all, k);
    progress('downloading ' + k + ' 0/' + coords.length);
    run.o.cacheTiles(run.o.nk(k, run.at), coords, function (p) {
      p = p || {};
      progress('downloading ' + k + ' ' + (p.done || 0) + '/' + (p.total || coords.length) +
        (p.failed ? ' (' + p.failed + ' failed)' : ''));
    }).then(function (r) {
      r = r || {};
      run.saved += r.saved || 0;
      run.failed += r.failed || 0;
      if (!runDropped(run)) runLayer(run, i + 1);
    }, function (e) {
      progress('Download error (' + k + '): ' + (e && e.message ? e.message : e));
      if (runDropped(run)) return;
      // The tiles saved so far stay pinned: the record keeps them, marked failed.
      runFinish(run, { tiles: run.saved, failed: run.failed, failedSave: true });
    });
  }

  function download() {
    var boxes = selCells().map(function (b) { return { s: b.s, w: b.w, n: b.n, e: b.e }; });
    if (!boxes.length) return;
    var tileShim = globalThis.QXNativeTiles;
    if (!tileShim || !tileShim.active || typeof tileShim.cache !== 'function') {
      progress(NO_APP);
      return;
    }
    var o = off();
    var layers = selLayers();
    var zr = zRange(AP.z);
    var all = o.cellCoords(boxes, zr.zMin, zr.zMax);
    progress('downloading 0/' + all.length + ' …');
    var now = Date.now();
    var wantParcels = AP.layers.parcels === true;
    var rec = {
      id: 'm' + now, name: AP.name + ' (' + boxes.length + ' sq)', bounds: union(boxes), zoom: zr.zMax,
      zMin: zr.zMin, zMax: zr.zMax, base: 'all', cells: boxes, layers: layers, created: now, saving: true,
    };
    var list = o.getMaps();
    list.unshift(rec);
    o.setMaps(list);
    o.renderMaps();
    runLayer({ o: o, id: rec.id, rec: rec, boxes: boxes, layers: layers, all: all, at: centre(boxes),
      wantParcels: wantParcels, saved: 0, failed: 0 }, 0);
  }

  function init(ctx) {
    pickerState.ctx = ctx;
    var b = el('mapCustomArea');
    if (b) b.addEventListener('click', startCustomArea);
  }

  var o = BZ.offline = BZ.offline || {};
  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.areapicker = { start: init };
  o.startAreaPicker = startAreaPicker;
  o.startCustomArea = startCustomArea;
  o.closePicker = closePicker;
  o.regionName = function () { return AP.name; };
  o.saveRegion = saveRegion;
  // Read by tests and the benchmark.
  o.picker = {
    AP: AP, CUST: CUST, gridCells: gridCells, zRange: zRange, estimate: estimate, selCells: selCells,
    map: function () { return pickerState.ctx ? pickerState.ctx.map : null; },
  };
})(globalThis.BZ = globalThis.BZ || {});
