// The apostrophes of the program's own texts: the texts below are written
// with a plain apostrophe (') and must never show up with a typographic one
// (’), and the few written with ’ never with '. Page scripts, the page's
// markup and the native sources are read with their escapes decoded.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT } = require('./load.js');

const PLAIN = [
  "Couldn't reach the weather service",
  "lower than the day's number",
  "Can't reach the chat server (",
  "couldn't decrypt",
  "that didn't verify",
  "That doesn't look like a callsign.",
  "They're signed so teammates can tell",
  "your team's data frequency",
  "next you'll pick squares on the map",
  "paste your county's ArcGIS parcel URL if it isn't listed",
  "Couldn't connect to the radio.",
  "Couldn't read the radio's services.",
  "Couldn't save: ",
  "Bluetooth didn't start",
  "make sure it's on, Bluetooth is enabled on the radio",
  "That device isn't a supported radio.",
  "The radio didn't accept the connection.",
  "check it's on a data-capable channel",
];
const CURLY = [
  'Times are this device’s.',
  'Words come from this device’s secure random generator.',
  'that layer can’t be bulk-downloaded (server policy)',
];

function walk(dir, keep, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, keep, out);
    else if (keep(p)) out.push(p);
  }
  return out;
}

// Each source with its escapes turned into the characters they stand for.
function sources() {
  const files = [
    path.join(ROOT, 'www/index.html'),
    ...walk(path.join(ROOT, 'www/js'), p => p.endsWith('.js')),
    ...walk(path.join(ROOT, 'src'), p => /\.(cpp|h|hpp)$/.test(p)),
  ];
  return files.map(f => ({
    file: path.relative(ROOT, f),
    text: fs.readFileSync(f, 'utf8')
      .replace(/\\u2019|&rsquo;|&#8217;|&#x2019;/gi, '’')
      .replace(/\\u0027|\\x27|\\'|&apos;|&#39;|&#x27;/gi, "'"),
  }));
}

const swap = t => t.replace(/['’]/g, c => (c === "'" ? '’' : "'"));

test('texts keep their own apostrophe: no typographic one in a plain text, nor the reverse', () => {
  const src = sources();
  assert.ok(src.some(s => s.text.includes(PLAIN[0])), 'the sources were read with their escapes decoded');
  for (const t of [...PLAIN, ...CURLY]) {
    const wrong = swap(t);
    const hits = src.filter(s => s.text.includes(wrong)).map(s => s.file);
    assert.deepEqual(hits, [], `"${wrong}"`);
  }
});

test('every typographic apostrophe in the sources belongs to a text written with one', () => {
  const stray = [];
  for (const s of sources()) {
    let rest = s.text;
    for (const t of CURLY) rest = rest.split(t).join('');
    const lines = rest.split('\n');
    lines.forEach((line, i) => { if (line.includes('’')) stray.push(`${s.file}:${i + 1}: ${line.trim().slice(0, 120)}`); });
  }
  assert.deepEqual(stray, []);
});
