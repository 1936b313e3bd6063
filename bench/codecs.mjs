#!/usr/bin/env node
// Page codecs: sealing and opening a chat message against bare WebCrypto
// AES-GCM on the same key, room derivation with its cache, and writing a
// 10-page PDF card. Run: node bench/codecs.mjs [seconds-per-round]
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import vm from 'node:vm';

const require = createRequire(import.meta.url);
const { genSettings, memoryDB, DEFAULT_SALTS } = require('../tests/page/core/page-env.js');
const { ROOT } = require('../tests/page/load.js');
const cards = require('../tests/page/core/pdf-cards.js');

// The modules run in this realm, as scripts do in the page (a separate vm
// context would add its own cost to every global lookup).
globalThis.__qxSecret = Buffer.alloc(32, 7).toString('base64');
for (const f of [genSettings({ drop: DEFAULT_SALTS }).file, 'www/js/core/radio.js', 'www/js/core/chatcrypto.js',
  'www/js/core/pdf.js']) {
  vm.runInThisContext(readFileSync(join(ROOT, f), 'utf8'), { filename: f });
}
const BZ = globalThis.BZ;
BZ.DB = memoryDB();
const cc = BZ.chatCrypto;
const subtle = globalThis.crypto.subtle;
const roundMs = 1000 * Number(process.argv[2] || 0.5);

// One round of `op`, 32 in flight at a time as a busy chat would have them:
// operations per second of wall time, and per second of CPU time (all
// threads; this one does not move with load from other processes).
async function round(op) {
  const batch = () => Promise.all(Array.from({ length: 32 }, op));
  let n = 0;
  const t0 = performance.now();
  const c0 = process.cpuUsage();
  while (performance.now() - t0 < roundMs) { await batch(); n += 32; }
  const cpu = process.cpuUsage(c0);
  return { wall: n / ((performance.now() - t0) / 1000), cpu: n / ((cpu.user + cpu.system) / 1e6) };
}

// Ours against the baseline in alternating rounds; medians of the per-pair
// ratios.
async function compare(ours, bare, pairs = 7) {
  const rows = [];
  for (let i = 0; i < pairs; i++) {
    const b = await round(bare);
    const o = await round(ours);
    rows.push({ o: o.wall, b: b.wall, r: o.wall / b.wall, rc: o.cpu / b.cpu });
  }
  const med = k => rows.map(x => x[k]).sort((x, y) => x - y)[pairs >> 1];
  return { o: med('o'), b: med('b'), r: med('r'), rc: med('rc') };
}

// Room derivation: cold, then from the cache.
let t0 = performance.now();
const [, key] = await cc.kdfFor('Alpha Team', 'correct horse battery');
const cold = performance.now() - t0;
t0 = performance.now();
for (let i = 0; i < 1000; i++) await cc.kdfFor('Alpha Team', 'correct horse battery');
const cached = (performance.now() - t0) / 1000;

// A message whose padded JSON is exactly 256 bytes.
const msg = { f: 'N0CALL', d: 'b39aa25d', t: 'x'.repeat(160), ts: 1765940000000 };
if (cc.padded(msg).length !== 256) throw new Error('message is not 256 bytes padded');
const c = await cc.seal(key, msg);
const plain = new TextEncoder().encode(cc.padded(msg));
const iv = crypto.getRandomValues(new Uint8Array(12));
const bareCt = await subtle.encrypt({ name: 'AES-GCM', iv }, key, plain);

const seal = await compare(() => cc.seal(key, msg),
  () => subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, plain));
const open = await compare(() => cc.open(key, c), () => subtle.decrypt({ name: 'AES-GCM', iv }, key, bareCt));

// PDF: a 10-page security list card.
let bytes = null;
const runs = 50;
t0 = performance.now();
for (let i = 0; i < runs; i++) bytes = cards.securityList(BZ.pdf, 300).bytes();
const pdfMs = (performance.now() - t0) / runs;
const pages = (Buffer.from(bytes).toString('latin1').match(/\/Count (\d+)/) || [])[1];

const f = n => n.toFixed(0);
for (const [name, x] of [['seal', seal], ['open', open]]) {
  console.log(`${name} 256 B: ${f(x.o)}/s vs bare AES-GCM ${f(x.b)}/s; ratio ${x.r.toFixed(2)} by wall time, ` +
    `${x.rc.toFixed(2)} by CPU time (medians of 7 alternating rounds; target >= 0.80)`);
}
console.log(`room derivation (topic + key, 2 x 150 000 PBKDF2 iterations): ${cold.toFixed(0)} ms cold, ` +
  `${(cached * 1000).toFixed(1)} us cached`);
console.log(`PDF card, ${pages} pages: ${pdfMs.toFixed(2)} ms, ${bytes.length} bytes`);
