// What the map workspace still lacks, held to a written list: the kernel's
// operations still stand-ins, the steps it calls that no loaded module
// provides, the features not loaded, and needs no earlier step meets. Every
// module starts as one of the kernel's steps, and none reads another
// feature's global while it loads. Whoever builds one of these removes
// it here in the same change; a misspelt step or an operation that one piece
// reads from another without the kernel declaring it fails at once.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit } from './kit/page-kit.mjs';

const STUBS = [];

const MISSING_STEPS = [];

const MISSING_FEATURES = [];

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

test('stand-ins, missing steps and missing features are exactly the written lists', async () => {
  const { page, context, errors } = await kit.open({ desktop: true });
  try {
    const got = await page.evaluate(() => BZ.kernelReport());
    assert.deepEqual(got.stubs, STUBS);
    assert.deepEqual(got.missingSteps, MISSING_STEPS);
    assert.deepEqual(got.missingFeatures, MISSING_FEATURES);
    assert.deepEqual(got.unmetNeeds, []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// Static: a piece that reads an operation another piece provides needs the
// kernel to declare it, with its default.
test('every operation one piece reads from another is declared by the kernel', async () => {
  const { page, context } = await kit.open({ desktop: true });
  let declared;
  try {
    declared = new Set(await page.evaluate(() => BZ.kernelReport().declared));
  } finally {
    await context.close();
  }
  const dirs = ['www/js/app', 'www/js/features'];
  const undeclared = [];
  for (const dir of dirs) {
    for (const f of readdirSync(join(ROOT, dir))) {
      if (!f.endsWith('.js') || f === 'kernel.js') continue;
      const text = readFileSync(join(ROOT, dir, f), 'utf8');
      const own = new Set([...text.matchAll(/\bws\.(\w+)\s*=(?!=)/g)].map(m => m[1]));
      for (const m of text.matchAll(/\bws\.(\w+)/g)) {
        if (!own.has(m[1]) && !declared.has(m[1])) undeclared.push(`${dir}/${f}: ws.${m[1]}`);
      }
    }
  }
  assert.deepEqual([...new Set(undeclared)], []);
});

// A step a module registers but the kernel's table never names would be a
// feature that silently never starts; every named step runs once boot ends.
test('every registered step is in the boot table and has run, first-frame steps first', async () => {
  const { page, context } = await kit.open({ desktop: true });
  try {
    const { steps, registered } = await page.evaluate(() => ({
      steps: BZ.kernelReport().steps,
      registered: Object.entries(BZ.wsParts).flatMap(([file, p]) => Object.keys(p).map(s => `${file}.${s}`)),
    }));
    const names = steps.map(s => s.name);
    assert.deepEqual(registered.filter(n => !names.includes(n)), []);
    assert.deepEqual(steps.filter(s => !s.ran).map(s => s.name), []);
    const firstLate = steps.findIndex(s => !s.firstFrame);
    assert.ok(firstLate > 0 && steps.slice(firstLate).every(s => !s.firstFrame), 'first-frame steps lead the table');
    for (const s of steps) assert.ok(Array.isArray(s.needs), s.name);
    for (const f of ['symbols', 'offline', 'plugins', 'chat', 'parcels', 'weather.start', 'comms.start', 'chatradio.start']) {
      assert.ok(names.includes(f), f);
    }
  } finally {
    await context.close();
  }
});

// Records, while each script of the page runs, the reads of a feature's
// global (or the kernel's BZ.view) by a script that does not own it.
const WATCH_LOAD_READS = `(() => {
  // A feature's own files (by the start of their path) may read its global.
  const owners = {
    view: [], chat: ['js/features/chat.js', 'js/features/chat/'], offline: ['js/features/offline/', 'js/features/firstrun.js', 'js/features/areapicker.js'],
    symbols: ['js/features/symbols.js'], plugins: ['js/features/plugins.js'], parcels: ['js/features/parcels/'],
    comms: ['js/features/comms/'], weather: ['js/features/weather.js'],
  };
  window.__loadReads = [];
  window.BZ = new Proxy({}, {
    get(target, key) {
      const s = document.currentScript;
      const src = s && s.dataset && s.dataset.src;
      if (src && src !== 'js/app/kernel.js' && Object.hasOwn(owners, key) && !owners[key].some(o => src.startsWith(o))) {
        window.__loadReads.push(src + ': BZ.' + String(key));
      }
      return target[key];
    },
  });
})();`;

test('no module reads another feature\'s global while it loads', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, init: WATCH_LOAD_READS });
  try {
    assert.deepEqual(await page.evaluate(() => [...new Set(window.__loadReads)]), []);
    // The watch saw the page's scripts: the features it guards are there.
    assert.equal(await page.evaluate(() => typeof BZ.chat.init), 'function');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
