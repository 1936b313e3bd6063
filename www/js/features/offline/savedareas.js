// Offline maps, the saved areas: the list of saved areas (qx.maps, one
// record per area) with Go / Retry / Del, saving an area and saving it again,
// releasing the tiles of a deleted area that no other area keeps, and
// emptying the tile store. A record whose save fails or is cut off stays in
// the list, marked so, to be saved again; a failed clear keeps every area.
(function (BZ) {
  'use strict';

  var off = BZ.offline = BZ.offline || {};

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
      return 'z' + r.zMin + '–' + r.zMax + ' · ' + off.fmtNum(r.tiles || 0) + ' tiles' + (r.failed > 0 ? ' · incomplete' : '');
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

  function mapStat(t) { off.saveview.setText('mapStat', t); }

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
    var planned = off.saveview.runSave(mapStat, function (res) {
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
    if (!off.saveview.shim()) {
      mapStat(off.saveview.NO_APP);
      return;
    }
    var ctx = off.state.ctx;
    var list = getMaps();
    var input = BZ.el('mapName');
    var typed = input ? String(input.value || '').trim() : '';
    var now = Date.now();
    var rec = {
      id: 'm' + now,
      name: typed || 'Area ' + (list.length + 1),
      bounds: off.tiles.boundsList(ctx.map.getBounds()),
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
    off.state.ctx.map.fitBounds([[b[0], b[1]], [b[2], b[3]]], { animate: !!animate });
    return true;
  }

  function retrySave(id) {
    var r = find(getMaps(), id);
    if (!r) return;
    var layer = off.state.BASE[r.base];
    if (layer && r.base !== off.state.ctx.curBase) {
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
      var all = off.cellCoords(cells, zMin, zMax);
      var keys = Array.isArray(r.layers) ? r.layers : off.state.ORDER;
      keys.forEach(function (k) {
        if (!off.state.BASE[k]) return;
        var key = off.areaKey(k, r.bounds);
        out[key] = (out[key] || []).concat(off.layerCoords(all, k));
      });
      return out;
    }
    if (!off.state.BASE[r.base]) return out;
    if (zMax == null && typeof r.zoom !== 'number') return out;
    out[off.areaKey(r.base, r.bounds)] = off.tiles.recordPlan(r).coords;
    return out;
  }

  function releaseEntry(rec, rest) {
    var tileShim = off.saveview.shim();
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
    var say = function (t) { off.saveview.setText(statId, t); };
    var tileShim = off.saveview.shim();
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

  off.savedareas = { running: RUNNING, find: find, fitTo: fitTo, markInterrupted: markInterrupted };
  off.renderMaps = renderMaps;
  off.saveArea = mapSave;
  off.retrySave = retrySave;
  off.delEntry = delEntry;
  off.clearAll = clearAll;
  off.getMaps = getMaps;
  off.setMaps = setMaps;
  off.releaseEntry = releaseEntry;
  off.entryTiles = entryTiles;
})(globalThis.BZ = globalThis.BZ || {});
