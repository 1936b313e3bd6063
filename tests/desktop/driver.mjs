// Drives the real desktop program through WebKitWebDriver. Each app gets its
// own temporary XDG folders and its own driver process, ended by id.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BINARY = process.env.BZ_BINARY || join(ROOT, 'build/test/src/platform/linux/brisolan');
export const IDENTIFIER = 'com.kestrunelabs.brisolan.desktop';

export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

// Temporary XDG folders; `home` survives between apps so a restart sees the same data.
export function makeHome() {
  const base = mkdtempSync(join(tmpdir(), 'bz-desk-'));
  const dirs = { base, data: join(base, 'data'), cache: join(base, 'cache'), runtime: join(base, 'run') };
  for (const d of [dirs.data, dirs.cache, dirs.runtime]) mkdirSync(d, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  dirs.appData = join(dirs.data, IDENTIFIER);
  dirs.remove = () => rmSync(base, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  return dirs;
}

export function appEnv(home, extra = {}) {
  return {
    ...process.env,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    XDG_RUNTIME_DIR: home.runtime,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

async function wd(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await r.json().catch(() => ({}));
  if (!r.ok) {
    const v = json.value || {};
    throw new Error(`WebDriver ${method} ${path}: ${v.error || r.status} ${v.message || ''}`);
  }
  return json.value;
}

// Answers the first run as a user would: ticks the box and agrees to the
// terms, then skips the region question. Whatever is not showing is left.
const PASS_FIRST_RUN = `
  const shown = id => { const e = document.getElementById(id); return !!(e && e.classList.contains('show')); };
  if (shown('safetyGate')) {
    const chk = document.getElementById('sg_chk');
    chk.checked = true;
    chk.dispatchEvent(new Event('change'));
    document.getElementById('sg_ok').click();
  }
  if (shown('regionModal')) document.getElementById('regC_skip').click();
  return true;`;

// Starts the program under WebKitWebDriver and waits until the page has
// loaded; unless `firstRun`, the first run's notice and region question are
// answered (terms accepted, region skipped) so the map is free.
export async function launch(home, { env = {}, binary = BINARY, firstRun = false } = {}) {
  const port = await freePort();
  // The driver starts the program; a wrapper records its process id so the
  // test can make sure it has ended.
  const pidFile = join(home.base, `app-${port}.pid`);
  const wrapper = join(home.base, `app-${port}.sh`);
  writeFileSync(wrapper, `#!/bin/sh\necho $$ > '${pidFile}'\nexec '${binary}' "$@"\n`, { mode: 0o755 });
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnv(home, env),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErr = '';
  driver.stderr.on('data', d => { driverErr += d; });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try { await wd(base, 'GET', '/status'); break; } catch (e) {
      if (i > 100 || driver.exitCode !== null) {
        driver.kill('SIGKILL');
        throw new Error('WebKitWebDriver did not start: ' + driverErr);
      }
      await sleep(50);
    }
  }
  let session;
  try {
    session = await wd(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'Brisolan',
          'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] },
        },
      },
    });
  } catch (e) {
    driver.kill('SIGKILL');
    throw e;
  }
  const sid = session.sessionId;
  const app = {
    base, sid, driver,
    call: (method, path, body) => wd(base, method, `/session/${sid}${path}`, body),
    exec: (script, args = []) => wd(base, 'POST', `/session/${sid}/execute/sync`, { script, args }),
    execAsync: (script, args = []) => wd(base, 'POST', `/session/${sid}/execute/async`, { script, args }),
    async waitFor(script, { timeout = 10000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const v = await app.exec(script);
        if (v) return v;
        if (Date.now() > end) throw new Error('timed out waiting for: ' + script);
        await sleep(50);
      }
    },
    pid: Number(readFileSync(pidFile, 'utf8')),
    // The window as it is on the X screen, as PNG bytes: what the user sees.
    // (WebDriver's own screenshot never answers when WebKit draws without
    // GPU compositing, as the program does on a machine without a GPU.)
    screenshot() {
      // The main window by its title: a tooltip of the program is a window too.
      const ids = execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', '^Brisolan$'],
        { encoding: 'utf8' }).split('\n').filter(Boolean);
      if (!ids.length) throw new Error('no window of the program is on screen');
      return execFileSync('import', ['-window', ids.at(-1), 'PNG24:-'], { maxBuffer: 64 << 20 });
    },
    async quit() {
      // WebKit's helper processes may outlive the program for a moment; take
      // their ids while they are still its children.
      const helpers = descendants(app.pid);
      // Close the window as a user would and let the program finish on its
      // own; only then end the session (the driver kills what is left).
      try { await app.call('DELETE', '/window'); } catch { /* already closed */ }
      await endProcess(app.pid, { grace: 5000 });
      try { await wd(base, 'DELETE', `/session/${sid}`); } catch { /* already gone */ }
      for (const h of helpers) await endProcess(h);
      driver.kill('SIGTERM');
      await new Promise(r => {
        if (driver.exitCode !== null || driver.signalCode) return r();
        const t = setTimeout(() => { driver.kill('SIGKILL'); r(); }, 3000);
        driver.once('exit', () => { clearTimeout(t); r(); });
      });
    },
  };
  await app.waitFor('return document.readyState === "complete"');
  // The notice comes with the steps the kernel runs after the first frame.
  if (!firstRun) {
    await app.waitFor('return !!(window.BZ && BZ.kernelReport && BZ.kernelReport().booted)');
    await app.exec(PASS_FIRST_RUN);
  }
  return app;
}

// A zombie has ended; only its parent's reaping is left.
const alive = pid => {
  try { return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return false; }
};

export function descendants(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(d), ...descendants(Number(d)));
    } catch { /* gone */ }
  }
  return out;
}

// Asks the process to end, waits for it, and kills it if it lingers.
export async function endProcess(pid, { ms = 3000, grace = 0 } = {}) {
  if (!pid || !alive(pid)) return;
  for (const end = Date.now() + grace; alive(pid) && Date.now() < end;) await sleep(25);
  if (!alive(pid)) return;
  try { process.kill(pid, 'SIGTERM'); } catch { return; }
  const end = Date.now() + ms;
  while (alive(pid) && Date.now() < end) await sleep(25);
  if (alive(pid)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
  while (alive(pid)) await sleep(25);
}

// Ends a program started without the driver and then the WebKit helpers it
// had started (their ids taken while they are still its children).
export async function endProcessTree(pid) {
  const helpers = descendants(pid);
  await endProcess(pid);
  for (const h of helpers) await endProcess(h);
}

// Runs the program directly (no driver) and collects its exit; killed after `ms`.
export function runBinary(args, { env, stdio = ['ignore', 'pipe', 'pipe'], ms = 4000 } = {}) {
  return new Promise(res => {
    const p = spawn(BINARY, args, { env, stdio });
    let out = '', err = '';
    p.stdout && p.stdout.on('data', d => { out += d; });
    p.stderr && p.stderr.on('data', d => { err += d; });
    const t = setTimeout(() => p.kill('SIGTERM'), ms);
    p.on('exit', (code, signal) => { clearTimeout(t); res({ code, signal, out, err }); });
  });
}
