// Property lines, the services' side: JSON requests with a time-out, the
// parcels of one box (GeoJSON, else Esri JSON converted), a service URL
// resolved to its first parcel layer, and the search of the public item
// catalogue. Only polygons with sound coordinates come back from here.
(function (BZ) {
  'use strict';

  var PL = BZ.parcels = BZ.parcels || {};

  // A stalled service would hold the overlay busy for good.
  var FETCH_MS = 30000;
  var LIVE_Q = '/query?where=1%3D1&outFields=*&returnGeometry=true&outSR=4326&inSR=4326' +
    '&geometryType=esriGeometryEnvelope&spatialRel=esriSpatialRelIntersects&resultRecordCount=2000&geometry=';
  var COUNT_Q = '/query?f=json&where=1%3D1&returnCountOnly=true&geometryType=esriGeometryEnvelope&inSR=4326' +
    '&spatialRel=esriSpatialRelIntersects&geometry=';
  var OV_LAYERCACHE = new Map();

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
    for (var i = 0; i < list.length && out.length < PL.overlay.MAX; i++) {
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
    var url = PL.sources.PORTAL + '/sharing/rest/search?f=json&num=20&sortField=numviews&sortOrder=desc&q=' + encodeURIComponent(q);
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
        return ovResolveLayer(PL.sources.trimUrl(c.url)).then(function (lu) {
          return getJSON(lu + COUNT_Q + envelope(b)).then(function (cj) {
            return cj && typeof cj.count === 'number' && cj.count > 0 ? { url: lu, title: c.title || 'Discovered source' } : next();
          });
        }).catch(function () { return next(); });
      }
      return next();
    });
  }

  PL.requests = {
    getJSON: getJSON,
    envelope: envelope,
    validBox: validBox,
    goodRing: goodRing,
    goodPolygon: goodPolygon,
    cleanFeatures: cleanFeatures,
    esri2gj: esri2gj,
    queryBox: queryBox,
    ovResolveLayer: ovResolveLayer,
    ovDiscover: ovDiscover
  };
})(globalThis.BZ = globalThis.BZ || {});
