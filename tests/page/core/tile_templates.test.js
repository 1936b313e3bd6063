// The page's tile templates and the native tile service's must agree
// character for character: the tile store is filled from one and the map
// falls back to the other. Both are generated from one settings file; this
// reads the two generated outputs of the test build.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, ROOT } = require('../load.js');

const GEN = path.join(ROOT, 'build/test/gen');

function nativeConstants() {
  const text = fs.readFileSync(path.join(GEN, 'bz_settings.h'), 'utf8');
  const out = {};
  for (const m of text.matchAll(/constexpr std::string_view (\w+) = ("(?:[^"\\]|\\.)*");/g)) out[m[1]] = JSON.parse(m[2]);
  return out;
}

test('BZ.TILE equals the native templates, and has the fixed paths', () => {
  const g = loadPage(['build/test/gen/settings.js', 'www/js/core/core.js'], {
    document: { getElementById: () => null }, addEventListener() {}, console: { log() {} },
  });
  const T = g.BZ.TILE;
  const n = nativeConstants();
  const pairs = { usat: 'kTileUsat', utopo: 'kTileUtopo', esat: 'kTileEsat', etopo: 'kTileEtopo',
    uimtopo: 'kTileUimtopo', ehill: 'kTileEhill' };
  assert.deepEqual(Object.keys(T.templates).sort(), Object.keys(pairs).sort());
  for (const [key, name] of Object.entries(pairs)) assert.equal(T.templates[key], n[name], key);
  assert.equal(T.naip.url, n.kTileNaipPrefix);

  const paths = {
    usat: '/arcgis/rest/services/USGSImageryOnly/MapServer/tile/{z}/{y}/{x}',
    utopo: '/arcgis/rest/services/USGSTopo/MapServer/tile/{z}/{y}/{x}',
    esat: '/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}',
    etopo: '/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/{z}/{y}/{x}',
    uimtopo: '/arcgis/rest/services/USGSImageryTopo/MapServer/tile/{z}/{y}/{x}',
    ehill: '/ArcGIS/rest/services/Elevation/World_Hillshade/MapServer/tile/{z}/{y}/{x}',
  };
  for (const [key, p] of Object.entries(paths)) {
    const u = T.templates[key];
    assert.ok(u.startsWith('https://') && u.endsWith(p), `${key}: ${u}`);
    assert.ok(!u.slice(8).includes('//'), `${key}: no doubled slash`);
  }
  assert.match(T.naip.url, new RegExp(`^https://${T.naip.host.replace(/\./g, '\\.')}/mosaicjson/tiles/WebMercatorQuad/\\{z\\}/\\{x\\}/\\{y\\}\\.png\\?url=s3://${T.naip.bucket}/regions/$`));
  assert.equal(typeof T.naip.acct, 'string');
});
