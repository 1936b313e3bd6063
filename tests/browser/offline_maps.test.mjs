// Offline maps in Chromium: the dock controls without a tile shim, and with a
// fake native `tiles` channel that answers like the desktop service.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit } from './kit/page-kit.mjs';
import { contrastOf, TEXT_CONTRAST } from './kit/look-kit.mjs';

const OUT = join(ROOT, '.test-out', 'screens');

let kit;
before(async () => { kit = await startKit(); mkdirSync(OUT, { recursive: true }); });
after(async () => { await kit?.close(); });

const NO_APP = 'Saving maps for offline use works in the Brisolan app for iPhone and Android.';

// A stand-in for the shell's tiles channel: answers "cache" with progress
// every 12th tile and "done"; `window.__fake` steers failures.
function fakeChannel() {
  window.__fake = { posts: [], failEvery: 0, clearError: null };
  const answer = (id, type, data) => setTimeout(() => window.__tileEvent && window.__tileEvent(id, type, data), 0);
  window.webkit = { messageHandlers: { tiles: { postMessage(m) {
    const f = window.__fake;
    f.posts.push(JSON.parse(JSON.stringify(m)));
    if (m.op === 'cache') {
      const total = m.coords.length;
      let failed = 0;
      for (let done = 1; done <= total; done++) {
        if (f.failEvery && done % f.failEvery === 0) failed++;
        if (done % 12 === 0 || done === total) answer(m.reqId, 'progress', { done, total, failed });
      }
      answer(m.reqId, 'done', total ? { saved: total - failed, failed, noImagery: 0 } : { saved: 0, failed: 0 });
    } else if (m.op === 'release') answer(m.reqId, 'done', { released: m.coords.length });
    else if (m.op === 'clear') {
      if (f.clearError) answer(m.reqId, 'error', { ok: false, message: f.clearError });
      else answer(m.reqId, 'done', { ok: true });
    } else if (m.op === 'info') answer(m.reqId, 'done', f.info || { count: 0, bytes: 0 });
  } } } };
}

async function openGroup(page) {
  await page.click('#catBar [data-c="maps"]');
  for (const title of ['Offline maps', 'Saved maps']) {
    const h = page.locator('#dock .acc-h', { hasText: title });
    if ((await h.getAttribute('aria-expanded')) !== 'true') await h.click();
  }
}

const text = (page, id) => page.$eval('#' + id, e => e.textContent);
const rows = page => page.$$eval('#mapList .maprow', rs => rs.map(r => ({
  text: r.querySelector('.mapname').textContent,
  html: r.querySelector('.mapname').innerHTML,
  buttons: [...r.querySelectorAll('button')].map(b => b.textContent),
})));

test('without the tile shim the buttons say saving is not available here', async () => {
  const { page, errors, context } = await kit.open({ desktop: true });
  try {
    await openGroup(page);
    assert.match(await text(page, 'dlStat'), /^Saves the whole visible area of the current map layer/);
    assert.equal(await text(page, 'mapList'), 'No saved areas.');
    await page.click('#dlBtn');
    assert.equal(await text(page, 'dlStat'), NO_APP);
    await page.click('#mapSave');
    assert.equal(await text(page, 'mapStat'), NO_APP);
    await page.click('#mapClearAll');
    assert.equal(await text(page, 'mapStat'), 'No saved tiles in this browser.');
    await page.click('#dlClear');
    assert.equal(await text(page, 'dlStat'), 'No saved tiles in this browser.');
    assert.equal(await page.evaluate(() => localStorage.getItem('qx.maps')), null);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

// A record left saving by a quit.
const INTERRUPTED = { id: 'm1', name: 'Old <i>cut</i>', bounds: [38.8, -77.1, 38.9, -77.0], zoom: 13, base: 'esat', created: 1, saving: true };

// A page with the fake tiles channel and one interrupted area, its groups open.
async function openChannel() {
  const o = await kit.open({ desktop: true, init: fakeChannel, storage: { 'qx.maps': [INTERRUPTED] } });
  await o.page.evaluate(() => BZ.offline && window.QXNativeTiles && true);
  await openGroup(o.page);
  return o;
}

// Go fits the map to the interrupted area: a small view to download or save.
async function goToArea(page) {
  await page.click('#mapList .maprow >> nth=0 >> button:has-text("Go")');
  await page.waitForFunction(() => [...document.querySelectorAll('#map img.leaflet-tile')].some(i => /\/esat\/13\//.test(i.src)));
  await page.waitForTimeout(400);
}

test('an area left saving by a quit is listed as interrupted, its name as text, with Retry', async () => {
  const { page, context } = await openChannel();
  try {
    // A record left saving by a quit shows as interrupted, with Retry.
    assert.deepEqual(await rows(page), [{ text: 'Old <i>cut</i> interrupted', html: 'Old &lt;i&gt;cut&lt;/i&gt; <small>interrupted</small>', buttons: ['Go', 'Retry', 'Del'] }]);
  } finally { await context.close(); }
});

test('download of the visible area: progress every 12 tiles, then all saved', async () => {
  const { page, context } = await openChannel();
  try {
    await goToArea(page);
    await page.evaluate(() => {
      const statuses = [];
      const node = document.getElementById('dlStat');
      new MutationObserver(() => statuses.push(node.textContent)).observe(node, { childList: true, characterData: true, subtree: true });
      window.__dlStatuses = statuses;
    });
    await page.click('#dlBtn');
    await page.waitForFunction(() => /^Saved all /.test(document.getElementById('dlStat').textContent));
    const dl = await page.evaluate(() => ({ st: window.__dlStatuses, post: window.__fake.posts.at(-1) }));
    assert.equal(dl.post.op, 'cache');
    assert.equal(dl.post.base, 'esat');
    const n = dl.post.coords.length;
    assert.match(dl.st[0], new RegExp(`^Saving Esri Imagery · zoom \\d+–\\d+ · 0/${n} tiles…$`));
    assert.ok(dl.st.some(s => new RegExp(`· 12/${n}…$`).test(s)), dl.st.join('\n'));
    assert.match(dl.st.at(-1), new RegExp(`^Saved all ${n} tiles — Esri Imagery at zoom \\d+ detail across the whole area\\.$`));
  } finally { await context.close(); }
});

test('save area: the name stays text, failed tiles mark it incomplete, Retry completes it', async () => {
  const { page, context } = await openChannel();
  try {
    await goToArea(page);
    // Save area with a name that must stay text.
    await page.fill('#mapName', '  <b>Ridge</b> ');
    await page.evaluate(() => { window.__fake.failEvery = 50; });
    await page.click('#mapSave');
    await page.waitForFunction(() => /failed \(weak signal\?\)/.test(document.getElementById('mapStat').textContent));
    assert.equal(await page.inputValue('#mapName'), '');
    let r = await rows(page);
    assert.equal(r.length, 2);
    assert.match(r[0].text, /^<b>Ridge<\/b> z\d+–\d+ · [\d,]+ tiles · incomplete$/);
    assert.deepEqual(r[0].buttons, ['Go', 'Retry', 'Del']);

    // Retry saves again and clears "incomplete".
    await page.evaluate(() => { window.__fake.failEvery = 0; });
    await page.click('#mapList .maprow >> nth=0 >> button:has-text("Retry")');
    await page.waitForFunction(() => /^Saved all /.test(document.getElementById('mapStat').textContent));
    r = await rows(page);
    assert.match(r[0].text, /^<b>Ridge<\/b> z\d+–\d+ · [\d,]+ tiles$/);
    assert.deepEqual(r[0].buttons, ['Go', 'Del']);
  } finally { await context.close(); }
});

test('Del releases the area\'s tiles', async () => {
  const { page, context } = await openChannel();
  try {
    await goToArea(page);
    await page.click('#mapSave');
    await page.waitForFunction(() => /^Saved all /.test(document.getElementById('mapStat').textContent));
    assert.equal((await rows(page)).length, 2);
    // Del releases the area's tiles (the other area is elsewhere).
    await page.click('#mapList .maprow >> nth=0 >> button:has-text("Del")');
    await page.waitForFunction(() => window.__fake.posts.at(-1).op === 'release');
    const rel = await page.evaluate(() => window.__fake.posts.at(-1));
    assert.equal(rel.base, 'esat');
    assert.ok(rel.coords.length > 0);
    assert.equal((await rows(page)).length, 1);
  } finally { await context.close(); }
});

test('both clear buttons ask first, naming what goes, legible in every display mode; Cancel, Escape and a tap beside keep all', async () => {
  const { page, context } = await openChannel();
  try {
    // Both clear buttons ask first, naming what goes; Cancel keeps everything.
    await page.evaluate(() => { window.__fake.info = { count: 7094, bytes: 645e6 }; });
    for (const [id, mode] of [['#mapClearAll', 'field'], ['#dlClear', 'night'], ['#mapClearAll', 'day'], ['#dlClear', 'nvg']]) {
      await page.evaluate(m => document.querySelector(`#nightRef [data-v="${m}"]`).click(), mode);
      await page.click(id);
      await page.waitForFunction(() => !/measuring/.test(document.getElementById('clr_body').textContent));
      const sheet = await page.evaluate(() => ({ title: document.getElementById('clr_title').textContent,
        body: document.getElementById('clr_body').textContent, modal: document.body.classList.contains('modal-open'),
        focus: document.activeElement.id }));
      assert.deepEqual(sheet, { title: 'Clear offline maps?', modal: true, focus: 'clr_cancel',
        body: 'Removes 1 saved area and all 7,094 map tiles stored on this device (645 MB). ' +
          'Where there is no signal the map stays blank until you save areas again.' });
      await page.waitForTimeout(300);
      // Legible in every display mode: the words, the buttons and the title.
      for (const sel of ['#clr_body', '#clr_title', '#clr_cancel', '#clr_go']) {
        const c = await contrastOf(page, sel);
        assert.ok(c >= TEXT_CONTRAST, `${mode} ${sel}: ${c.toFixed(2)}:1`);
      }
      writeFileSync(join(OUT, `clear-ask-${mode}.png`), await page.screenshot());
      await page.click('#clr_cancel');
      assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), false);
      assert.equal((await rows(page)).length, 1);
    }
    // Escape and a tap beside the card cancel too.
    await page.click('#mapClearAll');
    await page.keyboard.press('Escape');
    await page.click('#dlClear');
    await page.mouse.click(5, 5);
    assert.ok(!(await page.evaluate(() => window.__fake.posts.some(p => p.op === 'clear'))), 'nothing cleared');
    assert.equal((await rows(page)).length, 1);
    await page.evaluate(() => document.querySelector('#nightRef [data-v="field"]').click());
  } finally { await context.close(); }
});

test('a clear that fails keeps the list and says so; one that works empties it', async () => {
  const { page, context } = await openChannel();
  try {
    // A clear that fails keeps the list and says so; one that works empties it.
    await page.evaluate(() => { window.__fake.clearError = 'some offline tiles could not be removed (Permission denied)'; });
    await page.click('#mapClearAll');
    await page.click('#clr_go');
    await page.waitForFunction(() => /^Clear failed/.test(document.getElementById('mapStat').textContent));
    assert.equal(await text(page, 'mapStat'), 'Clear failed: some offline tiles could not be removed (Permission denied). Saved areas are kept.');
    assert.equal((await rows(page)).length, 1);
    await page.evaluate(() => { window.__fake.clearError = null; });
    await page.click('#dlClear');
    await page.click('#clr_go');
    await page.waitForFunction(() => document.getElementById('dlStat').textContent === 'Offline tiles cleared.');
    assert.equal(await text(page, 'mapList'), 'No saved areas.');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.maps'))), []);
  } finally { await context.close(); }
});

