#!/usr/bin/env node
// Copies the pinned page libraries from node_modules (installed by `npm ci`
// from package.json) into this folder. Run from anywhere; exits non-zero when a
// library is missing or its version is not the pinned one.
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const pinned = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')).dependencies;

const FILES = [
  ['leaflet', 'dist/leaflet.js', 'leaflet.js'],
  ['leaflet', 'dist/leaflet.css', 'leaflet.css'],
  ['leaflet', 'dist/images/layers.png', 'images/layers.png'],
  ['leaflet', 'dist/images/layers-2x.png', 'images/layers-2x.png'],
  ['leaflet', 'dist/images/marker-icon.png', 'images/marker-icon.png'],
  ['leaflet', 'dist/images/marker-icon-2x.png', 'images/marker-icon-2x.png'],
  ['leaflet', 'dist/images/marker-shadow.png', 'images/marker-shadow.png'],
  ['proj4', 'dist/proj4.js', 'proj4.js'],
  ['mqtt', 'dist/mqtt.min.js', 'mqtt.min.js'],
  ['milsymbol', 'dist/milsymbol.js', 'milsymbol.js'],
];

for (const [pkg, from, to] of FILES) {
  const pkgDir = join(root, 'node_modules', pkg);
  let version;
  try {
    version = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8')).version;
  } catch {
    console.error(`fetch: ${pkg} is not installed; run npm ci first`);
    process.exit(1);
  }
  if (version !== pinned[pkg]) {
    console.error(`fetch: ${pkg} is ${version}, pinned ${pinned[pkg]}`);
    process.exit(1);
  }
  mkdirSync(dirname(join(here, to)), { recursive: true });
  copyFileSync(join(pkgDir, from), join(here, to));
}
