// Property lines, where the parcels come from: the built-in services (hosts
// are build settings), the user's custom ArcGIS URL, the saved choice and the
// user's region, which narrows the list to the services of its state. Reads
// the map only for the boxes it names.
(function (BZ) {
  'use strict';

  var PL = BZ.parcels = BZ.parcels || {};

  var SET = (BZ.SETTINGS && BZ.SETTINGS.arcgis) || {};
  function trimUrl(u) { return String(u || '').trim().replace(/\/+$/, ''); }
  function hostOf(u) { try { return new URL(u).host; } catch (e) { return ''; } }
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

  var map = null;

  function el(id) { return BZ.el(id); }
  function DB() { return BZ.DB; }

  function attach(c) { map = c.map; }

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

  PL.sources = {
    attach: attach,
    trimUrl: trimUrl,
    userRegion: userRegion,
    ovSources: ovSources,
    ovSavedId: ovSavedId,
    srcById: srcById,
    ovUrl: ovUrl,
    stateBox: stateBox,
    viewBox: viewBox,
    ovTestBounds: ovTestBounds,
    PORTAL: PORTAL,
    PA_LAYER: PA_LAYER,
    PA_HOST: PA_HOST
  };
})(globalThis.BZ = globalThis.BZ || {});
