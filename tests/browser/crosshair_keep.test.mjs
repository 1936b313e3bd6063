// What a new user meets first, in Chromium: zoom buttons and keys keep the
// crosshair's point, so do the panel's handle and a window resize; go-to
// reads back what was typed; the MGRS boxes take Tab; warnings stand clear of
// the dock and go card; the grid shows at every zoom; Night's small text is
// legible; the base-layer caption is not overprinted.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit, settle, settled, showGoTo } from './kit/page-kit.mjs';
import { readPng } from './kit/png-read.mjs';
import { mgrsMetres, contrastOf, TEXT_CONTRAST } from './kit/look-kit.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
let kit;
before(async () => { kit = await startKit(); mkdirSync(OUT, { recursive: true }); });
after(async () => { await kit?.close(); });

const open = (opts = {}) => kit.open({ desktop: true, keepMap: true, ...opts });
const readout = page => page.evaluate(() => ({
  grid: document.getElementById('grid').textContent, ll: document.getElementById('ll').textContent,
  zoom: window.__testMap.getZoom(), x: parseFloat(document.getElementById('crosshair').style.left),
}));
const view = (page, lat, lng, z) => page.evaluate(([a, b, zz]) => window.__testMap.setView([a, b], zz, { animate: false }), [lat, lng, z]);
// Runs `act` and waits for the map's next zoomend.
async function zoomBy(page, act) {
  await page.evaluate(() => { window.__zoomed = new Promise(r => window.__testMap.once('zoomend', r)); });
  await act();
  await page.evaluate(() => window.__zoomed);
  await settle(page);
}

test('zoom buttons and keys zoom about the crosshair; the wheel about the pointer', async () => {
  const { page, errors, context } = await open();
  try {
    await view(page, 38.88913, -77.05018, 16);
    await settle(page);
    const start = await readout(page);
    assert.notEqual(start.x, 720, 'the crosshair is off the map centre');
    const ways = {
      buttons: [() => page.click('.leaflet-control-zoom-out'), () => page.click('.leaflet-control-zoom-in')],
      keys: [() => page.keyboard.press('Minus'), () => page.keyboard.press('Equal')],
    };
    for (const [name, [out, into]] of Object.entries(ways)) {
      if (name === 'keys') await page.focus('#map');
      for (const [step, z] of [[out, -1], [into, 1]]) {
        for (let i = 0; i < 12; i++) {
          const before = (await readout(page)).zoom;
          await zoomBy(page, step);
          const s = await readout(page);
          assert.equal(s.zoom, before + z, `${name} step ${i}`);
          assert.ok(mgrsMetres(s.grid, start.grid) <= 1, `${name}: zoom ${s.zoom} reads ${s.grid}, started at ${start.grid}`);
        }
      }
      const end = await readout(page);
      assert.equal(end.zoom, 16);
      assert.equal(end.grid, start.grid, name);
    }
    // The wheel keeps the point under the pointer, wherever the crosshair is.
    const pointer = { x: 1100, y: 300 };
    const under = () => page.evaluate(p => window.__testMap.containerPointToLatLng([p.x, p.y]), pointer);
    const a = await under();
    await page.mouse.move(pointer.x, pointer.y);
    await zoomBy(page, () => page.mouse.wheel(0, 300));
    const b = await under();
    assert.ok((await readout(page)).zoom < 16);
    const px = await page.evaluate(([p, q]) => window.__testMap.latLngToContainerPoint(p).distanceTo(q), [a, pointer]);
    assert.ok(px <= 1.5, `the pointer's point moved ${px} px (${JSON.stringify([a, b])})`);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('the panel handle (drag and tap) and a window resize keep the crosshair point', async () => {
  const { page, errors, context } = await open();
  try {
    await view(page, 38.88913, -77.05018, 16);
    await settle(page);
    const start = await readout(page);
    const handle = await page.locator('#dockResize').boundingBox();
    const hx = handle.x + handle.width / 2, hy = handle.y + 300;
    const kept = async what => {
      await settled(page);
      await settle(page);
      const s = await readout(page);
      assert.equal(s.grid, start.grid, what);
      return s;
    };
    // Drag the panel wider, in steps as a hand does.
    await page.mouse.move(hx, hy);
    await page.mouse.down();
    for (let x = hx; x <= 640; x += 40) await page.mouse.move(x, hy);
    await page.mouse.up();
    let s = await kept('drag');
    assert.ok(s.x > start.x + 100, 'the crosshair moved with the panel');
    // A tap tucks the panel away, a second opens it at half the window.
    for (const what of ['tap to tuck', 'tap to open']) {
      const h = await page.locator('#dockResize').boundingBox();
      await page.mouse.click(h.x + h.width / 2, h.y + 300);
      s = await kept(what);
    }
    assert.equal(await page.evaluate(() => document.getElementById('dock').getBoundingClientRect().width), 720);
    // Narrower and shorter window, then back.
    await page.setViewportSize({ width: 1100, height: 700 });
    await kept('window resize');
    await page.setViewportSize({ width: 1440, height: 900 });
    await kept('window resize back');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('go-to reads back exactly what was typed, at every precision and for lat,lon', async () => {
  const { page, errors, context } = await open();
  try {
    await showGoTo(page);
    const cases = [['18S', 'UJ', '23480', '06470', '18S UJ 23480 06470'], ['18S', 'UJ', '2348', '0647', '18S UJ 23480 06470'],
      ['18S', 'UJ', '234', '064', '18S UJ 23400 06400'], ['18S', 'UJ', '2', '0', '18S UJ 20000 00000'],
      ['33U', 'XP', '04999', '99999', '33U XP 04999 99999'], ['55H', 'FA', '12345', '67890', '55H FA 12345 67890']];
    for (const [gz, sq, ge, gn, want] of cases) {
      for (const [id, v] of Object.entries({ gz, sq, ge, gn })) await page.fill('#' + id, v);
      await page.click('#gotoBtn');
      await settle(page);
      assert.equal((await readout(page)).grid, want, [gz, sq, ge, gn].join(' '));
    }
    for (const [text, want] of [['38.9,-77.0', '38.90000°, -77.00000°'], ['-33.86785 151.20732', '-33.86785°, 151.20732°'],
      ['0.00001,0.00001', '0.00001°, 0.00001°']]) {
      await page.fill('#gotoInput', text);
      await page.click('#gotoLL');
      await settle(page);
      assert.equal((await readout(page)).ll, want + '\nZ16', text);
    }
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('MGRS boxes: typing with or without Tab fills each box as meant', async () => {
  const { page, errors, context } = await open();
  try {
    await showGoTo(page);
    const boxes = () => page.evaluate(() => ['gz', 'sq', 'ge', 'gn'].map(id => document.getElementById(id).value));
    const clear = () => page.evaluate(() => ['gz', 'sq', 'ge', 'gn'].forEach(id => { document.getElementById(id).value = ''; }));
    const typeWith = async parts => {
      await clear();
      await page.focus('#gz');
      for (const p of parts) {
        if (p === '⇥') await page.keyboard.press('Tab');
        else if (p === '⇤') await page.keyboard.press('Shift+Tab');
        else await page.keyboard.type(p);
      }
    };
    const cases = [
      [['18S', '⇥', 'UJ', '⇥', '23480', '⇥', '06470'], ['18S', 'UJ', '23480', '06470']],
      [['18SUJ2348006470'], ['18S', 'UJ', '23480', '06470']],
      // A short zone fills no box: Tab is what moves on.
      [['4Q', '⇥', 'FJ', '⇥', '123', '⇥', '456'], ['4Q', 'FJ', '123', '456']],
      [['18s', 'uj', '⇥', '234', '⇥', '064'], ['18S', 'UJ', '234', '064']],
    ];
    for (const [parts, want] of cases) {
      await typeWith(parts);
      assert.deepEqual(await boxes(), want, parts.join(''));
    }
    // After the last box Tab leaves for GO; Shift+Tab always goes back.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'gotoBtn');
    await typeWith(['18S', '⇤']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'gz');
    // The first Tab after a handed-on focus only confirms: a second moves on.
    await typeWith(['18S', '⇥', '⇥']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ge');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

// The box of element `sel` is wholly visible: every sampled point hits it.
const uncovered = (page, sel) => page.evaluate(s => {
  const node = document.querySelector(s);
  const r = node.getBoundingClientRect();
  const miss = [];
  // Inside the rounded corners (radius 10): 11 px in from the sides, 3 px from top and bottom.
  for (let fy = 0; fy <= 1; fy += 0.125) {
    for (let fx = 0; fx <= 1; fx += 0.0625) {
      const x = r.left + 11 + fx * (r.width - 22), y = r.top + 3 + fy * (r.height - 6);
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === node || node.contains(hit))) miss.push([Math.round(x), Math.round(y), hit && (hit.id || hit.className)]);
    }
  }
  return { miss, rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height } };
}, sel);
const rectOf = (page, sel) => page.evaluate(s => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, sel);
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;

test('pasted junk: a short quote; every notice stands clear of the dock and go card, legible in each mode', async () => {
  const { page, errors, context } = await open();
  try {
    await showGoTo(page);
    await page.click('#readout .ro-pill');
    const junk = 'lorem ipsum '.repeat(17000);
    await page.fill('#gotoInput', junk);
    await page.click('#gotoLL');
    const text = await page.evaluate(() => document.getElementById('warn').textContent);
    assert.equal(text, 'Could not read "lorem ipsum lorem ipsum lorem ipsum lor…" as lat,lon.');
    for (const mode of ['field', 'day', 'night', 'nvg']) {
      await page.evaluate(m => document.querySelector(`#nightRef [data-v="${m}"]`).click(), mode);
      for (const sel of ['#warn', '#info', '#toast']) {
        await page.evaluate(s => {
          if (s === '#info') BZ.info('Offline — showing cached map tiles only.');
          if (s === '#toast') BZ.toast('saved', 'warn');
          // The notices share their place: the one looked at is the one on top.
          document.getElementById('warn').style.display = s === '#warn' ? 'block' : 'none';
          if (s !== '#toast') document.getElementById('toast').style.display = 'none';
        }, sel);
        const u = await uncovered(page, sel);
        assert.deepEqual(u.miss, [], `${mode} ${sel} covered at ${JSON.stringify(u.miss.slice(0, 3))}`);
        for (const other of ['#dock', '#goCard']) assert.ok(apart(u.rect, await rectOf(page, other)), `${mode}: ${sel} overlaps ${other}`);
        const c = await contrastOf(page, sel);
        assert.ok(c >= TEXT_CONTRAST, `${mode} ${sel}: contrast ${c.toFixed(2)}`);
      }
      if (mode === 'field' || mode === 'night') writeFileSync(join(OUT, `notices-${mode}.png`), await page.screenshot());
    }
    // The copy note shows below the go card, in the free map area.
    await page.evaluate(() => { document.getElementById('copynote').classList.add('show'); });
    await page.waitForTimeout(300);
    const note = await page.evaluate(() => {
      const n = document.getElementById('copynote');
      const r = document.createRange();
      r.selectNodeContents(n);
      const b = r.getBoundingClientRect();
      return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
    });
    assert.ok(apart(note, await rectOf(page, '#goCard')) && apart(note, await rectOf(page, '#dock')), JSON.stringify(note));
    // A banner never grows past its share of the window: a long text scrolls inside.
    await page.evaluate(() => {
      document.getElementById('toast').style.display = 'none';
      BZ.warn('Error: ' + 'a long message '.repeat(4000));
    });
    const w = await page.evaluate(() => {
      const n = document.getElementById('warn');
      return { h: n.getBoundingClientRect().height, scroll: n.scrollHeight > n.clientHeight };
    });
    assert.ok(w.h <= 0.4 * 900 + 1 && w.scroll, JSON.stringify(w));
    const u = await uncovered(page, '#warn');
    assert.deepEqual(u.miss, []);
    // With the card closed the banners move up under the readout again.
    await page.click('#gc_close');
    assert.equal((await rectOf(page, '#warn')).top, 62);
    assert.equal((await rectOf(page, '#warn')).left, 330 + 12);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('the grid draws lines and labels at every zoom from 8 to 18 in a 1440 x 900 window', async () => {
  const { page, errors, context } = await open();
  try {
    await page.click('#btnGrid');
    for (const [lat, lng] of [[39.5, -98.35], [0.5, 20.5], [-33.9, 151.2], [60.4, 5.3]]) {
      for (let z = 7; z <= 18; z++) {
        await view(page, lat, lng, z);
        await page.waitForTimeout(30);
        const g = await page.evaluate(() => ({
          labels: [...document.querySelectorAll('#map .gridlbl')].map(e => e.textContent),
          lines: document.querySelectorAll('#map svg path').length,
        }));
        if (z === 7) {
          assert.deepEqual(g.labels, ['zoom in for grid']);
          continue;
        }
        assert.ok(g.lines >= 4, `${lat},${lng} zoom ${z}: ${g.lines} lines`);
        assert.ok(g.labels.length >= 2 && g.labels.every(t => /^\d{1,3}$/.test(t)), `${lat},${lng} zoom ${z}: ${g.labels}`);
      }
    }
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('Night: small text reaches 4.5:1 and stays red-only', async () => {
  const { page, errors, context } = await open({ storage: { 'qx.dispmode': 'night' } });
  try {
    await view(page, 38.88913, -77.05018, 14);
    await page.click('#catBar [data-c="maps"]');
    for (const h of await page.locator('#dock .acc-h').all()) if (await h.isVisible()) await h.click();
    await settle(page);
    // The lat/lon line over the brightest map a red-only screen can show.
    const ll = await contrastOf(page, '#ll', [255, 0, 0]);
    assert.ok(ll >= TEXT_CONTRAST, `lat/lon line ${ll.toFixed(2)}`);
    // Every visible text of the dock, readout and map buttons.
    const texts = await page.evaluate(() => {
      const out = [];
      const roots = [document.getElementById('dock'), document.getElementById('readout'), document.querySelector('.leaflet-control-zoom')];
      for (const root of roots) {
        for (const n of root.querySelectorAll('*')) {
          if (!n.checkVisibility || !n.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
          if (![...n.childNodes].some(c => c.nodeType === 3 && c.textContent.trim())) continue;
          if (n.matches('.leaflet-disabled')) continue;
          const cs = getComputedStyle(n);
          out.push({ sel: n.id ? '#' + n.id : null, text: n.textContent.trim().slice(0, 30), color: cs.color, size: parseFloat(cs.fontSize) });
          n.setAttribute('data-look', String(out.length - 1));
        }
      }
      return out;
    });
    assert.ok(texts.length > 30, texts.length);
    for (let i = 0; i < texts.length; i++) {
      const t = texts[i];
      assert.match(t.color, /^rgba?\(\d+, 0, 0(, [\d.]+)?\)$/, `${t.text}: ${t.color}`);
      const c = await contrastOf(page, `[data-look="${i}"]`);
      assert.ok(c >= TEXT_CONTRAST, `"${t.text}" (${t.size} px, ${t.color}): ${c.toFixed(2)}`);
    }
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('the base-layer caption lies on a solid band: no badge letters show through', async () => {
  for (const mode of ['field', 'night']) {
    const { page, errors, context } = await open({ storage: { 'qx.dispmode': mode } });
    try {
      await page.click('.layerctl .lc-head');
      await page.click('.layerctl .lc-item[data-k="naiptest"]');
      // Only the band: the caption's own letters made invisible.
      await page.addStyleTag({ content: '.layerctl .lc-cap { color: transparent !important; }' });
      const box = await page.locator('.layerctl .lc-cap').boundingBox();
      // Clear of the head's rounded corners (radius 16), over the badge's letters.
      const png = readPng(await page.screenshot({ clip: { x: box.x + 16, y: box.y + 1, width: box.width - 32, height: box.height - 2 } }));
      // One colour, give or take the gradient's dithering.
      const lo = [255, 255, 255], hi = [0, 0, 0];
      for (let y = 0; y < png.height; y++) {
        for (let x = 0; x < png.width; x++) {
          png.px(x, y).forEach((v, i) => { lo[i] = Math.min(lo[i], v); hi[i] = Math.max(hi[i], v); });
        }
      }
      assert.ok(hi.every((v, i) => v - lo[i] <= 3), `${mode}: the band runs from ${lo} to ${hi}`);
      await page.addStyleTag({ content: '.layerctl .lc-cap { color: var(--ink) !important; }' });
      writeFileSync(join(OUT, `picker-naip-${mode}.png`), await page.screenshot({ clip: { x: box.x - 30, y: box.y - 60, width: 110, height: 90 } }));
      assert.deepEqual(errors, []);
    } finally { await context.close(); }
  }
});
