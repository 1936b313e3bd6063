/* global __geo */
// Control measures, range circles, the bullseye and Bloodhound in Chromium:
// numbering and labels, the rename popup and list, plans' lines and circles
// (a broken circle record loads everything else), typed and fitted radii,
// handles, rings turned to grid north, and Bloodhound in the phone layout
// with a geolocation the test drives.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

async function open(section, opts = {}) {
  const o = await kit.open({ desktop: true, init: catchWs('phaselines'), ...opts });
  await o.page.evaluate(() => __ws.map.setView([38.9, -77.0], 13, { animate: false }));
  if (section) {
    await o.page.click('#catBar [data-c="build"]');
    await o.page.locator('.acc-h', { hasText: section }).click();
  }
  return o;
}
const stat = page => page.evaluate(() => document.getElementById('stat').textContent);
async function taps(page, pts) { for (const [x, y] of pts) await page.mouse.click(x, y); }
const labels = page => page.evaluate(() => [...document.querySelectorAll('.pl-tag span')].map(s => s.textContent));
const clean = errors => errors.filter(e => !/ERR_|Failed to load/.test(e));

test('control measures: per-type numbering, labels, statuses, list and rename popup', async () => {
  const { page, errors, context } = await open('Measuring tools');
  try {
    await page.click('#btnPhase');
    assert.equal(await stat(page), 'phase line — tap map to add points');
    assert.equal(await page.isVisible('#phaseOpts'), true);
    assert.equal(await page.isVisible('#circleOpts'), false);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#plType option')].map(o => o.textContent)),
      ['PL · phase line', 'LD · line of departure', 'LD/LC · departure / contact', 'LOA · limit of advance',
        'RFL · restrictive fire line', 'BDY · boundary']);
    await taps(page, [[500, 200]]);
    assert.equal(await stat(page), '"PL 1" — tap the other end');
    await taps(page, [[700, 200]]);
    assert.equal(await stat(page), '"PL 1" set — tap for the next line');
    await taps(page, [[500, 260], [700, 260]]);
    await page.selectOption('#plType', 'LD');
    await page.fill('#plName', '7');
    await taps(page, [[500, 320], [700, 320]]);
    assert.equal(await page.inputValue('#plName'), '', 'the name is emptied when a line completes');
    await taps(page, [[500, 380], [700, 380]]);
    await page.selectOption('#plType', 'PL');
    await taps(page, [[500, 440], [700, 440]]);
    await page.fill('#plName', 'ohio');
    await taps(page, [[500, 500], [700, 500]]);
    assert.equal(await stat(page), '"PL OHIO" set — tap for the next line');
    await page.fill('#plName', 'ALPHA');
    await taps(page, [[800, 200], [1000, 200], [800, 260], [1000, 260]]);
    const data = await page.evaluate(() => __ws.phaseData().map(l => l.t + ' ' + l.n));
    assert.deepEqual(data, ['PL 1', 'PL 2', 'LD 7', 'LD 8', 'PL 3', 'PL ohio', 'PL ALPHA', 'PL 4']);
    // Both ends of each line carry its label (in the pane's overlap order).
    const tags = await labels(page);
    for (const t of ['PL 1', 'PL 2']) assert.equal(tags.filter(x => x === t).length, 2, t);
    assert.ok((await labels(page)).includes('PL OHIO'));
    // Label boxes: the start 8 px right of and above its point, the end 8 px left of it.
    const geo = await page.evaluate(() => {
      const l = __ws.phaseLines()[0];
      const p0 = __ws.map.latLngToContainerPoint(l.ms[0].getLatLng()), p1 = __ws.map.latLngToContainerPoint(l.ms[1].getLatLng());
      const mb = document.getElementById('map').getBoundingClientRect();
      const [a, b] = l.tags.map(t => t.getElement().firstChild.getBoundingClientRect());
      return { aL: a.left - mb.left - p0.x, aB: a.bottom - mb.top - p0.y, bR: b.right - mb.left - p1.x, bB: b.bottom - mb.top - p1.y };
    });
    assert.deepEqual(geo, { aL: 8, aB: -8, bR: -8, bB: -8 });
    // The list: one row per line; renaming there renumbers a cleared name.
    assert.equal(await page.locator('#plList .rtrow').count(), 8);
    const row = page.locator('#plList .rtrow').nth(5);
    await row.locator('.rtname').fill('');
    await row.locator('.rtname').dispatchEvent('change');
    assert.equal(await row.locator('.rtname').inputValue(), '5');
    await row.locator('select').selectOption('LOA');
    assert.equal(await page.evaluate(() => __ws.phaseData()[5].t + ' ' + __ws.phaseData()[5].n), 'LOA 5');
    // Tapping a label opens the rename popup; the tap does not add a point.
    const tag = await page.evaluate(() => { const r = __ws.phaseLines()[0].tags[0].getElement().firstChild.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
    await taps(page, [tag]);
    await page.waitForSelector('.pl-popup .pl-pop');
    assert.equal(await page.evaluate(() => __ws.phaseLines().length), 8);
    assert.equal(await page.evaluate(() => document.querySelector('.pl-pop input').value), '1');
    await page.waitForFunction(() => document.activeElement === document.querySelector('.pl-pop input'));
    await page.selectOption('.pl-pop select', 'RFL');
    await page.fill('.pl-pop input', 'blue "x" <i>');
    await page.press('.pl-pop input', 'Enter');
    assert.equal(await stat(page), 'renamed "RFL BLUE "X" <I>"');
    assert.deepEqual(await page.evaluate(() => __ws.phaseLines()[0].tags.map(t => t.getElement().textContent)), ['RFL BLUE "X" <I>', 'RFL BLUE "X" <I>']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.pl-tag i').length), 0);
    await taps(page, [tag]);
    await page.click('.pl-pop .rtbtn.del');
    await page.waitForFunction(() => document.getElementById('stat').textContent === 'line deleted');
    assert.equal(await page.evaluate(() => __ws.phaseLines().length), 7);
    // Undo in phase mode: a point of the line in progress, then whole lines.
    await taps(page, [[900, 600]]);
    assert.equal(await page.evaluate(() => __ws.undoPhase()), 'removed point');
    assert.equal(await page.evaluate(() => __ws.undoPhase()), 'removed "PL 4"');
    assert.equal(await page.locator('#plList .rtrow').count(), 6);
    assert.deepEqual(clean(errors), []);
  } finally { await context.close(); }
});

test('plans: lines and circles load from records; bad entries are skipped, the rest loads', async () => {
  const { page, errors, context } = await open('Measuring tools');
  try {
    const r = await page.evaluate(() => {
      __ws.loadPhase([
        { t: 'LD', n: 'ohio', pts: [[38.9, -77.0], [38.91, -77.0], [38.92, -77.0]] },
        { t: 'XYZ', n: '<b>x</b>', pts: [[38.9, -77.01], [38.9, -76.99]] },
        { t: 'PL', n: 'one point', pts: [[38.9, -77.0]] },
        { t: 'PL', n: 'bad', pts: [[38.9, 'x'], [NaN, 1], [38.95, -77.0]] },
        null, { pts: 'nope' },
        { t: 'BDY', n: '', pts: [[38.93, -77.0], [38.93, -76.99], [38.94, -76.99]] },
      ]);
      const inProgress = document.querySelectorAll('.pldot').length;
      __ws.loadCircles([[38.9, -77.0, Infinity], [38.9, -77.0, 800], ['38.9', -77.0, 500], [38.9, -77.0, 'x'],
        [38.91, -77.01, 1234.4], [95, 0, 10], [38.9, -77.0, 1e12], [38.9, -77.0], [38.92, -77.02, 0]]);
      return {
        lines: __ws.phaseData(), circles: __ws.circleData(),
        inProgress,
        type: document.getElementById('plType').value, name: document.getElementById('plName').value,
        list: [...document.querySelectorAll('#plList .rtname')].map(i => i.value),
      };
    });
    assert.deepEqual(r.lines, [
      { t: 'LD', n: 'ohio', pts: [[38.9, -77.0], [38.91, -77.0]] },
      { t: 'PL', n: '<b>x</b>', pts: [[38.9, -77.01], [38.9, -76.99]] },
      { t: 'BDY', n: '1', pts: [[38.93, -77.0], [38.93, -76.99]] },
    ]);
    // A line is its two ends: points after them start nothing.
    assert.equal(r.inProgress, 6);
    assert.deepEqual(r.circles, [[38.9, -77.0, 800], [38.91, -77.01, 1234]]);
    assert.deepEqual([r.type, r.name], ['PL', ''], 'the inputs are put back');
    assert.deepEqual(r.list, ['ohio', '<b>x</b>', '1']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.pl-tag b').length), 0);
    // A record with thousands of points and lines (a peer's, kept by an
    // older version) gives at most 1000 lines, each from its first two points.
    const pt = i => [38.8 + (i % 100) / 1000, -77.1 + Math.floor(i / 100) / 1000];
    const big = await page.evaluate(src => {
      const pt = eval(src);
      const entries = [{ t: 'RFL', n: 'long', pts: Array.from({ length: 5000 }, (_, i) => pt(i)) }]
        .concat(Array.from({ length: 1500 }, (_, k) => ({ t: 'PL', n: '', pts: [pt(2 * k), pt(2 * k + 1), pt(k)] })));
      __ws.loadPhase(entries);
      const lines = __ws.phaseData();
      return { n: lines.length, first: lines[0], last: lines.at(-1), rows: document.querySelectorAll('#plList .rtrow').length,
        dots: document.querySelectorAll('.pldot').length };
    }, pt.toString());
    assert.deepEqual(big, { n: 1000, first: { t: 'RFL', n: 'long', pts: [pt(0), pt(1)] },
      last: { t: 'PL', n: '999', pts: [pt(1996), pt(1997)] }, rows: 1000, dots: 2000 });
    // Loading again replaces everything.
    await page.evaluate(() => { __ws.loadPhase([]); __ws.loadCircles([]); });
    assert.deepEqual(await page.evaluate(() => [__ws.phaseLines().length, __ws.circles().length, __ws.plLayer.getLayers().length]), [0, 0, 0]);
    assert.deepEqual(clean(errors), []);
  } finally { await context.close(); }
});

test('range circles: typed radius, not understood, fitted radius, handles, resizing and undo', async () => {
  const { page, errors, context } = await open('Measuring tools');
  try {
    await page.click('#btnCircle');
    assert.equal(await stat(page), 'circle — tap the map to drop a circle');
    assert.equal(await page.isVisible('#circleOpts'), true);
    await page.fill('#circleR', 'ten');
    await page.press('#circleR', 'Tab');
    assert.equal(await stat(page), 'radius not understood — try 800 m or 2.5 km');
    await page.fill('#circleR', '2,5');
    await page.press('#circleR', 'Tab');
    await taps(page, [[800, 450]]);
    assert.equal(await stat(page), '○ r 2.50 km  ·  19.63 km² · 1963.5 ha');
    assert.equal(await page.evaluate(() => document.querySelector('.circ-tag').textContent), 'r 2.50 km');
    // Blank: a radius that fits the view.
    await page.fill('#circleR', '');
    await taps(page, [[1100, 450]]);
    const fit = await page.evaluate(() => {
      const b = __ws.map.getBounds();
      const edge = __ws.map.distance(b.getSouthWest(), L.latLng(b.getSouth(), b.getEast()));
      return { want: BZ.circleRules.niceRadius(edge), got: __ws.circles()[1].circle.getRadius() };
    });
    assert.equal(fit.got, fit.want);
    // Edge handle: east of the centre at the radius; dragged onto the centre gives 1 m.
    const pos = await page.evaluate(() => {
      const c = __ws.circles()[0];
      const q = m => { const p = __ws.map.latLngToContainerPoint(m.getLatLng()); return [p.x, p.y]; };
      return { ctr: q(c.ctr), edge: q(c.edge), tag: q(c.tag) };
    });
    assert.ok(Math.abs(pos.edge[1] - pos.ctr[1]) < 1 && pos.edge[0] > pos.ctr[0]);
    assert.ok(Math.abs(pos.tag[0] - pos.ctr[0]) < 1 && pos.tag[1] < pos.ctr[1]);
    await page.mouse.move(pos.edge[0], pos.edge[1]);
    await page.mouse.down();
    await page.mouse.move(pos.edge[0] - 20, pos.edge[1], { steps: 4 });
    await page.mouse.move(pos.ctr[0], pos.ctr[1], { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => __ws.circles()[0].circle.getRadius()), 1);
    assert.equal(await stat(page), '○ r 1 m  ·  3 m²');
    assert.equal(await page.evaluate(() => __ws.circleSel() === __ws.circles()[0]), true);
    // The radius field resizes the circle last touched.
    await page.fill('#circleR', '800');
    await page.press('#circleR', 'Tab');
    assert.equal(await page.evaluate(() => __ws.circles()[0].circle.getRadius()), 800);
    // Dragging the centre carries circle, edge and label along.
    const c0 = await page.evaluate(() => { const p = __ws.map.latLngToContainerPoint(__ws.circles()[0].ctr.getLatLng()); return [p.x, p.y]; });
    await page.mouse.move(c0[0], c0[1]);
    await page.mouse.down();
    await page.mouse.move(c0[0] + 60, c0[1] + 40, { steps: 5 });
    await page.mouse.up();
    const moved = await page.evaluate(() => {
      const c = __ws.circles()[0];
      const a = c.circle.getLatLng(), b = c.ctr.getLatLng();
      return { same: a.equals(b), r: Math.round(__ws.map.distance(b, c.edge.getLatLng())) };
    });
    assert.deepEqual(moved, { same: true, r: 800 });
    // Undo removes the last circle; the one before becomes the resized one.
    await page.evaluate(() => __ws.placeCircle(__ws.map.getCenter(), 300));
    assert.equal(await page.evaluate(() => __ws.undoCircle()), 'removed last circle');
    await page.fill('#circleR', '1 km');
    await page.press('#circleR', 'Tab');
    assert.deepEqual(await page.evaluate(() => __ws.circleData().map(c => c[2])), [800, 1000]);
    // The section's Clear.
    await page.click('#btnDrawClr');
    assert.equal(await stat(page), 'measurements cleared');
    assert.deepEqual(await page.evaluate(() => [__ws.circles().length, __ws.mode()]), [0, 'none']);
    assert.equal(await page.isVisible('#circleOpts'), false);
    assert.deepEqual(clean(errors), []);
  } finally { await context.close(); }
});

test('bullseye on the desktop: in Build & plot, rings and labels, counts held in range, grid north', async () => {
  const { page, errors, context } = await open('Bullseye');
  try {
    assert.equal(await page.evaluate(() => document.getElementById('btnBulls').textContent), 'Drop bullseye');
    // No Bloodhound section anywhere on the desktop.
    const bh = await page.evaluate(() => {
      const sec = document.getElementById('btnBh').closest('.acc');
      return { cat: sec.dataset.cat, shown: getComputedStyle(sec).display !== 'none' };
    });
    assert.deepEqual(bh, { cat: 'off', shown: false });
    await page.fill('#ringInt', '250');
    await page.fill('#ringCnt', '4');
    await page.click('#btnBulls');
    assert.equal(await stat(page), 'bullseye placed');
    // Outermost ring first: the labels stand in the pane's overlap order.
    const ring = () => page.evaluate(() => [...document.querySelectorAll('.ringlbl')].map(e => e.textContent));
    assert.deepEqual(await ring(), ['1km', '750m', '500m', '250m']);
    const radii = await page.evaluate(() => {
      const out = [];
      __ws.map.eachLayer(l => { if (l instanceof L.Circle && l.options.color === '#ffb52e') out.push(l.getRadius()); });
      return out.sort((a, b) => a - b);
    });
    assert.deepEqual(radii, [250, 500, 750, 1000]);
    for (const [cnt, n] of [['0', 5], ['20', 12], ['-3', 1], ['', 5]]) {
      await page.fill('#ringCnt', cnt);
      assert.equal((await ring()).length, n, `count ${cnt}`);
    }
    // Grid north: the first spoke and the labels turn by the convergence.
    await page.evaluate(() => __ws.map.setView([45, -83.9], 12, { animate: false }));
    await page.click('#btnBulls');
    const spoke = async () => page.evaluate(() => {
      const lines = [];
      __ws.map.eachLayer(l => { if (l instanceof L.Polyline && !(l instanceof L.Polygon) && l.options.color === '#ffb52e') lines.push(l.getLatLngs()); });
      const c = lines[0][0];
      return { brg: BZ.geo.bearing(c, lines[0][1]), conv: BZ.units.gridConvergence(c.lat, c.lng), n: lines.length };
    });
    let s = await spoke();
    assert.equal(s.n, 8);
    assert.ok(Math.abs(s.brg) < 1e-6 || Math.abs(s.brg - 360) < 1e-6, `true north ${s.brg}`);
    await page.evaluate(() => document.querySelector('#northRef [data-n="G"]').click());
    s = await spoke();
    assert.ok(Math.abs(s.conv) > 1, 'a point well off the zone centre');
    assert.ok(Math.abs(((s.brg - s.conv + 540) % 360) - 180) < 1e-6, `grid north ${s.brg} vs ${s.conv}`);
    await page.evaluate(() => document.getElementById('btnBullsClr').click());
    assert.equal(await stat(page), 'rings cleared');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.ringlbl, .toolico').length), 0);
    assert.deepEqual(clean(errors), []);
  } finally { await context.close(); }
});

// A geolocation the test drives: watchPosition keeps its callbacks.
const FAKE_GEO = () => {
  const watches = new Map();
  let next = 1;
  const geo = {
    watchPosition(ok, err, opts) { const id = next++; watches.set(id, { ok, err, opts }); return id; },
    clearWatch(id) { watches.delete(id); },
    getCurrentPosition() {},
  };
  Object.defineProperty(navigator, 'geolocation', { configurable: true, get: () => geo });
  window.__geo = {
    count: () => watches.size,
    opts: () => [...watches.values()].map(w => w.opts),
    fix: (lat, lng, speed) => watches.forEach(w => w.ok({ coords: { latitude: lat, longitude: lng, accuracy: 5, speed, heading: null } })),
    fail: msg => watches.forEach(w => w.err({ code: 1, message: msg })),
  };
};

test('Bloodhound in the phone layout: target, fixes, arrival, ETA only above 0.4 m/s, errors', async () => {
  const { page, errors, context } = await kit.open({ viewport: { width: 420, height: 860 }, init: FAKE_GEO });
  try {
    const bhStat = () => page.evaluate(() => document.getElementById('bhStat').innerHTML);
    const click = id => page.evaluate(i => document.getElementById(i).click(), id);
    assert.equal(await page.evaluate(() => document.getElementById('btnBh').textContent), 'Bloodhound');
    assert.match(await bhStat(), /^Set a target, then start Bloodhound/);
    await click('btnBh');
    assert.equal(await bhStat(), 'Set a target first.');
    await click('btnBhSet');
    assert.equal(await bhStat(), 'Target set. Tap <b>Bloodhound</b> to navigate.');
    await click('btnBh');
    assert.equal(await bhStat(), 'acquiring GPS…');
    assert.deepEqual(await page.evaluate(() => [__geo.count(), __geo.opts()[0]]), [1, { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 }]);
    assert.equal(await page.evaluate(() => document.getElementById('btnBh').classList.contains('on')), true);
    // 14 m south of the target at exactly 0.4 m/s: arrived, no ETA.
    const t = await page.evaluate(() => { const c = BZ.view.center(); return [c.lat, c.lng]; });
    const south = (m) => [t[0] - m / 111195, t[1]];
    await page.evaluate(([p, s]) => __geo.fix(p[0], p[1], s), [south(14), 0.4]);
    let h = await bhStat();
    assert.match(h, /^<b>14 m<\/b> · brg 000° T/);
    assert.doesNotMatch(h, /ETA/);
    assert.match(h, /<br><b class="bh-arrived">◉ Arrived<\/b>$/);
    // Moving 500 m out at 1.5 m/s: an ETA, not arrived.
    await page.evaluate(([p, s]) => __geo.fix(p[0], p[1], s), [south(500), 1.5]);
    h = await bhStat();
    assert.match(h, /· ETA 5m33s$/);
    assert.doesNotMatch(h, /Arrived/);
    // The guide: a dashed red line and a position dot.
    assert.equal(await page.evaluate(() => document.querySelectorAll('.leaflet-overlay-pane path[stroke-dasharray="3,6"]').length), 1);
    // Stop, start again, then a watch error.
    await click('btnBh');
    assert.equal(await bhStat(), 'Bloodhound stopped.');
    assert.equal(await page.evaluate(() => __geo.count()), 0);
    await click('btnBh');
    await page.evaluate(() => __geo.fail('User denied <Geolocation>'));
    assert.equal(await bhStat(), 'GPS: User denied &lt;Geolocation&gt; (works when hosted).');
    assert.equal(await page.evaluate(() => [__geo.count(), document.getElementById('btnBh').classList.contains('on')].join()), '0,false');
    assert.deepEqual(clean(errors), []);
  } finally { await context.close(); }
});
