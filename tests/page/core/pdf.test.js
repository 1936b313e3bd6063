'use strict';
// PDF card writer: exact operations and bytes, then whole cards checked with
// qpdf, pdftotext and pdftoppm.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadPage } = require('../load.js');
const cards = require('./pdf-cards.js');

const { pdf } = loadPage(['www/js/core/pdf.js']).BZ;
const str = bytes => Buffer.from(bytes).toString('latin1');
// Operations of the first page, read back from the content stream.
function ops(d) {
  const m = /stream\n([\s\S]*?)\nendstream/.exec(str(d.bytes()));
  return m[1] === '' ? [] : m[1].split('\n');
}

// Written out by hand from the file layout: objects 1-7, 8 cross-reference
// entries, object 1 at offset 9, a content stream of length 0.
const EMPTY =
  '%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [6 0 R] /Count 1 >>\n' +
  'endobj\n3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n4 0 obj\n' +
  '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>\nendobj\n5 0 obj\n' +
  '<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>\nendobj\n6 0 obj\n' +
  '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R /Resources << /Font << /FR 3 0 R /FB 4 0 R ' +
  '/FC 5 0 R >> >> >>\nendobj\n7 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\nxref\n0 8\n0000000000 65535 f \n' +
  '0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n0000000212 00000 n \n0000000314 00000 n \n' +
  '0000000409 00000 n \n0000000555 00000 n \ntrailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n604\n%%EOF';

test('the empty document, byte for byte; a trailing page() adds nothing', () => {
  const d = pdf.doc();
  assert.equal(d.W, 612);
  assert.equal(d.H, 792);
  const b = d.bytes();
  assert.equal(Object.prototype.toString.call(b), '[object Uint8Array]');
  assert.equal(str(b), EMPTY);
  assert.equal(str(d.bytes()), EMPTY);   // calling again keeps the pages
  const one = pdf.doc().text(1, 1, 'x').page();
  assert.match(str(one.bytes()), /\/Count 1 /);
});

test('operations', () => {
  const cases = [
    [d => d.text(54, 72, 'Title', { size: 18, bold: true }),
      'BT /FB 18 Tf 0.000 0.000 0.000 rg 54 720 Td (Title) Tj ET'],
    [d => d.text(10.005, 20, null), 'BT /FR 10 Tf 0.000 0.000 0.000 rg 10.01 772 Td () Tj ET'],
    [d => d.text(0, 0, 42, { mono: true, color: '#f80' }), 'BT /FC 10 Tf 1.000 0.533 0.000 rg 0 792 Td (42) Tj ET'],
    [d => d.text(0, 0, 'a', { mono: true, bold: true }), 'BT /FB 10 Tf 0.000 0.000 0.000 rg 0 792 Td (a) Tj ET'],
    [d => d.text(0, 0, 'f(x) = a\\b'), 'BT /FR 10 Tf 0.000 0.000 0.000 rg 0 792 Td (f\\(x\\) = a\\\\b) Tj ET'],
    [d => d.text(0, 0, '5\u00b0 \u2014 \u201cq\u201d \u2032\u2033 \u00e9\u2026'),
      'BT /FR 10 Tf 0.000 0.000 0.000 rg 0 792 Td (5\\260 \\227 \\223q\\224 \'" \\351\\205) Tj ET'],
    [d => d.text(0, 0, '\u0416\t\u{1F600}\x7f'), 'BT /FR 10 Tf 0.000 0.000 0.000 rg 0 792 Td (?????) Tj ET'],
    [d => d.text(100, 50, 'Right', { align: 'right', size: 10 }),
      'BT /FR 10 Tf 0.000 0.000 0.000 rg 76.66 742 Td (Right) Tj ET'],   // R722 i222 g556 h556 t278
    [d => d.line(54, 100, 558, 100), '0.6 w 0.000 0.000 0.000 RG 54 692 m 558 692 l S'],
    [d => d.line(0, 0.5, 1, 2, 0.5, '#999999'), '0.5 w 0.600 0.600 0.600 RG 0 791.5 m 1 790 l S'],
    [d => d.rect(54, 100, 504, 30, { fill: '#fde2e1', stroke: '#c62828' }),
      '0.992 0.886 0.882 rg 54 662 504 30 re f|0.6 w 0.776 0.157 0.157 RG 54 662 504 30 re S'],
    [d => d.rect(1, 2, 3, 4, { stroke: '#000', lw: 1.25 }), '1.25 w 0.000 0.000 0.000 RG 1 786 3 4 re S'],
    [d => d.rect(1, 2, 3, 4), ''],
    [d => d.rect(1, 2, 3, 4, {}), ''],
    [d => d.line(72.456, 0.6, 720.0, 72.455, 0), '0 w 0.000 0.000 0.000 RG 72.46 791.4 m 720 719.55 l S'],
  ];
  for (const [draw, want] of cases) {
    const d = pdf.doc();
    draw(d);
    assert.equal(ops(d).join('|'), want, want);
  }
});

test('widths and alignment', () => {
  const d = pdf.doc();
  const cases = [
    [' ', {}, 2.78], [' ', { bold: true }, 2.78], ["'", {}, 1.91], ["'", { bold: true }, 2.38],
    ['?', {}, 5.56], ['?', { bold: true }, 6.11], ['@', {}, 10.15], ['@', { bold: true }, 9.75],
    ['A', {}, 6.67], ['A', { bold: true }, 7.22], ['W', {}, 9.44], ['W', { bold: true }, 9.44],
    ['i', {}, 2.22], ['i', { bold: true }, 2.78], ['m', {}, 8.33], ['m', { bold: true }, 8.89],
    ['\u00b0', {}, 5.56], ['\u0416', {}, 5.56], ['\u2032', {}, 1.91], ['`', {}, 3.33],
    ['abcdefghij', { mono: true }, 60], ['\u00b0', { mono: true }, 6], ['', {}, 0], [null, {}, 0],
  ];
  for (const [s, o, want] of cases) assert.ok(Math.abs(d.width(s, o) - want) < 1e-9, `${s} ${JSON.stringify(o)}`);
  assert.ok(Math.abs(d.width('AW', { size: 20 }) - 32.22) < 1e-9);
  assert.ok(Math.abs(d.width('x') - d.width('x', { size: 10 })) < 1e-12);
  // Ten m's in regular are 83.3 wide at size 10; twelve 'W's make 113.28.
  const c = pdf.doc();
  const s = 'mmmmmmmmmmmm';   // 12 x 8.33 = 99.96
  c.text(306, 100, s, { align: 'center' });
  assert.equal(ops(c)[0], 'BT /FR 10 Tf 0.000 0.000 0.000 rg 256.02 692 Td (mmmmmmmmmmmm) Tj ET');
});

test('wrap', () => {
  const d = pdf.doc();
  const w = d.width('aaa bbb');
  const cases = [
    ['', 100, ['']],
    ['a\n\nb', 100, ['a', '', 'b']],
    ['aaa bbb ccc', w, ['aaa bbb', 'ccc']],
    ['aaa bbb ccc', w - 0.01, ['aaa', 'bbb ccc']],   // c is narrower than a
    ['  lead   and\ttabs  ', 1000, ['lead and tabs']],
    ['tiny averyveryverylongword x', 20, ['tiny', 'averyveryverylongword', 'x']],
    [null, 50, ['']],
  ];
  for (const [s, width, want] of cases) assert.deepEqual(Array.from(d.wrap(s, width)), want, JSON.stringify(s));
  assert.equal(ops(d).length, 0);   // wrap draws nothing
});

test('three pages: object numbers, /Count and an exact cross-reference', () => {
  const d = pdf.doc();
  d.text(10, 10, 'one').page().page();
  d.text(10, 10, 'three');
  const s = str(d.bytes());
  assert.match(s, /\/Kids \[6 0 R 8 0 R 10 0 R\] \/Count 3 >>/);
  for (const [page, content] of [[6, 7], [8, 9], [10, 11]]) {
    assert.ok(s.includes(`${page} 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${content} 0 R`));
  }
  assert.ok(s.includes('9 0 obj\n<< /Length 0 >>\nstream\n\nendstream'));   // the empty middle page
  const xref = s.indexOf('xref\n');
  assert.ok(s.endsWith(`startxref\n${xref}\n%%EOF`));
  const rows = s.slice(xref).split('\n').slice(3, 14);
  assert.equal(rows.length, 11);
  rows.forEach((row, k) => {
    const off = parseInt(row.slice(0, 10), 10);
    assert.equal(row.length, 19);
    assert.ok(s.startsWith(`${k + 1} 0 obj\n`, off), `object ${k + 1}`);
  });
  assert.match(s, /xref\n0 12\n/);
  assert.match(s, /<< \/Size 12 \/Root 1 0 R >>/);
  const body = 'BT /FR 10 Tf 0.000 0.000 0.000 rg 10 782 Td (one) Tj ET';
  assert.ok(s.includes(`<< /Length ${body.length} >>\nstream\n${body}\nendstream`));
});

const tools = ['qpdf', 'pdftotext', 'pdftoppm'].every(t => {
  try { execFileSync('which', [t], { stdio: 'ignore' }); return true; } catch { return false; }
});

test('bad numbers draw nothing at that item; bad colours are black; qpdf accepts the file', { skip: !tools && 'qpdf missing' }, () => {
  const bad = [NaN, Infinity, -Infinity, 'x', {}, 1e30, -1e21];
  const d = pdf.doc();
  for (const v of bad) {
    d.text(v, 10, 'a').text(10, v, 'b').text(10, 10, 'c', { size: v }).text(v, 10, 'd', { align: 'right' });
    d.line(v, 0, 1, 1).line(0, 0, 1, v).line(0, 0, 1, 1, v);
    d.rect(v, 0, 1, 1, { fill: '#000' }).rect(0, 0, 1, v, { stroke: '#000' }).rect(0, 0, 1, 1, { stroke: '#000', lw: v });
  }
  for (const c of ['#12', 'red', '#ggg', '#1234567', 42, {}, '#12345z']) {
    d.text(1, 1, 'k', { color: c }).line(0, 0, 1, 1, 1, c).rect(0, 0, 1, 1, { fill: c, stroke: c });
  }
  d.text(5, 5, 'kept');
  const got = ops(d);
  assert.equal(got.length, 7 * 4 + 1);     // only the colour items and the last text
  assert.equal(got.filter(o => o.includes('0.000 0.000 0.000')).length, 7 * 4 + 1);
  assert.equal(got.at(-1), 'BT /FR 10 Tf 0.000 0.000 0.000 rg 5 787 Td (kept) Tj ET');
  assert.doesNotMatch(got.join('\n'), /NaN|Infinity|e\+|undefined|object/);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bz-pdf-'));
  try {
    const file = path.join(dir, 'bad.pdf');
    fs.writeFileSync(file, d.bytes());
    assert.match(execFileSync('qpdf', ['--check', file], { encoding: 'utf8' }), /No syntax or stream encoding errors found/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the cards pass qpdf, carry their text and render', { skip: !tools && 'qpdf/poppler-utils missing' }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bz-pdf-'));
  try {
    const want = {
      weather: [cards.weatherBrief(pdf), 1, ['WEATHER & LIGHT BRIEF', 'WINTER STORM WARNING', 'Springfield, IL', '8–12"',
        '42% illuminated', 'Source: National Weather Service']],
      pace: [cards.pacePlan(pdf), 1, ['PACE PLAN', 'Op Ironclad (Team “Bravo”)', '146.520 MHz', 'Back-slash \\ and (parentheses)',
        '2 h ± 15 min', 'SWITCH WHEN']],
      seclist: [cards.securityList(pdf, 80), 3, ['SECURITY LIST', 'RUNNING PW', 'GRANITE', 'Dec 80', 'DURESS: worked']],
    };
    for (const [name, [d, pages, texts]] of Object.entries(want)) {
      const file = path.join(dir, name + '.pdf');
      fs.writeFileSync(file, d.bytes());
      const check = execFileSync('qpdf', ['--check', file], { encoding: 'utf8' });
      assert.match(check, /No syntax or stream encoding errors found/, name);
      const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
      for (const t of texts) assert.ok(text.includes(t), `${name}: ${t}`);
      execFileSync('pdftoppm', ['-r', '40', '-png', file, path.join(dir, name)]);
      const pngs = fs.readdirSync(dir).filter(f => f.startsWith(name + '-') && f.endsWith('.png'));
      assert.equal(pngs.length, pages, name);
      for (const p of pngs) assert.ok(fs.statSync(path.join(dir, p)).size > 1000, p);
    }
    if (process.env.BZ_KEEP_PDF) fs.cpSync(dir, process.env.BZ_KEEP_PDF, { recursive: true });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
