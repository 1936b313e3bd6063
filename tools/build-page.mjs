#!/usr/bin/env node
// Builds the page the shell embeds: every own script and style sheet and the
// libraries but the map library are inlined into one index.html, or, for what
// its first frame does not need, gathered into one file beside it; the other
// assets are copied beside it. Writes assets.txt, the list the native embed
// step reads.
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const www = join(root, 'www');
const [, , outDir, settingsJs] = process.argv;
if (!outDir || !settingsJs) {
  console.error('usage: build-page.mjs OUT_DIR SETTINGS_JS');
  process.exit(2);
}

// Files served beside index.html; the page inlines the other libraries and
// the tile shim, so those copies are only served when asked for by name.
const COPIED = [
  'privacy.html', 'terms.html', 'icon-192.png', 'icon-512.png', 'apple-touch-icon.png',
  'js/qx-native-tiles.js',
  'vendor/leaflet.js', 'vendor/leaflet.css',
  'vendor/images/layers.png', 'vendor/images/layers-2x.png', 'vendor/images/marker-icon.png',
  'vendor/images/marker-icon-2x.png', 'vendor/images/marker-shadow.png',
  'vendor/proj4.js', 'vendor/mqtt.min.js', 'vendor/milsymbol.js',
  'vendor/README.md', 'vendor/fetch.mjs',
];

// Scripts the page reads as files of their own: a browser compiles such a
// file on another thread while it reads the document, an inlined script only
// on the main thread once the parser reaches it. The map library is the
// first frame's largest script.
const OWN_FILE = new Set(['vendor/leaflet.js']);

function source(rel) {
  if (rel === 'js/core/settings.js') return readFileSync(settingsJs, 'utf8');
  return readFileSync(join(www, rel), 'utf8');
}

// A script body must not close its own element early.
const scriptSafe = text => text.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
// Leaflet's sheet names its images relative to itself.
const cssFor = (rel, text) => rel.startsWith('vendor/')
  ? text.replace(/url\((['"]?)images\//g, 'url($1vendor/images/') : text;

let html = readFileSync(join(www, 'index.html'), 'utf8');
const inlined = [];

// What the first painted frame does not need leaves the document: the
// scripts between the later markers go, in order, into one file beside it
// (LATER_FILE: [{ src, text, global? }]), which the kernel fetches once the first tiles
// are in and runs each part as a script of its own (allowed by its hash like
// every inlined script). The document keeps a stand-in
// naming the file, so the first frame waits on far fewer bytes.
const LATER_FILE = 'later.json';
const laterParts = [];
const laterBlock = /<!-- later:begin[\s\S]*?-->([\s\S]*?)<!-- later:end -->/;
const laterMatch = html.match(laterBlock);
if (!laterMatch) {
  console.error('build-page: index.html must mark its later scripts with later:begin and later:end');
  process.exit(1);
}
for (const m of laterMatch[1].matchAll(/<script(?: type="text\/x-later")? src="([^"]+)"(?: data-global="([\w$]+)")?><\/script>/g)) {
  laterParts.push({ src: m[1], text: source(m[1]), ...(m[2] && { global: m[2] }) });
}
if (laterParts.length !== (laterMatch[1].match(/<script\b/g) || []).length) {
  console.error('build-page: a later script has a form the build does not read (src, then data-global only)');
  process.exit(1);
}
html = html.replace(laterBlock, `<script type="text/x-later" data-parts="${LATER_FILE}"></script>`);
// A script the kernel runs later keeps its type, so it does not run where it stands.
html = html.replace(/<script( type="text\/x-later")? src="([^"]+)"><\/script>/g, (tag, type, rel) => {
  if (!type && OWN_FILE.has(rel)) return tag;
  inlined.push(rel);
  return `<script${type || ''} data-src="${rel}">\n${scriptSafe(source(rel))}\n</script>`;
});
html = html.replace(/<link rel="stylesheet" href="([^"]+)">/g, (_, rel) => {
  inlined.push(rel);
  return `<style data-src="${rel}">\n${cssFor(rel, source(rel)).replace(/<\/style/gi, '<\\/style')}\n</style>`;
});

// The content policy admits exactly the scripts inlined here, by hash: no
// other inline script (injected markup included) can run.
const hashOf = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const hashes = [
  ...[...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => hashOf(m[1])),
  ...laterParts.map((part) => hashOf(part.text)),
];
if (html.split('__QX_SCRIPT_HASHES__').length !== 2) {
  console.error('build-page: index.html must name __QX_SCRIPT_HASHES__ once, in its content policy');
  process.exit(1);
}
html = html.replace('__QX_SCRIPT_HASHES__', [...new Set(hashes)].join(' '));

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'index.html'), html);
writeFileSync(join(outDir, LATER_FILE), JSON.stringify(laterParts));
for (const rel of COPIED) {
  mkdirSync(dirname(join(outDir, rel)), { recursive: true });
  copyFileSync(join(www, rel), join(outDir, rel));
}
writeFileSync(join(outDir, 'assets.txt'), ['index.html', LATER_FILE, ...COPIED].join('\n') + '\n');
