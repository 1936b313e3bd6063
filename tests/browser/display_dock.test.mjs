// Display modes, the dimmer, the Plan-mode panel's width and tuck, storage
// failures and escaping, in Chromium on the built page.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, tilesLoaded } from './kit/page-kit.mjs';
import { readPng } from './kit/png-read.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

// Every colour the page's own chrome resolves to, with where it was found.
// Raster content that goes through the mode's filter is left out.
function chromeColours() {
  const skip = '#termsView, .leaflet-tile-pane, .layerctl svg, .leaflet-control-attribution svg, #qxFilters, #palette svg, #responders .tbadge';
  const props = ['color', 'backgroundColor', 'borderTopColor', 'borderRightColor', 'borderBottomColor', 'borderLeftColor',
    'outlineColor', 'fill', 'stroke', 'boxShadow', 'textShadow'];
  const out = [];
  const look = (e, pseudo) => {
    const cs = getComputedStyle(e, pseudo);
    for (const p of props) {
      for (const m of String(cs[p]).matchAll(/rgba?\(([^)]+)\)/g)) {
        const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
        if (a === 0) continue;
        out.push({ where: (e.id || e.className || e.tagName) + (pseudo || '') + ' ' + p, r, g, b });
      }
    }
  };
  for (const e of [document.documentElement, ...document.querySelectorAll('body, body *')]) {
    if (e.closest(skip)) continue;
    look(e, null);
    look(e, '::before');
    look(e, '::after');
  }
  return out;
}

async function pickMode(page, v) {
  await page.evaluate(() => { document.querySelector('#catBar [data-c="settings"]').click(); });
  const h = page.locator('#dock .acc .acc-h', { hasText: 'Display' });
  if (await h.getAttribute('aria-expanded') === 'false') await h.click();
  await page.click(`#nightRef [data-v="${v}"]`);
}

test('display modes: stored junk gives Field; Night is red only; NVG green only; kept across a reload', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, storage: { 'qx.dispmode': 'dusk' } });
  try {
    assert.equal(await page.getAttribute('html', 'data-mode'), 'field');
    assert.deepEqual(await page.$$eval('#nightRef .on', b => b.map(x => x.dataset.v)), ['field']);
    await tilesLoaded(page);

    await pickMode(page, 'night');
    assert.equal(await page.textContent('#stat'), 'display: Night red');
    assert.equal(await page.getAttribute('html', 'data-mode'), 'night');
    const night = await page.evaluate(chromeColours);
    assert.ok(night.length > 200, 'the audit saw the chrome');
    assert.deepEqual(night.filter(c => c.g !== 0 || c.b !== 0), []);
    const filters = await page.evaluate(() => ({
      tile: getComputedStyle(document.querySelector('img.leaflet-tile')).filter,
      zoom: getComputedStyle(document.querySelector('.leaflet-control-zoom')).filter,
      map: getComputedStyle(document.getElementById('map')).filter,
      clear: getComputedStyle(document.getElementById('btnClear')).borderTopStyle,
    }));
    assert.match(filters.tile, /qxNightRed/);
    assert.equal(filters.zoom, 'none', 'zoom buttons keep their token brightness');
    assert.equal(filters.map, 'none', 'never a filter on the whole map');
    assert.equal(filters.clear, 'dashed');

    await pickMode(page, 'nvg');
    assert.equal(await page.textContent('#stat'), 'display: NVG green');
    const nvg = await page.evaluate(chromeColours);
    assert.deepEqual(nvg.filter(c => c.r !== 0 || c.b !== 0), []);
    // The map's pixels, tiles included, are green only.
    await page.mouse.move(1000, 500);
    const shot = readPng(await page.screenshot({ clip: { x: 400, y: 120, width: 900, height: 700 } }));
    let worst = 0;
    for (let y = 0; y < shot.height; y += 7) for (let x = 0; x < shot.width; x += 7) {
      const [r, , b] = shot.px(x, y);
      worst = Math.max(worst, r, b);
    }
    assert.ok(worst <= 2, `red or blue reached ${worst}`);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.dispmode'))), 'nvg');

    await page.reload();
    await page.waitForFunction(() => document.body.classList.contains('plan-mode'));
    assert.equal(await page.getAttribute('html', 'data-mode'), 'nvg');
    assert.deepEqual(await page.$$eval('#nightRef .on', b => b.map(x => x.dataset.v)), ['nvg']);

    await pickMode(page, 'day');
    assert.equal(await page.textContent('#stat'), 'display: Day');
    const day = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(day, 'rgb(232, 233, 224)');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('dimmer: opacity from the slider, stored, and it never takes a tap', async () => {
  for (const [stored, want] of [[3, 100], ['raw:"50"', 100], [40, 40]]) {
    const { page, context } = await kit.open({ desktop: true, storage: { 'qx.dispdim': stored } });
    try {
      const r = await page.evaluate(() => [document.getElementById('brightVal').value, localStorage.getItem('qx.dispdim'),
        document.getElementById('qxDimVal').textContent]);
      assert.deepEqual(r, [String(want), String(want), want + '%'], String(stored));
    } finally { await context.close(); }
  }
  const { page, context } = await kit.open({ desktop: true });
  try {
    const set = v => page.evaluate(v => {
      const s = document.getElementById('brightVal');
      s.value = String(v);
      s.dispatchEvent(new Event('input'));
      return [getComputedStyle(document.getElementById('qxDim')).opacity, document.getElementById('qxDimVal').textContent,
        localStorage.getItem('qx.dispdim')];
    }, v);
    assert.deepEqual(await set(6), ['0.94', '6%', '6']);
    assert.deepEqual(await set(50), ['0.5', '50%', '50']);
    await set(6);
    // A tap through the darkest overlay still reaches the dock.
    const box = await page.locator('#catBar [data-c="maps"]').boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest('button')?.dataset.c, [box.x + 20, box.y + 20]);
    assert.equal(hit, 'maps');
    await page.mouse.click(box.x + 20, box.y + 20);
    assert.equal(await page.textContent('#groupTitle'), 'Maps & offline');
    assert.deepEqual(await set(100), ['0', '100%', '100']);
  } finally { await context.close(); }
});

async function dockState(page) {
  return page.evaluate(() => ({
    w: Math.round(document.getElementById('dock').getBoundingClientRect().width),
    tucked: document.body.classList.contains('dock-collapsed'),
    stored: localStorage.getItem('qx.dockw'),
    scaleLeft: Math.round(document.querySelector('.leaflet-bottom.leaflet-left').getBoundingClientRect().left),
  }));
}

// The panel animates its width: wait until two reads 120 ms apart agree.
async function settle(page) {
  let last = '';
  for (let i = 0; i < 50; i++) {
    const now = JSON.stringify(await dockState(page));
    if (now === last) return;
    last = now;
    await page.waitForTimeout(120);
  }
}

async function drag(page, toX, { steps = 8 } = {}) {
  const s = await dockState(page);
  const x0 = s.tucked ? 10 : s.w;
  await page.mouse.move(x0, 450);
  await page.mouse.down();
  await page.mouse.move(toX, 450, { steps });
  await page.mouse.up();
  await settle(page);
}

test('dock width: stored values, drag, tuck and tap on the handle', async () => {
  for (const [stored, want] of [[120, 330], [155, 155], [149, 330], ['raw:{bad', 330], [500, 500]]) {
    const { page, context } = await kit.open({ desktop: true, storage: { 'qx.dockw': stored } });
    try {
      await settle(page);
      assert.equal((await dockState(page)).w, want, String(stored));
      if (stored === 'raw:{bad') assert.equal(await page.evaluate(() => BZ.DB.get('qx.dockw')), null);
    } finally { await context.close(); }
  }

  const { page, context } = await kit.open({ desktop: true });
  try {
    await settle(page);
    let s = await dockState(page);
    assert.deepEqual([s.w, s.tucked, s.stored, s.scaleLeft], [330, false, null, 342]);

    await drag(page, 40);
    s = await dockState(page);
    assert.deepEqual([s.tucked, s.stored, s.scaleLeft], [true, null, 12], 'tucked away, nothing stored');

    await drag(page, 100);
    s = await dockState(page);
    assert.deepEqual([s.tucked, s.w, s.stored, s.scaleLeft], [false, 150, '150', 162]);

    await drag(page, 1430);
    s = await dockState(page);
    assert.deepEqual([s.w, s.stored], [Math.round(0.92 * 1440), String(Math.round(0.92 * 1440))]);

    await drag(page, 400);
    // A press that moves 7 px or less is a tap: it tucks an open panel...
    await drag(page, 406, { steps: 3 });
    s = await dockState(page);
    assert.deepEqual([s.tucked, s.stored], [true, '400']);
    // ...and opens a tucked one at half the window, and stores that.
    await page.mouse.move(12, 450);
    await page.mouse.down();
    await page.mouse.up();
    await settle(page);
    s = await dockState(page);
    assert.deepEqual([s.tucked, s.w, s.stored], [false, 720, '720']);

    // The width survives a reload.
    await page.reload();
    await page.waitForFunction(() => document.body.classList.contains('plan-mode'));
    await settle(page);
    assert.equal((await dockState(page)).w, 720);
  } finally { await context.close(); }
});

// Counts writes of the warning banner's text from before the page runs.
const COUNT_WARN = `(() => {
  const d = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
  window.__warnWrites = [];
  Object.defineProperty(Node.prototype, 'textContent', { get: d.get, configurable: true,
    set(v) { if (this.id === 'warn') window.__warnWrites.push(String(v)); d.set.call(this, v); } });
})();`;

test('storage failing: the degraded banner once, values still readable in memory', async () => {
  const failing = COUNT_WARN + `Storage.prototype.setItem = function (k) {
    if (k === '__qxt') return; throw new DOMException('full', 'QuotaExceededError'); };`;
  const { page, context } = await kit.open({ desktop: true, init: failing });
  try {
    await pickMode(page, 'night');
    await drag(page, 500);
    const r = await page.evaluate(() => ({ writes: window.__warnWrites, shown: document.getElementById('warn').style.display,
      mode: BZ.DB.get('qx.dispmode'), w: BZ.DB.get('qx.dockw'), degraded: BZ.DB.degraded(), ls: localStorage.getItem('qx.dispmode') }));
    assert.deepEqual(r.writes, ['Storage full or unavailable — new saves are NOT kept on this device (memory only). Free space, then save again.']);
    assert.equal(r.shown, 'block');
    assert.deepEqual([r.mode, r.w, r.degraded, r.ls], ['night', 500, true, null]);
  } finally { await context.close(); }
});

test('text from storage or a peer never becomes markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const { page, context } = await kit.open({ desktop: true, init: COUNT_WARN,
    storage: { 'qx.dispmode': evil, 'qx.dockw': evil, 'qx.dispdim': evil } });
  try {
    assert.equal(await page.getAttribute('html', 'data-mode'), 'field');
    assert.equal((await dockState(page)).w, 330);
    await page.evaluate(e => {
      BZ.warn(e); BZ.info(e); BZ.toast(e, 'warn');
      setTimeout(() => { throw new Error(e); }, 0);
      QX.nativeKey(e);
    }, evil);
    await page.waitForFunction(() => document.getElementById('warn').textContent.startsWith('Error: '));
    const r = await page.evaluate(() => ({
      imgs: document.querySelectorAll('img[src="x"]').length, pwned: window.__pwned,
      warn: document.getElementById('warn').textContent, info: document.getElementById('info').textContent,
      toast: document.getElementById('toast').textContent,
    }));
    assert.equal(r.imgs, 0);
    assert.equal(r.pwned, undefined);
    assert.equal(r.info, evil);
    assert.equal(r.toast, evil);
    assert.ok(r.warn.endsWith(evil), r.warn);
  } finally { await context.close(); }
});
