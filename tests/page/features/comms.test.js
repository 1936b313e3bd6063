'use strict';
// Comms planning without a page: the security-list draw (uniform, no repeats),
// the generate-button readings, chat texts, what is kept of a teammate's plan
// or list, and the sealed storage of `qx.seclists`.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const nodeCrypto = require('node:crypto');
const { cryptoPage, memoryDB } = require('../core/page-env.js');
const { ROOT } = require('../load.js');

const SECRET = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
const SECRET_BYTES = Buffer.from(SECRET, 'base64');

function run(ctx, rel) {
  vm.runInContext(fs.readFileSync(path.join(ROOT, rel), 'utf8'), ctx, { filename: rel });
}
// The comms module over the at-rest store, with `db` as storage.
function commsPage({ db = memoryDB(), secret = SECRET, crypto } = {}) {
  const globals = secret ? { __qxSecret: secret } : {};
  if (crypto) globals.crypto = crypto;
  const ctx = cryptoPage({ db, globals });
  for (const f of ['www/js/core/core.js', 'www/js/core/common.js', 'www/js/core/sharekinds.js', 'www/js/core/pdf.js',
    'www/js/core/files.js']) run(ctx, f);
  ctx.BZ.DB = db;
  for (const f of ['shared', 'pace', 'seclists', 'comms']) run(ctx, `www/js/features/comms/${f}.js`);
  return ctx.BZ;
}
const plain = v => JSON.parse(JSON.stringify(v));
function gcmOpen(c) {
  const [iv, body] = c.split('.').map(s => Buffer.from(s, 'base64'));
  const d = nodeCrypto.createDecipheriv('aes-256-gcm', SECRET_BYTES, iv);
  d.setAuthTag(body.subarray(body.length - 16));
  return Buffer.concat([d.update(body.subarray(0, body.length - 16)), d.final()]).toString('utf8');
}

test('word list: 352 distinct sorted upper-case words of 4 to 11 letters', () => {
  const words = commsPage().comms.WORDS.split(' ');
  assert.equal(words.length, 352);
  assert.equal(new Set(words).size, 352);
  assert.deepEqual(words, [...words].sort());
  for (const w of words) assert.match(w, /^[A-Z]{4,11}$/);
  const byLen = {};
  for (const w of words) byLen[w.length] = (byLen[w.length] || 0) + 1;
  assert.deepEqual(byLen, { 4: 6, 5: 41, 6: 110, 7: 95, 8: 52, 9: 35, 10: 8, 11: 5 });
});

test('the word draw is unbiased: chi-square over 100 000 draws from the full list', () => {
  const { comms } = commsPage();
  const n = 352;
  const draws = 100000;
  const counts = new Array(n).fill(0);
  for (let i = 0; i < draws; i++) counts[comms.rnd(n)]++;
  const e = draws / n;
  const chi = counts.reduce((s, c) => s + (c - e) ** 2 / e, 0);
  // 351 degrees of freedom: the 0.1 % upper tail starts near 443.
  assert.ok(chi < 443, `chi-square ${chi.toFixed(1)}`);
  assert.ok(chi > 270, `chi-square ${chi.toFixed(1)} is too good to be random`);
});

test('rnd rejects the values that would favour low results', () => {
  // For n = 3 the largest multiple of 3 in 2^32 is 4294967295: that value is
  // drawn again; 4294967294 is accepted (mod 3 = 2).
  const seq = [4294967295, 4294967295, 4294967294, 7];
  const fake = { getRandomValues(a) { a[0] = seq.shift(); return a; }, subtle: globalThis.crypto.subtle };
  const { comms } = commsPage({ crypto: fake });
  assert.equal(comms.rnd(3), 2);
  assert.equal(comms.rnd(3), 1);
  assert.equal(seq.length, 0);
});

test('generate: 31 days use 124 distinct words; dates, numbers and defaults', () => {
  const { comms } = commsPage();
  const rec = comms.generate('', '2026-12-30', 31, '');
  assert.match(rec.id, /^sl[0-9a-z]+$/);
  assert.equal(rec.name, 'Security list');
  assert.equal(rec.change, '0600');
  assert.equal(rec.rows.length, 31);
  const words = rec.rows.flatMap(r => [r.ch, r.pw, r.run, r.dur]);
  assert.equal(new Set(words).size, 124);
  assert.deepEqual([rec.rows[0].d, rec.rows[2].d, rec.rows[30].d], ['2026-12-30', '2027-01-01', '2027-01-29']);
  for (const r of rec.rows) assert.ok(Number.isInteger(r.num) && r.num >= 5 && r.num <= 15);
  assert.equal(comms.dayLabel('2027-01-01'), '01 JAN 27');
});

test('generate button readings: days and changeover', () => {
  const { comms } = commsPage();
  const days = [['0', 7], ['', 7], ['x', 7], ['-3', 1], ['40', 31], ['31', 31], ['1', 1], ['12', 12]];
  for (const [v, want] of days) assert.equal(comms.readDays(v), want, v);
  const change = [['6:30', '6300'], ['06:00', '0600'], ['6', '6000'], ['', '0000'], ['18h45m99', '1845']];
  for (const [v, want] of change) assert.equal(comms.readChange(v), want, v);
});

test('chat texts of a PACE plan and a security list', () => {
  const { comms } = commsPage();
  const plan = {
    name: 'Op Ironclad', unit: '2nd Sqn', valid: '', notes: 'Rally at CP3',
    rows: { P: { m: 'Brisolan chat', d: '', c: 'RAVEN 6', w: 'no reply, 10 min' }, A: { m: '', d: '', c: '', w: 'dark' },
      C: { m: 'HF', d: '5.3305 MHz', c: '', w: '' }, E: {} },
  };
  assert.equal(comms.paceText(plan), '[PACE] Op Ironclad · 2nd Sqn\n' +
    'P: Brisolan chat · RAVEN 6 (next when: no reply, 10 min)\nA:  (next when: dark)\nC: HF · 5.3305 MHz\nE: \nNotes: Rally at CP3');
  const rec = { name: 'TEAM 2', change: '0600', rows: [{ d: '2026-12-17', ch: 'ACORN', pw: 'BISON', run: 'CEDAR', num: 9, dur: 'DELTA' }] };
  assert.equal(comms.slText(rec), '[Security list] TEAM 2 · changes 0600\n17 DEC 26: ACORN / BISON · run CEDAR · # 9 · duress DELTA');
});

test('received PACE plans: need rows, get a new id and the sender, and are capped', () => {
  const db = memoryDB({ 'qx.pace': [{ id: 'pace1', name: 'Mine', rows: {} }] });
  const { comms } = commsPage({ db });
  for (const bad of [null, 'x', [], { name: 'no rows' }, { rows: 'text' }]) assert.equal(comms.received('pace', bad, 'Ann'), '');
  assert.equal(db.get('qx.pace').length, 1);
  const sent = { id: 'pace1', name: 'Mine', rows: { P: { m: 'M'.repeat(5000), d: 146.52, c: { x: 1 } }, Z: { m: 'extra' } },
    notes: 'n'.repeat(10000), junk: 'y'.repeat(100000) };
  assert.equal(comms.received('pace', sent, 'Ann'), '[PACE plan shared: Mine (from Ann) — saved to Comms › PACE plan]');
  const list = db.get('qx.pace');
  assert.equal(list.length, 2);
  const got = list[0];
  assert.notEqual(got.id, 'pace1');
  assert.match(got.id, /^pace[0-9a-z]{9,}$/);
  assert.deepEqual(Object.keys(got.rows), ['P', 'A', 'C', 'E']);
  assert.equal(got.rows.P.m.length, 300);
  assert.equal(got.rows.P.d, '146.52');
  assert.equal(got.rows.P.c, '');
  assert.equal(got.notes.length, 4000);
  assert.equal(got.junk, undefined);
  assert.ok(JSON.stringify(got).length < 6000);
});

test('received security lists: first 62 rows, only dated ones, refused when none', async () => {
  const db = memoryDB();
  const { comms } = commsPage({ db });
  const rows = [];
  for (let i = 0; i < 100; i++) {
    rows.push(i % 10 === 3 ? { d: '17/12/2026', ch: 'A' } : { d: `2026-12-${String(1 + (i % 28)).padStart(2, '0')}`, ch: 'W'.repeat(500), pw: 'P', run: 'R', num: 9, dur: 'D' });
  }
  assert.equal(comms.received('seclist', { rows: [{ d: 'soon' }, 7, null] }, 'Bo'), '');
  assert.equal(comms.received('seclist', { name: 'x' }, 'Bo'), '');
  const line = comms.received('seclist', { name: 'TEAM 2', change: '0600', rows }, 'Bo');
  assert.equal(line, '[Security list shared: TEAM 2 (from Bo) — saved to Comms › Security list]');
  const lists = await comms.lists();
  assert.equal(lists.length, 1);
  // Rows 0..61, less the six with a bad date among them (3, 13, ..., 53).
  assert.equal(lists[0].rows.length, 56);
  assert.equal(lists[0].rows[0].ch.length, 40);
});

test('qx.seclists is sealed at rest; older plain lists are read and then sealed', async () => {
  const old = { id: 'sl1', name: 'OLD LIST', change: '0600', made: '01 DEC 26 0600',
    rows: [{ d: '2026-12-01', ch: 'ANCHOR', pw: 'BUCKET', run: 'CANDLE', num: 7, dur: 'DRAGON' }] };
  const db = memoryDB({ 'qx.seclists': [old] });
  const { comms } = commsPage({ db });
  assert.deepEqual(plain(await comms.lists()).map(r => r.name), ['OLD LIST']);
  // The migration write runs on its own; wait for it.
  for (let i = 0; i < 50 && db.raw.get('qx.seclists').includes('ANCHOR'); i++) await new Promise(r => setTimeout(r, 10));
  const raw = db.raw.get('qx.seclists');
  assert.ok(!raw.includes('ANCHOR'), 'no word in the clear');
  const stored = db.get('qx.seclists');
  assert.deepEqual(stored.map(x => Object.keys(x).sort().join()), ['e,n']);
  assert.deepEqual(JSON.parse(gcmOpen(stored[0].e)), old);

  // A received list is stored sealed too, and a later start reads both back.
  comms.received('seclist', { name: 'NEW', rows: [{ d: '2026-12-18', ch: 'ZEBRA', pw: 'Y', run: 'X', num: 6, dur: 'W' }] }, 'Cy');
  for (let i = 0; i < 50 && db.get('qx.seclists').length < 2; i++) await new Promise(r => setTimeout(r, 10));
  assert.ok(!db.raw.get('qx.seclists').includes('ZEBRA'));
  const again = commsPage({ db }).comms;
  assert.deepEqual(plain(await again.lists()).map(r => r.name), ['NEW (from Cy)', 'OLD LIST']);

  // Without the per-install key nothing is written in the clear: the sealed
  // lists stay as they were, and a received one lives for the session only.
  const before = db.raw.get('qx.seclists');
  const keyless = commsPage({ db, secret: null }).comms;
  assert.equal((await keyless.lists()).length, 0);
  keyless.received('seclist', { name: 'LOOSE', rows: [{ d: '2026-12-19', ch: 'QUARTZ' }] }, 'Di');
  await new Promise(r => setTimeout(r, 50));
  assert.equal(db.raw.get('qx.seclists'), before);
});
