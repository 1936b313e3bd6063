// Loads page modules into a fresh script context, as the page's classic
// scripts would run: each file sees one shared global `BZ`.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');

// files: paths relative to the repository (e.g. 'www/js/core/geo.js').
// globals: extra globals (e.g. { proj4: require('proj4') }).
// Returns the context's global object; its BZ holds what the modules added.
function loadPage(files, globals = {}) {
  const ctx = vm.createContext({ console, setTimeout, clearTimeout, setInterval, clearInterval,
    TextEncoder, TextDecoder, crypto: globalThis.crypto, atob, btoa, URL, ...globals });
  ctx.globalThis = ctx;
  ctx.window = ctx;
  for (const f of files) {
    const file = path.join(ROOT, f);
    vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
  }
  return ctx;
}

module.exports = { loadPage, ROOT };
