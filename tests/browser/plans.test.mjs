// Plans, combine, share and the CASEVAC 9-line in Chromium, desktop layout:
// default names, storage failing, loading with a bad base or zoom, combining
// with duplicates removed, sending with no conversation, the 9-line text and
// its copy, hostile plan names, and ids made in the same millisecond.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { startElevation } from './kit/fake-elevation.mjs';

let kit, elev;
before(async () => { kit = await startKit(); elev = await startElevation(); });
after(async () => { await elev?.close(); await kit?.close(); });

const plan = (id, name, extra = {}) => ({ id, name, created: 1, view: { lat: 38.9, lng: -77, zoom: 12, base: 'esat' }, routes: [], markers: [], ...extra });
const stat = page => page.evaluate(() => document.getElementById('stat').textContent);

async function open(opts = {}) {
  const o = await kit.open({ desktop: true, init: catchWs('plans'), ...opts });
  await elev.route(o.context);
  await o.page.click('#catBar [data-c="data"]');
  await o.page.locator('.acc-h', { hasText: 'Plans' }).click();
  return o;
}

test('save: default name after three plans, route snapshot, storage failing says so', async () => {
  const storage = { 'qx.plans': [plan('p3', 'C'), plan('p2', 'B'), plan('p1', 'A')] };
  let { page, context, errors } = await open({ storage });
  try {
    await page.evaluate(() => {
      __ws.map.setView([38.9, -77.0], 13, { animate: false });
      const r = __ws.makeRoute('R1', '#ff0000');
      __ws.addWaypoint(__ws.L.latLng(38.9, -77.0));
      const m = __ws.addWaypoint(__ws.L.latLng(38.91, -77.01));
      m._nm = 'Bridge'; m._hideMk = true;
      r.hideWp = false;
    });
    await page.click('#planSave');
    assert.equal(await stat(page), 'plan saved: Plan 4');
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.plans')));
    assert.equal(saved.length, 4);
    assert.equal(saved[0].name, 'Plan 4');
    assert.match(saved[0].id, /^p\d+$/);
    assert.deepEqual(saved[0].routes, [{ name: 'R1', color: '#ff0000', hw: 0, wps: [[38.9, -77, '', 0], [38.91, -77.01, 'Bridge', 1]] }]);
    assert.deepEqual(Object.keys(saved[0]), ['id', 'name', 'created', 'view', 'routes', 'markers', 'lines', 'circles']);
    assert.equal(saved[0].view.zoom, 13);
    assert.deepEqual(await page.$$eval('#planList .rtrow', rows => rows.map(r => r.querySelector('.lsname').textContent + '|' + r.querySelector('.lscount').textContent)),
      ['Plan 4|1r·0m', 'C|0r·0m', 'B|0r·0m', 'A|0r·0m']);
    // Del two, save again: the default counts stored plans, even if the name exists.
    await page.click('#planList .rtrow:nth-child(2) .del');
    await page.click('#planList .rtrow:nth-child(2) .del');
    await page.click('#planSave');
    assert.equal(await stat(page), 'plan saved: Plan 3');
    await page.click('#planSave');
    const ids = await page.evaluate(() => BZ.DB.get('qx.plans').map(p => p.id));
    assert.equal(new Set(ids).size, ids.length, 'ids stay unique');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
  const failing = `Storage.prototype.setItem = function (k) { if (k === '__qxt') return; throw new DOMException('full', 'QuotaExceededError'); };`;
  ({ page, context, errors } = await open({ storage, init: catchWs('plans') + failing }));
  try {
    await page.fill('#planName', 'Night op');
    await page.click('#planSave');
    assert.equal(await stat(page), 'plan saved: Night op (memory only — NOT persisted)');
    assert.equal(await page.locator('#planList .lsname').first().textContent(), 'Night op');
    assert.equal(await page.inputValue('#planName'), '');
  } finally {
    await context.close();
  }
});

test('ids made in the same millisecond stay apart; Del removes one', async () => {
  const { page, context } = await open({ init: catchWs('plans') + 'Date.now = () => 1700000000000;' });
  try {
    await page.click('#planSave');
    await page.click('#planSave');
    assert.deepEqual(await page.evaluate(() => BZ.DB.get('qx.plans').map(p => p.id)), ['p1700000000001', 'p1700000000000']);
    await page.click('#planList .rtrow:nth-child(1) .del');
    assert.deepEqual(await page.evaluate(() => BZ.DB.get('qx.plans').map(p => p.name)), ['Plan 1']);
  } finally {
    await context.close();
  }
});

test('load: routes with names and hidden flags; unknown base and bad zoom keep the current ones', async () => {
  const rt = { name: 'Ridge', color: '#e5484d', hw: 0, wps: [[38.9, -77, '', 0], [38.91, -77.01, 'Gap', 1], [38.92, -77.02, '', 0]] };
  const cases = [
    plan('p1', 'Own base', { view: { lat: 40, lng: -100, zoom: 9, base: 'constructor' }, routes: [rt],
      markers: [{ ser: { k: 'pin' }, ll: [40.01, -100.01] }, { ser: { k: 'pin' }, ll: [95, 0] }, { ll: [40.02, -100.02] }] }),
    plan('p2', 'Bad zoom', { view: { lat: 41, lng: -101, zoom: 99, base: 'nope' } }),
    plan('p3', 'Str zoom', { view: { lat: 42, lng: -102, zoom: '8' } }),
  ];
  const { page, context, errors } = await open({ storage: { 'qx.plans': cases } });
  try {
    await page.evaluate(() => { __ws.map.setView([38, -77], 11, { animate: false }); __ws.recreateMarker({ k: 'pin' }, [38, -77]); });
    const base0 = await page.evaluate(() => __ws.curBase);
    await page.click('#planList .rtrow:nth-child(1) .rtbtn');
    assert.equal(await stat(page), 'loaded plan: Own base');
    let s = await page.evaluate(() => ({ base: __ws.curBase, z: __ws.map.getZoom(), c: __ws.map.getCenter(),
      routes: __ws.routes().map(r => ({ n: r.name, c: r.color, wps: r.wps.map(m => [m._nm, m._hideMk]) })) }));
    assert.equal(s.base, base0);
    assert.equal(s.z, 9);
    assert.deepEqual([s.c.lat.toFixed(3), s.c.lng.toFixed(3)], ['40.000', '-100.000']);
    assert.deepEqual(s.routes, [{ n: 'Ridge', c: '#e5484d', wps: [['', false], ['Gap', true], ['', false]] }]);
    // The placed points are replaced by the plan's valid ones, and a new save snapshots them.
    assert.deepEqual(await page.evaluate(() => __ws.placedData()), [{ ser: { k: 'pin' }, ll: [40.01, -100.01] }, { ser: { k: 'pin' }, ll: [40.02, -100.02] }]);
    await page.click('#planSave');
    assert.deepEqual(await page.evaluate(() => BZ.DB.get('qx.plans')[0].markers.length), 2);
    await page.click('#planList .rtrow:nth-child(1) .del');
    await page.click('#planList .rtrow:nth-child(2) .rtbtn');
    s = await page.evaluate(() => ({ z: __ws.map.getZoom(), c: __ws.map.getCenter(), n: __ws.routes().length }));
    assert.deepEqual([s.z, s.c.lat.toFixed(2), s.c.lng.toFixed(2), s.n], [9, '41.00', '-101.00', 0]);
    await page.click('#planList .rtrow:nth-child(3) .rtbtn');
    s = await page.evaluate(() => ({ z: __ws.map.getZoom(), c: __ws.map.getCenter() }));
    assert.deepEqual([s.z, s.c.lat.toFixed(2)], [9, '42.00']);
    // A known base switches.
    const other = await page.evaluate(() => __ws.ORDER.find(k => k !== __ws.curBase));
    await page.evaluate(k => __ws.loadPlanData({ name: 'x', view: { lat: 1, lng: 2, zoom: 5, base: k } }), other);
    assert.equal(await page.evaluate(() => __ws.curBase), other);
    await page.evaluate(() => __ws.loadPlanData({ name: 'proto', view: { lat: 1, lng: 2, zoom: 5, base: '__proto__' } }));
    assert.equal(await page.evaluate(() => __ws.curBase), other);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('combine: duplicates merged, default name, fewer than two refused, originals untouched', async () => {
  const route = { name: 'Shared', color: '#4ea8de', hw: 0, wps: [[38.9, -77, '', 0], [38.91, -77.01, '', 0]] };
  const pin = { ser: { k: 'pin' }, ll: [38.95, -77.05] };
  const A = plan('pA', 'A', { routes: [route], markers: [pin], lines: [{ t: 'PL', n: 'x', pts: [[1, 1], [2, 2]] }] });
  const B = plan('pB', 'B', { routes: [route], markers: [{ ser: { k: 'pin' }, ll: [38.9500000001, -77.05] }] });
  const long = 'L'.repeat(50);
  const { page, context, errors } = await open({ storage: { 'qx.plans': [A, B, plan('pC', long), plan('pD', long)] } });
  try {
    await page.click('#planCombine');
    assert.ok(await page.evaluate(() => document.getElementById('cbModal').classList.contains('show') && document.body.classList.contains('modal-open')));
    await page.click('#cb_list .ovm-row:nth-child(1)');
    await page.click('#cb_go');
    // The refusal shows in the sheet, where the user is looking.
    assert.ok(await page.locator('#cb_note').isVisible());
    assert.equal(await page.locator('#cb_note').textContent(), 'pick at least two plans');
    assert.ok(await page.evaluate(() => document.getElementById('cbModal').classList.contains('show')));
    assert.equal(await page.locator('#cb_list .ovm-row.on').textContent(), '✓ A');
    await page.click('#cb_list .ovm-row:nth-child(2)');
    assert.equal(await page.locator('#cb_note').isVisible(), false, 'a new tick clears the refusal');
    await page.click('#cb_go');
    assert.equal(await stat(page), 'combined 2 plans → Combined: A + B (1 routes, 1 markers)');
    assert.ok(await page.evaluate(() => !document.getElementById('cbModal').classList.contains('show') && !document.body.classList.contains('modal-open')));
    const list = await page.evaluate(() => BZ.DB.get('qx.plans'));
    assert.equal(list.length, 5);
    assert.deepEqual(list[0].routes, [route]);
    assert.equal(list[0].lines, undefined);
    assert.equal(list[0].circles, undefined);
    assert.deepEqual(list[0].view, A.view);
    assert.deepEqual(list[1], A);
    assert.deepEqual(list[2], B);
    // Reopening starts empty; long names cut to 60 after the prefix.
    await page.click('#planCombine');
    assert.equal(await page.locator('#cb_list .ovm-row.on').count(), 0);
    await page.click('#cb_list .ovm-row:nth-child(4)');
    await page.click('#cb_list .ovm-row:nth-child(5)');
    await page.click('#cb_go');
    const nm = await page.evaluate(() => BZ.DB.get('qx.plans')[0].name);
    assert.equal(nm, 'Combined: ' + (long + ' + ' + long).slice(0, 60));
    // A typed name wins.
    await page.click('#planCombine');
    await page.fill('#cb_name', '  Joint  ');
    await page.click('#cb_list .ovm-row:nth-child(1)');
    await page.click('#cb_list .ovm-row:nth-child(2)');
    await page.click('#cb_go');
    assert.match(await stat(page), /^combined 2 plans → Joint \(/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('combine with one plan shows the note; sheets and lists show markup as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>X</b>';
  const { page, context, errors } = await open({ storage: { 'qx.plans': [plan('p1', evil)] } });
  try {
    assert.equal(await page.locator('#planList .lsname').textContent(), evil);
    await page.click('#planCombine');
    assert.equal(await page.locator('#cb_list').textContent(), 'You need at least two saved plans to combine.');
    await page.click('#cb_cancel');
    await page.evaluate(() => BZ.DB.set('qx.plans', BZ.DB.get('qx.plans').concat([{ id: 'p0', name: 'ok' }])));
    await page.click('#planCombine');
    assert.equal(await page.locator('#cb_list .ovm-row').first().textContent(), evil);
    await page.click('#cb_cancel');
    await page.click('#catBar [data-c="comms"]').catch(() => {});
    await page.evaluate(() => document.getElementById('sh_open').click());
    assert.equal(await page.locator('#sh_list .ovm-row').first().textContent(), evil);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#planList img, #cb_list img, #sh_list img').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('share: categories, empty category, no conversation keeps the sheet open; sent closes it', async () => {
  const track = { id: 't1', name: 'Walk', pts: [[1, 1], [1.001, 1]], dist: 111.2, created: 1 };
  const { page, context, errors } = await open({ storage: { 'qx.plans': [plan('p1', 'Alpha')], 'qx.tracks': [track] } });
  try {
    await page.evaluate(() => {
      __ws.makeRoute('Short');
      __ws.addWaypoint(__ws.L.latLng(38.9, -77));
      __ws.makeRoute('Long');
      __ws.addWaypoint(__ws.L.latLng(38.9, -77));
      __ws.addWaypoint(__ws.L.latLng(38.9, -77.01));
    });
    await page.evaluate(() => document.getElementById('sh_open').click());
    const labels = () => page.$$eval('#sh_list .ovm-row', b => b.map(x => x.textContent + (x.classList.contains('on') ? '*' : '')));
    assert.deepEqual(await labels(), ['Alpha*']);
    assert.ok(await page.evaluate(() => document.querySelector('#sh_cats [data-c="plan"]').classList.contains('on')));
    await page.click('#sh_cats [data-c="route"]');
    assert.match((await labels()).join(), /^Long \(2 WPs · [\d.]+ (m|km|ft|mi)\)\*$/);
    await page.click('#sh_cats [data-c="track"]');
    assert.match((await labels()).join(), /^Walk \(/);
    await page.click('#sh_cats [data-c="point"]');
    assert.equal(await page.locator('#sh_list').textContent(), 'Nothing saved in this category yet.');
    await page.click('#sh_send');
    assert.equal(await page.locator('#sh_note').textContent(), 'nothing to send in this category');
    assert.ok(await page.locator('#sh_note').isVisible());
    await page.click('#sh_cats [data-c="nine"]');
    assert.deepEqual(await labels(), ['Current 9-line form*']);
    await page.click('#sh_cats [data-c="plan"]');
    await page.click('#sh_send');
    assert.equal(await page.locator('#sh_note').textContent(), 'open a chat conversation first (Comms → Team chat)');
    assert.ok(await page.locator('#sh_note').isVisible());
    assert.ok(await page.evaluate(() => document.getElementById('shModal').classList.contains('show')));
    // A conversation that takes it: the sheet closes and the plan goes unchanged.
    const sent = await page.evaluate(() => {
      const got = [];
      BZ.chat.chatSendObj = (m, local) => { got.push([m, local]); return true; };
      document.getElementById('sh_send').click();
      return got;
    });
    assert.equal(sent[0][0].x, '[Plan] Alpha');
    assert.deepEqual(sent[0][0].plan, plan('p1', 'Alpha'));
    assert.equal(sent[0][1], '[Sent: Alpha]');
    assert.equal(await stat(page), 'sent via chat');
    assert.ok(await page.evaluate(() => !document.getElementById('shModal').classList.contains('show')));
    // Send from the plan list.
    await page.click('#planList .send');
    assert.equal(await stat(page), 'plan sent via chat');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('sheets close on Escape and on a tap beside the card; a reopened sheet has no old note', async () => {
  const { page, context, errors } = await open({ storage: { 'qx.plans': [plan('p1', 'A'), plan('p2', 'B')] } });
  try {
    const up = id => page.evaluate(i => document.getElementById(i).classList.contains('show'), id);
    const modal = () => page.evaluate(() => document.body.classList.contains('modal-open'));
    for (const [open, sheet, note] of [['#planCombine', 'cbModal', 'cb_note'], ['#sh_open', 'shModal', 'sh_note']]) {
      for (const close of ['Escape', 'beside']) {
        await page.evaluate(sel => document.querySelector(sel).click(), open);
        assert.equal(await up(sheet), true);
        // A refusal, so the next opening can be seen to start clean.
        await page.evaluate(() => { BZ.chat.chatSendObj = () => false; });
        await page.click(sheet === 'cbModal' ? '#cb_go' : '#sh_send');
        assert.notEqual(await page.locator('#' + note).textContent(), '');
        // A tap on the card itself keeps the sheet.
        await page.click(`#${sheet} .ovm-title`);
        assert.equal(await up(sheet), true);
        if (close === 'Escape') await page.keyboard.press('Escape');
        else await page.mouse.click(8, 8);
        assert.equal(await up(sheet), false, `${sheet}: ${close}`);
        assert.equal(await modal(), false);
        await page.evaluate(sel => document.querySelector(sel).click(), open);
        assert.equal(await page.locator('#' + note).textContent(), '');
        await page.keyboard.press('Escape');
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('share: points are listed by their symbol\'s own name', async () => {
  const { page, context, errors } = await open();
  try {
    await page.evaluate(() => {
      const put = (ser, lat) => __ws.recreateMarker(ser, [lat, -77]);
      put({ k: 'sym', t: 'inf', a: 'F', nm: 'Infantry' }, 38.9);
      put({ k: 'sym', t: 'arm', a: 'H', nm: 'Armor' }, 38.91);
      // A teammate's symbol whose key this build does not know keeps its caption.
      put({ k: 'sym', t: 'zz-new', a: 'N', nm: 'Drone team' }, 38.92);
      put({ k: 'sym', t: 'zz-new', a: 'N' }, 38.93);
      put({ k: 'pin' }, 38.94);
      document.getElementById('sh_open').click();
    });
    await page.click('#sh_cats [data-c="point"]');
    const labels = await page.$$eval('#sh_list .ovm-row', b => b.map(x => x.textContent));
    assert.equal(labels[0], 'All points (5)');
    assert.deepEqual(labels.slice(1).map(l => l.split(' · ')[0]), ['Infantry', 'Armor', 'Drone team', 'Symbol', 'Pin']);
    for (const l of labels.slice(1)) assert.match(l, / · 18S [A-Z]{2} \d{5} \d{5}$/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('9-line: empty text, filled text, copy to the clipboard, send without a conversation', async () => {
  const { page, context, errors } = await open();
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: kit.site.url.replace(/\/$/, '') });
    const empty = await page.evaluate(() => __ws.nineLine());
    assert.equal(empty, ['CASEVAC 9-LINE', '1. —', '2. —', '3. —', '4. —', '5. —', '6. —', '7. —', '8. —', '9. —'].join('\n'));
    await page.evaluate(() => { document.getElementById('nl2').value = '  38.90 / DUSTOFF 6 '; document.getElementById('nl1x').click(); });
    const l1 = await page.inputValue('#nl1');
    assert.match(l1, /^\d{1,2}[A-Z] [A-Z]{2} \d{5} \d{5}$/);
    await page.evaluate(() => document.getElementById('nlCopy').click());
    await page.waitForFunction(() => document.getElementById('stat').textContent === '9-line copied');
    const clip = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(clip.split('\n')[1], '1. ' + l1);
    assert.equal(clip.split('\n')[2], '2. 38.90 / DUSTOFF 6');
    await page.evaluate(() => document.getElementById('nlSend').click());
    assert.equal(await stat(page), 'open a chat conversation first (Comms → Team chat)');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a loaded plan\'s points, waypoints and leg labels follow zooms and pans, each drawn without a layer of its own', async () => {
  const wps = Array.from({ length: 40 }, (_, i) => [38.9 + i * 0.001, -77 + (i % 2) * 0.002, '', 0]);
  const markers = Array.from({ length: 40 }, (_, i) => ({ ser: { k: 'pin' }, ll: [38.91 + (i % 8) * 0.002, -77.02 + Math.floor(i / 8) * 0.002] }));
  const { page, context, errors } = await open({ storage: { 'qx.plans': [plan('p1', 'Many', { routes: [{ name: 'R', color: '#4ea8de', hw: 0, wps }], markers })] } });
  try {
    await page.click('#planList .rtrow .rtbtn');
    // Every marker icon stands where the map puts its position, after each move.
    const offBy = () => page.evaluate(() => {
      const map = __ws.map, box = map.getContainer().getBoundingClientRect();
      let worst = 0, n = 0, flat = 0;
      map.eachLayer(l => {
        if (!(l instanceof __ws.L.Marker) || !l._icon) return;
        const want = map.latLngToContainerPoint(l.getLatLng());
        const r = l._icon.getBoundingClientRect(), a = l.options.icon.options.iconAnchor || [0, 0];
        const at = [r.left - box.left + a[0], r.top - box.top + a[1]];
        worst = Math.max(worst, Math.abs(at[0] - want.x), Math.abs(at[1] - want.y));
        n++;
        if (!/translate3d/.test(l._icon.style.transform)) flat++;
      });
      return { worst, n, flat };
    });
    let s = await offBy();
    assert.equal(s.n, 40 + 40 + 39);
    assert.equal(s.flat, s.n);
    assert.ok(s.worst <= 1, JSON.stringify(s));
    for (const move of [
      () => __ws.map.setZoom(15, { animate: false }),
      () => __ws.map.panBy([120, -80], { animate: false }),
      () => __ws.map.setView([38.92, -77.01], 13, { animate: false }),
    ]) {
      await page.evaluate(move);
      s = await offBy();
      assert.ok(s.worst <= 1, JSON.stringify(s));
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
