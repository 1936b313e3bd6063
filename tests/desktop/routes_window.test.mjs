// Routes, their elevation profile, control measures and range circles in the
// real window: a saved plan with three routes, lines and circles is loaded
// from the Plans list, heights come from the loopback elevation service, and
// a screenshot of the window is kept for looking at.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';
import { takeLock, serveFixed, TILE_HOSTS } from './fixed-hosts.mjs';
import { tilePng, tileZXY } from '../browser/kit/fake-tiles.mjs';

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
const ELEV_HOST = new URL(settings.elevationUrl).host;
const sleep = ms => new Promise(r => setTimeout(r, ms));

let lock, servers = null;
const elevAsked = [];
before(async () => {
  lock = await takeLock();
  servers = await serveFixed({ ...TILE_HOSTS, elev: ELEV_HOST }, (name, req, res) => {
    if (name === 'elev') {
      const u = new URL(req.url, 'https://x');
      const lat = (u.searchParams.get('latitude') || '').split(',').map(Number);
      const lng = (u.searchParams.get('longitude') || '').split(',').map(Number);
      elevAsked.push(lat.length);
      // Rolling ground: a few hills along every route.
      const e = lat.map((a, i) => Math.round(180 + 60 * Math.sin(a * 900) + 40 * Math.cos(lng[i] * 700)));
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(JSON.stringify({ elevation: e }));
      return;
    }
    const t = tileZXY(name, req.url);
    if (!t) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(tilePng(name === 'naip' ? 'naip' : 'img', t.z, t.x, t.y));
  });
});
after(async () => { await servers?.close(); await lock?.release(); });

const PLAN = {
  id: 'p1', name: 'Ridge walk', created: 1,
  view: { lat: 38.905, lng: -77.03, zoom: 13, base: 'esat' },
  routes: [
    { name: 'Blue ridge', color: '#4ea8de', hw: 0, wps: [[38.93, -77.09, 'Start', 0], [38.925, -77.06, '', 0], [38.93, -77.03, 'Saddle', 0], [38.92, -77.0, '', 0], [38.925, -76.97, 'Summit', 0]] },
    { name: 'Valley', color: '#ffb52e', hw: 0, wps: [[38.9, -77.08, '', 0], [38.895, -77.05, '', 1], [38.9, -77.02, 'Ford', 0], [38.89, -76.99, '', 0]] },
    { name: 'Exfil <east>', color: '#e36fae', hw: 0, wps: [[38.88, -77.06, '', 0], [38.872, -77.03, '', 0], [38.878, -77.0, 'PZ', 0]] },
  ],
  markers: [],
  lines: [{ t: 'PL', n: 'ohio', pts: [[38.945, -77.1], [38.945, -76.96]] }, { t: 'LD', n: '', pts: [[38.865, -77.1], [38.865, -76.96]] }],
  circles: [[38.912, -77.045, 900], [38.885, -76.985, 1500]],
};

test('a plan with three routes, lines and circles in the window, the active route\'s profile', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    await app.waitFor('return !!document.querySelector(".leaflet-tile-loaded")', { timeout: 20000 });
    // The plan is saved, and the page started again lists it.
    await app.exec(`BZ.DB.set('qx.plans', [${JSON.stringify(PLAN)}]); setTimeout(() => location.reload(), 50); return true`);
    await sleep(500);
    await app.waitFor('return document.readyState === "complete" && !!document.querySelector("#planList button")', { timeout: 20000 });
    // Plans & data → Plans → Load; then Build & plot → Route planning.
    await app.exec(`document.querySelector('#catBar [data-c="data"]').click();
      for (const h of document.querySelectorAll('#dock .acc-h')) if (/^Plans/.test(h.textContent.trim())) h.click();
      return true`);
    await app.exec(`const b = [...document.querySelectorAll('#planList button')].find(x => x.textContent === 'Load'); b.click(); return true`);
    await app.exec(`document.getElementById('groupBack').click(); document.querySelector('#catBar [data-c="build"]').click();
      for (const h of document.querySelectorAll('#dock .acc-h')) if (/Route planning|Measuring tools/.test(h.textContent)) h.click();
      return true`);
    // The third route is active after loading; show the first one's profile.
    await app.exec(`document.querySelector('#routeMgr .rtrow .rtsel').click(); return true`);
    await app.waitFor('return !!document.querySelector("#routeProfile svg")', { timeout: 15000 });
    const s = await app.exec(`return {
      rows: [...document.querySelectorAll('#routeMgr .rtname')].map(i => i.value),
      stats: document.getElementById('routeStats').textContent,
      dots: document.querySelectorAll('.wpdot').length, legs: document.querySelectorAll('.leglbl').length,
      tags: [...document.querySelectorAll('.pl-tag span')].map(x => x.textContent),
      circles: [...document.querySelectorAll('.circ-tag')].map(x => x.textContent),
      marks: document.querySelectorAll('#routeProfile circle').length,
      lines: [...document.querySelectorAll('#plList .rtname')].map(i => i.value),
    }`);
    assert.deepEqual(s.rows, ['Blue ridge', 'Valley', 'Exfil <east>']);
    assert.match(s.stats, /^Blue ridge · 5 WPs · [\d.]+ kmElev \d+–\d+ m · ↑\d+ ↓\d+ m$/);
    assert.equal(s.dots, 12);
    assert.equal(s.legs, 9);
    // Labels stand in the marker pane's overlap order, not the plan's.
    assert.deepEqual(s.tags.sort(), ['LD 1', 'LD 1', 'PL OHIO', 'PL OHIO']);
    assert.deepEqual(s.circles.sort(), ['r 1.50 km', 'r 900 m']);
    assert.equal(s.marks, 5);
    assert.deepEqual(s.lines, ['ohio', '1']);
    assert.ok(elevAsked.length >= 3 && elevAsked.every(n => n === 50), elevAsked.join());
    // Measuring tools folded, the profile in view.
    await app.exec(`for (const h of document.querySelectorAll('#dock .acc-h')) if (/Measuring tools/.test(h.textContent)) h.click();
      document.getElementById('routeProfile').scrollIntoView({ block: 'end' }); return true`);
    await sleep(800);
    const png = app.screenshot();
    const out = join(ROOT, 'build/test/routes-window.png');
    writeFileSync(out, png);
    assert.ok(png.length > 50000);
  } finally {
    await app.quit();
    home.remove();
  }
});
