// GPS tracks on the phone layout with a fake geolocation: the accuracy gate,
// the warm-up, the movement filter, too-short tracks, checkpoints at most
// every 20 s, recovery after a crash, a checkpoint that survives a failing
// write at Stop, and the list with Show/Hide/Del and markup in names.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { FAKE_GEO } from './kit/fake-geo.mjs';
/* global __fix, __geo */

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

const M = 1 / 111194.93;   // one metre of latitude on the map library's sphere
const CLOCK = 'window.__now = 1700000000000; Date.now = () => window.__now;';
const tkStat = page => page.evaluate(() => document.getElementById('tk_stat').textContent);
const fix = (page, north, acc) => page.evaluate(([n, a]) => __fix({ latitude: n, longitude: 10, ...(a === undefined ? {} : { accuracy: a }) }), [north * M, acc]);

async function open(opts = {}) {
  const o = await kit.open({ init: catchWs('tracks') + FAKE_GEO + CLOCK + (opts.more || ''), storage: opts.storage });
  await o.page.locator('.acc-h', { hasText: 'GPS tracks' }).click();
  return o;
}

test('gate values, warm-up, movement filter and a too-short track', async () => {
  const { page, context, errors } = await open();
  try {
    assert.deepEqual(await page.evaluate(() => ['0', '', 'abc', '12.7', '-3', '40'].map(BZ.trackRules.gateOf)), [25, 25, 25, 12, 25, 40]);
    assert.equal(await tkStat(page), 'Not recording.');
    // The help text sits between the status and the list, readable.
    const help = await page.evaluate(() => { const n = document.getElementById('tk_stat').nextElementSibling; return [n.className, n.textContent, n.nextElementSibling.id, n.getBoundingClientRect().height > 0]; });
    assert.deepEqual(help, ['mini', 'Only fixes at or better than the accuracy gate are recorded, and standstill drift is filtered out for cleaner trails.', 'tk_list', true]);
    assert.equal(await page.locator('#tk_list').textContent(), 'No saved tracks yet.');
    await page.fill('#tk_maxacc', '12.7');
    await page.evaluate(() => document.getElementById('tk_toggle').click());
    assert.equal(await tkStat(page), 'Recording… acquiring a stable fix (works screen-locked)');
    assert.deepEqual(await page.evaluate(() => [...__geo.watches.values()][0].opts), { enableHighAccuracy: true, maximumAge: 0, timeout: 20000 });
    await fix(page, 0);
    assert.equal(await tkStat(page), 'Recording… skipping weak fix (±999m > 12m)');
    await fix(page, 0, 12.6);
    assert.equal(await tkStat(page), 'Recording… skipping weak fix (±13m > 12m)');
    await fix(page, 0, 3);
    assert.equal(await tkStat(page), 'Recording… stabilizing (2)');
    await fix(page, 0, 3);
    assert.equal(await tkStat(page), 'Recording… stabilizing (1)');
    await fix(page, 0, 3);
    assert.match(await tkStat(page), /^Recording… 1 pts · 0 (m|ft) · ±3m$/);
    // Accuracy 3: the threshold is 4 m.
    await fix(page, 3.9, 3);
    assert.match(await tkStat(page), /^Recording… 1 pts/);
    await page.evaluate(() => document.getElementById('tk_toggle').click());
    assert.equal(await tkStat(page), 'Too short — not saved.');
    assert.equal(await page.evaluate(() => BZ.DB.get('qx.tracks')), null);
    assert.equal(await page.evaluate(() => document.getElementById('tk_toggle').textContent), 'Start');
    // Accuracy 20 (gate 25): 9 m dropped, 10 m kept.
    await page.fill('#tk_maxacc', '');
    await page.evaluate(() => document.getElementById('tk_toggle').click());
    for (let i = 0; i < 3; i++) await fix(page, 0, 20);
    await fix(page, 9, 20);
    assert.match(await tkStat(page), /^Recording… 1 pts/);
    await fix(page, 10.001, 20);
    assert.match(await tkStat(page), /^Recording… 2 pts · 10 m · ±20m$/);
    await page.fill('#tk_name', '<b>Ridge</b>');
    await page.evaluate(() => document.getElementById('tk_toggle').click());
    assert.equal(await tkStat(page), 'Saved: <b>Ridge</b> (10 m)');
    const t = await page.evaluate(() => BZ.DB.get('qx.tracks'));
    assert.equal(t.length, 1);
    assert.match(t[0].id, /^t\d+$/);
    assert.equal(Math.round(t[0].dist), 10);
    assert.equal(t[0].pts.length, 2);
    assert.equal(await page.locator('#tk_list .lsname').textContent(), '<b>Ridge</b>');
    // Show fits the trail and flips to Hide; Del removes it.
    await page.click('#tk_list .rtbtn:not(.del)');
    assert.equal(await page.locator('#tk_list .rtbtn:not(.del)').textContent(), 'Hide');
    assert.equal(await page.locator('path.leaflet-interactive[stroke="#ffb52e"]').count(), 1);
    await page.click('#tk_list .del');
    assert.equal(await page.locator('path.leaflet-interactive[stroke="#ffb52e"]').count(), 0);
    assert.deepEqual(await page.evaluate(() => BZ.DB.get('qx.tracks')), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('checkpoints at most every 20 s; a crash leaves one that the next start recovers', async () => {
  let { page, context, errors } = await open();
  let ck;
  try {
    await page.fill('#tk_name', 'Ridge');
    await page.evaluate(() => document.getElementById('tk_toggle').click());
    for (let i = 0; i < 3; i++) await fix(page, 0, 5);
    const writes = [];
    for (let i = 1; i <= 30; i++) {
      await page.evaluate(() => { window.__now += 1000; });
      await fix(page, i * 5, 5);
      writes.push((await page.evaluate(() => BZ.DB.get('qx.trackck')))?.t ?? null);
    }
    const times = [...new Set(writes.filter(Boolean))];
    assert.deepEqual(times, [1700000001000, 1700000021000], 'first with the second point, then 20 s later');
    ck = await page.evaluate(() => BZ.DB.get('qx.trackck'));
    assert.equal(ck.name, 'Ridge');
    assert.equal(ck.pts.length, 22);
  } finally {
    await context.close();   // the page dies while recording
  }
  ({ page, context, errors } = await open({ storage: { 'qx.trackck': ck } }));
  try {
    const t = await page.evaluate(() => BZ.DB.get('qx.tracks'));
    const when = await page.evaluate(c => new Date(c).toLocaleString(), ck.t);
    assert.equal(t.length, 1);
    assert.equal(t[0].name, 'Ridge (recovered ' + when + ')');
    assert.deepEqual(t[0].pts, ck.pts);
    assert.equal(await page.evaluate(() => BZ.DB.get('qx.trackck')), null);
    assert.equal(await tkStat(page), 'Recovered unsaved track from last session.');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
  // Fewer than two points: deleted, nothing saved; no name gives "Track (recovered …)".
  ({ page, context } = await open({ storage: { 'qx.trackck': { t: 5, pts: [[1, 1]] } } }));
  try {
    assert.deepEqual(await page.evaluate(() => [BZ.DB.get('qx.trackck'), BZ.DB.get('qx.tracks')]), [null, null]);
  } finally {
    await context.close();
  }
  ({ page, context } = await open({ storage: { 'qx.trackck': { pts: [[1, 1], [1.001, 1], [95, 1]] } } }));
  try {
    assert.match(await page.evaluate(() => BZ.DB.get('qx.tracks')[0].name), /^Track \(recovered .+\)$/);
    assert.equal(await page.evaluate(() => BZ.DB.get('qx.tracks')[0].pts.length), 2);
  } finally {
    await context.close();
  }
});

test('storage failing at Stop: the checkpoint survives and the status says so', async () => {
  const failLater = `window.__failWrites = false;
    const real = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { if (window.__failWrites && k !== '__qxt') throw new DOMException('full', 'QuotaExceededError'); return real.call(this, k, v); };`;
  const { page, context } = await open({ more: failLater });
  try {
    await page.fill('#tk_name', 'Ridge');
    await page.evaluate(() => document.getElementById('tk_toggle').click());
    for (let i = 0; i < 3; i++) await fix(page, 0, 5);
    await fix(page, 10, 5);
    assert.ok(await page.evaluate(() => localStorage.getItem('qx.trackck')));
    await page.evaluate(() => { window.__failWrites = true; document.getElementById('tk_toggle').click(); });
    assert.equal(await tkStat(page), 'Saved: Ridge (10 m) — NOT saved to disk (storage full)');
    const left = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.trackck')));
    assert.equal(left.pts.length, 2);
    // The track is listed from memory meanwhile.
    assert.equal(await page.locator('#tk_list .lsname').textContent(), 'Ridge');
  } finally {
    await context.close();
  }
});

test('a reset of all saved data: both lists redraw from storage, trails leave the map, a checkpoint goes unless recording', async () => {
  const track = { id: 't1', name: 'Walk', pts: [[1, 10], [1.001, 10]], dist: 111, created: 1 };
  const plan = { id: 'p1', name: 'Op', created: 1, routes: [], markers: [] };
  const keys = ['qx.plans', 'qx.tracks'];
  const { page, context, errors } = await open({ storage: { 'qx.tracks': [track], 'qx.plans': [plan] } });
  const trails = () => page.locator('path.leaflet-interactive[stroke="#ffb52e"]').count();
  try {
    await page.click('#tk_list .rtbtn:not(.del)');
    assert.equal(await trails(), 1);
    // A reset that finishes later (after a question, say) calls the context's redraws.
    await page.evaluate(k => { BZ.DB.set('qx.trackck', { t: 1, name: 'old', pts: [[1, 1], [1.001, 1]] }); k.forEach(x => BZ.DB.del(x)); }, keys);
    await page.evaluate(() => { __ctx.renderPlans(); __ctx.renderTracks(); });
    assert.equal(await page.locator('#tk_list').textContent(), 'No saved tracks yet.');
    assert.equal(await page.locator('#planList').textContent(), 'No saved plans yet.');
    assert.equal(await trails(), 0);
    assert.equal(await page.evaluate(() => BZ.DB.get('qx.trackck')), null);
    // A reset within the click of its button, while recording: the running
    // recording's checkpoint stays.
    await page.evaluate(([t, p]) => { BZ.DB.set('qx.tracks', [t]); BZ.DB.set('qx.plans', [p]); __ctx.renderPlans(); __ctx.renderTracks(); }, [track, plan]);
    await page.click('#tk_list .rtbtn:not(.del)');
    await page.evaluate(() => document.getElementById('tk_toggle').click());
    await page.evaluate(k => {
      BZ.DB.set('qx.trackck', { t: 2, name: 'now', pts: [[1, 1], [1.001, 1]] });
      document.getElementById('rst_go').addEventListener('click', () => k.forEach(x => BZ.DB.del(x)));
      document.getElementById('appReset').click();
      document.getElementById('rst_go').click();
    }, keys);
    await page.waitForFunction(() => document.getElementById('planList').textContent === 'No saved plans yet.');
    assert.equal(await page.locator('#tk_list').textContent(), 'No saved tracks yet.');
    assert.equal(await trails(), 1, 'only the live line of the recording');
    assert.equal(await page.evaluate(() => BZ.DB.get('qx.trackck').name), 'now');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
