#!/usr/bin/env node
// Start-up benchmark: launch to the window's first painted frame and launch
// to page load, each a median over runs, against a bare WebKit2GTK window
// painting a static page in the same run; the program is started with tile
// hosts that refuse at once, that stall (accept and never answer), and with
// no network at all (no route to any host, so no name resolves either). The
// bare window runs on the compositing setting the program chose (its ratio is
// the goal) and on its own choice (reported beside it), and showing a bare
// Leaflet page, the floor for a map page (reported beside it); the program's own
// start-up marks (BRISOLAN_START_TRACE) show where its time goes. Then the
// resident memory of the UI, web and network processes at idle. Every launch
// gets a fresh data folder, so it pays what a first start pays.
// Run under a display: xvfb-run -a -s '-screen 0 1600x1000x24' node bench/startup.mjs [runs]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, chmodSync, existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { takeLock, TILE_HOSTS } from '../tests/desktop/fixed-hosts.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = process.env.BZ_BUILD || join(ROOT, 'build/test');
const RUNS = Number(process.argv[2] || 7);
const IDLE_MS = 3000;
const LIMIT_MS = 60000;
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
const ms = ns => Number(ns) / 1e6;

// The paint watcher, once it watches; a busy X server may refuse a first
// connection, so it is tried again.
async function startWatch() {
  for (let attempt = 1; ; attempt++) {
    const watch = spawn(join(BUILD, 'bench/paint_watch'), ['1440', '900', String(LIMIT_MS)], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ok = await new Promise(res => {
      watch.once('error', () => res(false));
      watch.once('exit', () => res(false));
      watch.stdout.once('data', () => res(true));
    });
    if (ok) return watch;
    if (attempt === 3) throw new Error('paint_watch could not watch the display');
    await sleep(500);
  }
}

// One launch: { paintMs, loadMs, marks } from the spawn (marks: the program's
// start-up marks, ms from the spawn), and memory after IDLE_MS when `memory`
// is asked for. `wrap` runs the program under another command.
async function once(bin, args, { memory = false, wrap = [], extraEnv = {} } = {}) {
  const base = mkdtempSync(join(tmpdir(), 'bz-bench-'));
  const run = join(base, 'run');
  for (const d of [join(base, 'data'), join(base, 'cache'), run]) mkdirSync(d, { recursive: true });
  chmodSync(run, 0o700);
  const env = { ...process.env, XDG_DATA_HOME: join(base, 'data'), XDG_CACHE_HOME: join(base, 'cache'),
    XDG_RUNTIME_DIR: run, HOME: base, DBUS_SESSION_BUS_ADDRESS: 'disabled:', GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1',
    ...extraEnv };
  // The watcher first, so it sees the screen before the window exists.
  const watch = await startWatch();
  const got = { paint: null, load: null };
  watch.stdout.on('data', d => { const m = /paint (\d+)/.exec(String(d)); if (m) got.paint = BigInt(m[1]); });
  const t0 = process.hrtime.bigint();
  const cmd = wrap.length ? wrap[0] : bin;
  const p = spawn(cmd, [...wrap.slice(1), ...(wrap.length ? [bin] : []), ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  p.stdout.on('data', d => { if (got.load === null && String(d).includes('loaded')) got.load = process.hrtime.bigint(); });
  const marks = {};
  let errText = '';
  p.stderr.on('data', d => {
    errText += String(d);
    const lines = errText.split('\n');
    errText = lines.pop();
    for (const line of lines) {
      const m = /^start (\S+) (\d+)$/.exec(line);
      if (m && !(m[1] in marks)) marks[m[1]] = ms(BigInt(m[2]) - t0);
    }
  });
  const end = Date.now() + LIMIT_MS;
  // An empty page never shows as painted: memory runs wait for the load only.
  const done = () => (memory || got.paint !== null) && got.load !== null;
  while (!done() && Date.now() < end) await sleep(10);
  const out = { paintMs: got.paint === null ? NaN : ms(got.paint - t0), loadMs: got.load === null ? NaN : ms(got.load - t0), marks };
  if (memory) {
    await sleep(IDLE_MS);
    out.ui = rssKiB(p.pid);
    out.web = 0;
    out.network = 0;
    for (const k of descendants(p.pid)) {
      const c = comm(k);
      if (c.startsWith('WebKitWebProces')) out.web += rssKiB(k);
      else if (c.startsWith('WebKitNetworkPr')) out.network += rssKiB(k);
    }
  }
  watch.kill();
  const helpers = descendants(p.pid);
  p.kill('SIGTERM');
  await new Promise(r => (p.exitCode !== null || p.signalCode ? r() : p.once('exit', r)));
  // WebKit's helpers may outlive the window for a moment.
  for (const h of helpers) {
    for (let i = 0; i < 100 && existsSync(`/proc/${h}/stat`) && !/\) Z/.test(readFileSync(`/proc/${h}/stat`, 'utf8')); i++) await sleep(20);
    try { process.kill(h, 'SIGKILL'); } catch { /* gone */ }
  }
  rmSync(base, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  return out;
}

// Tile hosts that accept connections and never answer.
async function stallHosts() {
  const servers = [], sockets = [];
  for (const host of Object.values(TILE_HOSTS)) {
    const s = createServer(sock => { sockets.push(sock); sock.on('error', () => {}); });
    await new Promise((res, rej) => { s.once('error', rej); s.listen(Number(host.split(':')[1]), '127.0.0.1', res); });
    servers.push(s);
  }
  return { close: () => Promise.all(servers.map(s => new Promise(r => { sockets.forEach(k => k.destroy()); s.close(r); }))) };
}

const median = xs => { const s = [...xs].filter(Number.isFinite).sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
const canUnshare = spawnSync('unshare', ['-n', 'true']).status === 0;

const APP = join(BUILD, 'src/platform/linux/brisolan');
const BARE = join(BUILD, 'bench/bare_window');
const STATIC_PAGE = join(ROOT, 'bench/first_paint_page.html');
// The floor for any map page: Leaflet, one map on the page's ground and one
// tile layer on the same refusing tile host as the program's first layer.
// The bare window reads the page as text on a base address of its own, so
// Leaflet is written into it.
const leafletPage = () => `<!DOCTYPE html><html><head><meta charset="utf-8"><title>leaflet</title>
<style>${readFileSync(join(ROOT, 'www/vendor/leaflet.css'), 'utf8')}</style>
<script>${readFileSync(join(ROOT, 'www/vendor/leaflet.js'), 'utf8').replace(/<\/script/gi, '<\\/script')}</script>
<style>html, body, #map { margin: 0; height: 100%; background: #0a0d09; }</style>
</head><body><div id="map"></div><script>
L.tileLayer('https://${TILE_HOSTS.esri}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}').addTo(L.map('map').setView([38.9, -77.03], 12));
</script></body></html>`;
const TRACE = { BRISOLAN_START_TRACE: '1' };

// The fixed tile ports are shared with the desktop tests: hold their lock.
const lock = await takeLock();
const LEAFLET_DIR = mkdtempSync(join(tmpdir(), 'bz-bench-leaflet-'));
const LEAFLET_PAGE = join(LEAFLET_DIR, 'index.html');
let results, gpuOff, targets;
try {
  writeFileSync(LEAFLET_PAGE, leafletPage());
  // Warms the file cache and asks the program which compositing it chooses.
  await once(BARE, [STATIC_PAGE]);
  const first = await once(APP, ['--report-load'], { extraEnv: TRACE });
  gpuOff = 'gpu-off' in first.marks;
  const same = gpuOff ? ['--no-compositing'] : [];
  targets = {
    bare: () => once(BARE, [...same, STATIC_PAGE], { extraEnv: TRACE }),
    bareown: () => once(BARE, [STATIC_PAGE]),
    bareleaflet: () => once(BARE, [...same, LEAFLET_PAGE]),
    refuse: () => once(APP, ['--report-load'], { extraEnv: TRACE }),
    stall: () => once(APP, ['--report-load']),
    noroute: () => once(APP, ['--report-load'], { wrap: ['unshare', '-n'] }),
    // GPU compositing forced on, whatever the machine has: without a GPU this
    // is the software-GL cost the automatic choice avoids.
    gpuon: () => once(APP, ['--report-load'], { extraEnv: { BRISOLAN_GPU: 'on' } }),
  };
  if (!gpuOff) delete targets.bareown;  // the same window twice
  if (!canUnshare) delete targets.noroute;
  results = Object.fromEntries(Object.keys(targets).map(k => [k, []]));
  for (let i = 0; i < RUNS; i++) {
    for (const k of Object.keys(targets)) {
      const stall = k === 'stall' ? await stallHosts() : null;
      try { results[k].push(await targets[k]()); } finally { if (stall) await stall.close(); }
    }
  }
} finally {
  await lock.release();
  rmSync(LEAFLET_DIR, { recursive: true, force: true });
}

const fmt = v => (Number.isFinite(v) ? v.toFixed(0) + ' ms' : `> ${LIMIT_MS / 1000} s`);
const bare = { paint: median(results.bare.map(r => r.paintMs)), load: median(results.bare.map(r => r.loadMs)) };
const setting = gpuOff ? 'GPU compositing off' : 'GPU compositing on';
console.log(`start-up benchmark, median of ${RUNS} runs, fresh data folder per launch`);
console.log(`the program chose ${setting}; the bare window below is on the same setting`);
console.log(`bare WebKit window, static page: first paint ${fmt(bare.paint)}, load ${fmt(bare.load)}`);
if (results.bareown) {
  const paint = median(results.bareown.map(r => r.paintMs)), load = median(results.bareown.map(r => r.loadMs));
  console.log(`bare window on its own choice (compositing on): first paint ${fmt(paint)}, load ${fmt(load)}`);
}
{
  const paint = median(results.bareleaflet.map(r => r.paintMs)), load = median(results.bareleaflet.map(r => r.loadMs));
  const prog = median(results.refuse.map(r => r.paintMs));
  console.log(`bare window, a bare Leaflet page (tile host refusing): first paint ${fmt(paint)} (${(paint / bare.paint).toFixed(2)}x), load ${fmt(load)}; the program against it ${(prog / paint).toFixed(2)}x`);
}
console.log('tile hosts          first paint   ratio      load   ratio (to the bare window)');
const labels = { refuse: 'refuse at once', stall: 'stall', noroute: 'no network', gpuon: 'refuse, GPU on' };
for (const k of Object.keys(labels)) {
  if (!results[k]) { console.log(`${labels[k].padEnd(18)}  (skipped: unshare -n is not allowed here)`); continue; }
  const paint = median(results[k].map(r => r.paintMs)), load = median(results[k].map(r => r.loadMs));
  console.log(`${labels[k].padEnd(18)} ${fmt(paint).padStart(12)}   ${(paint / bare.paint).toFixed(2)}x ${fmt(load).padStart(9)}   ${(load / bare.load).toFixed(2)}x`);
}
console.log('target: first paint at most 1.2x the bare window, whatever the tile hosts do');

// Where the program's time goes (tile hosts refusing): each start-up mark,
// median ms from the spawn, then the paint and load as seen outside; the
// bare window's marks beside them where it has the same step.
const markOf = (rs, n) => median(rs.map(r => (n === '(first paint seen)' ? r.paintMs : n === '(load seen)' ? r.loadMs : r.marks[n])));
const markNames = [...new Set(results.refuse.flatMap(r => Object.keys(r.marks)))].concat(['(first paint seen)', '(load seen)'])
  .sort((a, b) => markOf(results.refuse, a) - markOf(results.refuse, b));
console.log('\nstart-up marks, median ms from the spawn   program (refuse)   bare window');
for (const n of markNames) {
  const b = markOf(results.bare, n);
  console.log(`  ${n.padEnd(38)} ${fmt(markOf(results.refuse, n)).padStart(9)}   ${(Number.isFinite(b) ? fmt(b) : '').padStart(11)}`);
}

// Memory at idle, against the bare window with an empty page.
const mem = { bare: [], bareown: [], brisolan: [] };
const lock2 = await takeLock();
try {
  for (let i = 0; i < Math.min(RUNS, 3); i++) {
    mem.bare.push(await once(BARE, gpuOff ? ['--no-compositing'] : [], { memory: true }));
    if (gpuOff) mem.bareown.push(await once(BARE, [], { memory: true }));
    mem.brisolan.push(await once(APP, ['--report-load'], { memory: true }));
  }
} finally { await lock2.release(); }
const mb = kib => (kib / 1024).toFixed(1) + ' MB';
const tot = r => r.ui + r.web + r.network;
console.log(`\nresident memory after ${IDLE_MS / 1000} s idle, median of ${mem.bare.length}, bare window on the same setting`);
console.log(`${''.padEnd(40)} bare window   brisolan   ratio`);
for (const [f, pick] of [['ui', r => r.ui], ['web', r => r.web], ['network', r => r.network], ['total', tot]]) {
  const b = median(mem.bare.map(pick)), a = median(mem.brisolan.map(pick));
  console.log(`${(f + ' RSS').padEnd(40)} ${mb(b).padStart(11)} ${mb(a).padStart(10)}   ${(a / b).toFixed(2)}x`);
}
if (gpuOff) {
  const b = median(mem.bareown.map(tot)), a = median(mem.brisolan.map(tot));
  console.log(`${'total RSS, bare window on its own choice'.padEnd(40)} ${mb(b).padStart(11)} ${mb(a).padStart(10)}   ${(a / b).toFixed(2)}x`);
}
console.log('target: total memory at most 1.2x the bare window on the same setting');
