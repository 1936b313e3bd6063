// The crosshair's point in the real window: zoom buttons and keys zoom about
// it, the panel's handle and a window resize keep it, and a warning stands
// clear of the panel and the go card. Input goes through WebDriver as a
// person's would (element clicks, key and pointer actions).
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { atRest } from '../browser/kit/at-rest.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
// A found element's reference: the one member of what the driver answers.
const ref = el => Object.values(el)[0];

async function click(app, css) {
  const el = await app.call('POST', '/element', { using: 'css selector', value: css });
  await app.call('POST', `/element/${ref(el)}/click`, {});
}
const keys = (app, ...values) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb',
  actions: values.flatMap(v => [{ type: 'keyDown', value: v }, { type: 'keyUp', value: v }]) }] });
const pointer = (app, steps) => app.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse',
  parameters: { pointerType: 'mouse' }, actions: steps }] });
const readout = app => app.exec(`return { grid: document.getElementById('grid').textContent,
  zoom: Number(/Z(\\d+)$/.exec(document.getElementById('ll').textContent)[1]),
  x: parseFloat(document.getElementById('crosshair').style.left) }`);
// Resolves once the layout has come to rest (see at-rest.mjs).
const settled = (app, quiet = 600) => app.execAsync(`(${atRest})(${quiet}, arguments[0])`);
const metres = (a, b) => {
  const p = t => /^(\d{1,2}[A-Z] [A-Z]{2}) (\d{5}) (\d{5})$/.exec(t);
  const x = p(a), y = p(b);
  return x && y && x[1] === y[1] ? Math.max(Math.abs(x[2] - y[2]), Math.abs(x[3] - y[3])) : Infinity;
};

async function start(home) {
  const app = await launch(home);
  await app.call('POST', '/window/rect', { x: 0, y: 0, width: 1440, height: 900 }).catch(() => {});
  await app.waitFor('return innerWidth === 1440 && innerHeight === 900 && document.body.classList.contains("plan-mode")');
  // Go to a point through the go-to boxes, as a user would.
  await app.exec(`document.querySelector('#catBar [data-c="build"]').click();
    document.querySelector('#dock .acc .acc-h').click(); return true`);
  for (const [id, v] of Object.entries({ gz: '18S', sq: 'UJ', ge: '23480', gn: '06470' })) {
    const el = await app.call('POST', '/element', { using: 'css selector', value: '#' + id });
    await app.call('POST', `/element/${ref(el)}/value`, { text: v });
  }
  await click(app, '#gotoBtn');
  await app.waitFor(`return document.getElementById('grid').textContent === '18S UJ 23480 06470'`);
  return app;
}

test('zoom buttons and keys: twelve steps out and back keep the crosshair\'s reference', async () => {
  const home = makeHome();
  const app = await start(home);
  try {
    const first = await readout(app);
    assert.equal(first.zoom, 16);
    const ways = [['buttons', () => click(app, '.leaflet-control-zoom-out'), () => click(app, '.leaflet-control-zoom-in')],
      ['keys', () => keys(app, '-'), () => keys(app, '=')]];
    for (const [name, out, into] of ways) {
      if (name === 'keys') await app.exec(`document.getElementById('map').focus(); return true`);
      for (const [step, dz] of [[out, -1], [into, 1]]) {
        for (let i = 0; i < 12; i++) {
          const z = (await readout(app)).zoom;
          await step();
          await app.waitFor(`return document.getElementById('ll').textContent.endsWith('Z${z + dz}')`);
          const s = await readout(app);
          assert.ok(metres(s.grid, first.grid) <= 1, `${name}: zoom ${s.zoom} reads ${s.grid}`);
        }
      }
      assert.deepEqual(await readout(app), first, name);
    }
  } finally {
    await app.quit();
    home.remove();
  }
});

test('the handle (drag, tap) and a window resize keep the point; a warning stands clear of panel and go card', async () => {
  const home = makeHome();
  const app = await start(home);
  mkdirSync(OUT, { recursive: true });
  try {
    const first = await readout(app);
    const kept = async what => {
      await settled(app);
      const s = await readout(app);
      assert.equal(s.grid, first.grid, what);
      return s;
    };
    const h = await app.exec(`const r = document.getElementById('dockResize').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 300) }`);
    const moves = [];
    for (let x = h.x + 40; x <= 640; x += 40) moves.push({ type: 'pointerMove', x, y: h.y, duration: 16 });
    await pointer(app, [{ type: 'pointerMove', x: h.x, y: h.y }, { type: 'pointerDown', button: 0 }, ...moves,
      { type: 'pointerUp', button: 0 }]);
    const dragged = await kept('drag');
    assert.ok(dragged.x > first.x + 100, `the crosshair moved with the panel (${first.x} → ${dragged.x})`);
    for (const what of ['tap to tuck', 'tap to open']) {
      // On the grip, which stays on screen when the panel is tucked away.
      const g = await app.exec(`const r = document.querySelector('#dockResize .grip').getBoundingClientRect();
        return { x: Math.max(2, Math.round(r.left + r.width / 2)), y: Math.round(r.top + r.height / 2) }`);
      await pointer(app, [{ type: 'pointerMove', x: g.x, y: g.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
      await kept(what);
      assert.equal(await app.exec(`return document.body.classList.contains('dock-collapsed')`), what === 'tap to tuck', what);
    }
    await app.call('POST', '/window/rect', { width: 1200, height: 780 });
    await app.waitFor('return innerWidth === 1200');
    await kept('window resize');
    await app.call('POST', '/window/rect', { width: 1440, height: 900 });
    await app.waitFor('return innerWidth === 1440');
    await kept('window resize back');

    // Pasted junk in the lat,lon field with the go card open: a short quote,
    // in the free map area, covered by nothing.
    await app.exec(`document.querySelector('#readout .ro-pill').click();
      document.getElementById('gotoInput').value = 'lorem ipsum '.repeat(17000);
      document.getElementById('gotoLL').click(); return true`);
    for (const mode of ['field', 'night']) {
      await app.exec(`document.querySelector('#nightRef [data-v="${mode}"]').click(); return true`);
      await settled(app, 300);
      const seen = await app.exec(`const n = document.getElementById('warn'), r = n.getBoundingClientRect();
        const miss = [];
        for (let fy = 0; fy <= 1; fy += 0.25) for (let fx = 0; fx <= 1; fx += 0.0625) {
          const x = r.left + 11 + fx * (r.width - 22), y = r.top + 3 + fy * (r.height - 6);
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(hit === n || n.contains(hit))) miss.push([Math.round(x), Math.round(y), hit && (hit.id || hit.className)]);
        }
        const box = id => { const b = document.getElementById(id).getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
        return { text: n.textContent, miss, warn: box('warn'), dock: box('dock'), card: box('goCard') }`);
      assert.equal(seen.text, 'Could not read "lorem ipsum lorem ipsum lorem ipsum lor…" as lat,lon.');
      assert.deepEqual(seen.miss, [], mode);
      const apart = (a, b) => a[2] <= b[0] || b[2] <= a[0] || a[3] <= b[1] || b[3] <= a[1];
      assert.ok(apart(seen.warn, seen.dock) && apart(seen.warn, seen.card), JSON.stringify(seen));
      writeFileSync(join(OUT, `window-warn-${mode}.png`), app.screenshot());
    }
  } finally {
    await app.quit();
    home.remove();
  }
});
