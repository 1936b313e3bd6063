// The window paints the page at once whatever the tile servers do: with
// servers that take requests and never answer, and with no network at all.
// A screenshot of the real X screen, taken as soon as the page has loaded,
// must show the dock and the readout (pixels, not timings).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, appEnv, endProcessTree, BINARY, ROOT } from './driver.mjs';
import { takeLock, serveFixed, TILE_HOSTS } from './fixed-hosts.mjs';
import { readPng } from '../browser/kit/png-read.mjs';

const OUT = join(ROOT, '.test-out', 'screens');
const FIELD_DOCK = [20, 26, 17];

// The X screen where the window sits (no window manager: at the top left).
function screen(name) {
  const png = execFileSync('import', ['-window', 'root', '-crop', '1440x900+0+0', '+repage', 'PNG24:-'],
    { maxBuffer: 64 << 20 });
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `first-paint-${name}.png`), png);
  return readPng(png);
}

// What a person sees first: the dock's ground and its labels, and the
// readout's amber reference at the top of the map.
function dockAndReadout(img) {
  const count = (x0, y0, x1, y1, test) => {
    let n = 0;
    for (let y = y0; y < y1; y += 2) for (let x = x0; x < x1; x += 2) if (test(img.px(x, y))) n++;
    return n;
  };
  return {
    dockGround: img.px(150, 860).join(',') === FIELD_DOCK.join(','),
    dockLabels: count(0, 60, 320, 340, ([r, g, b]) => r > 170 && g > 170 && b > 170) > 100,
    readout: count(540, 5, 880, 60, ([r, g, b]) => r > 180 && g > 100 && g < 200 && b < 100) > 40,
  };
}
const ALL_SEEN = { dockGround: true, dockLabels: true, readout: true };

// A data folder after the first run (the notice accepted, the region
// skipped): at the very first start the safety notice stands over everything.
async function homeAfterFirstRun() {
  const home = makeHome();
  await (await launch(home)).quit();
  return home;
}

test('first paint: tile servers that never answer hold back neither the load nor the dock and readout', async () => {
  const lock = await takeLock();
  const home = makeHome();
  // A start after the first run: at the very first start the safety notice
  // stands over everything, and its fading backdrop would dim the screenshot.
  try {
    await (await launch(home)).quit();
  } catch (e) {
    await lock.release();
    home.remove();
    throw e;
  }
  const held = [];
  const servers = await serveFixed(TILE_HOSTS, (name, req, res) => { held.push(res); });
  try {
    // launch() waits for the page's load event: it must come while every
    // tile request is still unanswered (each would wait 30 s).
    const app = await launch(home);
    try {
      await app.execAsync(`const done = arguments[0];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
      assert.deepEqual(dockAndReadout(screen('stall')), ALL_SEEN);
      await app.waitFor(`return document.querySelectorAll('img.leaflet-tile').length > 0`);
      assert.ok(held.length > 0, 'the tile servers were asked and never answered');
      assert.equal(await app.exec(`return [...document.querySelectorAll('img.leaflet-tile')].filter(i => i.complete && i.naturalWidth).length`), 0);
    } finally { await app.quit(); }
  } finally {
    held.forEach(r => r.destroy());
    await servers.close();
    await lock.release();
    home.remove();
  }
});

test('first paint: with no network at all (no route, no names) the dock and readout show at load', {
  skip: spawnSync('unshare', ['-n', 'true']).status !== 0 && 'needs unshare -n (a network namespace)',
}, async () => {
  const home = await homeAfterFirstRun();
  // A network namespace of its own with nothing in it: every host is out of
  // reach and no name resolves. The program reports its load on stdout.
  const p = spawn('unshare', ['-n', BINARY, '--report-load'], { env: appEnv(home), stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((res, rej) => {
      const t = setTimeout(() => rej(new Error('no load in 30 s')), 30000);
      p.stdout.on('data', d => { if (String(d).includes('loaded')) { clearTimeout(t); res(); } });
      p.once('exit', () => rej(new Error('the program ended')));
    });
    // Up to a few frames after the load; a window that paints only after
    // seconds of work shows blank here.
    let seen = null;
    for (let i = 0; i < 5 && JSON.stringify(seen) !== JSON.stringify(ALL_SEEN); i++) {
      if (i) await new Promise(r => setTimeout(r, 100));
      seen = dockAndReadout(screen('no-network'));
    }
    assert.deepEqual(seen, ALL_SEEN);
  } finally {
    await endProcessTree(p.pid);
    home.remove();
  }
});

test('first paint: from the window opening to the page, nothing light ever shows (no grey or white flash)', async () => {
  const home = await homeAfterFirstRun();
  const p = spawn(BINARY, ['--report-load'], { env: appEnv(home), stdio: ['ignore', 'pipe', 'ignore'] });
  let loaded = false;
  p.stdout.on('data', d => { if (String(d).includes('loaded')) loaded = true; });
  try {
    // The middle of the window, as often as the X server hands it over,
    // from the spawn until a few frames after the page's load.
    const light = [];
    let shots = 0, after = 0;
    const end = Date.now() + 30000;
    while (after < 3 && Date.now() < end) {
      const png = await new Promise((res, rej) => execFile('import',
        ['-window', 'root', '-crop', '96x96+672+402', '+repage', 'PNG24:-'],
        { encoding: 'buffer', maxBuffer: 1 << 22 }, (e, out) => (e ? rej(e) : res(out))));
      const img = readPng(png);
      shots++;
      if (loaded) after++;
      for (let y = 0; y < 96; y += 8) {
        for (let x = 0; x < 96; x += 8) {
          const [r, g, b] = img.px(x, y);
          if (r > 200 && g > 200 && b > 200) light.push(`${r},${g},${b} in shot ${shots}`);
        }
      }
    }
    assert.ok(loaded, 'the page loaded');
    assert.ok(shots - after >= 3, `looked before the load (${shots - after} shots)`);
    assert.deepEqual(light.slice(0, 3), []);
  } finally {
    await endProcessTree(p.pid);
    home.remove();
  }
});
