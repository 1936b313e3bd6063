'use strict';
// Shared set-up for page-module tests: build settings generated the way the
// build makes them, and an in-memory stand-in for BZ.DB.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadPage, ROOT } = require('../load.js');

// Settings from config/settings.test.json with `drop` keys removed (so the
// generator's defaults apply) and `extra` merged in. Returns the exit status
// and, on success, the path of settings.js relative to the repository.
function genSettings({ drop = [], extra = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bz-settings-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const src = JSON.parse(fs.readFileSync(path.join(ROOT, 'config/settings.test.json'), 'utf8'));
  for (const k of drop) delete src[k];
  Object.assign(src, extra);
  const json = path.join(dir, 'settings.json');
  fs.writeFileSync(json, JSON.stringify(src));
  const js = path.join(dir, 'settings.js');
  try {
    execFileSync(process.execPath, [path.join(ROOT, 'tools/gen-settings.mjs'), json, js, path.join(dir, 'bz_settings.h')],
      { stdio: 'pipe' });
    return { status: 0, file: path.relative(ROOT, js), dir };
  } catch (e) {
    return { status: e.status, stderr: String(e.stderr), dir };
  }
}

function memoryDB(initial = {}) {
  const m = new Map(Object.entries(initial).map(([k, v]) => [k, JSON.stringify(v)]));
  return {
    raw: m,
    get: k => (m.has(k) ? JSON.parse(m.get(k)) : null),
    set: (k, v) => { m.set(k, JSON.stringify(v)); },
    del: k => { m.delete(k); },
    degraded: () => false,
    ok: true,
  };
}

const DEFAULT_SALTS = ['roomKeySalt', 'topicSalt', 'radioKeySalt', 'publicTopicSalt'];
let defaults = null;

// A page with the default salt prefixes, the radio and crypto modules, a
// memory DB and the given globals (e.g. __qxSecret).
function cryptoPage({ db = memoryDB(), globals = {} } = {}) {
  if (!defaults) defaults = genSettings({ drop: DEFAULT_SALTS });
  const ctx = loadPage([defaults.file], globals);
  ctx.BZ.DB = db;
  for (const f of ['www/js/core/radio.js', 'www/js/core/chatcrypto.js']) {
    require('node:vm').runInContext(fs.readFileSync(path.join(ROOT, f), 'utf8'), ctx, { filename: f });
  }
  return ctx;
}

module.exports = { genSettings, memoryDB, cryptoPage, DEFAULT_SALTS };
