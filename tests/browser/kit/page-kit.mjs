// Opens the built page in Chromium with the fake tile services behind it.
// Options: desktop (inject __qxDesktop as the bridge script would), storage
// (qx.* values put in local storage before the page runs), init (more init
// script text), keepMap (keep the Leaflet map as window.__testMap), viewport, dpr, timezoneId, clock (a time in ms: the page's
// clock starts there and runs on), services (fake services started with
// startServices or startElevation, one or a list, routed into the context),
// firstRun (leave the terms and the region unanswered: without it the page
// opens as after the first run, terms accepted and the region skipped).
import { serve, launchBrowser } from './harness.mjs';
import { startTiles } from './fake-tiles.mjs';
import { atRest } from './at-rest.mjs';

// What the first run leaves behind: the notice accepted, the region skipped.
export const SET_UP = { 'qx.terms': { v: 3, at: '2026-01-05T10:00:00.000Z' }, 'qx.safety': 1, 'qx.region': 'skipped' };

export async function startKit() {
  const site = await serve();
  const tiles = await startTiles();
  const browser = await launchBrowser();
  return {
    site, tiles, browser,
    async open(opts = {}) {
      const context = await browser.newContext({
        viewport: opts.viewport || { width: 1440, height: 900 },
        deviceScaleFactor: opts.dpr || 1,
        ignoreHTTPSErrors: true,
        timezoneId: opts.timezoneId,
      });
      await tiles.route(context);
      for (const s of [].concat(opts.services || [])) await s.route(context);
      // Nothing else leaves the machine.
      await context.route(u => {
        const s = String(u);
        return !s.startsWith(site.url) && !s.startsWith('https://127.0.0.1:') && !s.startsWith('data:');
      }, r => r.abort());
      const storage = opts.firstRun ? opts.storage : { ...SET_UP, ...(opts.storage || {}) };
      if (storage) {
        await context.addInitScript(s => {
          if (sessionStorage.getItem('__kitSeeded')) return;
          sessionStorage.setItem('__kitSeeded', '1');
          for (const [k, v] of Object.entries(s)) localStorage.setItem(k, typeof v === 'string' && v.startsWith('raw:') ? v.slice(4) : JSON.stringify(v));
        }, storage);
      }
      if (opts.desktop) await context.addInitScript(() => { window.__qxDesktop = { platform: 'linux' }; });
      if (opts.keepMap) await context.addInitScript(CATCH_MAP);
      if (opts.init) await context.addInitScript(opts.init);
      const page = await context.newPage();
      if (opts.clock != null) await page.clock.install({ time: opts.clock });
      const errors = [];
      page.on('pageerror', e => errors.push(String(e)));
      page.on('console', m => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
      if (opts.goto !== false) {
        await page.goto(site.url + 'index.html');
        // Booted: every step has run (most after the first frame), or the map library is missing.
        await page.waitForFunction(() => (window.BZ && BZ.kernelReport && BZ.kernelReport().booted) || document.getElementById('warn').style.display === 'block');
      }
      return { context, page, errors };
    },
    async close() {
      await browser.close();
      await tiles.close();
      await site.close();
    },
  };
}

// Init script for `keepMap`: keeps the map object Leaflet makes, so a test can move it.
function CATCH_MAP() {
  Object.defineProperty(window, 'L', {
    configurable: true,
    set(v) {
      delete window.L;
      window.L = v;
      if (v && v.Map) v.Map.addInitHook(function () { window.__testMap = this; });
    },
  });
}

// Resolves after the page has painted twice: layout and frame callbacks done.
export const settle = page => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));

// Resolves once the layout has come to rest (see at-rest.mjs).
export const settled = (page, quiet = 500) => page.evaluate(`new Promise(done => (${atRest})(${quiet}, done))`);

// Plan mode: the "Build & plot" group, then the go-to section, as a user opens them.
export async function showGoTo(page) {
  await page.click('#catBar [data-c="build"]');
  await page.locator('#dock .acc .acc-h').first().click();
  await page.waitForSelector('#gotoInput', { state: 'visible' });
}

// Test hook for `init`: keeps the feature context as window.__ctx (from the
// first feature the kernel starts) and the kernel's workspace table as
// window.__ws (from the crosshair piece), whatever the modules assign.
export const KEEP_CTX = `(() => {
  const BZ = window.BZ = window.BZ || {};
  const keep = (obj, name, method, grab) => {
    let v = obj[name];
    const wrap = x => {
      if (!x || typeof x[method] !== 'function' || x[method].__kept) return x;
      const real = x[method];
      x[method] = function () { grab.apply(null, arguments); return real.apply(this, arguments); };
      x[method].__kept = true;
      return x;
    };
    Object.defineProperty(obj, name, { configurable: true, enumerable: true, get: () => v, set: x => { v = wrap(x); } });
  };
  keep(BZ, 'symbols', 'init', ctx => { window.__ctx = ctx; });
  BZ.wsParts = BZ.wsParts || {};
  keep(BZ.wsParts, 'reticle', 'setup', (ctx, ws) => { window.__ws = ws; window.__ctx = window.__ctx || ctx; });
})();`;

// Waits until every tile image in the map has loaded.
export async function tilesLoaded(page) {
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('#map .leaflet-tile-container img.leaflet-tile')];
    return imgs.length > 0 && imgs.every(i => i.complete && i.naturalWidth > 0);
  }, null, { timeout: 20000 });
}

// Init script text that keeps the kernel's workspace table (window.__ws) and
// the feature context (window.__ctx) when the named piece's first step runs.
export function catchWs(part = 'routes') {
  return `(() => {
    const parts = {};
    let held;
    Object.defineProperty(parts, ${JSON.stringify(part)}, {
      configurable: true, enumerable: true,
      get() { return held; },
      set(v) {
        held = v;
        for (const step of Object.keys(v)) {
          const fns = [].concat(v[step]);
          v[step] = fns.map(fn => function (ctx, ws) { window.__ws = ws; window.__ctx = ctx; return fn.apply(this, arguments); });
        }
      },
    });
    window.BZ = window.BZ || {};
    BZ.wsParts = parts;
  })();`;
}
