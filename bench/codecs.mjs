#!/usr/bin/env node
// Page codecs: sealing and opening a chat message against the format's floor
// (the same JSON with the same padding, AES-GCM on the same key and node's
// native base64; shown to produce and read the same envelopes) and against
// bare AES-GCM alone, room derivation with its cache, and writing a 10-page
// PDF card. Run: node bench/codecs.mjs [seconds-per-round]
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

// The format's floor: JSON, a run of "x" in a last key "_p" up to a multiple
// of 256 bytes (ASCII messages), AES-GCM, native base64 of IV and ciphertext.
const ENC = new TextEncoder(), DEC = new TextDecoder();
const b64 = u8 => Buffer.from(u8.buffer, u8.byteOffset, u8.byteLength).toString('base64');
function floorSeal(k, obj) {
  const s = JSON.stringify(obj);
  const run = Math.ceil((s.length + 8) / 256) * 256 - (s.length + 8);
  const json = s.slice(0, -1) + ',"_p":"' + 'x'.repeat(run) + '"}';
  const iv = crypto.getRandomValues(new Uint8Array(12));
  return subtle.encrypt({ name: 'AES-GCM', iv }, k, ENC.encode(json)).then(out => b64(iv) + '.' + b64(new Uint8Array(out)));
}
function floorOpen(k, text) {
  const dot = text.indexOf('.');
  return subtle.decrypt({ name: 'AES-GCM', iv: Buffer.from(text.slice(0, dot), 'base64') }, k,
    Buffer.from(text.slice(dot + 1), 'base64')).then(p => JSON.parse(DEC.decode(p)));
}
// The floor does the format's whole work: each side reads what the other seals.
const fc = await floorSeal(key, msg);
const same = JSON.stringify(await cc.open(key, fc)) === JSON.stringify(await floorOpen(key, c)) &&
  fc.length === c.length && JSON.stringify(await floorOpen(key, c)) === cc.padded(msg);
if (!same) throw new Error('the floor does not read and write the same envelopes as the chat');

const seal = await compare(() => cc.seal(key, msg), () => floorSeal(key, msg));
const open = await compare(() => cc.open(key, c), () => floorOpen(key, c));
const sealBare = await compare(() => cc.seal(key, msg),
  () => subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, plain));
const openBare = await compare(() => cc.open(key, c), () => subtle.decrypt({ name: 'AES-GCM', iv }, key, bareCt));

// PDF: a 10-page security list card.
let bytes = null;
const runs = 50;
t0 = performance.now();
for (let i = 0; i < runs; i++) bytes = cards.securityList(BZ.pdf, 300).bytes();
const pdfMs = (performance.now() - t0) / runs;
const pages = (Buffer.from(bytes).toString('latin1').match(/\/Count (\d+)/) || [])[1];

const f = n => n.toFixed(0);
for (const [name, x, bare] of [['seal', seal, sealBare], ['open', open, openBare]]) {
  console.log(`${name} 256 B: ${f(x.o)}/s vs the format's floor ${f(x.b)}/s: ${(1 / x.r).toFixed(2)}x its time by wall, ` +
    `${(1 / x.rc).toFixed(2)}x by CPU (medians of 7 alternating rounds; target <= 1.10x); ` +
    `bare AES-GCM alone ${f(bare.b)}/s (${(1 / bare.r).toFixed(2)}x by wall)`);
}
console.log(`room derivation (topic + key, 2 x 150 000 PBKDF2 iterations): ${cold.toFixed(0)} ms cold, ` +
  `${(cached * 1000).toFixed(1)} us cached`);
console.log(`PDF card, ${pages} pages: ${pdfMs.toFixed(2)} ms, ${bytes.length} bytes`);
