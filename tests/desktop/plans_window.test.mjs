// Plans in the real window: with three stored plans Save makes "Plan 4";
// loading a plan whose base layer is unknown keeps the base and moves the
// view; combining two plans that share a route and a pin; Share → Send with
// no conversation keeps the sheet open; the empty 9-line copied to the system
// clipboard by a real click; markup in plan names stays text in every list;
// and a Save while storage fails says it was kept in memory only.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome } from './driver.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));
const ROUTE = { name: 'Shared', color: '#4ea8de', hw: 0, wps: [[38.9, -77, '', 0], [38.91, -77.01, 'Gap', 0]] };
const PIN = { ser: { k: 'pin' }, ll: [38.95, -77.05] };
const EVIL = '<img src=x onerror="window.__pwned=1"><b>C</b>';
const PLANS = [
  { id: 'pA', name: 'A', created: 3, view: { lat: 38.9, lng: -77, zoom: 12, base: 'esat' }, routes: [ROUTE], markers: [PIN], lines: [], circles: [] },
  { id: 'pB', name: 'B', created: 2, view: { lat: 38.9, lng: -77, zoom: 12, base: 'etopo' }, routes: [ROUTE], markers: [PIN], lines: [], circles: [] },
  { id: 'pC', name: EVIL, created: 1, view: { lat: 40, lng: -100, zoom: 9, base: 'no-such-layer' }, routes: [], markers: [] },
];
const NO_CONV = 'open a chat conversation first (Comms → Team chat)';

test('save, load, combine, share and the 9-line in the window', async () => {
  const home = makeHome();
  const app = await launch(home);
  const stat = () => app.exec(`return document.getElementById('stat').textContent`);
  const click = sel => app.exec(`document.querySelector(arguments[0]).click(); return true`, [sel]);
  const rowButton = (list, name, text) => app.exec(`
    const row = [...document.querySelectorAll(arguments[0] + ' .rtrow')].find(r => r.querySelector('.lsname').textContent === arguments[1]);
    [...row.querySelectorAll('button')].find(b => b.textContent === arguments[2]).click(); return true`, [list, name, text]);
  const openSection = (cat, title) => app.exec(`
    if (document.getElementById('groupBack') && document.body.classList.contains('group-open')) document.getElementById('groupBack').click();
    document.querySelector('#catBar [data-c="' + arguments[0] + '"]').click();
    const h = [...document.querySelectorAll('#dock .acc-h')].find(x => x.textContent.startsWith(arguments[1]));
    if (h.getAttribute('aria-expanded') !== 'true') h.click();
    return true`, [cat, title]);
  try {
    await app.waitFor('return !!window.BZ && !!document.getElementById("planList")', { timeout: 20000 });
    await app.exec(`BZ.DB.set('qx.plans', ${JSON.stringify(PLANS)}); setTimeout(() => location.reload(), 50); return true`);
    await sleep(500);
    await app.waitFor('return document.readyState === "complete" && document.querySelectorAll("#planList .rtrow").length === 3', { timeout: 20000 });
    await openSection('data', 'Plans');

    // Save with an empty name.
    await click('#planSave');
    assert.equal(await stat(), 'plan saved: Plan 4');
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll('#planList .lsname')].map(n => n.textContent)`),
      ['Plan 4', 'A', 'B', EVIL]);
    assert.equal(await app.exec(`return JSON.parse(localStorage.getItem('qx.plans')).length`), 4);

    // Load the plan whose base layer is unknown: the base stays, the view moves.
    const base0 = await app.exec(`return document.querySelector('[data-k].on').getAttribute('data-k')`);
    await rowButton('#planList', EVIL, 'Load');
    assert.equal(await stat(), 'loaded plan: ' + EVIL);
    assert.equal(await app.exec(`return document.querySelector('[data-k].on').getAttribute('data-k')`), base0);
    const c = await app.exec('return BZ.view.center()');
    assert.ok(Math.abs(c.lat - 40) < 1 && Math.abs(c.lng + 100) < 1, JSON.stringify(c));

    // Load A: its route and pin are drawn.
    await rowButton('#planList', 'A', 'Load');
    assert.equal(await stat(), 'loaded plan: A');
    assert.deepEqual(await app.exec(`return [document.querySelectorAll('.wpdot').length, document.querySelectorAll('.pindot').length]`), [2, 1]);

    // Combine A and B.
    await click('#planCombine');
    assert.equal(await app.exec(`return document.getElementById('cbModal').classList.contains('show')`), true);
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll('#cb_list .ovm-row')].map(b => b.textContent)`), ['Plan 4', 'A', 'B', EVIL]);
    await app.exec(`for (const b of document.querySelectorAll('#cb_list .ovm-row')) if (b.textContent === 'A') { b.click(); break; } return true`);
    await app.exec(`for (const b of document.querySelectorAll('#cb_list .ovm-row')) if (b.textContent === 'B') { b.click(); break; } return true`);
    await click('#cb_go');
    assert.equal(await stat(), 'combined 2 plans → Combined: A + B (1 routes, 1 markers)');
    assert.equal(await app.exec(`return document.querySelector('#planList .lsname').textContent`), 'Combined: A + B');

    // Share → Send with no conversation open: the sheet stays.
    await openSection('comms', 'Team chat');
    await click('#sh_open');
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll('#sh_list .ovm-row')].map(b => b.textContent)`),
      ['Combined: A + B', 'Plan 4', 'A', 'B', EVIL]);
    await click('#sh_send');
    // Said in the sheet, where the user looks: the status line is behind it.
    assert.deepEqual(await app.exec(`const n = document.getElementById('sh_note'), r = n.getBoundingClientRect();
      return [n.textContent, getComputedStyle(n).display !== 'none' && r.height > 0 && r.bottom <= innerHeight]`), [NO_CONV, true]);
    if (process.env.BZ_KEEP_SHOTS) writeFileSync(join(process.env.BZ_KEEP_SHOTS, 'share-refused.png'), app.screenshot());
    assert.equal(await app.exec(`return document.getElementById('shModal').classList.contains('show')`), true);
    assert.equal(await app.exec(`return [window.__pwned, document.querySelectorAll('#planList img, #cb_list img, #sh_list img').length]`).then(String), ',0');
    await click('#sh_cancel');

    // The empty 9-line, copied by a real click, is what Ctrl+V pastes.
    await openSection('comms', 'CASEVAC');
    const copy = await app.call('POST', '/element', { using: 'css selector', value: '#nlCopy' });
    await app.call('POST', `/element/${Object.values(copy)[0]}/click`, {});
    await app.waitFor(`return document.getElementById('stat').textContent === '9-line copied'`);
    await app.exec(`const ta = document.createElement('textarea'); ta.id = 'pasteHere';
      document.body.appendChild(ta); ta.focus(); return true`);
    await app.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' },
      { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' }] }] });
    const pasted = await app.waitFor(`return document.getElementById('pasteHere').value`);
    assert.equal(pasted, ['CASEVAC 9-LINE', '1. —', '2. —', '3. —', '4. —', '5. —', '6. —', '7. —', '8. —', '9. —'].join('\n'));
    await app.exec(`document.getElementById('pasteHere').remove(); return true`);

    await openSection('data', 'Plans');
    writeFileSync(join(home.base, 'plans-window.png'), app.screenshot());
    if (process.env.BZ_KEEP_SHOTS) writeFileSync(join(process.env.BZ_KEEP_SHOTS, 'plans-window.png'), app.screenshot());

    // Storage that refuses writes from now on: the save says so and the plan is listed.
    await app.exec(`Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };
      document.getElementById('planName').value = 'Night op'; return true`);
    await click('#planSave');
    assert.equal(await stat(), 'plan saved: Night op (memory only — NOT persisted)');
    assert.equal(await app.exec(`return document.querySelector('#planList .lsname').textContent`), 'Night op');
    assert.equal(await app.exec(`return JSON.parse(localStorage.getItem('qx.plans')).length`), 5);
  } finally {
    await app.quit();
    home.remove();
  }
});
