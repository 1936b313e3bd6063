// Placed points, symbols and the map tools in Chromium, desktop layout: pin
// popups and Move, labels, arming, received records, the point wheel, point
// information with a fake elevation service, custom graphics, measuring,
// area, Undo and Clear, the drag lift, and hostile texts in every place they
// can reach markup.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, KEEP_CTX } from './kit/page-kit.mjs';
import { png } from './kit/fake-tiles.mjs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';

/* global __pairs */
const ELEV = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8')).elevationUrl;

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const NO_MS = () => { Object.defineProperty(window, 'ms', { configurable: false, get: () => undefined, set: () => {} }); };

async function open(opts = {}) {
  const o = await kit.open({ desktop: true, ...opts, init: opts.noMs ? `${KEEP_CTX}(${NO_MS})();` : KEEP_CTX });
  await o.page.waitForFunction(() => window.__ws && window.__ws.map);
  return o;
}
const stat = page => page.locator('#stat').textContent();
const settle = page => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
// Screen point of a map point.
const screenOf = (page, lat, lng) => page.evaluate(([a, b]) => {
  const p = __ws.map.latLngToContainerPoint([a, b]);
  const r = __ws.map.getContainer().getBoundingClientRect();
  return { x: p.x + r.left, y: p.y + r.top };
}, [lat, lng]);
// A free spot of the map, right of the dock.
const spot = (dx = 0, dy = 0) => ({ x: 900 + dx, y: 450 + dy });
async function tap(page, at) { await page.mouse.click(at.x, at.y); await settle(page); }
const placed = page => page.evaluate(() => __ws.placedData());
async function openSection(page, cat, title) {
  if (await page.locator('#groupBack').isVisible()) await page.click('#groupBack');
  await page.click(`#catBar [data-c="${cat}"]`);
  const h = page.locator('#dock .acc .acc-h', { hasText: title });
  if ((await h.getAttribute('aria-expanded')) !== 'true') await h.click();
}
async function goTo(page, text) {
  await openSection(page, 'build', 'Go to');
  await page.fill('#gotoInput', text);
  await page.click('#gotoLL');
  await settle(page);
}

test('pin popup: PIN and the 10-digit reference at every precision; Move and its refusal', async () => {
  const { page, errors, context } = await open();
  try {
    for (const prec of [5, 4, 3]) {
      await page.evaluate(p => BZ.units.set('prec', p), prec);
      await goTo(page, '38.88913,-77.05018');
      const text = await page.locator('.leaflet-popup-content').innerText();
      assert.match(text, /^PIN\n18S UJ \d{5} \d{5}\n38\.88913, -77\.05018/, `precision ${prec}: ${text}`);
      assert.ok(!/enable Locate/.test(text), 'the desktop offers no Locate');
    }
    const n = (await placed(page)).length;
    assert.equal(n, 3, 'each go-to drops a pin');
    // Refused: odd number of digits.
    await page.fill('.leaflet-popup-content .pmv-in', '18SUJ221');
    await page.click('.leaflet-popup-content .pmv-go');
    await page.waitForFunction(() => document.getElementById('stat').textContent === 'invalid MGRS');
    let last = (await placed(page)).at(-1).ll;
    assert.ok(Math.abs(last[0] - 38.88913) < 1e-6 && Math.abs(last[1] + 77.05018) < 1e-6, 'left in place');
    // Moved and panned.
    const before = await page.evaluate(() => __ws.map.getCenter());
    await page.fill('.leaflet-popup-content .pmv-in', ' 18suj2218606471 ');
    await page.click('.leaflet-popup-content .pmv-go');
    await page.waitForFunction(() => /^moved to /.test(document.getElementById('stat').textContent));
    assert.equal(await stat(page), 'moved to 18S UJ 22186 06471');
    last = (await placed(page)).at(-1).ll;
    const back = await page.evaluate(() => BZ.mgrs.fromMGRS('18SUJ2218606471'));
    assert.ok(Math.abs(last[0] - back[0]) < 1e-9 && Math.abs(last[1] - back[1]) < 1e-9);
    await page.waitForFunction(([a, b]) => __ws.map.getCenter().distanceTo([a, b]) < 2, back);
    assert.ok(before.lat !== back[0]);
    assert.match(await page.locator('.leaflet-popup-content').innerText(), /18S UJ 22186 06471/, 'popup rebuilt for the new place');
    // Remove.
    await page.click('.leaflet-popup-content .rmbtn');
    await page.waitForFunction(() => document.getElementById('stat').textContent === 'removed');
    assert.equal((await placed(page)).length, 2);
    assert.equal(await page.locator('.leaflet-popup').count(), 0);
    // With a known position the range line appears.
    await page.evaluate(() => { __ws.setUser(38.9, -77.05); __ws.placedList()[0].openPopup(); });
    assert.match(await page.locator('.leaflet-popup-content .pdist').innerText(), /^Range \d[\d.]* (m|km) · brg \d{3}° T from you$/);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('phone layout: the popup asks for Locate until a fix', async () => {
  const { page, errors, context } = await open({ desktop: false, viewport: { width: 420, height: 860 } });
  try {
    await page.evaluate(() => __ws.dropPin([38.9, -77.0]));
    assert.equal(await page.locator('.leaflet-popup-content .pdist').innerText(), 'Range: enable Locate (GPS)');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('labels: badge sizes, arming, disarming, placing with Place and the map', async () => {
  const { page, errors, context } = await open();
  try {
    await openSection(page, 'build', 'Text label');
    for (const [i, [text, w]] of [['op1', 27], ['TGT123', 54], ['A', 26]].entries()) {
      await page.fill('#lblInput', text);
      await page.click('#lblBtn');
      assert.equal(await stat(page), 'tap map or press Place — ' + text.toUpperCase());
      assert.equal(await page.evaluate(() => __ws.mode()), 'place');
      await tap(page, spot(i * 120, 60));
      const icon = page.locator('.leaflet-marker-icon.pm').last();
      const box = await icon.boundingBox();
      assert.deepEqual([box.width, box.height], [w, 26], text);
      assert.equal(await icon.locator('.tbadge').innerText(), text.toUpperCase());
      assert.deepEqual((await placed(page)).at(-1).ser, { k: 'lbl', v: text.toUpperCase(), w });
      // The crosshair placement keeps the placer armed.
      await page.click('#btnPlace');
      assert.ok(await page.locator('#btnPlace.flash').count() === 1);
      assert.equal((await placed(page)).at(-1).ser.v, text.toUpperCase());
      // Pressing the armed button again ends it.
      await page.click('#lblBtn');
      assert.equal(await stat(page), 'placement off');
      assert.equal(await page.evaluate(() => __ws.mode()), 'none');
      assert.equal(await page.locator('#lblBtn.armed').count(), 0);
    }
    await page.click('#btnPlace');
    assert.equal(await stat(page), 'pick a symbol, Pin, or label first');
    // Pin through the quick tool: closed pins.
    await page.click('#btnPin');
    assert.equal(await stat(page), 'tap map or press Place — pin');
    const n = (await placed(page)).length;
    await tap(page, spot(-100, -100));
    await tap(page, spot(-60, -100));
    assert.equal((await placed(page)).length, n + 2);
    assert.equal(await page.locator('.leaflet-popup').count(), 0);
    await page.click('#btnPin');
    assert.equal(await stat(page), 'placement off');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('palette: affiliation change while armed; responders; received records', async () => {
  const { page, errors, context } = await open();
  try {
    // The glyphs are drawn once the palette is on screen, not before; its
    // buttons work at once.
    await page.waitForFunction(() => BZ.kernelReport().booted);
    await settle(page);
    assert.equal(await page.locator('#palette .pal-g svg').count(), 0);
    await openSection(page, 'build', 'Unit symbols');
    assert.equal(await page.locator('#palette button[data-t]').count(), 40);
    await page.click('#palette button[data-t="rif"]');
    assert.equal(await stat(page), 'tap map or press Place — Rifleman');
    await tap(page, spot(0, 0));
    await page.waitForFunction(() => document.querySelectorAll('#palette .pal-g svg').length === 40);
    await page.click('#affil [data-a="H"]');
    assert.equal(await page.locator('#palette button[data-t="rif"].armed').count(), 1, 'the armed button survives the redraw');
    await tap(page, spot(60, 0));
    await page.click('#btnPlace');
    const recs = (await placed(page)).map(p => p.ser);
    assert.deepEqual(recs, [
      { k: 'sym', t: 'rif', a: 'F', nm: 'Rifleman' },
      { k: 'sym', t: 'rif', a: 'H', nm: 'Rifleman' },
      { k: 'sym', t: 'rif', a: 'H', nm: 'Rifleman' },
    ]);
    await page.click('#affil [data-a="F"]');
    await openSection(page, 'build', 'First responders');
    await page.click('#responders button[title="Staging"]');
    await tap(page, spot(120, 0));
    assert.deepEqual((await placed(page)).at(-1).ser, { k: 'resp', c: '#9aa68a', tt: 'S', nm: 'Staging' });
    // Records as plans and chat bring them.
    const back = await page.evaluate(() => {
      const out = [];
      const recs = [{ k: 'csym', nm: 'no data' }, { k: 'boat' }, null, 'pin', { k: 'sym', t: 'inf', a: 'N', nm: 'x' },
        { k: 'lbl', v: 'TGT123', w: 54 }, { k: 'lbl', v: 'ABCDEFGHIJ', w: 1e9 }, { k: 'lbl', v: 'OP', w: 'wide' },
        { k: 'resp', c: 'url(x)', tt: 'CP', nm: 'Command' }];
      for (const r of recs) {
        const m = __ctx.recreateMarker(r, [38.9, -77.0]);
        const box = m.getElement().getBoundingClientRect();
        out.push({ ser: m._ser, pin: !!m.getElement().querySelector('.pindot'), w: box.width, h: box.height, open: m.isPopupOpen(),
          bg: (m.getElement().querySelector('.tbadge') || {}).style?.background || '' });
      }
      return out;
    });
    assert.deepEqual(back[0], { ser: { k: 'csym', nm: 'no data' }, pin: true, w: 14, h: 14, open: false, bg: '' });
    assert.deepEqual(back[1].ser, { k: 'boat' });
    assert.ok(back[1].pin && back[2].pin && back[3].pin);
    assert.equal(back[2].ser, null);
    assert.equal(back[4].pin, false);
    assert.deepEqual([back[5].w, back[5].h], [54, 26]);
    assert.deepEqual(back[6].ser, { k: 'lbl', v: 'ABCDEF', w: 54 }, 'a received label is cut to six characters and a sane width');
    assert.deepEqual([back[6].w, back[6].h], [54, 26]);
    assert.deepEqual(back[7].ser, { k: 'lbl', v: 'OP', w: 26 });
    assert.equal(back[8].bg, '', 'a colour failing the check gives no background');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

// A badge's text is never drawn outside it: a text that may not fit is
// clipped, one that fits is drawn whole (its own badges and any received).
test('badge texts stay inside their badges: catalog, labels and received records of any width', async () => {
  const { page, errors, context } = await open();
  try {
    const out = await page.evaluate(() => {
      const recs = BZ.symData.RESP.map(r => ({ k: 'resp', c: r.c, tt: r.t, nm: r.nm })).concat([
        { k: 'lbl', v: 'OP1', w: 27 }, { k: 'lbl', v: 'WWWWWW', w: 26 }, { k: 'lbl', v: 'MMMMMM', w: 54 },
        { k: 'lbl', v: 'WW', w: 26 }, { k: 'lbl', v: '\u4E2D\u6587\u5B57\u7B26', w: 27 }, { k: 'lbl', v: '\u{1F525}\u{1F525}\u{1F525}', w: 26 },
        { k: 'resp', c: '#e0a73c', tt: 'MEDEVAC-2', nm: 'x' }, { k: 'resp', c: '#e0a73c', tt: '\u{1F468}\u200D\u{1F692}', nm: 'x' },
        { k: 'resp', c: '#e0a73c', tt: '\u00C4\u00D6', nm: 'x' }, { k: 'resp', c: '#e0a73c', tt: '', nm: 'x' },
      ]);
      const badges = recs.map(r => __ctx.recreateMarker(r, [38.9, -77.0]).getElement().querySelector('.tbadge'));
      badges.push(...document.querySelectorAll('#responders .tbadge'));
      return badges.map(b => {
        const range = document.createRange();
        range.selectNodeContents(b);
        const t = range.getBoundingClientRect(), o = b.getBoundingClientRect();
        const outside = t.width > 0 && (t.left < o.left - 0.5 || t.right > o.right + 0.5 || t.top < o.top - 0.5 || t.bottom > o.bottom + 0.5);
        return { text: b.textContent, outside, clipped: getComputedStyle(b).overflow === 'hidden' };
      });
    });
    assert.ok(out.length >= 24);
    for (const b of out) if (b.outside) assert.ok(b.clipped, `${b.text} is drawn outside its badge`);
    assert.ok(out.some(b => b.outside), 'some texts here are wider than their badge');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('hostile names and labels reach no markup', async () => {
  const { page, errors, context } = await open({
    storage: { 'qx.symbols': [{ id: 's1', name: '<img src=x onerror="window.__pwn=1">', d: 'data:image/png;base64,iVBORw0KGgo=' },
      { id: '"><svg onload=window.__pwn=2>', name: 'x', d: 'javascript:window.__pwn=3' }] },
  });
  try {
    const HOSTILE = ['<img src=x onerror="window.__pwn=1">', '</b><script>window.__pwn=1</script>', '"><svg onload="window.__pwn=1">',
      '&lt;b&gt;', "'-alert(1)-'", '<style>*{display:none}</style>'];
    const res = await page.evaluate(list => {
      const out = [];
      list.forEach((h, i) => {
        const recs = [{ k: 'sym', t: h, a: h, nm: h }, { k: 'resp', c: h, tt: h, nm: h }, { k: 'lbl', v: h, w: h },
          { k: 'csym', d: h, nm: h }, { k: 'pin', nm: h }];
        for (const r of recs) {
          const m = __ctx.recreateMarker(r, [38.9 + i * 0.001, -77.0]);
          m.openPopup();
          const pop = document.querySelector('.leaflet-popup-content');
          out.push({ kind: r.k, head: pop.querySelector('b').textContent, icon: m.getElement().innerHTML, pop: pop.innerHTML });
          m.closePopup();
        }
      });
      return out;
    }, HOSTILE);
    for (const r of res) {
      assert.ok(!/<img src=x|<script|<svg onload|<style/i.test(r.pop), r.pop);
      assert.ok(!/<img src=x|<script|<svg onload|<style/i.test(r.icon), r.icon);
    }
    // The names show as text, upper case.
    const sym = res.filter(r => r.kind === 'sym').map(r => r.head);
    assert.deepEqual(sym, HOSTILE.map(h => h.toUpperCase()));
    // The stored graphics: names as text, only image sources.
    await page.evaluate(() => __ws.mapTap({ latlng: __ws.map.getCenter(), containerPoint: { x: 900, y: 400 } }));
    await page.click('#ptWheel [data-a="sym"]');
    const tiles = await page.evaluate(() => [...document.querySelectorAll('#ps_custom .cs-tile')].map(t => ({
      name: t.querySelector('span').textContent, src: t.querySelector('img').getAttribute('src'), id: t.getAttribute('data-id') })));
    assert.deepEqual(tiles, [
      { name: '<img src=x onerror="window.__pwn=1">', src: 'data:image/png;base64,iVBORw0KGgo=', id: 's1' },
      { name: 'x', src: '', id: '"><svg onload=window.__pwn=2>' },
    ]);
    await settle(page);
    assert.equal(await page.evaluate(() => window.__pwn), undefined);
    assert.deepEqual(errors.filter(e => !/ERR_|Failed to load resource/.test(e)), []);
  } finally { await context.close(); }
});

test('point wheel: placement limits, buttons, picker', async () => {
  const { page, errors, context } = await open();
  try {
    const wheelAt = async (x, y) => {
      await page.evaluate(([a, b]) => {
        const r = __ws.map.getContainer().getBoundingClientRect();
        const cp = __ws.L.point(a - r.left, b - r.top);
        BZ.symbols.showWheel({ latlng: __ws.map.containerPointToLatLng(cp), containerPoint: cp });
      }, [x, y]);
      return page.evaluate(() => { const w = document.getElementById('ptWheel'); return [parseFloat(w.style.left), parseFloat(w.style.top), getComputedStyle(w).display]; });
    };
    assert.deepEqual(await wheelAt(20, 20), [96, 150, 'block']);
    assert.deepEqual(await wheelAt(1435, 895), [1440 - 96, 900 - 110, 'block']);
    assert.deepEqual(await wheelAt(700, 400), [700, 400, 'block']);
    // A real tap with no tool opens it where the tap was.
    await tap(page, spot());
    assert.deepEqual(await page.evaluate(() => { const w = document.getElementById('ptWheel'); return [w.style.left, w.style.top, w.style.display]; }), ['900px', '450px', 'block']);
    await page.click('#ptWheel [data-a="pin"]');
    assert.equal(await stat(page), 'pin dropped');
    assert.equal((await placed(page)).length, 1);
    assert.equal(await page.locator('#ptWheel').evaluate(n => n.style.display), 'none');
    // SYM opens the picker in the palette's affiliation; a symbol places there.
    await tap(page, spot(80, 0));
    await page.click('#ptWheel [data-a="sym"]');
    await page.waitForSelector('#ptSym', { state: 'visible' });
    assert.equal(await page.locator('#ps_grid button[data-t]').count(), 40);
    assert.equal(await page.locator('#ps_aff button.on').getAttribute('data-a'), 'F');
    assert.equal(await page.locator('#ps_custom').innerText(), 'Import PNG/JPG graphics to use as symbols.');
    await page.click('#ps_aff [data-a="U"]');
    await page.click('#ps_grid button[data-t="mtr"]');
    assert.equal(await stat(page), 'Mortar placed');
    assert.deepEqual((await placed(page)).at(-1).ser, { k: 'sym', t: 'mtr', a: 'U', nm: 'Mortar' });
    assert.equal(await page.locator('#ptSym').evaluate(n => n.style.display), 'none');
    // A map movement hides the wheel.
    await tap(page, spot(0, 80));
    await page.evaluate(() => __ws.map.panBy([30, 0], { animate: false }));
    assert.equal(await page.locator('#ptWheel').evaluate(n => n.style.display), 'none');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('point information: elevation, failures, a late answer for an earlier point', async () => {
  const { page, errors, context } = await open();
  const held = [];
  let answer = () => ({ status: 200, body: JSON.stringify({ elevation: [123.6] }) });
  const asked = [];
  await context.route(ELEV + '/**', route => {
    const u = new URL(route.request().url());
    asked.push(u.pathname + u.search);
    const a = answer(u);
    if (a === 'hold') { held.push(route); return; }
    if (a === 'abort') return route.abort();
    return route.fulfill({ status: a.status, headers: { 'access-control-allow-origin': '*', 'content-type': 'application/json' }, body: a.body });
  });
  try {
    const info = () => page.locator('#ptInfoBody').innerText();
    const infoAt = async (lat, lng) => {
      await page.evaluate(([a, b]) => __ws.mapTap({ latlng: __ws.L.latLng(a, b), containerPoint: __ws.map.latLngToContainerPoint([a, b]) }), [lat, lng]);
      await page.click('#ptWheel [data-a="info"]');
    };
    await infoAt(38.88913, -77.05018);
    await page.waitForFunction(() => /m ASL/.test(document.getElementById('ptInfoBody').textContent));
    const lines = (await info()).split('\n');
    assert.match(lines[0], /^MGRS {2}18S UJ \d{5} \d{5}$/);
    assert.equal(lines[1], 'AZ    your position is not known yet');
    assert.equal(lines[2], 'ELEV  124 m ASL');
    assert.equal(asked.at(-1), '/v1/elevation?latitude=38.8891&longitude=-77.0502');
    const table = [
      [() => ({ status: 200, body: '{"elevation":[null]}' }), 'ELEV  n/a'],
      [() => ({ status: 200, body: '{"elevation":["NaN"]}' }), 'ELEV  n/a'],
      [() => ({ status: 200, body: '{"other":1}' }), 'ELEV  n/a'],
      [() => ({ status: 200, body: 'not json' }), 'ELEV  needs network'],
      [() => ({ status: 500, body: '{}' }), 'ELEV  needs network'],
      [() => 'abort', 'ELEV  needs network'],
    ];
    for (const [a, want] of table) {
      answer = a;
      await infoAt(38.9, -77.0);
      await page.waitForFunction(() => !/…/.test(document.getElementById('ptInfoBody').textContent));
      assert.equal((await info()).split('\n')[2], want);
    }
    // With a position: azimuth and range from it.
    await page.evaluate(() => __ws.setUser(38.9, -77.01));
    answer = () => ({ status: 200, body: '{"elevation":[5]}' });
    await infoAt(38.9, -77.0);
    await page.waitForFunction(() => /m ASL/.test(document.getElementById('ptInfoBody').textContent));
    assert.match((await info()).split('\n')[1], /^AZ {4}09\d° T · 86\d m from you$/);
    // A: held; B answers; then A's answer arrives and is dropped.
    answer = u => (u.searchParams.get('latitude') === '10.0000' ? 'hold' : { status: 200, body: '{"elevation":[77]}' });
    await infoAt(10, 10);
    await page.waitForFunction(() => document.getElementById('ptInfoBody').textContent.includes('ELEV  …'));
    await infoAt(20, 20);
    await page.waitForFunction(() => document.getElementById('ptInfoBody').textContent.includes('77 m ASL'));
    while (!held.length) await new Promise(r => setTimeout(r, 20));
    await held[0].fulfill({ status: 200, headers: { 'access-control-allow-origin': '*' }, body: '{"elevation":[9999]}' });
    await new Promise(r => setTimeout(r, 300));
    const now = await info();
    assert.ok(now.includes('77 m ASL') && !now.includes('9999'), now);
    assert.match(now, /^MGRS {2}\d+Q/);
    await page.click('#pi_close');
    assert.equal(await page.locator('#ptInfo').evaluate(n => n.style.display), 'none');
    assert.deepEqual(errors.filter(e => !/Failed to load resource|ERR_FAILED/.test(e)), []);
  } finally { await context.close(); }
});

test('custom graphics: import scaled to 64 px, names, limit, delete, place', async () => {
  const big = png(1000, 500, Buffer.alloc(1000 * 500 * 3, 0x80));
  const small = png(20, 10, Buffer.alloc(20 * 10 * 3, 0x40));
  const { page, errors, context } = await open();
  try {
    await page.evaluate(() => __ws.mapTap({ latlng: __ws.map.getCenter(), containerPoint: { x: 900, y: 400 } }));
    await page.click('#ptWheel [data-a="sym"]');
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('qx.symbols') || '[]'));
    const size = d => page.evaluate(src => new Promise(r => { const i = new Image(); i.onload = () => r([i.naturalWidth, i.naturalHeight]); i.src = src; }), d);
    await page.setInputFiles('#csFile', { name: 'observation-post.final.png', mimeType: 'image/png', buffer: big });
    await page.waitForFunction(() => document.getElementById('stat').textContent === 'graphic imported — tap it to place');
    await page.setInputFiles('#csFile', { name: 'op.jpg.png', mimeType: 'image/png', buffer: small });
    await page.waitForFunction(() => document.querySelectorAll('#ps_custom .cs-tile').length === 2);
    let list = await stored();
    assert.deepEqual(list.map(g => g.name), ['observation-po', 'op.jpg']);
    assert.ok(list.every(g => /^s\d+$/.test(g.id) && g.d.startsWith('data:image/png;base64,')));
    assert.deepEqual(await size(list[0].d), [64, 32]);
    assert.deepEqual(await size(list[1].d), [20, 10]);
    assert.equal(await page.inputValue('#csFile'), '', 'the chooser is cleared for the same file again');
    // Not an image.
    await page.setInputFiles('#csFile', { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('hello') });
    await page.waitForFunction(() => document.getElementById('stat').textContent === 'could not read that image');
    assert.equal((await stored()).length, 2);
    // Delete the first; place the other.
    await page.click('#ps_custom .cs-tile:first-child .cs-del');
    assert.deepEqual((await stored()).map(g => g.name), ['op.jpg']);
    assert.equal(await page.locator('#ptSym').evaluate(n => n.style.display), 'block', 'deleting does not place');
    await page.click('#ps_custom .cs-tile');
    assert.equal(await stat(page), 'placed: op.jpg');
    const ser = (await placed(page)).at(-1).ser;
    assert.equal(ser.k, 'csym');
    assert.equal(ser.nm, 'op.jpg');
    assert.equal(ser.d, (await stored())[0].d);
    // The 41st import is refused, and the chooser stays usable.
    await page.evaluate(d => {
      const l = [];
      for (let i = 0; i < 40; i++) l.push({ id: 's' + i, name: 'g' + i, d });
      localStorage.setItem('qx.symbols', JSON.stringify(l));
    }, list[1].d);
    await page.evaluate(() => __ws.mapTap({ latlng: __ws.map.getCenter(), containerPoint: { x: 900, y: 400 } }));
    await page.click('#ptWheel [data-a="sym"]');
    await page.setInputFiles('#csFile', { name: 'one-more.png', mimeType: 'image/png', buffer: small });
    await page.waitForFunction(() => /limit/.test(document.getElementById('stat').textContent));
    assert.equal(await stat(page), 'graphic limit reached (40) — delete some first');
    assert.equal((await stored()).length, 40);
    assert.equal(await page.inputValue('#csFile'), '');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('measure, area, Undo and Clear', async () => {
  const { page, errors, context } = await open();
  try {
    await page.evaluate(() => { __ws.map.setView([38.9, -77.0], 14, { animate: false }); __ws.dropPin([38.9, -77.0], true); });
    await page.click('#btnMeasure');
    assert.equal(await stat(page), 'measuring — tap map to add flags');
    assert.equal(await page.locator('#btnMeasure.on').count(), 1);
    await tap(page, spot(0, 0));
    assert.equal(await stat(page), 'Σ 0 m');
    await tap(page, spot(200, 0));
    assert.match(await stat(page), /^Σ [\d.]+ (m|km) {2}· {2}09\d° T$/);
    await tap(page, spot(200, 150));
    assert.match(await stat(page), /^Σ [\d.]+ (m|km) {2}· {2}18\d° T$/);
    assert.deepEqual(await page.locator('.measflag text').evaluateAll(ns => ns.map(n => n.textContent)), ['1', '2', '3']);
    assert.equal(await page.locator('.leglbl').count(), 2);
    // Pressing Measure while measuring keeps the flags.
    await page.click('#btnMeasure');
    assert.equal(await stat(page), 'ready');
    assert.equal(await page.locator('.measflag').count(), 3);
    await page.click('#btnMeasure');
    assert.equal(await page.locator('.measflag').count(), 0, 'starting again clears');
    await tap(page, spot(0, 0));
    await tap(page, spot(100, 0));
    await page.click('#btnUndo');
    assert.equal(await stat(page), 'removed last flag');
    await page.click('#btnUndo');
    assert.equal(await stat(page), 'measure cleared');
    assert.equal(await page.evaluate(() => __ws.measureLayer.getLayers().length), 0);
    // Measure mode with no flags: Undo takes the last placed point.
    await page.click('#btnUndo');
    assert.equal(await stat(page), 'removed last');
    await page.click('#btnUndo');
    assert.equal(await stat(page), 'nothing to remove');
    // Area.
    await openSection(page, 'build', 'Measuring tools');
    await page.click('#btnArea');
    assert.equal(await stat(page), 'area — tap map to outline a shape');
    assert.equal(await page.locator('#btnArea.on').count(), 1);
    assert.equal(await page.locator('#btnMeasure.on').count(), 0);
    await tap(page, spot(0, 0));
    assert.equal(await stat(page), 'area — add 2 more point(s)');
    await tap(page, spot(200, 0));
    assert.equal(await stat(page), 'area — add 1 more point(s)');
    await tap(page, spot(200, 200));
    assert.match(await stat(page), /^▱ [\d.,]+ (m²|km² · [\d.]+ ha) {2}· {2}perim [\d.]+ (m|km)$/);
    assert.equal(await page.locator('.areadot').count(), 3);
    await page.click('#btnUndo');
    assert.equal(await stat(page), 'removed last vertex');
    // Clear: everything placed and drawn, mode none.
    await page.click('#btnMeasure');
    await tap(page, spot(0, 100));
    await page.evaluate(() => __ws.dropPin([38.9, -77.0], true));
    await page.click('#btnClear');
    assert.equal(await stat(page), 'cleared');
    assert.equal(await page.evaluate(() => __ws.mode()), 'none');
    assert.equal(await page.locator('.measflag, .areadot, .pm').count(), 0);
    assert.equal((await placed(page)).length, 0);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('drag lift: the point rides 46 px above the pointer; a cut drag leaves no lifted symbol', async () => {
  const { page, errors, context } = await open();
  try {
    const at = await page.evaluate(() => {
      const p = __ws.map.containerPointToLatLng([900, 450]);
      __ws.dropPin(p, true);
      return p;
    });
    const s = await screenOf(page, at.lat, at.lng);
    await page.mouse.move(s.x, s.y);
    await page.mouse.down();
    for (let i = 1; i <= 6; i++) await page.mouse.move(s.x + i * 10, s.y + i * 10);
    assert.equal(await page.locator('.pm.pm-drag').count(), 1);
    const mid = await page.evaluate(() => __ws.map.latLngToContainerPoint(__ws.placedList()[0].getLatLng()));
    const r = await page.evaluate(() => __ws.map.getContainer().getBoundingClientRect().top);
    assert.ok(Math.abs(mid.x - (s.x + 60)) <= 1 && Math.abs(mid.y + r - (s.y + 60 - 46)) <= 1, JSON.stringify(mid));
    await page.mouse.up();
    assert.equal(await page.locator('.pm.pm-drag').count(), 0);
    // The system ends a touch without an end event the marker hears.
    await page.evaluate(() => {
      __ws.placedList()[0].getElement().classList.add('pm-drag');
      document.body.dispatchEvent(new Event('touchcancel', { bubbles: true }));
    });
    assert.equal(await page.locator('.pm.pm-drag').count(), 0);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('without milsymbol: the built-in frame for a friendly rifleman', async () => {
  const { page, errors, context } = await open({ noMs: true });
  try {
    assert.match(await page.locator('#buildTag').textContent(), / · noms$/);
    await page.evaluate(() => __ctx.recreateMarker({ k: 'sym', t: 'rif', a: 'F', nm: 'Rifleman' }, [38.9, -77.0]));
    const icon = page.locator('.pm.milsym').last();
    // The drawing is the icon's one image.
    const drawn = await icon.locator('img').evaluate(async img => {
      await img.decode();
      const svg = new DOMParser().parseFromString(decodeURIComponent(img.src.split(',')[1]), 'image/svg+xml');
      return { complete: img.complete && img.naturalWidth > 0, w: img.width, h: img.height,
        frame: svg.querySelectorAll('rect[fill="#80e0ff"]').length,
        icon: svg.querySelectorAll('line[x1="12"][y1="24"][x2="30"][y2="11"]').length };
    });
    assert.deepEqual(drawn, { complete: true, w: 36, h: 31, frame: 1, icon: 1 });
    const box = await icon.boundingBox();
    assert.deepEqual([box.width, box.height], [36, 31]);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

// Overlap order of markers: the one further south on top, the later of two at
// one latitude on top, a raised marker (zIndexOffset, as team members and the
// own position have) above placed points; kept through pans and zooms, and
// taken up again by a marker that moves or is dragged.
test('overlap order: south on top, later on top, raised above; through pan, zoom, move and drag', async () => {
  const { page, errors, context } = await open();
  try {
    await page.evaluate(() => __ws.map.setView([38.9, -77.05], 13, { animate: false }));
    // Each pair in its own column; dy in px below the row (positive = south).
    const pairs = [
      { name: 'south placed first', a: { dy: 8 }, b: { dy: 0 }, top: 'a' },
      { name: 'north placed first', a: { dy: 0 }, b: { dy: 8 }, top: 'b' },
      { name: 'one latitude', a: { dy: 4 }, b: { dy: 4 }, top: 'b' },
      { name: 'raised to the north', a: { dy: 0, raise: 800 }, b: { dy: 8 }, top: 'a' },
      { name: 'raised to the south', a: { dy: 8 }, b: { dy: 0, raise: 1000 }, top: 'b' },
    ];
    await page.evaluate(list => {
      const map = __ws.map;
      window.__pairs = list.map((p, i) => {
        const make = (s, tag) => {
          const ll = map.containerPointToLatLng([600 + i * 110, 400 + s.dy]);
          if (!s.raise) return __ws.recreateMarker({ k: 'lbl', v: tag + i, w: 36 }, [ll.lat, ll.lng]);
          const icon = __ws.postIcon('<div style="width:36px;height:26px;background:#4ea8de"></div>', 36, 26);
          return __ws.L.marker(ll, { icon, zIndexOffset: s.raise }).addTo(map);
        };
        return { a: make(p.a, 'A'), b: make(p.b, 'B') };
      });
    }, pairs);
    // Which marker of each pair is hit where both icons cover the map.
    const tops = () => page.evaluate(() => __pairs.map(({ a, b }) => {
      const ra = a.getElement().getBoundingClientRect();
      const rb = b.getElement().getBoundingClientRect();
      const hit = document.elementFromPoint((ra.left + ra.right + rb.left + rb.right) / 4,
        (Math.max(ra.top, rb.top) + Math.min(ra.bottom, rb.bottom)) / 2);
      return a.getElement().contains(hit) ? 'a' : b.getElement().contains(hit) ? 'b' : String(hit && hit.className);
    }));
    const want = pairs.map(p => p.top);
    const states = [
      ['placed', () => {}],
      ['panned', () => __ws.map.panBy([-150, -100], { animate: false })],
      ['zoomed in', () => __ws.map.setZoomAround(__pairs[2].a.getLatLng(), 14, { animate: false })],
      ['zoomed out', () => __ws.map.setZoomAround(__pairs[2].a.getLatLng(), 12, { animate: false })],
      ['back', () => __ws.map.setView([38.9, -77.05], 13, { animate: false })],
    ];
    for (const [state, step] of states) {
      await page.evaluate(step);
      await settle(page);
      assert.deepEqual(await tops(), want, state);
    }
    // Moved south of its partner, the first pair's northern marker comes on top.
    await page.evaluate(() => {
      const { a, b } = __pairs[0];
      const p = __ws.map.latLngToContainerPoint(a.getLatLng());
      b.setLatLng(__ws.map.containerPointToLatLng([p.x, p.y + 8]));
    });
    await settle(page);
    assert.deepEqual(await tops(), ['b', ...want.slice(1)], 'moved');
    // Dragged to 8 px north of its partner (the point rides 46 px above the
    // pointer), the second pair's southern marker goes below it.
    const { from, to } = await page.evaluate(() => {
      const { a, b } = __pairs[1];
      const r = __ws.map.getContainer().getBoundingClientRect();
      const pb = __ws.map.latLngToContainerPoint(b.getLatLng());
      const pa = __ws.map.latLngToContainerPoint(a.getLatLng());
      return { from: { x: pb.x + r.left, y: pb.y + r.top }, to: { x: pa.x + r.left, y: pa.y - 8 + 46 + r.top } };
    });
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5);
    await page.mouse.up();
    await settle(page);
    const north = await page.evaluate(() => __pairs[1].b.getLatLng().lat > __pairs[1].a.getLatLng().lat);
    assert.ok(north, 'the drag moved the marker north of its partner');
    assert.deepEqual(await tops(), ['b', 'a', ...want.slice(2)], 'dragged');
    // Taken off and put back, a marker takes its place by the rule again.
    await page.evaluate(() => { const { a } = __pairs[2]; a.remove(); a.addTo(__ws.map); });
    await settle(page);
    assert.deepEqual(await tops(), ['b', 'a', 'a', ...want.slice(3)], 'put back');
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});
