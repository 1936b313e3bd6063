// Routes and their elevation profile in Chromium, desktop layout: the route
// manager, waypoints tapped on the map, hiding and numbering, inserting on
// the nearest leg, deleting routes, hostile names, and the elevation service
// (a loopback fake) with its sampling, quiet time, failures and late answers.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { startElevation } from './kit/fake-elevation.mjs';

let kit, elev;
before(async () => { kit = await startKit(); elev = await startElevation(); });
after(async () => { await elev?.close(); await kit?.close(); });

async function open(opts = {}) {
  const o = await kit.open({ desktop: true, init: catchWs(), ...opts });
  await elev.route(o.context);
  await o.page.evaluate(() => __ws.map.setView([38.9, -77.0], 13, { animate: false }));
  await o.page.click('#catBar [data-c="build"]');
  await o.page.locator('.acc-h', { hasText: 'Route planning' }).click();
  return o;
}
const text = (page, id) => page.evaluate(i => document.getElementById(i).textContent, id);
const stat = page => text(page, 'stat');
const routeState = page => page.evaluate(() => __ws.routes().map(r => ({
  name: r.name, color: r.color, active: r === __ws.activeRoute(), n: r.wps.length,
  line: r.line ? r.line.getLatLngs().length : 0, legs: r.legLabels.length,
  dots: r.wps.map(m => m.getElement().querySelector('.wpdot').textContent),
})));
// Taps at map container points (the map fills the window; the dock covers the left 330 px).
async function taps(page, pts) { for (const [x, y] of pts) await page.mouse.click(x, y); }
const settle = page => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));

test('route manager, four waypoints, hiding one, the summary and the colours', async () => {
  const { page, errors, context } = await open();
  try {
    assert.equal(await text(page, 'routeMgr'), 'No routes yet — add one below, or enter Route mode and tap the map.');
    assert.equal(await text(page, 'routeStats'), 'Tap + New route (or the Route tool), then tap the map to drop waypoints.');
    await page.click('#btnRouteNew');
    assert.equal(await stat(page), 'new route — tap map to add waypoints');
    assert.ok(await page.evaluate(() => document.getElementById('btnRoute').classList.contains('on')));
    assert.equal(await text(page, 'routeStats'), 'Route 1 — tap the map to add waypoints (2+ needed).');
    await taps(page, [[600, 300], [750, 360], [900, 300], [1050, 420]]);
    let s = await routeState(page);
    assert.deepEqual(s, [{ name: 'Route 1', color: '#6fcf3f', active: true, n: 4, line: 4, legs: 3, dots: ['1', '2', '3', '4'] }]);
    // Dots in the route colour, leg labels bordered with it.
    const looks = await page.evaluate(() => ({
      dot: getComputedStyle(document.querySelector('.wpdot')).backgroundColor,
      leg: getComputedStyle(document.querySelector('.leglbl')).borderTopColor,
      legs: [...document.querySelectorAll('.leglbl')].map(e => e.textContent),
      mgr: document.querySelector('#routeMgr .rtrow.active .rtcol').value,
    }));
    assert.equal(looks.dot, 'rgb(111, 207, 63)');
    assert.equal(looks.leg, 'rgb(111, 207, 63)');
    assert.equal(looks.legs.length, 3);
    assert.ok(looks.legs.every(t => / km$/.test(t)), looks.legs.join());
    assert.equal(looks.mgr, '#6fcf3f');
    assert.match(await text(page, 'routeStats'), /^Route 1 · 4 WPs · [\d.]+ km/);

    // Hide waypoint 2 from its popup.
    await page.evaluate(() => __ws.activeRoute().wps[1].openPopup());
    await page.click('.wppop .wpvis');
    await page.waitForFunction(() => !__ws.activeRoute().wps[1].isPopupOpen());
    s = await routeState(page);
    assert.deepEqual(s[0].dots, ['1', '', '2', '3']);
    assert.equal(s[0].line, 4, 'the line still passes through the hidden waypoint');
    assert.equal(s[0].legs, 3);
    const hidden = await page.evaluate(() => {
      const m = __ws.activeRoute().wps[1];
      m.openPopup();
      const el = m.getElement();
      return { head: document.querySelector('.wppop b').textContent, op: el.style.opacity, pe: getComputedStyle(el).pointerEvents };
    });
    assert.equal(hidden.head, 'Route 1 · hidden waypoint');
    assert.equal(hidden.op, '0');
    assert.equal(hidden.pe, 'none');
    assert.match(await text(page, 'routeStats'), /^Route 1 · 4 WPs \(3 shown\) · /);
    // A hidden marker takes no tap: the map gets it and adds a fifth waypoint.
    await page.evaluate(() => __ws.map.closePopup());
    const p2 = await page.evaluate(() => { const q = __ws.map.latLngToContainerPoint(__ws.activeRoute().wps[1].getLatLng()); return [q.x, q.y]; });
    await taps(page, [p2]);
    assert.equal((await routeState(page))[0].n, 5);

    // The WP toggle hides all, and showing them again shows the one hidden by hand too.
    await page.click('#routeMgr .rtwp');
    assert.deepEqual((await routeState(page))[0].dots, ['', '', '', '', '']);
    await page.click('#routeMgr .rtwp');
    assert.deepEqual((await routeState(page))[0].dots, ['1', '2', '3', '4', '5']);

    // Second route: next palette colour, the first keeps its line.
    await page.click('#btnRouteNew');
    s = await routeState(page);
    assert.deepEqual(s.map(r => [r.name, r.color, r.active]), [['Route 1', '#6fcf3f', false], ['Route 2', '#ffb52e', true]]);
    assert.equal(s[0].line, 5);
    assert.deepEqual(errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally { await context.close(); }
});

test('a waypoint named in its popup: tooltip, popup head; Move, Delete; Reverse and Undo-free clear', async () => {
  const { page, errors, context } = await open();
  try {
    await page.click('#btnRouteNew');
    await taps(page, [[600, 300], [800, 300], [1000, 300]]);
    await page.evaluate(() => __ws.activeRoute().wps[0].openPopup());
    await page.fill('.wppop .wpname', '  Ridge <b>top</b> ');
    // Heights arriving rebuild the popup (it then shows "Elev"): the text being typed stays.
    await page.waitForFunction(() => /Elev \d+ m/.test(document.querySelector('.wppop').textContent));
    assert.equal(await page.evaluate(() => document.querySelector('.wppop .wpname').value), '  Ridge <b>top</b> ');
    await page.click('.wppop .wpnbtn');
    await page.waitForFunction(() => document.querySelector('.wptip'));
    const r = await page.evaluate(() => ({
      tip: document.querySelector('.wptip').textContent, tipB: document.querySelectorAll('.wptip b').length,
      head: document.querySelector('.wppop b').textContent, nm: __ws.activeRoute().wps[0]._nm,
    }));
    assert.deepEqual(r, { tip: 'Ridge <b>top</b>', tipB: 0, head: 'Route 1 · WP 1 — Ridge <b>top</b>', nm: 'Ridge <b>top</b>' });
    // Move by MGRS: bad text, then a good one.
    await page.fill('.wppop .mgrsin', '18SUJ221');
    await page.click('.wppop .mvbtn');
    await page.waitForFunction(() => document.getElementById('stat').textContent === 'invalid MGRS');
    await page.fill('.wppop .mgrsin', '18suj2218606471');
    await page.click('.wppop .mvbtn');
    await page.waitForFunction(() => /^moved to 18S UJ 22186 06471/.test(document.getElementById('stat').textContent));
    // Reverse, then delete the (now last) moved waypoint.
    await page.click('#btnRouteRev');
    assert.equal(await stat(page), 'route reversed');
    assert.equal(await page.evaluate(() => __ws.activeRoute().wps[2]._nm), 'Ridge <b>top</b>');
    await page.evaluate(() => __ws.activeRoute().wps[2].openPopup());
    await page.click('.wppop .rmbtn');
    await page.waitForFunction(() => __ws.activeRoute().wps.length === 2);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.wptip').length), 0);
    await page.click('#btnRouteClear');
    assert.equal(await stat(page), 'active route cleared');
    assert.deepEqual((await routeState(page)).map(x => [x.n, x.line, x.legs]), [[0, 0, 0]]);
    assert.deepEqual(errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally { await context.close(); }
});

test('insert on the nearest leg (shared vertex: the earlier leg); deleting routes picks the next active', async () => {
  const { page, errors, context } = await open();
  try {
    await page.click('#btnRouteNew');
    // An L-shaped route: a tap exactly on the corner is equally near both legs.
    await taps(page, [[600, 300], [900, 300], [900, 600]]);
    // Leg 2 (900,300 → 900,600): a tap on the line near it inserts there.
    await taps(page, [[900, 450]]);
    let order = await page.evaluate(() => __ws.activeRoute().wps.map(m => { const q = __ws.map.latLngToContainerPoint(m.getLatLng()); return [Math.round(q.x), Math.round(q.y)]; }));
    assert.deepEqual(order, [[600, 300], [900, 300], [900, 450], [900, 600]]);
    // Shared vertex, through the insert operation (a tap there would hit the marker).
    await page.evaluate(() => __ws.insertWaypoint(__ws.activeRoute(), __ws.activeRoute().wps[1].getLatLng()));
    order = await page.evaluate(() => __ws.activeRoute().wps.map(m => { const q = __ws.map.latLngToContainerPoint(m.getLatLng()); return [Math.round(q.x), Math.round(q.y)]; }));
    assert.deepEqual(order, [[600, 300], [900, 300], [900, 300], [900, 450], [900, 600]]);
    assert.deepEqual((await routeState(page))[0].dots, ['1', '2', '3', '4', '5']);
    // A tap on another route's line makes it active and inserts there.
    await page.click('#btnRouteNew');
    await taps(page, [[600, 700], [1100, 700]]);
    await page.evaluate(() => __ws.setActive(__ws.routes()[1]));
    await taps(page, [[750, 300]]);
    let s = await routeState(page);
    assert.deepEqual(s.map(x => [x.n, x.active]), [[6, true], [2, false]]);
    // Inserting on a one-waypoint route appends.
    await page.click('#btnRouteNew');
    await taps(page, [[1100, 200]]);
    await page.evaluate(() => __ws.insertWaypoint(__ws.activeRoute(), __ws.map.containerPointToLatLng([1150, 250])));
    assert.equal((await routeState(page))[2].n, 2);
    // Three routes; delete the active second: the former third becomes active.
    await page.evaluate(() => __ws.setActive(__ws.routes()[1]));
    await page.click('#routeMgr .rtrow:nth-child(2) .rtdel');
    s = await routeState(page);
    assert.deepEqual(s.map(x => [x.name, x.active]), [['Route 1', false], ['Route 3', true]]);
    // Deleting the last makes the new last active; a new route carries the next number.
    await page.click('#routeMgr .rtrow:nth-child(2) .rtdel');
    assert.deepEqual((await routeState(page)).map(x => [x.name, x.active]), [['Route 1', true]]);
    await page.click('#routeMgr .rtrow .rtdel');
    assert.equal(await text(page, 'routeMgr'), 'No routes yet — add one below, or enter Route mode and tap the map.');
    await page.click('#btnRouteNew');
    assert.deepEqual((await routeState(page)).map(x => [x.name, x.color]), [['Route 4', '#b06fe0']]);
    // Hide a route, then tap: it comes back.
    await page.click('#routeMgr .rtvis');
    assert.equal(await page.evaluate(() => __ws.map.hasLayer(__ws.activeRoute().layer)), false);
    await taps(page, [[700, 500]]);
    assert.equal(await page.evaluate(() => __ws.map.hasLayer(__ws.activeRoute().layer)), true);
    // The Route tool: off, then on again without making a route.
    await page.click('#btnRoute');
    assert.equal(await stat(page), 'ready');
    await page.click('#btnRoute');
    assert.equal(await stat(page), 'route — tap map to add waypoints');
    assert.equal((await routeState(page)).length, 1);
    assert.deepEqual(errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally { await context.close(); }
});

test('names and colours from a plan or a teammate: markup shown as text, bad colours replaced', async () => {
  const { page, errors, context } = await open();
  try {
    const NAME = '<img src=x onerror="window.__pwned=1">"Alpha" & <b>co</b>';
    await page.evaluate(name => {
      const r = __ctx.makeRoute(name, 'red;background:url(x)');
      __ctx.addWaypoint([38.9, -77.0]);
      __ctx.addWaypoint([38.91, -77.01]);
      const w = r.wps[1];
      w._nm = name;
      __ctx.applyWpName(w);
      __ctx.applyWpVis(r);
      __ctx.makeRoute('Short', '#ABC');
      __ctx.makeRoute('Odd', '#12345');
    }, NAME);
    await settle(page);
    await page.evaluate(() => __ws.setActive(__ws.routes()[0]));
    await page.evaluate(() => __ws.routes()[0].wps[1].openPopup());
    const r = await page.evaluate(() => ({
      pwned: !!window.__pwned, imgs: document.querySelectorAll('#routeMgr img, #routeStats img, .wppop img, .wptip img').length,
      input: document.querySelector('#routeMgr .rtname').value, stats: document.querySelector('#routeStats b').textContent,
      popup: document.querySelector('.wppop b').textContent, tip: document.querySelector('.wptip').textContent,
      colors: __ws.routes().map(x => x.color), inputs: [...document.querySelectorAll('#routeMgr .rtcol')].map(i => i.value),
    }));
    assert.equal(r.pwned, false);
    assert.equal(r.imgs, 0);
    assert.equal(r.input, NAME);
    assert.equal(r.stats, NAME);
    assert.equal(r.popup, NAME + ' · WP 2 — ' + NAME);
    assert.equal(r.tip, NAME);
    assert.deepEqual(r.colors, ['#6fcf3f', '#ABC', '#e5484d']);
    assert.deepEqual(r.inputs, ['#6fcf3f', '#aabbcc', '#e5484d']);
    assert.deepEqual(errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally { await context.close(); }
});

test('elevation: 50 to 90 samples at 5 decimals, one request per burst, profile and chart', async () => {
  elev.requests.length = 0;
  elev.heightAt = () => 321;
  const { page, errors, context } = await open();
  try {
    await page.evaluate(() => {
      __ctx.makeRoute('Three');
      __ctx.addWaypoint([38.9, -77.0]); __ctx.addWaypoint([38.91, -77.01]); __ctx.addWaypoint([38.92, -77.0]);
    });
    assert.equal(await page.evaluate(() => document.querySelector('#routeStats .rt-elev').textContent), 'fetching elevation…');
    await page.waitForFunction(() => document.querySelector('#routeProfile svg'));
    assert.equal(elev.requests.length, 1);
    const q = elev.requests[0];
    assert.equal(q.path, '/v1/elevation');
    assert.equal(q.lat.length, 50);
    assert.equal(q.lng.length, 50);
    assert.ok([...q.lat, ...q.lng].every(v => /^-?\d+\.\d{5}$/.test(v)), q.lat[1]);
    assert.equal(q.lat[0], '38.90000');
    assert.equal(q.lat[49], '38.92000');
    // Flat ground: the line along y 67, both labels the same, ascent and descent 0.
    const r = await page.evaluate(() => ({
      line: document.querySelector('#routeProfile polyline').getAttribute('points').split(' ').map(p => p.split(',')[1]),
      labels: [...document.querySelectorAll('#routeProfile text')].slice(-2).map(t => t.textContent),
      elevLine: document.querySelector('#routeStats .rt-elev').textContent,
      marks: document.querySelectorAll('#routeProfile circle').length,
      wpElev: __ws.activeRoute().wps.map(m => m._elev),
    }));
    assert.ok(r.line.every(y => y === '67.0'), r.line.join());
    assert.deepEqual(r.labels, ['321 m', '321 m']);
    assert.equal(r.elevLine, 'Elev 321–321 m · ↑0 ↓0 m');
    assert.equal(r.marks, 3);
    assert.deepEqual(r.wpElev, [321, 321, 321]);
    await page.evaluate(() => __ws.activeRoute().wps[1].openPopup());
    assert.match(await page.evaluate(() => document.querySelector('.wppop').textContent), /Elev 321 m/);

    // A burst of edits within the quiet time: one request, for the last state.
    elev.requests.length = 0;
    elev.heightAt = (lat) => Math.round(lat * 1000) - 38000;
    await page.evaluate(async () => {
      const r = __ws.activeRoute();
      for (let i = 0; i < 5; i++) {
        r.wps[2].setLatLng([38.92 + i * 0.001, -77.0]);
        __ws.redrawRoute(r);
        await new Promise(res => setTimeout(res, 100));
      }
    });
    await page.waitForFunction(() => /Elev 900–924 m/.test(document.getElementById('routeStats').textContent));
    await page.waitForTimeout(900);
    assert.equal(elev.requests.length, 1);

    // 120 waypoints: 90 samples.
    elev.requests.length = 0;
    await page.evaluate(() => {
      __ctx.makeRoute('Long');
      for (let i = 0; i < 120; i++) __ctx.addWaypoint([38.9 + i * 0.001, -77.0 + (i % 2) * 0.001]);
    });
    await page.waitForFunction(() => document.querySelectorAll('#routeProfile circle').length === 120);
    assert.equal(elev.requests.length, 1);
    assert.equal(elev.requests[0].lat.length, 90);
    // Hidden waypoints get no mark; the others are renumbered.
    await page.evaluate(() => { const r = __ws.activeRoute(); r.wps[0]._hideMk = true; __ctx.applyWpVis(r); });
    assert.equal(await page.evaluate(() => document.querySelectorAll('#routeProfile circle').length), 119);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#routeProfile text')[0].textContent), '1');
    assert.deepEqual(errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally { await context.close(); elev.heightAt = () => 300; }
});

test('elevation: unreachable service, a short or broken answer, and an old answer after a newer edit', async () => {
  const { page, errors, context } = await open();
  const line = () => page.evaluate(() => { const e = document.querySelector('#routeStats .rt-elev'); return e && e.textContent; });
  try {
    elev.down = true;
    await page.evaluate(() => { __ctx.makeRoute('Off'); __ctx.addWaypoint([38.9, -77.0]); __ctx.addWaypoint([38.91, -77.01]); });
    assert.equal(await line(), 'fetching elevation…');
    await page.waitForFunction(() => /unavailable/.test(document.getElementById('routeStats').textContent));
    assert.equal(await line(), 'elevation unavailable here (works hosted/online)');
    assert.equal(await page.evaluate(() => document.getElementById('routeProfile').innerHTML), '');
    elev.down = false;

    // Short list, no usable height at all, not JSON: each a failed request, never NaN.
    for (const body of [{ elevation: [1, 2, 3] }, (n) => ({ elevation: Array(n).fill(null) }), 'not json']) {
      elev.bodyFor = (i, lat) => (typeof body === 'function' ? body(lat.length) : body);
      await page.evaluate(() => { const r = __ws.activeRoute(); r.wps[1].setLatLng([38.91 + Math.random() * 0.001, -77.01]); __ws.redrawRoute(r); });
      await page.waitForFunction(() => /unavailable/.test(document.getElementById('routeStats').textContent));
      assert.equal(await page.evaluate(() => document.getElementById('routeProfile').innerHTML), '');
      assert.equal(await page.evaluate(() => __ws.activeRoute().wps.some(m => m._elev !== undefined)), false);
    }
    // Heights that are no number are gaps: the profile is drawn from the rest,
    // the lowest height is not 0 m, and a waypoint on a gap takes the nearest
    // measured height.
    elev.bodyFor = (i, lat) => ({ elevation: lat.map((_, k) => (k === 0 ? null : k === 5 ? 'n/a' : k === lat.length - 1 ? null : 400 + k)) });
    await page.evaluate(() => { const r = __ws.activeRoute(); r.wps[1].setLatLng([38.912, -77.01]); __ws.redrawRoute(r); });
    await page.waitForFunction(() => /Elev /.test(document.getElementById('routeStats').textContent));
    const gap = await page.evaluate(() => ({
      line: document.querySelector('#routeStats .rt-elev').textContent,
      n: __ws.activeRoute().profile.length,
      floor: document.querySelector('#routeProfile svg text:last-of-type').textContent,
      pts: document.querySelector('#routeProfile polyline').getAttribute('points').split(' ').length,
      wpElev: __ws.activeRoute().wps.map(m => m._elev),
    }));
    assert.deepEqual(gap, { line: 'Elev 401–448 m · ↑47 ↓0 m', n: 47, floor: '401 m', pts: 47, wpElev: [401, 448] });
    elev.bodyFor = null;

    // An old answer that arrives after a newer edit (and after the newer answer) is dropped.
    elev.requests.length = 0;
    elev.heightAt = () => 111;
    elev.delayFor = i => (i === 0 ? 2500 : 0);
    await page.evaluate(() => { const r = __ws.activeRoute(); r.wps[1].setLatLng([38.915, -77.01]); __ws.redrawRoute(r); });
    while (elev.requests.length < 1) await new Promise(r => setTimeout(r, 50));
    elev.heightAt = () => 222;
    await page.evaluate(() => { const r = __ws.activeRoute(); r.wps[1].setLatLng([38.916, -77.01]); __ws.redrawRoute(r); });
    await page.waitForFunction(() => /Elev 222–222 m/.test(document.getElementById('routeStats').textContent));
    await page.waitForTimeout(3000);
    assert.equal(elev.requests.length, 2);
    assert.match(await line(), /^Elev 222–222 m/);
    assert.deepEqual(await page.evaluate(() => __ws.activeRoute().wps.map(m => m._elev)), [222, 222]);
    // Deleting a route drops its pending request.
    elev.requests.length = 0;
    await page.evaluate(() => { const r = __ws.activeRoute(); r.wps[1].setLatLng([38.917, -77.01]); __ws.redrawRoute(r); __ws.deleteRoute(r); });
    await page.waitForTimeout(1200);
    assert.equal(elev.requests.length, 0);
    assert.deepEqual(errors.filter(e => !/ERR_|Failed to load/.test(e)), []);
  } finally {
    elev.down = false; elev.bodyFor = null; elev.delayFor = () => 0; elev.heightAt = () => 300;
    await context.close();
  }
});
