// Text that fits, in the desktop window at 1440 x 900 in each display mode:
// every dock group with all its sections open (and the views a section
// switches between), every sheet, the go card, the point wheel and its
// card, with long names in every list, lists no element whose text is cut
// or drawn outside the window without a tooltip that shows it whole. Also:
// a refusal in the chat section shows where the user is working.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { CUT_TEXTS } from './kit/text-fit.mjs';
import { startArcgis, serviceUrl, ARCGIS_HOSTS } from './kit/fake-arcgis.mjs';

const OUT = join(ROOT, '.test-out', 'text-fit');
let kit, gis;
before(async () => { kit = await startKit(); gis = await startArcgis(); mkdirSync(OUT, { recursive: true }); });
after(async () => { await kit?.close(); await gis?.close(); });

const LONG = 'Operation Northern Ridge Resupply and Casualty Collection — Phase Two';
const plan = (id, name) => ({ id, name, created: 1, view: { lat: 38.9, lng: -77, zoom: 12, base: 'esat' }, routes: [], markers: [] });
const STORAGE = {
  'qx.plans': [plan('p1', LONG), plan('p2', 'Short')],
  'qx.maps': [{ id: 'm1', name: LONG, bounds: [38.8, -77.1, 38.9, -77], zoom: 12, base: 'esat', created: 1, zMin: 10, zMax: 14, tiles: 120, failed: 0 }],
  'qx.tracks': [{ id: 't1', name: LONG, pts: [[38.9, -77], [38.91, -77]], dist: 1112, created: 1 }],
};
// The header's status line has its own rule (results never cut, the rest
// readable on hover); the map's own panes hold no chrome.
const SKIP = ['#map .leaflet-map-pane'];
const GROUPS = ['build', 'maps', 'comms', 'data', 'settings'];

async function fill(page) {
  await page.evaluate(long => {
    const set = (id, v) => { const n = document.getElementById(id); n.value = v; n.dispatchEvent(new Event('input', { bubbles: true })); };
    const click = id => document.getElementById(id).click();
    __ctx.makeRoute(long);
    __ctx.addWaypoint([38.9, -77.0]);
    __ctx.addWaypoint([38.91, -77.01]);
    set('sl_name', long); click('sl_gen'); click('sl_save');
    set('pc_name', long); click('pc_save');
    set('ch_name', 'Ridge');
    set('ch_gname', long); set('ch_gpass', 'correct horse battery'); click('ch_gadd');
  }, LONG);
}

// Each place a person can look at, with what to do to get there.
function places(page) {
  const click = sel => page.evaluate(s => document.querySelector(s).click(), sel);
  const open = c => async () => {
    await page.click(`#catBar [data-c="${c}"]`);
    const shut = page.locator('#dock .acc:visible:not(.open) .acc-h');
    while (await shut.count()) await shut.first().click();
  };
  const back = () => page.click('#groupBack');
  return [
    ['category grid', async () => {}, null, '#catBar'],
    ...GROUPS.map(c => [`group ${c}`, open(c), back, '#groupBar']),
    ['measuring: circle options', async () => { await open('build')(); await click('#btnCircle'); }, async () => { await click('#btnCircle'); await back(); }, '#circleOpts'],
    ['measuring: phase-line options', async () => { await open('build')(); await click('#btnPhase'); }, async () => { await click('#btnPhase'); await back(); }, '#phaseOpts'],
    ['chat: contacts', async () => { await open('comms')(); await click('#ch_view [data-v="contacts"]'); }, async () => { await click('#ch_view [data-v="groups"]'); await back(); }, '#ch_addC'],
    ...['plan', 'route', 'track', 'point', 'nine'].map(c => [`share sheet: ${c}`,
      async () => { await click('#sh_open'); await click(`#sh_cats [data-c="${c}"]`); }, () => click('#sh_cancel'), '#shModal']),
    ['combine sheet', () => click('#planCombine'), () => click('#cb_cancel'), '#cbModal'],
    ['overlays sheet', () => click('#ovBtn'), () => click('#ovm_cancel'), '#ovModal'],
    // The clear sheet asks only where the native tile store answers: one
    // stands in for the moment the sheet is open.
    ['clear-maps sheet', async () => {
      await page.evaluate(() => {
        window.__realTiles = window.QXNativeTiles;
        window.QXNativeTiles = { active: true, clear: () => Promise.resolve(), info: () => Promise.resolve({ count: 1234567, bytes: 98765432100 }) };
      });
      await click('#mapClearAll');
    }, async () => { await click('#clr_cancel'); await page.evaluate(() => { window.QXNativeTiles = window.__realTiles; }); }, '#clrModal'],
    ['go card', () => click('#readout .ro-pill'), () => click('#readout .ro-pill'), '#goCard'],
    ['point wheel and card', async () => {
      await page.mouse.click(900, 450);
      await page.waitForSelector('#ptWheel .pw-info', { state: 'visible' });
      await page.click('#ptWheel .pw-info');
      await page.waitForSelector('#ptInfo', { state: 'visible' });
    }, () => click('#pi_close'), '#ptInfo'],
    ['area picker', () => click('#mapCustomArea'), () => click('#apClose'), '#areaPanel'],
    ['symbol card', async () => {
      await page.mouse.click(900, 450);
      await page.waitForSelector('#ptWheel .pw-sym', { state: 'visible' });
      await page.click('#ptWheel .pw-sym');
    }, () => page.keyboard.press('Escape'), '#ptSym'],
    ['plug-ins switched on', async () => {
      await open('comms')();
      const off = page.locator('#pluginList .pgtog:not(.on)');
      while (await off.count()) await off.first().click();
      const shut = page.locator('#pluginPanels .acc:visible:not(.open) .acc-h');
      while (await shut.count()) await shut.first().click();
    }, back, '#pluginPanels'],
    ['region question', () => click('#regionReset'), async () => { await page.keyboard.press('Escape'); }, '#regionModal'],
  ];
}

for (const mode of ['field', 'day', 'night', 'nvg']) {
  test(`no text cut without a way to read it, ${mode} mode`, async () => {
    const { page, context, errors } = await kit.open({ desktop: true, init: catchWs('plans'), storage: { ...STORAGE, 'qx.dispmode': mode } });
    try {
      await fill(page);
      const found = [];
      for (const [where, go, leave, shows] of places(page)) {
        await go();
        await page.waitForTimeout(250);
        assert.ok(await page.isVisible(shows), `${where}: ${shows} is shown`);
        for (const line of await page.evaluate(CUT_TEXTS, SKIP)) found.push(`${where}: ${line}`);
        if (mode === 'field') await page.screenshot({ path: join(OUT, where.replace(/\W+/g, '-') + '.png') });
        if (leave) await leave();
      }
      assert.deepEqual([...new Set(found)], []);
      assert.deepEqual(errors.filter(e => !/Failed to load|ERR_/.test(e)), []);
    } finally { await context.close(); }
  });
}

test('the first run: the notice and the region question, no text cut', async () => {
  const { page, context } = await kit.open({ desktop: true, firstRun: true });
  try {
    await page.waitForSelector('#safetyGate', { state: 'visible' });
    assert.deepEqual(await page.evaluate(CUT_TEXTS, SKIP), []);
    await page.check('#sg_chk');
    await page.click('#sg_ok');
    await page.waitForSelector('#regionModal', { state: 'visible' });
    assert.deepEqual(await page.evaluate(CUT_TEXTS, SKIP), []);
  } finally { await context.close(); }
});

test('the parcel card with long owner and address values, no text cut', async () => {
  const svc = gis.state.services[`${ARCGIS_HOSTS.portal}/arcgis/rest/services/OH_Franklin_Parcels/FeatureServer`];
  const attrs = svc.attrs;
  svc.attrs = (a, b) => ({ OBJECTID: a * 1e5 + b, OWNER: 'NORTHERN RIDGE LAND HOLDINGS AND FAMILY TRUST OF THE ESTATE OF ' + LONG.toUpperCase(),
    SITE_ADDRESS: '12345 NORTH HIGH STREET EXTENSION UNIT 1200-B COLUMBUS OHIO 43215-0000', PARCELNUMBER: '010-123456789-00-ABCDEFGHIJKLMNOP' });
  const url = serviceUrl('OH_Franklin_Parcels') + '/3';
  const { page, context } = await kit.open({ desktop: true, init: catchWs('plans'), services: gis,
    storage: { 'qx.region': 'Ohio, United States', 'qx.ovsrc': 'custom', 'qx.ovurl': url } });
  try {
    const at = [39.96, -83.0];
    await page.evaluate(ll => __ws.map.setView(ll, 16, { animate: false }), at);
    await page.evaluate(() => BZ.el('ov_toggle').click());
    await page.waitForFunction(() => /parcels on map/.test(document.getElementById('ov_stat').textContent), null, { timeout: 15000 });
    const i = Math.floor(at[1] / 0.005), j = Math.floor(at[0] / 0.005);
    const pt = await page.evaluate(([lat, lng]) => {
      const p = __ws.map.latLngToContainerPoint([lat, lng]);
      const r = document.getElementById('map').getBoundingClientRect();
      return { x: r.left + p.x, y: r.top + p.y };
    }, [(j + 0.5) * 0.005, (i + 0.5) * 0.005]);
    await page.mouse.click(pt.x, pt.y);
    await page.waitForSelector('#ovCard.show');
    assert.match(await page.textContent('#ovCardBody'), /FAMILY TRUST/);
    assert.deepEqual(await page.evaluate(CUT_TEXTS, SKIP), []);
    await page.screenshot({ path: join(OUT, 'parcel-card.png') });
  } finally { svc.attrs = attrs; await context.close(); }
});

test('a refusal in the chat section shows in the window, next to the form that caused it', async () => {
  const { page, context } = await kit.open({ desktop: true });
  try {
    await page.click('#catBar [data-c="comms"]');
    await page.locator('.acc-h', { hasText: 'Team chat' }).click();
    await page.click('#ch_view [data-v="contacts"]');
    await page.fill('#ch_cname', 'Bravo');
    await page.fill('#ch_cpass', 'shared secret words');
    await page.click('#ch_cadd');
    assert.equal(await page.textContent('#ch_stat'), 'set your display name first — direct messages need it');
    const seen = await page.evaluate(() => {
      const s = document.getElementById('ch_stat').getBoundingClientRect();
      const d = document.querySelector('#dock .dock-body').getBoundingClientRect();
      const f = document.getElementById('ch_addC').getBoundingClientRect();
      return { inDock: s.top >= d.top && s.bottom <= d.bottom + 0.5, inWindow: s.bottom <= innerHeight, formShown: f.bottom <= d.bottom };
    });
    assert.deepEqual(seen, { inDock: true, inWindow: true, formShown: true });
    await page.screenshot({ path: join(OUT, 'chat-refusal.png') });
  } finally { await context.close(); }
});
