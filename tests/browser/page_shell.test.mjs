// The page shell in Chromium: markup, boot, start modes, library failures.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit } from './kit/page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const IDS = ['qxDim', 'map', 'crosshair', 'ovBtn', 'goCard', 'gfBanner', 'ovCard', 'cbModal', 'shModal', 'ovModal',
  'ptWheel', 'ptInfo', 'safetyGate', 'termsView', 'ptSym', 'northInd', 'readout', 'grid', 'll', 'copynote', 'info',
  'warn', 'toast', 'regionModal', 'areaPanel', 'tabBar', 'dock', 'dockHead', 'buildTag', 'stat', 'dockResize',
  'btnLocate', 'btnPin', 'btnMeasure', 'btnRoute', 'btnGrid', 'btnPlace', 'btnUndo', 'btnClear', 'catBar', 'groupBar',
  'groupBack', 'groupTitle', 'hint',
  'gz', 'sq', 'ge', 'gn', 'gotoBtn', 'gotoInput', 'gotoLL', 'affil', 'palette', 'responders', 'lblInput', 'lblBtn',
  'measureTools', 'btnArea', 'btnCircle', 'btnPhase', 'btnDrawClr', 'circleOpts', 'circleR', 'phaseOpts', 'plType',
  'plName', 'plList', 'ringInt', 'ringCnt', 'btnBulls', 'btnBullsClr', 'bhStat', 'btnBhSet', 'btnBh', 'gfMgr', 'gfName',
  'gfRadius', 'btnGfAdd', 'btnGfArm', 'gfStat', 'routeMgr', 'btnRouteNew', 'routeStats', 'routeProfile', 'btnRouteRev',
  'btnRouteClear', 'tk_maxacc', 'tk_name', 'tk_toggle', 'tk_stat', 'tk_list', 'unitsBox', 'northRef', 'declRow',
  'declVal', 'orientRef', 'orientStat', 'nightRef', 'qxDimRow', 'brightVal', 'qxDimVal', 'qxModeNote', 'dlBtn',
  'dlClear', 'dlStat', 'ov_src', 'ov_url', 'ov_toggle', 'ov_stat', 'wxBox', 'planNavHint', 'planName', 'planSave',
  'planDl', 'planList', 'planCombine', 'mapName', 'mapSave', 'mapStat', 'mapList', 'mapCustomArea', 'mapClearAll',
  'regionReset', 'appReset', 'sh_open', 'paceBox', 'slBox', 'nl1', 'nl2', 'nl3', 'nl4', 'nl5', 'nl6', 'nl7', 'nl8',
  'nl9', 'nl1x', 'nlCopy', 'nlSend', 'pluginList', 'pluginPanels', 'lgTerms', 'lgPrivacy', 'lgAccepted',
  'qxNvgGreen', 'qxNightRed'];

test('markup: every id once, sections in order, stacking order', async () => {
  const { page, errors, context } = await kit.open({ desktop: true });
  try {
    const r = await page.evaluate(ids => {
      const all = [...document.querySelectorAll('[id]')].map(e => e.id);
      const dup = all.filter((id, i) => all.indexOf(id) !== i);
      const counts = Object.fromEntries(ids.map(id => [id, document.querySelectorAll('#' + CSS.escape(id)).length]));
      const titles = [...document.querySelectorAll('#dock .acc > .acc-h')].map(h => h.textContent.replace('▸', '').trim());
      const z = id => getComputedStyle(document.getElementById(id)).zIndex;
      const order = [...document.body.children].map(e => e.id).filter(Boolean);
      return { dup, counts, titles, z: ['crosshair', 'readout', 'info', 'warn', 'dock', 'toast', 'tabBar', 'qxDim'].map(z), order,
        mode: document.documentElement.getAttribute('data-mode'), lang: document.documentElement.lang };
    }, IDS);
    assert.deepEqual(r.dup, []);
    for (const id of IDS) assert.equal(r.counts[id], 1, id);
    assert.equal(r.titles.length, 24);
    assert.equal(r.titles[0], 'Go to — MGRS / lat,lon');
    assert.equal(r.titles[23], 'Safety & legal');
    // Notices and the toast stand above the dock and the tab bar, so a warning is never hidden
    // under the panel; only the dimmer is higher.
    assert.deepEqual(r.z, ['600', '610', '965', '965', '620', '970', '950', '3000']);
    assert.deepEqual(r.order.slice(0, 4), ['qxFilters', 'qxDim', 'map', 'crosshair']);
    assert.equal(r.order.at(-1), 'dock');
    assert.equal(r.lang, 'en');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('desktop at 1440 x 900: Plan mode, 330 px panel, no tabs, no Locate, no Navigate group', async () => {
  const { page, errors, context } = await kit.open({ desktop: true });
  try {
    const r = await page.evaluate(() => {
      const vis = id => { const e = document.getElementById(id); return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'; };
      const cats = [...document.querySelectorAll('#catBar button')].filter(b => b.getClientRects().length).map(b => b.textContent);
      const shownSections = [...document.querySelectorAll('#dock .acc')].filter(s => s.getClientRects().length).length;
      return {
        body: [...document.body.classList].sort(), stat: document.getElementById('stat').textContent,
        dockW: document.getElementById('dock').getBoundingClientRect().width, tabs: vis('tabBar'), locate: vis('btnLocate'),
        cats, shownSections, tag: document.getElementById('buildTag').textContent, hint: vis('hint'), resize: vis('dockResize'),
      };
    });
    assert.ok(r.body.includes('desktop') && r.body.includes('plan-mode') && !r.body.includes('nav-mode'), r.body.join(' '));
    assert.equal(r.stat, 'Plan mode — build & save (drag the dock edge to resize)');
    assert.equal(r.dockW, 330);
    assert.equal(r.tabs, false);
    assert.equal(r.locate, false);
    assert.deepEqual(r.cats, ['Build & plot', 'Maps & offline', 'Comms', 'Plans & data', 'Settings']);
    assert.equal(r.shownSections, 0, 'the category grid is all that shows');
    assert.equal(r.tag, 'b20260806-31 · ms');
    assert.equal(r.hint, false);
    assert.equal(r.resize, true);

    // Build & plot lists exactly its sections; GPS-driven ones are in no group.
    await page.click('#catBar [data-c="build"]');
    const build = await page.evaluate(() => ({
      shown: [...document.querySelectorAll('#dock .acc')].filter(s => s.getClientRects().length)
        .map(s => s.querySelector('.acc-h').textContent.replace('▸', '').trim()),
      title: document.getElementById('groupTitle').textContent, open: document.body.classList.contains('group-open'),
      off: [...document.querySelectorAll('#dock .acc[data-cat="off"]')].map(s => s.querySelector('.acc-h').textContent.replace('▸', '').trim()),
    }));
    assert.deepEqual(build.shown, ['Go to — MGRS / lat,lon', 'Unit symbols', 'First responders', 'Text label (callsign)',
      'Measuring tools', 'Bullseye / range rings', 'Route planning']);
    assert.equal(build.title, 'Build & plot');
    assert.equal(build.open, true);
    assert.deepEqual(build.off, ['Bloodhound (go-to nav)', 'Geofencing', 'GPS tracks (breadcrumb)']);

    // A section header opens only that section; a second tap closes it.
    const h = page.locator('#dock .acc .acc-h', { hasText: 'Unit symbols' });
    await h.click();
    assert.equal(await h.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('#dock .acc.open').count(), 1);
    await h.click();
    assert.equal(await h.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('#dock .acc.open').count(), 0);

    await page.click('#groupBack');
    assert.equal(await page.evaluate(() => document.body.classList.contains('group-open')), false);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('without the desktop flag the page starts in Navigate mode', async () => {
  const { page, errors, context } = await kit.open({ viewport: { width: 420, height: 860 } });
  try {
    const r = await page.evaluate(() => ({
      body: [...document.body.classList], stat: document.getElementById('stat').textContent,
      tab: document.querySelector('#tabBar .on').getAttribute('data-tab'),
      hidden: [...document.querySelectorAll('#dock .acc')].filter(s => !s.getClientRects().length)
        .map(s => s.querySelector('.acc-h').textContent.replace('▸', '').trim()),
      planDl: document.getElementById('planDl').checked,
      buildTag: getComputedStyle(document.getElementById('buildTag')).display,
    }));
    assert.ok(r.body.includes('nav-mode') && !r.body.includes('desktop') && !r.body.includes('lscape'));
    assert.equal(r.stat, 'Navigate mode — load a plan & move');
    assert.equal(r.tab, 'navigate');
    assert.deepEqual(r.hidden, ['Offline maps', 'Saved maps', 'Team chat (encrypted)', 'Plugins']);
    assert.equal(r.planDl, true);
    assert.equal(r.buildTag, 'none', 'no build tag in a window 430 px wide or less');

    // The Plan tab in an upright window tucks the panel away.
    await page.click('#tabBar [data-tab="plan"]');
    const p = await page.evaluate(() => ({ body: [...document.body.classList], stat: document.getElementById('stat').textContent }));
    assert.ok(p.body.includes('plan-mode') && p.body.includes('dock-collapsed'));
    assert.equal(p.stat, 'Plan mode — tap the tab at the left edge for tools');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('Navigate mode goes idle after 10 s without input; a touch wakes it', async () => {
  const { page, context } = await kit.open({ goto: false, viewport: { width: 420, height: 860 } });
  try {
    await page.clock.install();
    await page.goto(kit.site.url + 'index.html');
    await page.waitForFunction(() => document.body.classList.contains('nav-mode'));
    // Hold the clock still so a slow machine's real seconds do not count,
    // and start the idle wait from a touch at a known moment.
    // (a second ahead: the clock keeps running while this call travels)
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.mouse.click(200, 300);
    await page.clock.runFor(9000);
    assert.equal(await page.evaluate(() => document.body.classList.contains('ui-idle')), false);
    await page.clock.runFor(1500);
    assert.equal(await page.evaluate(() => document.body.classList.contains('ui-idle')), true);
    await page.mouse.click(200, 300);
    assert.equal(await page.evaluate(() => document.body.classList.contains('ui-idle')), false);
    // Plan mode never goes idle.
    await page.click('#tabBar [data-tab="plan"]');
    await page.clock.runFor(30000);
    assert.equal(await page.evaluate(() => document.body.classList.contains('ui-idle')), false);
  } finally { await context.close(); }
});

// Makes a library's global unusable before the page runs, as if it had not loaded.
const block = name => `Object.defineProperty(window, ${JSON.stringify(name)}, { get() { return undefined; }, set() {}, configurable: false });`;

test('map library missing: one warning, no map, no tools', async () => {
  const { page, context } = await kit.open({ init: block('L') });
  try {
    const r = await page.evaluate(() => ({
      warn: document.getElementById('warn').textContent, shown: document.getElementById('warn').style.display,
      seen: document.getElementById('warn').checkVisibility(),
      info: document.getElementById('info').style.display, tiles: document.querySelectorAll('.leaflet-container').length,
      body: document.body.className, view: typeof BZ.view, qx: typeof window.QX,
    }));
    assert.equal(r.warn, 'Map library failed to load — check connection / network settings.');
    assert.equal(r.shown, 'block');
    assert.equal(r.seen, true);
    assert.equal(r.tiles, 0);
    assert.equal(r.body, '');
    assert.equal(r.view, 'undefined');
    assert.equal(r.qx, 'undefined');
  } finally { await context.close(); }
});

test('projection library missing: the grid warning, the map still works', async () => {
  const { page, context } = await kit.open({ init: block('proj4'), desktop: true });
  try {
    const r = await page.evaluate(() => ({ warn: document.getElementById('warn').textContent, map: !!document.querySelector('.leaflet-container') }));
    assert.equal(r.warn, 'Projection library not loaded — grid features disabled; lat/lon still works.');
    assert.equal(r.map, true);
  } finally { await context.close(); }
});

test('milsymbol missing: the build tag says noms', async () => {
  const { page, context } = await kit.open({ init: block('ms'), desktop: true });
  try {
    assert.equal(await page.textContent('#buildTag'), 'b20260806-31 · noms');
  } finally { await context.close(); }
});

test('content policy: only the inlined scripts run, tiles may use qxtile:', async () => {
  const { page, context, errors } = await kit.open({ desktop: true });
  try {
    const csp = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
    assert.match(csp, /img-src [^;]*qxtile:/);
    assert.doesNotMatch(csp, /script-src[^;]*unsafe-inline/);
    assert.match(csp, /script-src 'self' 'sha256-/);
    assert.match(csp, /object-src 'none'/);
    assert.match(csp, /base-uri 'none'/);
    // Markup injected later cannot run script.
    const ran = await page.evaluate(async () => {
      window.__ran = false;
      const d = document.createElement('div');
      d.innerHTML = '<img src="data:," onerror="window.__ran = true">';
      document.body.appendChild(d);
      const s = document.createElement('script');
      s.textContent = 'window.__ran = true';
      document.body.appendChild(s);
      await new Promise(r => setTimeout(r, 100));
      return window.__ran;
    });
    assert.equal(ran, false);
    assert.ok(errors.every(e => /Content Security Policy/.test(e)), errors.join('\n'));
  } finally { await context.close(); }
});

// Records the order in which the kernel starts the features, wrapping real
// modules as they register and standing in for the ones not built.
const RECORD_FEATURES = `(() => {
  const BZ = window.BZ = window.BZ || {};
  window.__calls = [];
  // Calls are recorded whenever a module sets or replaces its init or showRegion.
  const wrap = (name, m) => {
    if (!m || m.__wrapped) return m;
    for (const fn of ['init', 'showRegion']) {
      let real = m[fn];
      Object.defineProperty(m, fn, { configurable: true, enumerable: true,
        get: () => function (ctx) {
          __calls.push(name + '.' + fn + (fn === 'init' ? ':' + typeof (ctx && ctx.setStat) : ''));
          return fn === 'init' && real ? real.apply(this, arguments) : undefined;
        },
        set: f => { real = f; } });
    }
    m.__wrapped = true;
    return m;
  };
  for (const name of ['symbols', 'offline', 'plugins', 'chat', 'parcels']) {
    let v = wrap(name, {});
    Object.defineProperty(BZ, name, { configurable: true, get: () => v, set: x => { v = wrap(name, x); } });
  }
})();`;

test('features start once each, in order; the region question only without qx.region', async () => {
  for (const [storage, region] of [[{}, true], [{ 'qx.region': 'set' }, false]]) {
    const { page, context } = await kit.open({ desktop: true, init: RECORD_FEATURES, storage, firstRun: true });
    try {
      const calls = await page.evaluate(() => window.__calls);
      const want = ['symbols.init:function', 'offline.init:function', 'plugins.init:function',
        ...(region ? ['offline.showRegion'] : []), 'chat.init:function', 'parcels.init:function'];
      assert.deepEqual(calls, want);
    } finally { await context.close(); }
  }
});
