// Property lines: land-parcel outlines from public ArcGIS map and feature
// services drawn over the map, a search of the public item catalogue for a
// state's parcel service, copies of the parcels of area-download squares in
// IndexedDB (`qx-parcels`) for use offline, and the parcel card a tap opens.
// Service hosts are build settings. A failed live load falls back to the
// saved squares; service text reaches markup escaped or as text only.
(function (BZ) {
  'use strict';

  var SET = (BZ.SETTINGS && BZ.SETTINGS.arcgis) || {};
  function trimUrl(u) { return String(u || '').trim().replace(/\/+$/, ''); }
  var PORTAL = trimUrl(SET.portal || 'https://www.arcgis.com');
  var PA_LAYER = trimUrl(SET.paParcels || 'https://gis.dep.pa.gov') + '/depgisprd/rest/services/Parcels/PA_Parcels/MapServer/0';
  var GAMELANDS_LAYER = trimUrl(SET.gameLands || '');
  var PA_HOST = hostOf(PA_LAYER);

  var OV_ALL = [
    { id: 'pa-parcels', st: 'Pennsylvania', n: 'Pennsylvania \u2014 statewide parcels (partial coverage)', u: PA_LAYER },
    { id: 'pa-gamelands', st: 'Pennsylvania', n: 'PA State Game Lands \u2014 public hunting land', u: GAMELANDS_LAYER },
    { id: 'custom', st: null, n: 'Custom ArcGIS URL\u2026', u: null },
  ];
  var OV_LEGACY = ['pa-parcels', 'pa-gamelands', 'custom'];

  var DB_NAME = 'qx-parcels';
  var STORE = 'sq';
  var REFRESH_MS = 450;
  var QUEUED_MS = 80;
  var QUEUED_FAIL_MS = 400;
  // A stalled service would hold the overlay busy for good.
  var FETCH_MS = 30000;
  var BIG_BATCH = 2000;
  var STYLE = { color: '#ffb52e', fillColor: '#ffb52e', weight: 1.3, opacity: 0.9, fillOpacity: 0.03 };

  var T = {
    intro: 'Data from public county/state GIS servers. Boundaries are reference only \u2014 not a survey. ' +
      'Coverage varies; paste your county\'s ArcGIS parcel URL if it isn\'t listed.',
    off: 'Property lines off.',
    zoomIn: 'Zoom to about the 1-mile scale to load parcels.',
    stay: ' parcels stay on the map \u2014 zoom to about the 1-mile scale to load more.',
    noUrl: 'Pick a source above, or paste an ArcGIS parcel layer URL.',
    loading: 'loading parcels\u2026',
    onMap: ' parcels on map \u00b7 tap one for owner details.',
    large: ' Large area \u2014 zoom in for full coverage.',
    none: 'No parcels here in this source \u2014 it may not cover this area.',
    offNone: 'No saved property lines for this area \u2014 they save with map downloads.',
    offMap: ' parcels on map (saved offline with your maps) \u00b7 tap one for details.',
    offFail: 'No saved property lines available offline.',
    onZoom: 'property lines on \u2014 zoom in to about the 1-mile scale to load parcels',
  };

  var LIVE_Q = '/query?where=1%3D1&outFields=*&returnGeometry=true&outSR=4326&inSR=4326' +
    '&geometryType=esriGeometryEnvelope&spatialRel=esriSpatialRelIntersects&resultRecordCount=2000&geometry=';
  var COUNT_Q = '/query?f=json&where=1%3D1&returnCountOnly=true&geometryType=esriGeometryEnvelope&inSR=4326' +
    '&spatialRel=esriSpatialRelIntersects&geometry=';
  var POINT_Q = '/query?f=json&returnGeometry=false&outFields=*&inSR=4326&geometryType=esriGeometryPoint' +
    '&spatialRel=esriSpatialRelIntersects&geometry=';

  var OV = { on: false, layer: null, timer: null, busy: false, queued: false, keys: new Set(), count: 0, MIN: 13, MAX: 6000,
    // Raised whenever the drawn parcels are dropped: answers of older requests are then ignored.
    epoch: 0, seq: 0 };
  var OV_LAYERCACHE = new Map();

  var ctx = null;
  var map = null;
  var L = null;
  var renderer = null;
  var dbp = null;
  // Raised by closeDb: square saves started before it write nothing more.
  var dbGen = 0;
  var dlg = { open: false, sel: null, seq: 0 };

  function el(id) { return BZ.el(id); }
  function esc(v) { return BZ.esc(v); }
  function DB() { return BZ.DB; }
  function hostOf(u) { try { return new URL(u).host; } catch (e) { return ''; } }
  function stat(t) { var n = el('ov_stat'); if (n) n.textContent = String(t); }

  // ---- region and sources ----

  function userRegion() {
    var r = DB().get('qx.region');
    if (typeof r !== 'string' || !r) {
      r = '';
      try {
        if (BZ.offline && typeof BZ.offline.regionName === 'function') r = BZ.offline.regionName();
      } catch (e) { r = ''; }
      if (typeof r !== 'string') r = '';
    }
    var parts = r.split(',');
    if (parts.length < 2) return { state: '', country: '' };
    return { state: parts[0].trim(), country: parts.slice(1).join(',').trim() };
  }

  function ovSources() {
    var st = userRegion().state;
    if (!st) return OV_ALL.slice();
    return OV_ALL.filter(function (s) { return !s.st || s.st === st; });
  }

  function ovSavedId() {
    var v = DB().get('qx.ovsrc');
    if (typeof v === 'number') v = OV_LEGACY[v];
    var offered = ovSources();
    for (var i = 0; i < offered.length; i++) if (offered[i].id === v) return v;
    return offered[0].id;
  }

  function srcById(id) {
    for (var i = 0; i < OV_ALL.length; i++) if (OV_ALL[i].id === id) return OV_ALL[i];
    return null;
  }

  function ovUrl() {
    var s = srcById(ovSavedId());
    if (s && s.id !== 'custom') return s.u || '';
    var f = el('ov_url');
    return trimUrl(f ? f.value : DB().get('qx.ovurl'));
  }

  function stateBox(r) {
    var G = BZ.geoRegions;
    if (!G || !r.state || !r.country || !Object.prototype.hasOwnProperty.call(G, r.country)) return null;
    var subs = G[r.country] && G[r.country].subs;
    var b = subs && Object.prototype.hasOwnProperty.call(subs, r.state) ? subs[r.state] : null;
    return Array.isArray(b) && b.length === 4 ? { s: b[0], w: b[1], n: b[2], e: b[3] } : null;
  }

  function viewBox() {
    var b = map.getBounds();
    return { s: b.getSouth(), w: b.getWest(), n: b.getNorth(), e: b.getEast() };
  }

  function ovTestBounds() {
    if (map.getZoom() < 9) {
      var b = stateBox(userRegion());
      if (b) return b;
    }
    return viewBox();
  }

  // ---- requests ----

  function getJSON(url) {
    var ac = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = ac ? setTimeout(function () { ac.abort(); }, FETCH_MS) : null;
    return fetch(url, ac ? { signal: ac.signal } : {}).then(function (r) {
      if (!r.ok) throw new Error('service error ' + r.status);
      return r.json();
    }).then(function (j) {
      if (timer) clearTimeout(timer);
      if (j && typeof j === 'object' && j.error) {
        var e = j.error;
        throw new Error(e && typeof e.message === 'string' && e.message ? e.message : 'service error ' + (e && e.code));
      }
      return j;
    }, function (e) {
      if (timer) clearTimeout(timer);
      throw e;
    });
  }

  function envelope(b) {
    return encodeURIComponent(JSON.stringify({ xmin: b.w, ymin: b.s, xmax: b.e, ymax: b.n, spatialReference: { wkid: 4326 } }));
  }

  function validBox(b) {
    return !!b && typeof b === 'object' && [b.s, b.w, b.n, b.e].every(function (v) { return typeof v === 'number' && isFinite(v); }) &&
      b.s <= b.n && b.w <= b.e;
  }

  // A ring is a list of at least three [lng, lat] pairs of finite numbers.
  function goodRing(r) {
    if (!Array.isArray(r) || r.length < 3) return false;
    for (var i = 0; i < r.length; i++) {
      var p = r[i];
      if (!Array.isArray(p) || p.length < 2 || typeof p[0] !== 'number' || typeof p[1] !== 'number' ||
        !isFinite(p[0]) || !isFinite(p[1])) return false;
    }
    return true;
  }
  function goodPolygon(rings) { return Array.isArray(rings) && rings.length > 0 && rings.every(goodRing); }

  // Only polygon features with sound coordinates reach the map and the store;
  // properties are kept as an object. At most MAX are taken from one answer.
  function cleanFeatures(list) {
    var out = [];
    if (!Array.isArray(list)) return out;
    for (var i = 0; i < list.length && out.length < OV.MAX; i++) {
      var f = list[i];
      var g = f && f.geometry;
      if (!g || typeof g !== 'object') continue;
      var ok = g.type === 'Polygon' ? goodPolygon(g.coordinates)
        : g.type === 'MultiPolygon' ? Array.isArray(g.coordinates) && g.coordinates.length > 0 && g.coordinates.every(goodPolygon) : false;
      if (!ok) continue;
      var p = f.properties && typeof f.properties === 'object' && !Array.isArray(f.properties) ? f.properties : {};
      out.push({ type: 'Feature', properties: p, geometry: { type: g.type, coordinates: g.coordinates } });
    }
    return out;
  }

  function esri2gj(j) {
    var fs = j && Array.isArray(j.features) ? j.features : [];
    var out = [];
    fs.forEach(function (f) {
      if (!f || !f.geometry || !Array.isArray(f.geometry.rings)) return;
      out.push({ type: 'Feature', properties: f.attributes && typeof f.attributes === 'object' ? f.attributes : {},
        geometry: { type: 'Polygon', coordinates: f.geometry.rings } });
    });
    return { type: 'FeatureCollection', features: out };
  }

  // The parcels of one box: GeoJSON first; a service that answers anything
  // else (older servers refuse the format) is asked again for Esri JSON.
  function queryBox(layerUrl, b) {
    var base = layerUrl + LIVE_Q + envelope(b);
    return getJSON(base + '&f=geojson').then(function (gj) { return gj; }, function (e) {
      if (e && e.name === 'AbortError') throw e;
      return null;
    }).then(function (gj) {
      if (gj && gj.type === 'FeatureCollection' && Array.isArray(gj.features)) return cleanFeatures(gj.features);
      return getJSON(base + '&f=json').then(function (j) { return cleanFeatures(esri2gj(j).features); });
    });
  }

  function ovResolveLayer(url) {
    if (/\/\d+$/.test(url)) return Promise.resolve(url);
    if (OV_LAYERCACHE.has(url)) return Promise.resolve(OV_LAYERCACHE.get(url));
    return getJSON(url + '?f=json').then(function (j) {
      var first = j && Array.isArray(j.layers) && j.layers.length ? j.layers[0] : null;
      var id = first && typeof first.id === 'number' && first.id >= 0 && Math.floor(first.id) === first.id ? first.id : 0;
      var lu = url + '/' + id;
      OV_LAYERCACHE.set(url, lu);
      return lu;
    });
  }

  var TITLE_OK = /parcel|cadastr|tax ?map|propert/i;
  var TITLE_NO = /label|training|transfer|sale/i;

  // Finds a public parcel service with parcels in box `b`: { url, title } or
  // null; only a failure of the catalogue search itself rejects.
  function ovDiscover(state, b) {
    var q = '(parcels OR "tax parcels") ' + (state || '') + ' type:"Feature Service"';
    var url = PORTAL + '/sharing/rest/search?f=json&num=20&sortField=numviews&sortOrder=desc&q=' + encodeURIComponent(q);
    return getJSON(url).then(function (j) {
      var res = j && Array.isArray(j.results) ? j.results : [];
      var cands = res.filter(function (r) {
        return r && typeof r.url === 'string' && /FeatureServer|MapServer/.test(r.url) &&
          typeof r.title === 'string' && TITLE_OK.test(r.title) && !TITLE_NO.test(r.title);
      }).slice(0, 4);
      var i = 0;
      function next() {
        if (i >= cands.length) return null;
        var c = cands[i++];
        return ovResolveLayer(trimUrl(c.url)).then(function (lu) {
          return getJSON(lu + COUNT_Q + envelope(b)).then(function (cj) {
            return cj && typeof cj.count === 'number' && cj.count > 0 ? { url: lu, title: c.title || 'Discovered source' } : next();
          });
        }).catch(function () { return next(); });
      }
      return next();
    });
  }

  // ---- offline store ----

  function sqKey(b) {
    return 'c:' + [b.s, b.w, b.n, b.e].map(function (v) { return Number(v).toFixed(4); }).join(',');
  }

  function openDb() {
    if (dbp) return dbp;
    var gen = dbGen;
    var p = new Promise(function (resolve, reject) {
      var idb = globalThis.indexedDB;
      if (!idb) { reject(new Error('no IndexedDB')); return; }
      var rq;
      try { rq = idb.open(DB_NAME, 1); } catch (e) { reject(e); return; }
      rq.onupgradeneeded = function () {
        var db = rq.result;
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
      };
      rq.onsuccess = function () {
        var db = rq.result;
        if (gen !== dbGen) { db.close(); reject(new Error('closed')); return; }
        // Whoever deletes the database (the reset) is never blocked by us.
        db.onversionchange = function () { db.close(); if (dbp === p) dbp = null; };
        resolve(db);
      };
      rq.onerror = function () { reject(rq.error || new Error('open failed')); };
    });
    dbp = p;
    p.catch(function () { if (dbp === p) dbp = null; });
    return p;
  }

  function putSquare(b, features, src) {
    return openDb().then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction(STORE, 'readwrite');
        tx.objectStore(STORE).put({ b: { s: b.s, w: b.w, n: b.n, e: b.e }, gj: { type: 'FeatureCollection', features: features },
          src: src, t: Date.now() }, sqKey(b));
        tx.oncomplete = function () { resolve(); };
        tx.onerror = tx.onabort = function () { reject(tx.error || new Error('write failed')); };
      });
    });
  }

  function allSquares() {
    return openDb().then(function (db) {
      return new Promise(function (resolve, reject) {
        var rq = db.transaction(STORE, 'readonly').objectStore(STORE).getAll();
        rq.onsuccess = function () { resolve(rq.result || []); };
        rq.onerror = function () { reject(rq.error || new Error('read failed')); };
      });
    });
  }

  function closeDb() {
    dbGen++;
    var p = dbp;
    dbp = null;
    if (p) p.then(function (db) { db.close(); }, function () {});
  }

  // ---- drawing ----

  function ovKey(f) {
    var p = f.properties || {};
    if (p.OBJECTID != null) return 'o:' + String(p.OBJECTID);
    if (p.FID != null) return 'o:' + String(p.FID);
    var names = ['GlobalID', 'PARCEL', 'PIN', 'UPI'];
    for (var i = 0; i < names.length; i++) {
      var v = p[names[i]];
      if (v != null && v !== '') return 'o:' + String(v);
    }
    try {
      var c = f.geometry.coordinates;
      var pt = f.geometry.type === 'MultiPolygon' ? c[0][0][0] : c[0][0];
      if (isFinite(pt[0]) && isFinite(pt[1])) return 'p:' + Number(pt[0]).toFixed(6) + ',' + Number(pt[1]).toFixed(6);
    } catch (e) { /* falls through to a key nothing matches */ }
    return 'r:' + Math.random().toString(36).slice(2);
  }

  function ensureLayer() {
    if (OV.layer) return OV.layer;
    OV.layer = L.geoJSON(null, {
      style: function () { return STYLE; },
      renderer: renderer || undefined,
      pane: renderer ? 'parcelPane' : 'overlayPane',
    }).addTo(map);
    // One handler for every parcel: the group hears its members' taps.
    OV.layer.on('click', function (e) {
      var f = e && e.layer && e.layer.feature;
      if (!f) return;
      if (e.originalEvent && L.DomEvent) L.DomEvent.stopPropagation(e);
      showCard(f.properties || {}, e.latlng || null);
    });
    return OV.layer;
  }

  function dropParcels() {
    OV.epoch++;
    if (OV.layer) OV.layer.clearLayers();
    OV.keys = new Set();
    OV.count = 0;
  }

  // Draws the features not yet on the map; past MAX the map starts afresh with
  // this batch. Returns how many were added.
  function addBatch(feats) {
    ensureLayer();
    var fresh = [];
    var seen = new Set();
    feats.forEach(function (f) {
      var k = ovKey(f);
      if (OV.keys.has(k) || seen.has(k)) return;
      seen.add(k);
      fresh.push(f);
    });
    if (OV.count + fresh.length > OV.MAX) {
      OV.layer.clearLayers();
      OV.keys = new Set();
      OV.count = 0;
      seen = new Set();
      fresh = [];
      feats.forEach(function (f) {
        var k = ovKey(f);
        if (seen.has(k) || fresh.length >= OV.MAX) return;
        seen.add(k);
        fresh.push(f);
      });
    }
    seen.forEach(function (k) { OV.keys.add(k); });
    if (fresh.length) OV.layer.addData({ type: 'FeatureCollection', features: fresh });
    OV.count += fresh.length;
    return fresh.length;
  }

  function ovLoadOffline(b) {
    var epoch = OV.epoch;
    return allSquares().then(function (list) {
      if (!OV.on || epoch !== OV.epoch) return;
      var feats = [];
      list.forEach(function (v) {
        var q = v && v.b;
        if (!validBox(q) || q.e < b.w || q.w > b.e || q.n < b.s || q.s > b.n) return;
        var fs = v.gj && Array.isArray(v.gj.features) ? v.gj.features : [];
        for (var i = 0; i < fs.length; i++) feats.push(fs[i]);
      });
      feats = cleanFeatures(feats);
      if (!feats.length) { stat(T.offNone); return; }
      addBatch(feats);
      stat(OV.count + T.offMap);
    }, function () {
      if (OV.on && epoch === OV.epoch) stat(T.offFail);
    });
  }

  function online() {
    return !(globalThis.navigator && globalThis.navigator.onLine === false);
  }

  function ovRefresh(force) {
    if (!OV.on || !map) return;
    if (!online()) {
      ensureLayer();
      ovLoadOffline(viewBox());
      return;
    }
    if (map.getZoom() < OV.MIN) {
      stat(OV.count > 0 ? OV.count + T.stay : T.zoomIn);
      return;
    }
    var u = ovUrl();
    if (!u) { stat(T.noUrl); return; }
    if (OV.busy && !force) { OV.queued = true; return; }
    OV.busy = true;
    stat(T.loading);
    var seq = ++OV.seq;
    var epoch = OV.epoch;
    var b = viewBox();
    function done() { if (seq === OV.seq) OV.busy = false; }
    function again(ms) {
      if (!OV.queued) return;
      OV.queued = false;
      setTimeout(function () { ovRefresh(false); }, ms);
    }
    ovResolveLayer(u).then(function (lu) { return queryBox(lu, b); }).then(function (feats) {
      done();
      if (OV.on && epoch === OV.epoch) {
        addBatch(feats);
        stat(OV.count > 0 ? OV.count + T.onMap + (feats.length >= BIG_BATCH ? T.large : '') : T.none);
      }
      again(QUEUED_MS);
    }, function () {
      done();
      if (OV.on && epoch === OV.epoch) ovLoadOffline(b);
      again(QUEUED_FAIL_MS);
    });
  }

  function scheduleRefresh() {
    if (OV.timer) clearTimeout(OV.timer);
    OV.timer = null;
    if (!OV.on) return;
    OV.timer = setTimeout(function () { OV.timer = null; ovRefresh(false); }, REFRESH_MS);
  }

  function ovSet(on) {
    var btn = el('ovBtn');
    var tog = el('ov_toggle');
    if (on) {
      OV.on = true;
      if (btn) btn.classList.add('on');
      if (tog) tog.textContent = 'Hide property lines';
      ensureLayer();
      ovRefresh(true);
      return;
    }
    OV.on = false;
    if (OV.timer) { clearTimeout(OV.timer); OV.timer = null; }
    if (btn) btn.classList.remove('on');
    if (tog) tog.textContent = 'Show property lines';
    OV.epoch++;
    if (OV.layer) { OV.layer.clearLayers(); if (map) map.removeLayer(OV.layer); }
    OV.layer = null;
    OV.keys = new Set();
    OV.count = 0;
    hideCard();
    stat(T.off);
  }

  // After the source changed while the overlay is on.
  function restart() {
    if (!OV.on) return;
    dropParcels();
    ovRefresh(true);
  }

  // ---- dock list ----

  function fillList() {
    var sel = el('ov_src');
    var id = ovSavedId();
    if (sel) {
      sel.textContent = '';
      ovSources().forEach(function (s) {
        var o = document.createElement('option');
        o.value = s.id;
        o.textContent = s.n;
        sel.appendChild(o);
      });
      sel.value = id;
    }
    var u = el('ov_url');
    if (u && u.parentNode) u.parentNode.style.display = id === 'custom' ? '' : 'none';
  }

  function ovUseDiscovered(found) {
    DB().set('qx.ovsrc', 'custom');
    var u = el('ov_url');
    if (u) u.value = found.url;
    DB().set('qx.ovurl', found.url);
    fillList();
    if (dlg.open) { dlg.sel = 'custom'; drawRows(); }
  }

  // ---- source dialog ----

  function dialogEl() { return el('ovModal'); }

  function drawRows() {
    var list = el('ovm_list');
    if (list) {
      list.textContent = '';
      ovSources().forEach(function (s) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'ovm-row' + (s.id === dlg.sel ? ' on' : '');
        b.textContent = s.n;
        b.addEventListener('click', function () { dlg.sel = s.id; drawRows(); });
        list.appendChild(b);
      });
    }
    var u = el('ovm_url');
    if (u && u.parentNode) u.parentNode.style.display = dlg.sel === 'custom' ? '' : 'none';
    var f = el('ovm_find');
    var st = userRegion().state;
    if (f) f.textContent = st ? 'Find property-line sources for ' + st : 'Find sources for my area (any state)';
  }

  function drawPlans() {
    var box = el('ovm_plans');
    if (!box) return;
    var plans = [];
    try { plans = ctx.plansGet(); } catch (e) { plans = []; }
    if (!Array.isArray(plans)) plans = [];
    BZ.fillList(box, plans, 'No saved plans yet \u2014 save one in Plans & data.', function (p) {
      if (!p || typeof p !== 'object') return null;
      var name = p.name == null ? '' : String(p.name);
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'ovm-row';
      b.textContent = name;
      b.addEventListener('click', function () {
        ctx.loadPlanData(p);
        closeDialog();
        stat('plan loaded: ' + name);
      });
      return b;
    });
  }

  function note(t) { var n = el('ovm_note'); if (n) n.textContent = t; }

  function runSearch() {
    var my = ++dlg.seq;
    var u = el('ovm_url');
    var start = u ? u.value : '';
    var st = userRegion().state;
    note('Searching public GIS services for ' + (st || 'this area') + '\u2026');
    function current() { return my === dlg.seq && dlg.open && (u ? u.value : '') === start; }
    ovDiscover(st, ovTestBounds()).then(function (found) {
      if (!current()) return;
      if (!found) {
        note('No public parcel service found covering this view \u2014 pan to your area first, or paste a county ArcGIS URL below.');
        return;
      }
      ovUseDiscovered(found);
      dlg.sel = 'custom';
      drawRows();
      if (u) u.value = found.url;
      note('Found: ' + found.title + ' \u2014 selected. Tap Show property lines.');
    }, function () {
      if (current()) note('Search failed \u2014 check your connection.');
    });
  }

  function openDialog() {
    fillList();
    dlg.sel = ovSavedId();
    var u = el('ovm_url');
    var du = el('ov_url');
    if (u) u.value = du ? du.value : '';
    note('');
    dlg.open = true;
    drawRows();
    drawPlans();
    var d = dialogEl();
    if (d) d.classList.add('show');
    document.body.classList.add('modal-open');
    var st = userRegion().state;
    var builtIn = ovSources().some(function (s) { return s.id !== 'custom'; });
    if (st && !builtIn && u && !u.value.trim()) runSearch();
  }

  function closeDialog() {
    dlg.open = false;
    dlg.seq++;
    var d = dialogEl();
    if (d) d.classList.remove('show');
    if (!document.querySelector('.sheet.show')) document.body.classList.remove('modal-open');
  }

  function showFromDialog() {
    var id = dlg.sel || ovSavedId();
    DB().set('qx.ovsrc', id);
    if (id === 'custom') {
      var v = (el('ovm_url') || { value: '' }).value.trim();
      var du = el('ov_url');
      if (du) du.value = v;
      DB().set('qx.ovurl', v);
    }
    fillList();
    closeDialog();
    dropParcels();
    ovSet(true);
    if (map.getZoom() < OV.MIN) stat(T.onZoom);
  }

  // ---- parcel card ----

  function present(v) { return v !== null && v !== undefined && v !== ''; }

  // The card's rows from a parcel's columns: [[label, value]], and whether
  // the source publishes outlines only.
  function cardRows(props) {
    var names = Object.keys(props);
    var used = Object.create(null);
    var rows = [];
    function pickN(re, n) {
      var out = [];
      for (var i = 0; i < names.length && out.length < n; i++) {
        var k = names[i];
        if (used[k] || !present(props[k]) || !re.test(k)) continue;
        used[k] = true;
        out.push(String(props[k]));
      }
      return out;
    }
    function pick(re) { var r = pickN(re, 1); return r.length ? r[0] : null; }

    var owner = pick(/OWNER|OWN_?NAME|DEED_?NAME/i);
    if (owner != null) rows.push(['Owner', owner]);

    var house = pick(/HOUSE_?(NO|NUM)|^ST(REET)?_?(NO|NUM)|PROP(ERTY)?_?(NO|NUM)|ADDR_?(NO|NUM)/i);
    var lines = pickN(/^(PROPERTY_?ADDR|SITE_?ADDR|SITUS|ADDR|LOCATION|STREET|MAIL_?ADDR)/i, 2);
    if (house != null && lines.length && !/^\d/.test(lines[0])) lines[0] = house + ' ' + lines[0];
    var city = pick(/CITY|POST_?OFFICE|PO_?NAME/i);
    var zip = pick(/ZIP/i);
    if (lines.length || city != null || zip != null) {
      var cz = [city, zip].filter(function (v) { return v != null; }).join(' ');
      rows.push(['Address', lines.join(', ') + (cz ? (lines.length ? ', ' : '') + cz : '')]);
    }

    var fallback = null;
    var acres = null;
    var anyAcre = false;
    for (var i = 0; i < names.length; i++) {
      var k = names[i];
      if (used[k] || !/ACRE/i.test(k) || !present(props[k])) continue;
      anyAcre = true;
      var n = parseFloat(String(props[k]));
      if (isFinite(n) && n > 0) {
        if (fallback != null) delete used[fallback];
        used[k] = true;
        acres = n;
        break;
      }
      if (fallback == null) { fallback = k; used[k] = true; }
    }
    if (acres != null) rows.push(['Acreage', acres.toFixed(2) + ' ac']);

    var ids = names.filter(function (k) {
      return !used[k] && present(props[k]) && /PARCEL_?ID|^PIN$|UPI|MAP_?(NUM|NO)|TAX_?ID|ACCOUNT|CONTROL/i.test(k);
    });
    var dotted = ids.filter(function (k) { return /[-.]/.test(String(props[k])); });
    ids = dotted.concat(ids.filter(function (k) { return dotted.indexOf(k) < 0; }));
    if (ids.length) { used[ids[0]] = true; rows.push(['Parcel ID', String(props[ids[0]])]); }

    var muni = pick(/MUNI|TOWNSHIP|TWP|BORO/i);
    if (muni != null) rows.push(['Municipality', muni]);
    var county = pick(/COUNTY/i);
    if (county != null) rows.push(['County', county]);
    var use = pick(/LAND_?USE|USE_?DESC|PROP_?CLASS|^CLASS/i);
    if (use != null) rows.push(['Land use', use]);
    var val = pick(/ASSESS|ASMT|MARKET_?VAL|TOTAL_?VAL/i);
    if (val != null) {
      var num = Number(val.replace(/[^0-9.]/g, ''));
      rows.push(['Assessed value', isFinite(num) && num > 0 ? '$' + num.toLocaleString() : val]);
    }
    var tract = pick(/^(SGL|GAMELAND|TRACT)/i);
    if (tract != null) rows.push(['Tract', tract]);

    var hidden = /^(OBJECTID|FID|GlobalID|Shape.*|SHAPE.*|.*_(Length|Area)|ST_?AREA.*|ST_?LENGTH.*)$/i;
    var left = 0;
    for (var j = 0; j < names.length && left < 6; j++) {
      var c = names[j];
      if (used[c] || !present(props[c]) || hidden.test(c)) continue;
      rows.push([c.replace(/_/g, ' '), String(props[c])]);
      left++;
    }
    return { rows: rows, thin: owner == null && !lines.length && !anyAcre, county: county };
  }

  function rowHtml(label, value, id) {
    return '<tr' + (id ? ' id="' + id + '"' : '') + '><td class="ovc-l">' + esc(label) + '</td><td>' + esc(value) + '</td></tr>';
  }

  function hideCard() {
    var c = el('ovCard');
    if (c) c.classList.remove('show');
  }

  function showCard(props, latlng) {
    var body = el('ovCardBody');
    var card = el('ovCard');
    if (!body || !card) return;
    var r = cardRows(props && typeof props === 'object' ? props : {});
    var h = '<div class="ovc-h">Parcel details</div><table class="ovc-t"><tbody>';
    if (!r.rows.length) h += '<tr><td colspan="2">No public attributes for this parcel.</td></tr>';
    r.rows.forEach(function (row) { h += rowHtml(row[0], row[1]); });
    h += '</tbody></table>';
    if (r.thin) {
      h += '<div class="ovc-thin">This source publishes boundary outlines only \u2014 no owner, address, or acreage.</div>' +
        '<button type="button" id="ovc_find">Find a source with owner info</button>';
    }
    h += '<div class="mini">Boundaries: newest published GIS data \u00b7 reference only \u2014 not a survey.</div>';
    body.innerHTML = h;
    card.classList.add('show');
    var find = el('ovc_find');
    if (find) find.addEventListener('click', function () { findRicher(find, r.county); });
    stateRecord(body, latlng);
  }

  function findRicher(btn, county) {
    btn.textContent = 'Searching public GIS\u2026';
    btn.disabled = true;
    var st = userRegion().state || (county != null ? county + ' county' : '');
    ovDiscover(st, viewBox()).then(function (found) {
      if (!found) {
        btn.textContent = 'No richer public source found here';
        btn.disabled = false;
        return;
      }
      ovUseDiscovered(found);
      hideCard();
      if (OV.on) restart();
      stat('switched to: ' + found.title);
    }, function () {
      btn.textContent = 'Search failed \u2014 tap to try again';
      btn.disabled = false;
    });
  }

  // The statewide record of a tapped point in Pennsylvania, added to the card.
  function stateRecord(body, ll) {
    if (!ll || !PA_HOST || ovUrl().indexOf(PA_HOST) >= 0) return;
    var lat = ll.lat;
    var lng = ll.lng;
    if (!(lat > 39.7 && lat < 42.3 && lng > -80.53 && lng < -74.68)) return;
    var tb = body.querySelector('tbody');
    if (!tb) return;
    tb.insertAdjacentHTML('beforeend', rowHtml('State record', 'checking\u2026', 'ovxref'));
    var row = el('ovxref');
    var pt = encodeURIComponent(JSON.stringify({ x: lng, y: lat, spatialReference: { wkid: 4326 } }));
    getJSON(PA_LAYER + POINT_Q + pt).then(function (j) {
      if (!row.isConnected) return;
      row.remove();
      var f = j && Array.isArray(j.features) ? j.features[0] : null;
      var a = f && f.attributes && typeof f.attributes === 'object' ? f.attributes : null;
      if (!a) return;
      var n = 0;
      Object.keys(a).forEach(function (k) {
        if (n >= 3 || !present(a[k])) return;
        var label = /PARCEL_?ID|^PIN$/i.test(k) ? 'State parcel ID' : /DISTRICT/i.test(k) ? 'District' : /MUNICIP/i.test(k) ? 'Municipality (state)' : null;
        if (!label) return;
        tb.insertAdjacentHTML('beforeend', rowHtml(label, String(a[k])));
        n++;
      });
    }, function () {
      if (row.isConnected) row.remove();
    });
  }

  // ---- area downloads ----

  function appendProgress(t) {
    var p = el('apProgress');
    if (p) p.textContent += t;
  }

  // Saves the parcels of the area picker's squares for offline use; resolves
  // to { stored, total } (stored null when no source was found or the store
  // was closed meanwhile).
  function apSaveParcels(cells) {
    var list = Array.isArray(cells) ? cells.filter(validBox) : [];
    var gen = dbGen;
    var u = ovUrl();
    var src;
    if (u) {
      src = Promise.resolve(u);
    } else {
      var name = '';
      try { name = BZ.offline && typeof BZ.offline.regionName === 'function' ? String(BZ.offline.regionName() || '') : ''; } catch (e) { name = ''; }
      var cut = name.indexOf(',');
      var st = cut >= 0 ? name.slice(0, cut).trim() : '';
      appendProgress(' \u00b7 finding property-line source for ' + (st || 'your area') + '\u2026');
      src = ovDiscover(st, list[0] || (map ? viewBox() : { s: 0, w: 0, n: 0, e: 0 })).then(function (found) {
        if (!found) {
          appendProgress(' \u00b7 no public property-line source found for this area (tiles are saved).');
          return null;
        }
        if (gen === dbGen) ovUseDiscovered(found);
        return found.url;
      }, function () { return null; });
    }
    // A typed service URL is resolved to its first layer, as the live load does.
    return src.then(function (url) {
      return url ? ovResolveLayer(url).catch(function () { return null; }) : null;
    }).then(function (url) {
      if (!url) {
        if (u && gen === dbGen) appendProgress(' \u00b7 property lines saved for 0/' + list.length + ' squares (offline-ready).');
        return { stored: u ? 0 : null, total: list.length };
      }
      var stored = 0;
      var i = 0;
      function next() {
        if (gen !== dbGen) return { stored: null, total: list.length };
        if (i >= list.length) {
          appendProgress(' \u00b7 property lines saved for ' + stored + '/' + list.length + ' squares (offline-ready).');
          return { stored: stored, total: list.length };
        }
        var b = list[i++];
        return queryBox(url, b).then(function (feats) {
          // A reset while this square was on its way: nothing more is written.
          if (gen !== dbGen) return;
          return putSquare(b, feats, url).then(function () { stored++; });
        }).catch(function () {}).then(next);
      }
      return next();
    });
  }

  // ---- start ----

  function regionChanged() {
    var before = ovSavedId();
    fillList();
    if (OV.on && ovSavedId() !== before) restart();
  }

  // Everything back to a first start: the overlay off, the store closed and deleted.
  function reset() {
    if (OV.on) ovSet(false);
    closeDialog();
    closeDb();
    return new Promise(function (resolve) {
      var idb = globalThis.indexedDB;
      if (!idb) { resolve(false); return; }
      var rq;
      try { rq = idb.deleteDatabase(DB_NAME); } catch (e) { resolve(false); return; }
      rq.onsuccess = function () { resolve(true); };
      rq.onerror = function () { resolve(false); };
    }).then(function (ok) {
      var u = el('ov_url');
      if (u) u.value = '';
      fillList();
      stat(T.intro);
      return ok;
    });
  }

  function on(id, ev, fn) {
    var n = el(id);
    if (n) n.addEventListener(ev, fn);
  }

  function init(c) {
    ctx = c;
    map = c.map;
    L = c.L;
    if (!map || !L) return;
    // The parcels are many: one canvas under the overlay pane draws them. The
    // overlay pane's own SVG lets taps through outside its shapes (layout.css).
    try {
      if (!map.getPane('parcelPane')) map.createPane('parcelPane').style.zIndex = 350;
      renderer = L.canvas({ pane: 'parcelPane', padding: 0.3, tolerance: 2 });
    } catch (e) { renderer = null; }
    var du = el('ov_url');
    var saved = DB().get('qx.ovurl');
    if (du) du.value = typeof saved === 'string' ? saved : '';
    fillList();
    stat(T.intro);
    on('ov_src', 'change', function () {
      DB().set('qx.ovsrc', el('ov_src').value);
      fillList();
      restart();
    });
    on('ov_url', 'change', function () {
      var v = el('ov_url').value.trim();
      DB().set('qx.ovurl', v);
      restart();
    });
    on('ov_toggle', 'click', function () { ovSet(!OV.on); });
    on('ovBtn', 'click', function () { if (OV.on) ovSet(false); else openDialog(); });
    on('ovm_cancel', 'click', closeDialog);
    on('ovm_show', 'click', showFromDialog);
    on('ovm_find', 'click', runSearch);
    on('ovc_close', 'click', hideCard);
    map.on('movestart zoomstart', function () { if (OV.timer) { clearTimeout(OV.timer); OV.timer = null; } });
    map.on('moveend zoomend', scheduleRefresh);
  }

  BZ.parcels = {
    init: init,
    regionChanged: regionChanged,
    apSaveParcels: apSaveParcels,
    closeDb: closeDb,
    reset: reset,
    // For tests and the benchmark: the pure pieces.
    cardRows: cardRows,
    esri2gj: esri2gj,
    ovKey: ovKey,
    sqKey: sqKey,
    userRegion: userRegion,
    state: function () { return { on: OV.on, busy: OV.busy, count: OV.count, keys: OV.keys.size }; },
  };
})(globalThis.BZ = globalThis.BZ || {});
