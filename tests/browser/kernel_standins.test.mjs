// What the map workspace still lacks, held to a written list: the kernel's
// operations still stand-ins, the steps it calls that no loaded piece
// provides, and the features not loaded. Whoever builds one of these removes
// it here in the same change; a misspelt step or an operation that one piece
// reads from another without the kernel declaring it fails at once.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';
import { startKit } from './page-kit.mjs';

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
