// Text that fits in the real window, with the web view's own fonts: every
// dock group with all its sections open, the chat's contact form and the
// share and combine sheets, with long names in the lists, show no text cut
// without a tooltip that holds it whole; the screen is kept for a person.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { CUT_TEXTS } from '../browser/kit/text-fit.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));
const OUT = join(ROOT, '.test-out', 'text-fit-window');
const LONG = 'Operation Northern Ridge Resupply and Casualty Collection — Phase Two';
const plan = (id, name) => ({ id, name, created: 1, view: { lat: 38.9, lng: -77, zoom: 12, base: 'esat' }, routes: [], markers: [] });
const SKIP = ['#map .leaflet-map-pane'];

test('no text cut without a way to read it, in the window', async () => {
  mkdirSync(OUT, { recursive: true });
  const home = makeHome();
  const app = await launch(home);
  const click = sel => app.exec('document.querySelector(arguments[0]).click(); return true', [sel]);
  const cut = () => app.exec(`return (${CUT_TEXTS})(arguments[0])`, [SKIP]);
  const openGroup = c => app.exec(`
    if (document.body.classList.contains('group-open')) document.getElementById('groupBack').click();
    document.querySelector('#catBar [data-c="' + arguments[0] + '"]').click();
    for (const s of document.querySelectorAll('#dock .acc')) {
      if (s.offsetParent && !s.classList.contains('open')) s.querySelector('.acc-h').click();
    }
    return true`, [c]);
  try {
    await app.waitFor('return !!window.BZ && !!document.getElementById("planList")', { timeout: 20000 });
    await app.exec(`BZ.DB.set('qx.plans', ${JSON.stringify([plan('p1', LONG), plan('p2', 'Short')])}); setTimeout(() => location.reload(), 50); return true`);
    await sleep(500);
    await app.waitFor('return document.readyState === "complete" && document.querySelectorAll("#planList .rtrow").length === 2', { timeout: 20000 });
    assert.deepEqual(await app.exec('return [innerWidth, innerHeight]'), [1440, 900]);
    await app.exec(`
      const set = (id, v) => { const n = document.getElementById(id); n.value = v; n.dispatchEvent(new Event('input', { bubbles: true })); };
      const click = id => document.getElementById(id).click();
      set('sl_name', arguments[0]); click('sl_gen'); click('sl_save');
      set('pc_name', arguments[0]); click('pc_save');
      set('ch_name', 'Ridge');
      set('ch_gname', arguments[0]); set('ch_gpass', 'correct horse battery'); click('ch_gadd');
      return true`, [LONG]);
    await sleep(300);
    const found = [];
    const look = async where => { await sleep(300); for (const l of await cut()) found.push(`${where}: ${l}`); };
    for (const c of ['build', 'maps', 'comms', 'data', 'settings']) {
      await openGroup(c);
      await look('group ' + c);
    }
    await openGroup('comms');
    await click('#ch_view [data-v="contacts"]');
    await look('chat contacts');
    await app.exec(`document.querySelector('#affil').scrollIntoView(); return true`);
    await openGroup('build');
    await app.exec(`document.querySelector('#affil').scrollIntoView(); return true`);
    await sleep(300);
    writeFileSync(join(OUT, 'build.png'), app.screenshot());
    await click('#sh_open');
    await look('share sheet');
    await click('#sh_cancel');
    await click('#planCombine');
    await look('combine sheet');
    await click('#cb_cancel');
    assert.deepEqual(found, []);
  } finally {
    await app.quit();
    home.remove();
  }
});
