#!/usr/bin/env node
// Start-up benchmark: launch-to-page-load time and the resident memory of the
// UI, web and network processes at idle, each a median over runs, compared
// with a bare WebKit2GTK window loading an empty page in the same run.
// Run under a display: xvfb-run -a node bench/startup.mjs [runs]
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, chmodSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = process.env.BZ_BUILD || join(ROOT, 'build/release');
const RUNS = Number(process.argv[2] || 7);
const IDLE_MS = 3000;
const sleep = ms => new Promise(r => setTimeout(r, ms));

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

function descendants(pid) {
  const kids = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(d), ...descendants(Number(d)));
    } catch { /* gone */ }
  }
  return kids;
}

const comm = pid => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

async function once(bin, args) {
  const base = mkdtempSync(join(tmpdir(), 'bz-bench-'));
  const run = join(base, 'run');
  for (const d of [join(base, 'data'), join(base, 'cache'), run]) mkdirSync(d, { recursive: true });
  chmodSync(run, 0o700);
  const env = { ...process.env, XDG_DATA_HOME: join(base, 'data'), XDG_CACHE_HOME: join(base, 'cache'),
    XDG_RUNTIME_DIR: run, HOME: base, DBUS_SESSION_BUS_ADDRESS: 'disabled:', GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1' };
  const t0 = process.hrtime.bigint();
  const p = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const loadMs = await new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error(`${bin}: no load in 30 s`)), 30000);
    p.stdout.on('data', d => {
      if (String(d).includes('loaded')) { clearTimeout(timer); res(Number(process.hrtime.bigint() - t0) / 1e6); }
    });
  });
  await sleep(IDLE_MS);
  const mem = { ui: rssKiB(p.pid), web: 0, network: 0 };
  for (const k of descendants(p.pid)) {
    const c = comm(k);
    if (c.startsWith('WebKitWebProces')) mem.web += rssKiB(k);
    else if (c.startsWith('WebKitNetworkPr')) mem.network += rssKiB(k);
  }
  const helpers = descendants(p.pid);
  p.kill('SIGTERM');
  await new Promise(r => p.once('exit', r));
  // WebKit's helpers may outlive the window for a moment.
  for (const h of helpers) {
    for (let i = 0; i < 100 && existsSync(`/proc/${h}/stat`) && !/\) Z/.test(readFileSync(`/proc/${h}/stat`, 'utf8')); i++) await sleep(20);
    try { process.kill(h, 'SIGKILL'); } catch { /* gone */ }
  }
  rmSync(base, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  return { loadMs, ...mem };
}

const median = xs => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const targets = {
  bare: [join(BUILD, 'bench/bare_window'), []],
  brisolan: [join(BUILD, 'src/platform/linux/brisolan'), ['--report-load']],
  // The same page in the bare window: what the page costs, apart from the shell.
  page: [join(BUILD, 'bench/bare_window'), [join(BUILD, 'page/index.html')]],
};
const results = { bare: [], brisolan: [], page: [] };
await once(...targets.bare);  // warm the file cache for both
await once(...targets.brisolan);
for (let i = 0; i < RUNS; i++) {
  for (const k of Object.keys(targets)) results[k].push(await once(...targets[k]));
}

const fields = ['loadMs', 'ui', 'web', 'network'];
const med = {};
for (const k of Object.keys(results)) {
  med[k] = Object.fromEntries(fields.map(f => [f, median(results[k].map(r => r[f]))]));
  med[k].total = med[k].ui + med[k].web + med[k].network;
}
const mb = kib => (kib / 1024).toFixed(1) + ' MB';
console.log(`start-up benchmark, median of ${RUNS} runs (memory at ${IDLE_MS / 1000} s idle)`);
console.log('                 bare window   brisolan    ratio   page in bare window  ratio');
const row = (label, f, fmt) => console.log(`${label.padEnd(16)} ${fmt(med.bare[f]).padStart(11)} ${fmt(med.brisolan[f]).padStart(11)}   ${(med.brisolan[f] / med.bare[f]).toFixed(2)}x  ${fmt(med.page[f]).padStart(11)}   ${(med.brisolan[f] / med.page[f]).toFixed(2)}x`);
row('launch to load', 'loadMs', v => v.toFixed(0) + ' ms');
for (const f of ['ui', 'web', 'network', 'total']) row(f + ' RSS', f, mb);
