// GPS tracks: a breadcrumb recorder on the web view's geolocation that keeps
// only fixes inside the accuracy gate and that show real movement, saved
// newest first under qx.tracks and listed to show, hide or delete. The trail
// is checkpointed under qx.trackck while recording; the next start salvages a
// checkpoint as a saved track. The checkpoint is deleted only once the track
// has really been written, so a failing write never loses the trail.
(function (BZ) {
  'use strict';

  var CK_MS = 20000;
  var LINE = { color: '#ffb52e', weight: 3, dashArray: '6 6', opacity: 0.9 };

  function geo() {
    var n = globalThis.navigator;
    return n && n.geolocation && typeof n.geolocation.watchPosition === 'function' ? n.geolocation : null;
  }

  // Accuracy gate from the input: a whole number above 0, else 25.
  function gateOf(text) {
    var n = parseInt(String(text == null ? '' : text), 10);
    return n > 0 ? n : 25;
  }

  function trkDist(pts) {
    var L = globalThis.L, d = 0;
    for (var i = 1; i < pts.length; i++) d += L.latLng(pts[i - 1]).distanceTo(L.latLng(pts[i]));
    return d;
  }

  // The points of a checkpoint worth keeping: its valid ones, as [lat, lng].
  function salvagePoints(ck) {
    var pts = ck && Array.isArray(ck.pts) ? ck.pts : [];
    return pts.filter(BZ.validLL).map(function (p) { return [p[0], p[1]]; });
  }

  // A salvaged track's name: the name it was recording under (else "Track")
  // and when the checkpoint was written (else `now`).
  function salvageName(ck, now) {
    var when = new Date(ck && BZ.fin(ck.t) ? ck.t : now).toLocaleString();
    var base = ck && typeof ck.name === 'string' && ck.name ? ck.name + ' ' : 'Track ';
    return base + '(recovered ' + when + ')';
  }

  // ---- workspace piece ----
  // What the functions below work on, set once by setup: the workspace and
  // the recorder (recording or not, the trail and its line, the tracks shown,
  // the accuracy gate, fixes still to settle, the last checkpoint's time).
  var ws = null, map = null, L = null;
  var TRK = null;

  function tracksGet() {
    var v = BZ.DB.get('qx.tracks');
    return Array.isArray(v) ? v.filter(function (t) { return t && typeof t === 'object' && !Array.isArray(t); }) : [];
  }
  // True when the list reached the disk, false when it is kept in memory only.
  function tracksSet(list) { return BZ.DB.set('qx.tracks', list) === true; }

  // Stores a new track first in the list; true only when it reached the disk.
  function storeTrack(name, pts) {
    var list = tracksGet();
    var now = Date.now();
    var rec = { id: BZ.freshId('t', list), name: name, pts: pts, dist: trkDist(pts), created: now };
    list.unshift(rec);
    return { rec: rec, ok: tracksSet(list) };
  }
  function dropCheckpoint() {
    BZ.DB.del('qx.trackck');
    TRK.ckT = 0;
  }

  function tkStat(t) {
    var s = BZ.el('tk_stat');
    if (s) s.textContent = t;
  }
  function nameInput() { var n = BZ.el('tk_name'); return n ? n.value.trim() : ''; }

  function checkpoint() {
    if (!TRK.rec || TRK.pts.length < 2) return;
    var now = Date.now();
    if (TRK.ckT && now - TRK.ckT < CK_MS) return;
    TRK.ckT = now;
    BZ.DB.set('qx.trackck', { t: now, name: nameInput(), pts: TRK.pts.slice() });
  }

  function addPoint(p, acc) {
    TRK.pts.push(p);
    if (TRK.line) TRK.line.addLatLng(p);
    checkpoint();
    tkStat('Recording… ' + TRK.pts.length + ' pts · ' + ws.fmtLen(trkDist(TRK.pts)) + ' · ±' + Math.round(acc) + 'm');
  }

  function onFix(pos) {
    if (!TRK.rec) return;
    var c = pos && pos.coords || {};
    if (!BZ.fin(c.latitude) || !BZ.fin(c.longitude)) return;
    var acc = BZ.fin(c.accuracy) ? c.accuracy : 999;
    if (acc > TRK.maxAcc) {
      tkStat('Recording… skipping weak fix (±' + Math.round(acc) + 'm > ' + TRK.maxAcc + 'm)');
      return;
    }
    var p = [c.latitude, c.longitude];
    if (TRK.warmup > 0) {
      TRK.warmup--;
      tkStat('Recording… stabilizing (' + TRK.warmup + ')');
      if (TRK.warmup === 0 && !TRK.pts.length) addPoint(p, acc);
      return;
    }
    if (!TRK.pts.length) { addPoint(p, acc); return; }
    var last = TRK.pts[TRK.pts.length - 1];
    if (L.latLng(last).distanceTo(L.latLng(p)) < Math.max(4, acc * 0.5)) return;
    addPoint(p, acc);
  }

  function start() {
    var g = geo();
    if (!g) { tkStat('GPS unavailable on this device.'); return; }
    var gi = BZ.el('tk_maxacc');
    TRK.maxAcc = gateOf(gi ? gi.value : '');
    TRK.rec = true;
    TRK.pts = [];
    TRK.warmup = 3;
    var b = BZ.el('tk_toggle');
    if (b) b.textContent = 'Stop';
    tkStat('Recording… acquiring a stable fix (works screen-locked)');
    TRK.line = L.polyline([], LINE).addTo(map);
    TRK.watch = g.watchPosition(onFix, function (e) {
      tkStat('GPS error: ' + (e && e.message ? e.message : 'no fix'));
    }, { enableHighAccuracy: true, maximumAge: 0, timeout: 20000 });
    BZ.shell.post('bgtrack', { on: true });
  }

  function stop() {
    var g = geo();
    if (TRK.watch != null && g) g.clearWatch(TRK.watch);
    TRK.watch = null;
    TRK.rec = false;
    var b = BZ.el('tk_toggle');
    if (b) b.textContent = 'Start';
    BZ.shell.post('bgtrack', { on: false });
    if (TRK.line) map.removeLayer(TRK.line);
    TRK.line = null;
    var pts = TRK.pts;
    TRK.pts = [];
    if (pts.length >= 2) {
      var name = nameInput() || 'Track ' + new Date().toLocaleString();
      var r = storeTrack(name, pts);
      var n = BZ.el('tk_name');
      if (n) n.value = '';
      // The checkpoint stays until the track is really on disk.
      if (r.ok) dropCheckpoint(); else TRK.ckT = 0;
      tkStat('Saved: ' + name + ' (' + ws.fmtLen(r.rec.dist) + ')' + (r.ok ? '' : ' — NOT saved to disk (storage full)'));
    } else {
      dropCheckpoint();
      tkStat('Too short — not saved.');
    }
    renderTracks();
  }

  function showTrack(t) {
    var pts = Array.isArray(t.pts) ? t.pts.filter(BZ.validLL) : [];
    if (!pts.length) { ws.setStat('this track has no points'); return; }
    var line = L.polyline(pts, LINE).addTo(map);
    TRK.shown.set(t.id, line);
    map.fitBounds(line.getBounds(), { padding: [40, 40] });
  }
  function hideTrack(id) {
    var line = TRK.shown.get(id);
    if (line) map.removeLayer(line);
    TRK.shown.delete(id);
  }

  // Redraws the list from storage. What the stored list no longer holds
  // (all saved data reset, or a Del elsewhere) leaves the map too; and
  // when the whole key is gone while nothing records, so does a leftover
  // checkpoint, which would otherwise come back as a track at next start.
  function renderTracks() {
    var stored = BZ.DB.get('qx.tracks');
    var list = tracksGet();
    var ids = new Set(list.map(function (t) { return t.id; }));
    TRK.shown.forEach(function (line, id) { if (!ids.has(id)) hideTrack(id); });
    if (stored == null && !TRK.rec && BZ.DB.get('qx.trackck') != null) dropCheckpoint();
    var box = BZ.el('tk_list');
    if (!box) return;
    BZ.fillSavedList(box, list, 'No saved tracks yet.', function (t) {
      return { name: t.name, count: ws.fmtLen(BZ.fin(t.dist) ? t.dist : 0), buttons: [
        [TRK.shown.has(t.id) ? 'Hide' : 'Show', 'rtbtn', function () {
          if (TRK.shown.has(t.id)) hideTrack(t.id); else showTrack(t);
          renderTracks();
        }],
        ['Del', 'rtbtn del', function () {
          hideTrack(t.id);
          tracksSet(tracksGet().filter(function (q) { return q.id !== t.id; }));
          renderTracks();
        }],
      ] };
    });
  }

  // A checkpoint left by a page that died while recording.
  function recover() {
    var ck = BZ.DB.get('qx.trackck');
    if (ck == null) return;
    var pts = salvagePoints(ck);
    if (pts.length < 2) { dropCheckpoint(); return; }
    var r = storeTrack(salvageName(ck, Date.now()), pts);
    if (r.ok) dropCheckpoint();
    tkStat('Recovered unsaved track from last session.');
    BZ.toast('Recovered in-progress GPS track from last session — see GPS tracks.');
  }

  // Fixes a phone shell buffered while the page was suspended.
  function bufferedFixes(fixes) {
    if (!TRK.rec || !Array.isArray(fixes)) return;
    fixes.forEach(function (f) {
      if (!f || typeof f !== 'object') return;
      onFix({ coords: { latitude: +f.lat, longitude: +f.lng, accuracy: f.acc == null ? undefined : +f.acc } });
    });
  }

  function setup(ctx, w) {
    ws = w;
    map = w.map;
    L = w.L;
    TRK = { rec: false, pts: [], watch: null, line: null, shown: new Map(), maxAcc: 25, warmup: 0, ckT: 0 };
    globalThis.__bgTrack = bufferedFixes;

    var tg = BZ.el('tk_toggle');
    if (tg) tg.addEventListener('click', function () { if (TRK.rec) stop(); else start(); });
    // The reset of all saved data also calls renderTracks through the
    // feature context; this covers a reset that finishes within its click.
    var reset = BZ.el('rst_go');
    if (reset) reset.addEventListener('click', function () { setTimeout(renderTracks, 0); });

    ws.tracksGet = tracksGet;
    ws.tracksSet = tracksSet;
    ws.renderTracks = renderTracks;
    ws.trkDist = trkDist;

    BZ.shell.post('bgtrack', { on: false });
    recover();
    renderTracks();
  }

  BZ.trackRules = { gateOf: gateOf, salvagePoints: salvagePoints, salvageName: salvageName };
  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.tracks = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
