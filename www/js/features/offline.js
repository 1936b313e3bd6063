// Offline maps: the tile arithmetic that turns map areas into lists of
// "z/x/y" tile texts, "Download this view", the saved-areas list (qx.maps)
// with Go / Retry / Del, and emptying the tile store. All saving goes through
// the desktop tile shim QXNativeTiles; without it the buttons say so.
(function (BZ) {
  'use strict';

  var SAVE_BUDGET = 8000;  // most tiles of one view save, the starting levels aside
  var SAVE_DEPTH = 5;      // most levels below the current one
  var CAP = 120000;        // the area picker's most distinct tiles of one layer
  var MAX_LAT = 85.0511;

  var NO_APP = 'Saving maps for offline use works in the Brisolan app for iPhone and Android.';
  var DL_HINT = 'Saves the whole visible area of the current map layer at the same detail everywhere, ' +
    'down to the deepest level that fits (up to street level where the layer has it), for use with no ' +
    'signal. Zoom in first for sharper saves of a smaller area.';

  // ---- tile arithmetic ----

  function lon2tile(lon, z) { return Math.floor((lon + 180) / 360 * Math.pow(2, z)); }

  function lat2tile(lat, z) {
    var r = lat * Math.PI / 180;
    return Math.floor((1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2 * Math.pow(2, z));
  }

  // Columns wrap across the 180° meridian; rows stay within the Mercator square.
  function tileSpan(w, e, nl, sl, z) {
    var N = Math.pow(2, z);
    var x0 = lon2tile(Math.min(w, e), z);
    var x1 = lon2tile(Math.max(w, e), z);
    var xs = [];
    if (x1 - x0 + 1 >= N) {
      for (var i = 0; i < N; i++) xs.push(i);
    } else {
      for (var x = x0; x <= x1; x++) xs.push(((x % N) + N) % N);
    }
    var clamp = function (v) { return Math.max(0, Math.min(N - 1, v)); };
    var yn = clamp(lat2tile(Math.min(Math.max(nl, sl), MAX_LAT), z));
    var ys = clamp(lat2tile(Math.max(Math.min(nl, sl), -MAX_LAT), z));
    return { xs: xs, y0: Math.min(yn, ys), y1: Math.max(yn, ys) };
  }

  // Leaflet bounds, or a [south, west, north, east] list as kept in records.
  function sides(b) {
    if (Array.isArray(b)) return { s: +b[0], w: +b[1], n: +b[2], e: +b[3] };
    return { s: b.getSouth(), w: b.getWest(), n: b.getNorth(), e: b.getEast() };
  }

  function tileBox(bounds, z) {
    var b = sides(bounds);
    return tileSpan(b.w, b.e, b.n, b.s, z);
  }

  function spanSize(span) { return span.xs.length * (span.y1 - span.y0 + 1); }

  function tileCount(bounds, z) { return spanSize(tileBox(bounds, z)); }

  function pushTiles(span, z, out, seen) {
    for (var i = 0; i < span.xs.length; i++) {
      for (var y = span.y0; y <= span.y1; y++) {
        var t = z + '/' + span.xs[i] + '/' + y;
        if (seen) {
          if (seen.has(t)) continue;
          seen.add(t);
        }
        out.push(t);
      }
    }
    return out;
  }

  function tileRange(cell, z) { return tileSpan(cell.w, cell.e, cell.n, cell.s, z); }

  function cellCoords(cells, zMin, zMax) {
    var out = [];
    var seen = new Set();
    for (var z = zMin; z <= zMax; z++) {
      for (var i = 0; i < cells.length; i++) pushTiles(tileRange(cells[i], z), z, out, seen);
    }
    return out;
  }

  function countTiles(cells, zMin, zMax) {
    var sum = 0;
    for (var z = zMin; z <= zMax; z++) {
      for (var i = 0; i < cells.length; i++) sum += spanSize(tileRange(cells[i], z));
    }
    // Above three times the cap the plain sum is close enough and far cheaper.
    return sum > 3 * CAP ? sum : cellCoords(cells, zMin, zMax).length;
  }

  var offlineState = { ctx: null, BASE: null, ORDER: null };

  function layerOpts(k, table) {
    var t = table || offlineState.BASE || {};
    var b = Object.prototype.hasOwnProperty.call(t, k) ? t[k] : null;
    return b && b.layer && b.layer.options ? b.layer.options : null;
  }

  function layerMaxZ(k, table) {
    var o = layerOpts(k, table);
    if (!o) return 19;
    var top = o.maxNativeZoom != null ? o.maxNativeZoom : (o.maxZoom != null ? o.maxZoom : 19);
    return top + (o.zoomOffset || 0);
  }

  function layerCoords(all, k, table) {
    var top = layerMaxZ(k, table);
    return all.filter(function (t) { return parseInt(t, 10) <= top; });
  }

  function nk(k, ll) {
    var QX = globalThis.QX;
    if (QX && typeof QX.nativeKey === 'function') {
      return ll ? QX.nativeKey(k, ll[0], ll[1]) : QX.nativeKey(k);
    }
    return k;
  }

  // The point whose NAIP region names an area's cache key: the centre the map
  // shows for those bounds (the Mercator middle, as the map's own centre is),
  // so that saving, showing and releasing an area all use one key.
  function areaCenter(bounds) {
    var b = sides(bounds);
    var y = function (lat) { var r = lat * Math.PI / 180; return Math.log(Math.tan(Math.PI / 4 + r / 2)); };
    var lat = (2 * Math.atan(Math.exp((y(b.s) + y(b.n)) / 2)) - Math.PI / 2) * 180 / Math.PI;
    return [lat, (b.w + b.e) / 2];
  }

  function areaKey(k, bounds) { return nk(k, areaCenter(bounds)); }

  // The zoom range and tile list of a view save of layer k.
  function planSave(k, bounds, z0, table) {
    var o = layerOpts(k, table) || {};
    var off = o.zoomOffset || 0;
    var cur = z0 + off;
    var deepest = (o.maxNativeZoom != null ? o.maxNativeZoom : (o.maxZoom != null ? o.maxZoom : 19)) + off;
    var top = Math.min(deepest, cur + SAVE_DEPTH);
    var zMax = Math.min(cur, top);
    var zMin = Math.max(3, zMax - 3);
    var n = 0;
    for (var z = zMin; z <= zMax; z++) n += tileCount(bounds, z);
    while (zMax < top) {
      var more = tileCount(bounds, zMax + 1);
      if (n + more > SAVE_BUDGET) break;
      zMax += 1;
      n += more;
    }
    var coords = [];
    for (var zz = zMin; zz <= zMax; zz++) pushTiles(tileBox(bounds, zz), zz, coords);
    return { zMin: zMin, zMax: zMax, coords: coords };
  }

  // ---- saving the view ----

  function shim() {
    var tileShim = globalThis.QXNativeTiles;
    return tileShim && tileShim.active ? tileShim : null;
  }

  function fmtNum(n) {
    try { return Number(n).toLocaleString(); } catch (e) { return String(n); }
  }

  function setText(id, text) {
    var node = BZ.el(id);
    if (node) node.textContent = text;
  }

  function boundsList(b) {
    var s = sides(b);
    return [s.s, s.w, s.n, s.e];
  }

  // What a saved-area record covers: its own bounds over the zoom range it
  // saved, or, before a save finished, the range its save planned. Saving
  // again must pin exactly this, or Del would leave tiles pinned that no
  // area lists.
  function recordPlan(r) {
    if (r.zMax != null && r.zMin != null) {
      var coords = [];
      for (var z = r.zMin; z <= r.zMax; z++) pushTiles(tileBox(r.bounds, z), z, coords);
      return { zMin: r.zMin, zMax: r.zMax, coords: coords };
    }
    return planSave(r.base, r.bounds, r.zoom);
  }

  // A record that can be saved again from its own fields.
  function replannable(r) {
    return !!r && Array.isArray(r.bounds) && r.bounds.length === 4 && typeof r.zoom === 'number' &&
      Object.prototype.hasOwnProperty.call(offlineState.BASE, r.base);
  }

  // Every save request in flight, so that a reset can disown them: a
  // disowned request never settles for its caller (no status, no record is
  // written back) and, when it ends, hands its tiles back to the browsing
  // cache, since they landed pinned in a store that no record covers any more.
  var JOBS = new Set();

  function cacheTiles(key, coords, onProgress) {
    var tileShim = shim();
    var job = { key: key, coords: coords, disowned: false };
    JOBS.add(job);
    var end = function () {
      JOBS.delete(job);
      if (!job.disowned) return false;
      handBack(job);
      return true;
    };
    return tileShim.cache(key, coords, function (p) {
      if (!job.disowned && onProgress) onProgress(p);
    }).then(function (r) {
      return end() ? new Promise(function () {}) : r;
    }, function (e) {
      if (end()) return new Promise(function () {});
      throw e;
    });
  }

  // Unpins a disowned request's tiles, except those a record made since, or
  // a request still owned, covers.
  function handBack(job) {
    var tileShim = shim();
    if (!tileShim || typeof tileShim.release !== 'function') return;
    var keep = new Set();
    getMaps().forEach(function (r) {
      (entryTiles(r)[job.key] || []).forEach(function (c) { keep.add(c); });
    });
    JOBS.forEach(function (o) {
      if (!o.disowned && o.key === job.key) o.coords.forEach(function (c) { keep.add(c); });
    });
    var drop = job.coords.filter(function (c) { return !keep.has(c); });
    if (drop.length) tileShim.release(job.key, drop).then(null, function () {});
  }

  function disownSaves() {
    JOBS.forEach(function (job) { job.disowned = true; });
    RUNNING.clear();
  }

  // Saves the current view, or with `rec` that record's own area. Gives back
  // what it planned ({bounds, zoom, base, zMin, zMax}) or null when nothing
  // was started; `onDone` gets the result.
  function runSave(status, onDone, onProgress, rec) {
    var say = typeof status === 'function' ? status : function (t) { setText('dlStat', t); };
    var done = typeof onDone === 'function' ? onDone : function () {};
    var tileShim = shim();
    if (!tileShim || typeof tileShim.cache !== 'function') {
      say(NO_APP);
      done(null);
      return null;
    }
    var ctx = offlineState.ctx;
    var own = replannable(rec);
    var k = own ? rec.base : ctx.curBase;
    var name = offlineState.BASE[k] ? offlineState.BASE[k].name : k;
    var bounds = own ? rec.bounds.slice() : boundsList(ctx.map.getBounds());
    var zoom = own ? rec.zoom : ctx.map.getZoom();
    var plan = own ? recordPlan(rec) : planSave(k, bounds, zoom);
    var tot = plan.coords.length;
    if (!tot) {
      say('Nothing to download here.');
      done(null);
      return null;
    }
    var head = 'Saving ' + name + ' · zoom ' + plan.zMin + '–' + plan.zMax + ' · ';
    say(head + '0/' + tot + ' tiles…');
    cacheTiles(areaKey(k, bounds), plan.coords, function (p) {
      p = p || {};
      say(head + (p.done || 0) + '/' + (p.total || tot) + (p.failed ? ' (' + p.failed + ' failed)' : '') + '…');
      if (onProgress) onProgress(p);
    }).then(function (r) {
      r = r || {};
      var saved = r.saved || 0, failed = r.failed || 0, noImg = r.noImagery || 0;
      if (failed > 0) {
        say('Saved ' + saved + ' of ' + tot + ' tiles — ' + failed + ' failed (weak signal?). Save again here to fill the gaps.');
      } else if (noImg > 0) {
        say('Saved ' + saved + ' tiles — ' + noImg + ' have no imagery at that detail (open water or remote land); ' +
          'the nearest real imagery is saved and enlarged offline.');
      } else {
        say('Saved all ' + tot + ' tiles — ' + name + ' at zoom ' + plan.zMax + ' detail across the whole area.');
      }
      done({ layer: k, tiles: saved, failed: failed, noImagery: noImg, zMin: plan.zMin, zMax: plan.zMax });
    }, function (e) {
      say('Save failed: ' + (e && e.message ? e.message : e));
      done(null);
    });
    return { bounds: bounds, zoom: zoom, base: k, zMin: plan.zMin, zMax: plan.zMax };
  }

  function downloadArea(status, onDone) { runSave(status, onDone); }

  // ---- saved areas ----

  function getMaps() {
    var v = BZ.DB.get('qx.maps');
    return Array.isArray(v) ? v.filter(function (r) { return r && typeof r === 'object'; }) : [];
  }
  function setMaps(list) { BZ.DB.set('qx.maps', list); }
  function find(list, id) {
    for (var i = 0; i < list.length; i++) if (list[i].id === id) return list[i];
    return null;
  }

  // Saves running in this page: id -> { done, cleared, lost }.
  var RUNNING = new Map();

  function detail(r) {
    if (r.saving) return 'saving…';
    if (r.failedSave) return 'save failed';
    if (r.interrupted) return 'interrupted';
    if (r.zMax != null) {
      return 'z' + r.zMin + '–' + r.zMax + ' · ' + fmtNum(r.tiles || 0) + ' tiles' + (r.failed > 0 ? ' · incomplete' : '');
    }
    return 'z' + r.zoom;
  }

  function canRetry(r) {
    return !r.saving && r.base !== 'all' && !!(r.failedSave || r.interrupted || r.failed > 0);
  }

  function renderMaps() {
    var box = BZ.el('mapList');
    if (!box) return;
    var list = getMaps();
    if (!list.length) {
      box.innerHTML = '<div class="mini">No saved areas.</div>';
      return;
    }
    var esc = BZ.esc, attr = BZ.escAttr;
    box.innerHTML = list.map(function (r) {
      var id = attr(String(r.id));
      return '<div class="rtrow maprow" data-id="' + id + '">' +
        '<span class="mapname">' + esc(r.name == null ? '' : r.name) + ' <small>' + esc(detail(r)) + '</small></span>' +
        '<button type="button" class="rtbtn" data-act="go">Go</button>' +
        (canRetry(r) ? '<button type="button" class="rtbtn" data-act="retry">Retry</button>' : '') +
        '<button type="button" class="rtbtn del" data-act="del">Del</button></div>';
    }).join('');
  }

  function mapStat(t) { setText('mapStat', t); }

  // again: save the record's own area (Retry), not the view on the map.
  function saveEntry(id, again) {
    var list = getMaps();
    var rec = find(list, id);
    if (!rec) return;
    var own = again ? JSON.parse(JSON.stringify(rec)) : null;
    rec.saving = true;
    setMaps(list);
    renderMaps();
    var run = { done: 0, cleared: false, lost: 0, deleted: null };
    RUNNING.set(id, run);
    var planned = runSave(mapStat, function (res) {
      RUNNING.delete(id);
      var now = getMaps();
      var r = find(now, id);
      if (!r) {
        // Deleted while saving: what the save pinned goes back to the
        // browsing cache now that it has ended, unless another area keeps it.
        if (run.deleted) {
          var gone = run.deleted;
          delete gone.saving;
          if (res) { gone.base = res.layer; gone.zMin = res.zMin; gone.zMax = res.zMax; }
          releaseEntry(gone, now);
        }
        return;
      }
      delete r.saving;
      delete r.interrupted;
      delete r.failedSave;
      if (res) {
        r.base = res.layer;
        r.zMin = res.zMin;
        r.zMax = res.zMax;
        r.tiles = res.tiles;
        r.failed = res.failed;
        if (run.cleared) {
          // The store was emptied while this save ran: what it had saved by then is gone.
          r.tiles = Math.max(0, res.tiles - run.lost);
          r.failed = res.failed + Math.min(res.tiles, run.lost);
          if (!(r.failed > 0)) r.failed = 1;
        }
      } else {
        r.failedSave = true;
      }
      setMaps(now);
      renderMaps();
    }, function (p) { run.done = p.done || 0; }, own);
    if (planned) {
      // The area is what this save covers, so Del later releases what it pinned.
      var now = getMaps();
      var r = find(now, id);
      if (r) {
        r.bounds = planned.bounds;
        r.zoom = planned.zoom;
        r.base = planned.base;
        setMaps(now);
      }
      if (run.deleted) {
        run.deleted.bounds = planned.bounds;
        run.deleted.zoom = planned.zoom;
        run.deleted.base = planned.base;
      }
    }
  }

  function mapSave() {
    if (!shim()) {
      mapStat(NO_APP);
      return;
    }
    var ctx = offlineState.ctx;
    var list = getMaps();
    var input = BZ.el('mapName');
    var typed = input ? String(input.value || '').trim() : '';
    var now = Date.now();
    var rec = {
      id: 'm' + now,
      name: typed || 'Area ' + (list.length + 1),
      bounds: boundsList(ctx.map.getBounds()),
      zoom: ctx.map.getZoom(),
      base: ctx.curBase,
      created: now,
    };
    list.unshift(rec);
    setMaps(list);
    if (input) input.value = '';
    saveEntry(rec.id);
  }

  function fitTo(r, animate) {
    var b = r && Array.isArray(r.bounds) ? r.bounds : null;
    if (!b) return false;
    offlineState.ctx.map.fitBounds([[b[0], b[1]], [b[2], b[3]]], { animate: !!animate });
    return true;
  }

  function retrySave(id) {
    var r = find(getMaps(), id);
    if (!r) return;
    var layer = offlineState.BASE[r.base];
    if (layer && r.base !== offlineState.ctx.curBase) {
      mapStat('Switch the map to ' + layer.name + ', then tap Retry.');
      return;
    }
    // The map shows the area; the save covers the record's own bounds and
    // zoom range, whatever view the window's size gives.
    fitTo(r, false);
    saveEntry(id, true);
  }

  // Tiles of a record per cache key: {key: [tiles]}. A record not yet saved
  // (saving, interrupted, failed) counts with the tiles its save plans.
  function entryTiles(r) {
    var out = {};
    if (!r || !Array.isArray(r.bounds)) return out;
    var zMin = r.zMin, zMax = r.zMax;
    if (r.base === 'all') {
      if (zMax == null) return out;
      var cells = Array.isArray(r.cells) && r.cells.length ? r.cells
        : [{ s: r.bounds[0], w: r.bounds[1], n: r.bounds[2], e: r.bounds[3] }];
      var all = cellCoords(cells, zMin, zMax);
      var keys = Array.isArray(r.layers) ? r.layers : offlineState.ORDER;
      keys.forEach(function (k) {
        if (!offlineState.BASE[k]) return;
        var key = areaKey(k, r.bounds);
        out[key] = (out[key] || []).concat(layerCoords(all, k));
      });
      return out;
    }
    if (!offlineState.BASE[r.base]) return out;
    if (zMax == null && typeof r.zoom !== 'number') return out;
    out[areaKey(r.base, r.bounds)] = recordPlan(r).coords;
    return out;
  }

  function releaseEntry(rec, rest) {
    var tileShim = shim();
    if (!tileShim || typeof tileShim.release !== 'function' || rec.saving) return Promise.resolve(0);
    var mine = entryTiles(rec);
    var keep = {};
    rest.forEach(function (o) {
      var t = entryTiles(o);
      Object.keys(t).forEach(function (key) {
        if (!mine[key]) return;
        var set = keep[key] || (keep[key] = new Set());
        t[key].forEach(function (c) { set.add(c); });
      });
    });
    var jobs = Object.keys(mine).map(function (key) {
      var set = keep[key];
      var drop = set ? mine[key].filter(function (c) { return !set.has(c); }) : mine[key];
      if (!drop.length) return Promise.resolve(0);
      return tileShim.release(key, drop).then(function (r) { return (r && r.released) || 0; }, function () { return 0; });
    });
    return Promise.all(jobs);
  }

  function delEntry(id) {
    var list = getMaps();
    var rec = find(list, id);
    if (!rec) return Promise.resolve();
    var rest = list.filter(function (r) { return r !== rec; });
    setMaps(rest);
    renderMaps();
    // A save still running goes on pinning tiles: they are released when it ends.
    var run = rec.saving ? RUNNING.get(id) : null;
    if (run) run.deleted = rec;
    return releaseEntry(rec, rest);
  }

  function clearAll(statId) {
    var say = function (t) { setText(statId, t); };
    var tileShim = shim();
    if (!tileShim || typeof tileShim.clear !== 'function') {
      say('No saved tiles in this browser.');
      return Promise.resolve(false);
    }
    return tileShim.clear().then(function () {
      var list = getMaps().filter(function (r) {
        if (!r.saving) return false;
        var run = RUNNING.get(r.id);
        if (run) {
          run.cleared = true;
          run.lost = run.done;
        }
        return true;
      });
      setMaps(list);
      renderMaps();
      say('Offline tiles cleared.');
      return true;
    }, function (e) {
      // Tiles that could not be removed still back the saved areas: keep them.
      say('Clear failed: ' + (e && e.message ? e.message : e) + '. Saved areas are kept.');
      return false;
    });
  }

  // ---- asking before a clear ----

  function fmtBytes(b) {
    if (!(b > 0)) return '0 MB';
    if (b >= 1e9) return (b / 1e9).toFixed(1) + ' GB';
    var mb = b / 1e6;
    return (mb >= 10 ? fmtNum(Math.round(mb)) : mb.toFixed(1)) + ' MB';
  }

  // The sheet's words: what a clear removes. info is the store's "info"
  // answer ({count, bytes}), undefined while it is being measured, null when
  // it could not be.
  function clearText(areas, info) {
    var tiles;
    if (info === undefined) tiles = 'every map tile stored on this device (measuring…)';
    else if (info === null) tiles = 'every map tile stored on this device (size unknown)';
    else tiles = 'all ' + fmtNum(info.count || 0) + ' map tiles stored on this device (' + fmtBytes(info.bytes) + ')';
    var what = areas > 0
      ? 'Removes ' + areas + (areas === 1 ? ' saved area' : ' saved areas') + ' and ' + tiles + '.'
      : 'Removes ' + tiles + '. No areas are saved.';
    return what + ' Where there is no signal the map stays blank until you save areas again.';
  }

  var ASK = { token: 0, statId: null };

  function closeAsk() {
    var sheet = BZ.el('clrModal');
    ASK.token += 1;
    ASK.statId = null;
    if (sheet) sheet.classList.remove('show');
    document.body.classList.remove('modal-open');
  }

  // Both clear buttons ask first, in the page's sheet, naming what goes.
  function askClear(statId) {
    var tileShim = shim();
    var sheet = BZ.el('clrModal');
    if (!tileShim || typeof tileShim.clear !== 'function' || !sheet) {
      clearAll(statId);
      return;
    }
    var token = ++ASK.token;
    ASK.statId = statId;
    var areas = getMaps().filter(function (r) { return !r.saving; }).length;
    setText('clr_body', clearText(areas, undefined));
    sheet.classList.add('show');
    document.body.classList.add('modal-open');
    var cancel = BZ.el('clr_cancel');
    if (cancel) cancel.focus();
    var measure = typeof tileShim.info === 'function' ? tileShim.info() : Promise.reject(new Error('no info'));
    measure.then(function (info) {
      if (token === ASK.token) setText('clr_body', clearText(areas, info || {}));
    }, function () {
      if (token === ASK.token) setText('clr_body', clearText(areas, null));
    });
  }

  function wireAsk() {
    var sheet = BZ.el('clrModal');
    if (!sheet) return;
    on('clr_cancel', closeAsk);
    on('clr_go', function () {
      var statId = ASK.statId;
      closeAsk();
      if (statId) clearAll(statId);
    });
    sheet.addEventListener('click', function (ev) { if (ev.target === sheet) closeAsk(); });
    sheet.addEventListener('keydown', function (ev) { if (ev.key === 'Escape') closeAsk(); });
  }

  // A save still marked running when the page starts was cut off by a quit.
  function markInterrupted() {
    var list = getMaps();
    var changed = false;
    list.forEach(function (r) {
      if (!r.saving) return;
      delete r.saving;
      r.interrupted = true;
      changed = true;
    });
    if (changed) setMaps(list);
  }

  function on(id, fn) {
    var node = BZ.el(id);
    if (node) node.addEventListener('click', fn);
  }

  function init(ctx) {
    offlineState.ctx = ctx;
    offlineState.BASE = ctx.BASE;
    offlineState.ORDER = ctx.ORDER;
    setText('dlStat', DL_HINT);
    setText('mapStat', '');
    on('dlBtn', downloadArea);
    on('dlClear', function () { askClear('dlStat'); });
    on('mapSave', mapSave);
    on('mapClearAll', function () { askClear('mapStat'); });
    wireAsk();
    var box = BZ.el('mapList');
    if (box) {
      box.addEventListener('click', function (ev) {
        var btn = ev.target && ev.target.closest ? ev.target.closest('button[data-act]') : null;
        var row = btn && btn.closest('[data-id]');
        if (!row) return;
        var id = row.getAttribute('data-id');
        var act = btn.getAttribute('data-act');
        if (act === 'go') fitTo(find(getMaps(), id), true);
        else if (act === 'retry') retrySave(id);
        else if (act === 'del') delEntry(id);
      });
    }
    markInterrupted();
    renderMaps();
  }

  var off = BZ.offline = BZ.offline || {};
  off.init = init;
  off.downloadArea = downloadArea;
  off.renderMaps = renderMaps;
  off.saveArea = mapSave;
  off.retrySave = retrySave;
  off.delEntry = delEntry;
  off.clearAll = clearAll;
  off.askClear = askClear;
  off.clearText = clearText;
  off.cacheTiles = cacheTiles;
  off.disownSaves = disownSaves;
  off.getMaps = getMaps;
  off.setMaps = setMaps;
  off.fmtNum = fmtNum;
  off.releaseEntry = releaseEntry;
  off.SAVE_BUDGET = SAVE_BUDGET;
  off.SAVE_DEPTH = SAVE_DEPTH;
  off.CAP = CAP;
  off.lon2tile = lon2tile;
  off.lat2tile = lat2tile;
  off.tileSpan = tileSpan;
  off.tileBox = tileBox;
  off.tileCount = tileCount;
  off.pushTiles = pushTiles;
  off.tileRange = tileRange;
  off.cellCoords = cellCoords;
  off.countTiles = countTiles;
  off.layerMaxZ = layerMaxZ;
  off.layerCoords = layerCoords;
  off.nk = nk;
  off.areaCenter = areaCenter;
  off.areaKey = areaKey;
  off.planSave = planSave;
  off.entryTiles = entryTiles;
})(globalThis.BZ = globalThis.BZ || {});
