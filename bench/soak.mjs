#!/usr/bin/env node
// Soak benchmark: pans and zooms the map in the real desktop window with real
// pointer input (drags and wheel steps through xdotool) for a while, and
// reports the resident memory of the web, UI and network processes every
// minute, to see whether it levels off. The tile store is seeded with zoom
// 0-5 of the imagery layer; every deeper tile is made from those by the
// shell's over-zoom synthesis, as when working offline, so no server is
// needed and every new view still brings new tile images.
// xvfb-run -a -s '-screen 0 1600x1000x24' node bench/soak.mjs [minutes=10]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, descendants } from '../tests/desktop/driver.mjs';
import { tilePng } from '../tests/browser/kit/fake-tiles.mjs';

const MINUTES = Number(process.argv[2] || 10);
const SEED_ZOOM = 5;
const ZOOM_MIN = 4, ZOOM_MAX = SEED_ZOOM + 8;
const sleep = ms => new Promise(r => setTimeout(r, ms));
const xdo = (...args) => execFileSync('xdotool', args.map(String), { stdio: 'ignore', timeout: 10000 });

function rssKiB(pid) {
  try { return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]); } catch { return 0; }
}
const comm = pid => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

function memory(pid) {
  const out = { web: 0, ui: rssKiB(pid), network: 0 };
  for (const k of descendants(pid)) {
    const c = comm(k);
    if (c.startsWith('WebKitWebProces')) out.web += rssKiB(k);
    else if (c.startsWith('WebKitNetworkPr')) out.network += rssKiB(k);
  }
  return out;
}

function seed(home) {
  for (let z = 0; z <= SEED_ZOOM; z++) {
    const n = 2 ** z;
    for (let x = 0; x < n; x++) {
      const dir = join(home.appData, 'qxtiles', 'esat', String(z), String(x));
      mkdirSync(dir, { recursive: true });
      for (let y = 0; y < n; y++) writeFileSync(join(dir, `${y}.tile`), tilePng('img', z, x, y));
    }
  }
}

// One random gesture on the map part of the window (right of the dock).
let rnd = 12345;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const random = () => ((rnd = (rnd * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
async function gesture(app) {
  const zoom = Number((/ Z(\d+)/.exec(await app.exec(`return document.getElementById('readout').textContent`)) || [])[1] || 8);
  const x = 420 + Math.floor(random() * 900), y = 120 + Math.floor(random() * 700);
  const r = random();
  if (r < 0.3 && zoom < ZOOM_MAX) {
    xdo('mousemove', x, y); xdo('click', 4);
  } else if (r < 0.5 && zoom > ZOOM_MIN) {
    xdo('mousemove', x, y); xdo('click', 5);
  } else {
    const a = random() * 2 * Math.PI, d = 150 + random() * 350;
    xdo('mousemove', x, y); xdo('mousedown', 1);
    for (let i = 1; i <= 8; i++) {
      // Kept on the map: xdotool refuses a point off the screen.
      xdo('mousemove', clamp(Math.round(x + Math.cos(a) * d * i / 8), 340, 1580), clamp(Math.round(y + Math.sin(a) * d * i / 8), 20, 980));
      await sleep(15);
    }
    xdo('mouseup', 1);
  }
  await sleep(250);
}

const home = makeHome();
seed(home);
const app = await launch(home);
const rows = [];
let gestures = 0;
try {
  await app.waitFor('return document.body.classList.contains("plan-mode")');
  // Start over the seeded world at a middle zoom.
  for (let i = 0; i < 4; i++) { xdo('mousemove', 880, 450); xdo('click', 4); await sleep(300); }
  const t0 = Date.now();
  const report = minute => {
    const m = memory(app.pid);
    rows.push({ minute, ...m });
    console.log(`${String(minute).padStart(3)} min  web ${(m.web / 1024).toFixed(0).padStart(5)} MB` +
      `  ui ${(m.ui / 1024).toFixed(0).padStart(4)} MB  network ${(m.network / 1024).toFixed(0).padStart(4)} MB  gestures ${gestures}`);
  };
  console.log(`soak: pan and zoom for ${MINUTES} min (zoom ${ZOOM_MIN}-${ZOOM_MAX}), resident memory every minute`);
  report(0);
  for (let minute = 1; minute <= MINUTES; minute++) {
    while (Date.now() - t0 < minute * 60000) { await gesture(app); gestures++; }
    report(minute);
  }
} finally {
  await app.quit();
  home.remove();
}
if (rows.length > 2) {
  const half = rows[Math.floor((rows.length - 1) / 2)], last = rows.at(-1), first = rows[1] || rows[0];
  const mb = kib => (kib / 1024).toFixed(0) + ' MB';
  console.log(`web process: ${mb(rows[0].web)} at start, ${mb(first.web)} after a minute, ${mb(half.web)} at half time, ${mb(last.web)} at the end`);
  console.log(`second half: ${((last.web - half.web) / 1024).toFixed(0)} MB (${((last.web / half.web - 1) * 100).toFixed(1)} %) ` +
    `against ${((half.web - first.web) / 1024).toFixed(0)} MB in the first half after the first minute`);
}
