// A fake of the public ArcGIS services the property-lines overlay uses: the
// portal's item search, service descriptions (`?f=json`) and layer queries
// answered as GeoJSON, Esri JSON or a count. Parcels are squares of a fixed
// grid (`cell` degrees) over each service's cover box, so any box has a known
// answer. The three hosts of config/settings.test.json (portal, the
// statewide parcels service, the game lands service) share one handler.
// Browser tests use startArcgis() (a context route to an ephemeral port);
// desktop tests pass arcgisHandler(state).handle to serveFixed with ARCGIS_HOSTS.
import { createServer } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';
import { makeCert } from './fake-tiles.mjs';

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
const hostOf = u => new URL(u).host;
export const ARCGIS_HOSTS = {
  portal: hostOf(settings.arcgisPortalUrl),
  pa: hostOf(settings.paParcelsUrl),
  gamelands: hostOf(settings.gameLandsLayerUrl),
};
export const PORTAL = `https://${ARCGIS_HOSTS.portal}`;
export const PA_LAYER = `https://${ARCGIS_HOSTS.pa}/depgisprd/rest/services/Parcels/PA_Parcels/MapServer/0`;
export const GAMELANDS_LAYER = settings.gameLandsLayerUrl;

// A county service on the portal host: "…/rest/services/<name>/FeatureServer".
export const serviceUrl = (name, kind = 'FeatureServer') => `${PORTAL}/arcgis/rest/services/${name}/${kind}`;

export const BOXES = {
  ohio: { s: 38.4, w: -84.9, n: 42.0, e: -80.5 },
  pa: { s: 39.7, w: -80.6, n: 42.3, e: -74.7 },
};

// Default attributes of parcel (i, j) of a service.
export function countyAttrs(i, j) {
  return {
    OBJECTID: (i & 0xffff) * 65536 + (j & 0xffff),
    OWNER: `OWNER ${i} ${j}`,
    SITUS: `${100 + (Math.abs(i + j) % 800)} MAIN ST`,
    ACRES: 1.25,
    Shape__Area: 1234.5,
  };
}

// The services the fake knows, by their service path ("/…/FeatureServer").
// Each: { host, cover: box, cell, layers: [ids], geojson (false: an older
// server that refuses the format), attrs(i, j), error (answer every query with it) }.
export function defaultServices() {
  return {
    [`${ARCGIS_HOSTS.portal}/arcgis/rest/services/OH_Franklin_Parcels/FeatureServer`]: { cover: BOXES.ohio, cell: 0.005, layers: [3], geojson: true, attrs: countyAttrs },
    [`${ARCGIS_HOSTS.portal}/arcgis/rest/services/OH_Empty_Parcels/FeatureServer`]: { cover: { s: 0, w: 0, n: 0.1, e: 0.1 }, cell: 0.002, layers: [0], geojson: true, attrs: countyAttrs },
    [`${ARCGIS_HOSTS.portal}/arcgis/rest/services/PA_Allegheny_Parcels/FeatureServer`]: { cover: BOXES.pa, cell: 0.005, layers: [0], geojson: true, attrs: countyAttrs },
    [`${ARCGIS_HOSTS.portal}/arcgis/rest/services/Junk_Parcels/FeatureServer`]: { cover: BOXES.ohio, cell: 0.005, layers: [0], geojson: true, attrs: countyAttrs, raw: junkAnswer },
    [`${ARCGIS_HOSTS.portal}/arcgis/rest/services/Old_Parcels/MapServer`]: { cover: BOXES.ohio, cell: 0.002, layers: [0], geojson: false, attrs: countyAttrs },
    [`${ARCGIS_HOSTS.pa}/depgisprd/rest/services/Parcels/PA_Parcels/MapServer`]: {
      cover: BOXES.pa, cell: 0.002, layers: [0], geojson: true,
      attrs: (i, j) => ({ OBJECTID: i * 100000 + j, PARCEL_ID: `PA-${i}-${j}`, DISTRICT: 'Allegheny 04', MUNICIPALITY: 'Pittsburgh City', Shape__Area: 1 }),
    },
    [`${ARCGIS_HOSTS.gamelands}/arcgis/rest/services/PGC/PGC_Lands/MapServer`]: {
      cover: BOXES.pa, cell: 0.01, layers: [4], geojson: true, attrs: (i, j) => ({ OBJECTID: i * 100000 + j, SGL: `SGL ${Math.abs(i) % 300}` }),
    },
  };
}

// Catalogue items (most viewed first), in the portal's answer shape.
export function defaultItems() {
  return [
    { title: 'Parcel Labels Ohio', url: serviceUrl('OH_Franklin_Parcels') },
    { title: 'Ohio Property Sales 2024', url: serviceUrl('OH_Franklin_Parcels') },
    { title: 'Trail heads', url: serviceUrl('OH_Franklin_Parcels') },
    { title: 'Statewide tax parcels (not here)', url: serviceUrl('OH_Empty_Parcels') },
    { title: 'Franklin County Parcels <b>public</b>', url: serviceUrl('OH_Franklin_Parcels') },
    { title: 'Older Tax Map Parcels', url: serviceUrl('Old_Parcels', 'MapServer') },
  ];
}

const ring = (x0, y0, x1, y1) => [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]];

function cellsIn(svc, b, limit) {
  const c = svc.cell;
  const s = Math.max(b.s, svc.cover.s), n = Math.min(b.n, svc.cover.n);
  const w = Math.max(b.w, svc.cover.w), e = Math.min(b.e, svc.cover.e);
  if (!(s <= n && w <= e)) return { count: 0, cells: [] };
  const i0 = Math.floor(w / c), i1 = Math.ceil(e / c) - 1, j0 = Math.floor(s / c), j1 = Math.ceil(n / c) - 1;
  const count = Math.max(0, i1 - i0 + 1) * Math.max(0, j1 - j0 + 1);
  const cells = [];
  for (let j = j0; j <= j1 && cells.length < limit; j++) {
    for (let i = i0; i <= i1 && cells.length < limit; i++) cells.push([i, j]);
  }
  return { count, cells };
}

function parcel(svc, i, j) {
  const c = svc.cell, g = c * 0.04;
  return { attrs: svc.attrs(i, j), rings: [ring(+(i * c + g).toFixed(7), +(j * c + g).toFixed(7), +((i + 1) * c - g).toFixed(7), +((j + 1) * c - g).toFixed(7))] };
}

function boxOf(text) {
  try {
    const g = JSON.parse(text);
    if ('xmin' in g) return { s: g.ymin, w: g.xmin, n: g.ymax, e: g.xmax };
    if ('x' in g) return { s: g.y, w: g.x, n: g.y, e: g.x };
  } catch { /* falls through */ }
  return null;
}

// A service whose answers are broken in every way a stranger's server might
// break them, around two sound parcels (OBJECTID 1 and 2).
export function junkAnswer() {
  const sq = (x, y) => [[[x, y], [x + 0.001, y], [x + 0.001, y + 0.001], [x, y + 0.001], [x, y]]];
  return {
    type: 'FeatureCollection',
    features: [
      { type: 'Feature', properties: { OBJECTID: 1, OWNER: 'GOOD ONE' }, geometry: { type: 'Polygon', coordinates: sq(-83.001, 39.96) } },
      null, 7, 'text',
      { type: 'Feature', properties: { OBJECTID: 3 }, geometry: null },
      { type: 'Feature', properties: { OBJECTID: 4 }, geometry: { type: 'Point', coordinates: [-83, 39.96] } },
      { type: 'Feature', properties: { OBJECTID: 5 }, geometry: { type: 'Polygon', coordinates: [[['a', 'b'], [1, 2], [3, 4]]] } },
      { type: 'Feature', properties: { OBJECTID: 6 }, geometry: { type: 'Polygon', coordinates: 'x' } },
      { type: 'Feature', properties: { OBJECTID: 7 }, geometry: { type: 'MultiPolygon', coordinates: [[[[1, 2]]]] } },
      { type: 'Feature', properties: 'not an object', geometry: { type: 'MultiPolygon', coordinates: [sq(-82.999, 39.961)] } },
    ],
  };
}

// state: { services, items, searchFail, hold (keep answers until release()),
// delayMs, batch (features per answer for every query; default the grid) }.
export function arcgisHandler(state = {}) {
  state.services = state.services || defaultServices();
  state.items = state.items || defaultItems();
  const requests = [];
  const held = [];
  const send = (res, status, body, type = 'application/json') => {
    const go = () => {
      if (res.destroyed) return;
      res.writeHead(status, { 'content-type': type, 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    if (state.hold) held.push(go);
    else if (state.delayMs) setTimeout(go, state.delayMs);
    else go();
  };
  function handle(req, res) {
    const url = new URL(req.url, 'https://x');
    const host = req.headers.host;
    const q = Object.fromEntries(url.searchParams);
    const rec = { host, path: url.pathname, q, at: Date.now() };
    requests.push(rec);
    if (url.pathname === '/sharing/rest/search') {
      rec.kind = 'search';
      if (state.searchFail) return send(res, 500, 'down', 'text/plain');
      return send(res, 200, { total: state.items.length, results: state.items.slice(0, Number(q.num) || 10) });
    }
    const m = /^(.*\/(?:FeatureServer|MapServer))(?:\/(\d+))?(\/query)?\/?$/.exec(url.pathname);
    const svc = m && state.services[host + m[1]];
    if (!svc) return send(res, 200, { error: { code: 404, message: 'Service not found', details: [] } });
    if (!m[2]) {
      rec.kind = 'describe';
      return send(res, 200, { currentVersion: 11.1, layers: svc.layers.map(id => ({ id, name: `Layer ${id}` })) });
    }
    if (!svc.layers.includes(Number(m[2])) || !m[3]) return send(res, 200, { error: { code: 400, message: 'Invalid URL' } });
    if (svc.error) { rec.kind = 'error'; return send(res, 200, { error: svc.error }); }
    if (svc.raw) { rec.kind = q.f; return send(res, 200, svc.raw(q)); }
    const b = boxOf(q.geometry || '');
    if (!b) return send(res, 200, { error: { code: 400, message: 'Unable to complete operation.' } });
    if (q.returnCountOnly === 'true') {
      rec.kind = 'count';
      return send(res, 200, { count: cellsIn(svc, b, 0).count });
    }
    const limit = Math.min(Number(q.resultRecordCount) || 1000, 2000);
    const { cells } = cellsIn(svc, b, state.batch ?? limit);
    const feats = cells.map(([i, j]) => parcel(svc, i, j));
    if (q.f === 'geojson') {
      rec.kind = 'geojson';
      if (!svc.geojson) return send(res, 200, { error: { code: 400, message: "Invalid or missing input parameters.", details: ["'f' parameter is invalid"] } });
      return send(res, 200, {
        type: 'FeatureCollection',
        features: feats.map(p => ({ type: 'Feature', id: p.attrs.OBJECTID, properties: p.attrs, geometry: { type: 'Polygon', coordinates: p.rings } })),
      }, 'application/geo+json');
    }
    rec.kind = q.returnGeometry === 'false' ? 'point' : 'json';
    return send(res, 200, {
      geometryType: 'esriGeometryPolygon', spatialReference: { wkid: 4326 },
      features: feats.map(p => (q.returnGeometry === 'false' ? { attributes: p.attrs } : { attributes: p.attrs, geometry: { rings: p.rings } })),
    });
  }
  return {
    handle, requests,
    release() { state.hold = false; held.splice(0).forEach(go => go()); },
    held: () => held.length,
  };
}

// An ephemeral HTTPS server for Chromium. Returns { state, requests, release(), route(context), close() }.
export async function startArcgis(state = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'bz-arcgis-'));
  const tls = makeCert(dir);
  const h = arcgisHandler(state);
  const server = createServer(tls, (req, res) => {
    // The page asked for a fixed test host; the route below kept it in Host.
    req.headers.host = req.headers['x-bz-host'] || req.headers.host;
    h.handle(req, res);
  });
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  return {
    state,
    requests: h.requests,
    release: h.release,
    held: h.held,
    of: kind => h.requests.filter(r => r.kind === kind),
    async route(context) {
      for (const host of new Set(Object.values(ARCGIS_HOSTS))) {
        await context.route(`https://${host}/**`, r => {
          const u = new URL(r.request().url());
          u.host = `127.0.0.1:${port}`;
          return r.continue({ url: u.href, headers: { ...r.request().headers(), 'x-bz-host': host } }).catch(() => {});
        });
      }
    },
    async close() {
      await new Promise(r => { server.closeAllConnections?.(); server.close(r); });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
