#!/usr/bin/env node
// MGRS conversions per second in node, on the same points in the same run:
// BZ.mgrs with its cached per-zone projections, the same code forced to
// rebuild the projection on every call (what parsing the definition text per
// call costs), and the npm `mgrs` package (2.2.0) as the yardstick.
// Usage: node bench/mgrs.bench.mjs [points]   (default 100000)
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const proj4 = require('proj4');
const mgrs = require('mgrs');
const N = Number(process.argv[2]) || 100000;

// The module runs with a plain object as its global: a vm context's global
// lookups go through interceptors and would dominate the timing, which the
// page's own global does not.
const SRC = readFileSync(new URL('../www/js/core/mgrs.js', import.meta.url), 'utf8');
function loadMgrs(globals) {
  const ctx = { ...globals };
  new Function('globalThis', SRC)(ctx);
  return { M: ctx.BZ.mgrs, ctx };
}

let seed = 7;
const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const lats = new Float64Array(N), lngs = new Float64Array(N);
for (let i = 0; i < N; i++) { lats[i] = -80 + 164 * rnd(); lngs[i] = -180 + 360 * rnd(); }

// Best of several interleaved rounds: the machine is shared, and the best
// round is the one least disturbed by others.
const ROUNDS = 7;
const runs = [];
function rate(fn, n) {
  const r = { fn, n, best: 0 };
  fn(Math.min(n, 2000)); // warm up
  runs.push(r);
  return r;
}
function measure() {
  for (let k = 0; k < ROUNDS; k++) {
    for (const r of runs) {
      const t0 = process.hrtime.bigint();
      r.fn(r.n);
      r.best = Math.max(r.best, r.n / (Number(process.hrtime.bigint() - t0) / 1e9));
    }
  }
  for (const group of [ours, uncached, npm, projOnly]) { group.to = group.to.best; group.from = group.from.best; }
}

const { M } = loadMgrs({ proj4 });
const refs = Array.from({ length: N }, (_, i) => M.toMGRS(lats[i], lngs[i], 5));
let sink = 0;

const ours = {
  to: rate(n => { for (let i = 0; i < n; i++) sink += M.toMGRS(lats[i], lngs[i], 5).length; }, N),
  from: rate(n => { for (let i = 0; i < n; i++) sink += M.fromMGRS(refs[i])[0]; }, N),
};

// Two distinct proj4 stand-ins swapped before every call: the module's cache
// belongs to one proj4 at a time, so each call parses the definition again.
const { M: U, ctx } = loadMgrs({ proj4 });
const p4a = Object.assign((...a) => proj4(...a), proj4);
const p4b = Object.assign((...a) => proj4(...a), proj4);
const NU = Math.max(2000, Math.floor(N / 10));
const uncached = {
  to: rate(n => { for (let i = 0; i < n; i++) { ctx.proj4 = i & 1 ? p4a : p4b; sink += U.toMGRS(lats[i], lngs[i], 5).length; } }, NU),
  from: rate(n => { for (let i = 0; i < n; i++) { ctx.proj4 = i & 1 ? p4a : p4b; sink += U.fromMGRS(refs[i])[0]; } }, NU),
};

// The floor under toMGRS: proj4js's own forward projection, nothing else.
const P = [];
for (let z = 1; z <= 60; z++) for (const south of [0, 1]) P[z * 2 + south] = proj4.Proj(M.utmDef(z, !!south));
const zones = Int32Array.from({ length: N }, (_, i) => M.utmZone(lats[i], lngs[i]));
const pt = { x: 0, y: 0 };
const projOnly = {
  to: rate(n => {
    for (let i = 0; i < n; i++) {
      pt.x = lngs[i] * Math.PI / 180; pt.y = lats[i] * Math.PI / 180;
      sink += P[zones[i] * 2 + (lats[i] < 0 ? 1 : 0)].forward(pt).x;
    }
  }, N),
  from: { best: NaN },
};

const npm = {
  to: rate(n => { for (let i = 0; i < n; i++) sink += mgrs.forward([lngs[i], lats[i]], 5).length; }, N),
  from: rate(n => { for (let i = 0; i < n; i++) sink += mgrs.toPoint(refs[i])[0]; }, N),
};

measure();
const f = v => Math.round(v).toLocaleString('en-US').padStart(11);
console.log(`points: ${N} (uncached: ${NU}), best of ${ROUNDS} rounds`);
console.log('                      toMGRS/s   fromMGRS/s');
console.log(`BZ.mgrs (cached)   ${f(ours.to)}  ${f(ours.from)}`);
console.log(`BZ.mgrs (uncached) ${f(uncached.to)}  ${f(uncached.from)}`);
console.log(`npm mgrs 2.2.0     ${f(npm.to)}  ${f(npm.from)}`);
console.log(`proj4 forward only ${f(projOnly.to)}`);
console.log(`cached / uncached: toMGRS ${(ours.to / uncached.to).toFixed(1)}x, fromMGRS ${(ours.from / uncached.from).toFixed(1)}x`);
console.log(`cached / npm mgrs: toMGRS ${(ours.to / npm.to).toFixed(2)}x, fromMGRS ${(ours.from / npm.from).toFixed(2)}x`);
if (sink === 42) console.log('');
