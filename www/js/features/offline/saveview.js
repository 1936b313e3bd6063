// Offline maps, saving the view: "Download this view" and every save of an
// area's tiles, through the desktop tile shim QXNativeTiles (`shim()` is null
// without it, and the save says so). A save reports its progress and end in
// words to a status line and as a result to its caller; a failed save gives
// null. `disownSaves` cuts every running save loose from its caller.
(function (BZ) {
  'use strict';

  var off = BZ.offline = BZ.offline || {};

  var NO_APP = 'Saving maps for offline use works in the Brisolan app for iPhone and Android.';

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

  // A record that can be saved again from its own fields.
  function replannable(r) {
    return !!r && Array.isArray(r.bounds) && r.bounds.length === 4 && typeof r.zoom === 'number' &&
      Object.prototype.hasOwnProperty.call(off.state.BASE, r.base);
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
    off.getMaps().forEach(function (r) {
      (off.entryTiles(r)[job.key] || []).forEach(function (c) { keep.add(c); });
    });
    JOBS.forEach(function (o) {
      if (!o.disowned && o.key === job.key) o.coords.forEach(function (c) { keep.add(c); });
    });
    var drop = job.coords.filter(function (c) { return !keep.has(c); });
    if (drop.length) tileShim.release(job.key, drop).then(null, function () {});
  }

  function disownSaves() {
    JOBS.forEach(function (job) { job.disowned = true; });
    off.savedareas.running.clear();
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
    var ctx = off.state.ctx;
    var own = replannable(rec);
    var k = own ? rec.base : ctx.curBase;
    var name = off.state.BASE[k] ? off.state.BASE[k].name : k;
    var bounds = own ? rec.bounds.slice() : off.tiles.boundsList(ctx.map.getBounds());
    var zoom = own ? rec.zoom : ctx.map.getZoom();
    var plan = own ? off.tiles.recordPlan(rec) : off.planSave(k, bounds, zoom);
    var tot = plan.coords.length;
    if (!tot) {
      say('Nothing to download here.');
      done(null);
      return null;
    }
    var head = 'Saving ' + name + ' · zoom ' + plan.zMin + '–' + plan.zMax + ' · ';
    say(head + '0/' + tot + ' tiles…');
    cacheTiles(off.areaKey(k, bounds), plan.coords, function (p) {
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

  off.saveview = { NO_APP: NO_APP, shim: shim, setText: setText, runSave: runSave };
  off.downloadArea = downloadArea;
  off.cacheTiles = cacheTiles;
  off.disownSaves = disownSaves;
  off.fmtNum = fmtNum;
})(globalThis.BZ = globalThis.BZ || {});
