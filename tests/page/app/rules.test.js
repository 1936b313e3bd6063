// Pure rules of the workspace: dock width, section groups, NAIP regions,
// base-layer options, dimming.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const g = loadPage(['www/js/app/dock.js', 'www/js/app/layers.js', 'www/js/app/display.js']);
const { startWidth, dragWidth, sectionGroup } = g.BZ.dockRules;

test('dock width at start: stored widths from 150 up are kept, anything else opens at 330', () => {
  const cases = [[undefined, 330], [null, 330], [120, 330], [149, 330], [149.6, 330], [150, 150], [155, 155],
    [159, 159], [160, 160], [412.4, 412], ['400', 330], [NaN, 330], [Infinity, 330], [{}, 330]];
  for (const [stored, want] of cases) assert.equal(startWidth(stored), want, String(stored));
});

test('dock drag: under 56 px tucks away, 56-150 gives 150, capped at 92 % of the window', () => {
  const W = 1440;
  const cases = [[-20, true, null], [0, true, null], [40, true, null], [55.9, true, null], [56, false, 150],
    [100, false, 150], [150, false, 150], [151, false, 151], [330.4, false, 330], [1400, false, Math.round(0.92 * W)]];
  for (const [x, tuck, w] of cases) assert.deepEqual({ ...dragWidth(x, W) }, { tuck, w }, `x=${x}`);
  // Every width a drag can leave behind is one a reload keeps.
  for (let x = 56; x < 400; x += 7) assert.equal(startWidth(dragWidth(x, W).w), dragWidth(x, W).w, `x=${x}`);
});

const TITLES = ['Go to — MGRS / lat,lon', 'Unit symbols', 'First responders', 'Text label (callsign)', 'Measuring tools',
  'Bullseye / range rings', 'Bloodhound (go-to nav)', 'Geofencing', 'Route planning', 'GPS tracks (breadcrumb)',
  'Units & formats', 'North reference', 'Display — night / NVG', 'Offline maps', 'Overlays — property lines',
  'Weather & light', 'Plans', 'Saved maps', 'Team chat (encrypted)', 'PACE plan', 'Security list', 'CASEVAC 9-line',
  'Plugins', 'Safety & legal'];

test('section groups, with and without the desktop flag', () => {
  const want = {
    'Go to — MGRS / lat,lon': ['build', 'build'], 'Unit symbols': ['build', 'build'], 'First responders': ['build', 'build'],
    'Text label (callsign)': ['build', 'build'], 'Measuring tools': ['build', 'build'],
    'Bullseye / range rings': ['nav', 'build'], 'Bloodhound (go-to nav)': ['nav', 'off'], Geofencing: ['nav', 'off'],
    'Route planning': ['build', 'build'], 'GPS tracks (breadcrumb)': ['nav', 'off'], 'Units & formats': ['settings', 'settings'],
    'North reference': ['settings', 'settings'], 'Display — night / NVG': ['settings', 'settings'],
    'Offline maps': ['maps', 'maps'], 'Overlays — property lines': ['maps', 'maps'], 'Weather & light': ['data', 'data'],
    Plans: ['data', 'data'], 'Saved maps': ['maps', 'maps'], 'Team chat (encrypted)': ['comms', 'comms'],
    'PACE plan': ['comms', 'comms'], 'Security list': ['comms', 'comms'], 'CASEVAC 9-line': ['comms', 'comms'],
    Plugins: ['comms', 'comms'], 'Safety & legal': ['settings', 'settings'],
  };
  const navhide = new Set(['Offline maps', 'Saved maps', 'Team chat (encrypted)', 'Plugins']);
  for (const t of TITLES) {
    const header = ' ' + t + '▸ ';
    assert.deepEqual({ ...sectionGroup(header, false) }, { cat: want[t][0], navhide: navhide.has(t) }, t);
    assert.equal(sectionGroup(header, true).cat, want[t][1], t + ' (desktop)');
  }
  const build = TITLES.filter(t => sectionGroup(t, true).cat === 'build');
  assert.deepEqual(build, ['Go to — MGRS / lat,lon', 'Unit symbols', 'First responders', 'Text label (callsign)',
    'Measuring tools', 'Bullseye / range rings', 'Route planning']);
  assert.equal(sectionGroup('Something new', false).cat, 'data');
});

test('NAIP region by map centre', () => {
  const { naipRegion } = g.BZ.baseLayers;
  const cases = [[37.2, -82.7, 'northeast'], [37.19, -82.7, 'southeast'], [38.0, -110.0, 'southwest'],
    [38.8, -110.0, 'west'], [38.0, -100.0, 'midwest'], [45, -70, 'northeast'], [30, -90, 'southeast'],
    [61.2, -149.9, 'west'], [21.3, -157.8, 'west'], [37.2, -104.5, 'midwest'], [37.19, -104.5, 'southwest']];
  for (const [lat, lng, want] of cases) assert.equal(naipRegion(lat, lng), want, `${lat},${lng}`);
});

test('base-layer options: a high-density screen asks one level deeper at half size', () => {
  const { layerOptions, ORDER } = g.BZ.baseLayers;
  assert.deepEqual([...ORDER], ['esat', 'naiptest', 'etopo', 'usat', 'utopo', 'uimtopo', 'ehill']);
  const deepest = { esat: 19, naiptest: 17, etopo: 19, usat: 16, utopo: 16, uimtopo: 16, ehill: 16 };
  for (const key of ORDER) {
    for (const dpr of [1, 1.25, 2, 3]) {
      const o = layerOptions(key, dpr);
      const hd = dpr > 1;
      assert.equal(o.maxZoom, 20);
      assert.equal(o.tileSize, hd ? 128 : 256);
      assert.equal(o.zoomOffset, hd ? 1 : 0);
      assert.equal(o.maxNativeZoom + o.zoomOffset, deepest[key], `${key} @${dpr}: deepest service level`);
    }
    const o = layerOptions(key, 1);
    const idle = key === 'naiptest';
    assert.deepEqual([o.updateWhenIdle, o.updateInterval, o.keepBuffer], idle ? [true, 120, 2] : [false, 80, 6], key);
  }
});

test('dimming: opacity from the slider value', () => {
  const { dimOpacity } = g.BZ.displayModes;
  for (const [v, want] of [[6, 0.94], [50, 0.5], [100, 0], [0, 0.94], [120, 0]]) assert.equal(dimOpacity(v), want, String(v));
});
