// The real desktop program under Xvfb, driven through WebKitWebDriver.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, statSync, mkdirSync, chmodSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { launch, makeHome, appEnv, runBinary, descendants, BINARY, IDENTIFIER, ROOT } from './driver.mjs';
const sleep = ms => new Promise(r => setTimeout(r, ms));

const HEX64 = /^[0-9a-f]{64}$/;
const secretFile = home => join(home.appData, 'secret');

test('main window, page globals and channels', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const g = await app.exec(`return {
      title: document.title, w: innerWidth, h: innerHeight,
      platform: window.__qxDesktop && __qxDesktop.platform, secret: __qxSecret,
      keys: Object.keys(webkit.messageHandlers), proto: Object.getPrototypeOf(webkit.messageHandlers),
      subtle: typeof (crypto.subtle && crypto.subtle.importKey), secure: isSecureContext }`);
    assert.equal(g.title, 'Brisolan');
    assert.equal(g.w, 1440);
    assert.equal(g.h, 900);
    assert.equal(g.platform, 'linux');
    assert.deepEqual(g.keys, ['tiles', 'qxNotify', 'radio', 'files']);
    assert.equal(g.proto, null);
    assert.equal(g.subtle, 'function');
    assert.equal(g.secure, true);

    // The secret the page got spells the 32 bytes of the file.
    assert.match(g.secret, /^[A-Za-z0-9+/]{43}=$/);
    const file = readFileSync(secretFile(home), 'utf8');
    assert.match(file, HEX64);
    assert.equal(Buffer.from(g.secret, 'base64').toString('hex'), file);
    assert.equal(statSync(secretFile(home)).mode & 0o777, 0o600);

    // Too small a window is held at the minimum inner size.
    await app.call('POST', '/window/rect', { width: 500, height: 500 });
    await new Promise(r => setTimeout(r, 300));
    const size = await app.exec('return [innerWidth, innerHeight]');
    assert.ok(size[0] >= 960 && size[1] >= 640, `inner size ${size}`);

    // WebKit's processes inherit the malloc threshold that hands freed large
    // buffers back to the system.
    const web = descendants(app.pid).filter(pid => {
      try { return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
    });
    assert.ok(web.length >= 1, 'a web process');
    for (const pid of web) {
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      assert.ok(env.some(v => /^GLIBC_TUNABLES=(.*:)?glibc\.malloc\.mmap_threshold=\d+/.test(v)), 'the threshold in the web process');
    }
  } finally {
    await app.quit();
    home.remove();
  }
});

test('bridge replies and refusals in the real window', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const reply = await app.execAsync(`const done = arguments[0];
      window.__fileEvent = (...a) => done(a);
      webkit.messageHandlers.files.postMessage({ op: 'save', reqId: -3 });`);
    assert.deepEqual(reply, [-3, false, 'Nothing to save.']);

    // qxNotify is accepted and ignored; unknown ops get no answer, and the
    // page keeps working.
    const quiet = await app.execAsync(`const done = arguments[0]; let heard = [];
      window.__fileEvent = (...a) => heard.push(a); window.__tileEvent = (...a) => heard.push(a);
      webkit.messageHandlers.qxNotify.postMessage({ title: 'Brisolan geofence', body: 'x' });
      webkit.messageHandlers.radio.postMessage({ op: 'bogus' });
      webkit.messageHandlers.files.postMessage({ reqId: 9, data: '12345' });
      setTimeout(() => done(heard), 500);`);
    assert.deepEqual(quiet, [[9, false, 'Nothing to save.']]);

    // Tile URLs are answered by the shell (an unknown layer with 404). The
    // tile scheme is another origin: fetch resolves only because the answer
    // carries Access-Control-Allow-Origin.
    const tile = await app.execAsync(`const done = arguments[0];
      fetch('qxtile://t/nosuchlayer/3/2/1').then(r => done(r.status), e => done(String(e)));`);
    assert.equal(tile, 404);

    // The tile shim is there and the base layers' scheme is the shell's.
    assert.deepEqual(await app.exec(`return [QXNativeTiles.active, QXNativeTiles.scheme('esat')]`),
      [true, 'qxtile://t/esat/{z}/{x}/{y}']);

    const legal = await app.execAsync(`const done = arguments[0];
      fetch('privacy.html').then(r => r.text()).then(t => done(t.includes('Privacy')), e => done(String(e)));`);
    assert.equal(legal, true);

    // The main frame shows only the app: a navigation elsewhere is refused.
    await app.exec(`location.href = 'https://example.invalid/'`);
    await new Promise(r => setTimeout(r, 500));
    assert.match(await app.exec('return location.href'), /^brisolan:\/\/app\//);

    // A frame the page makes cannot reach the native side: it has no channels.
    const framed = await app.execAsync(`const done = arguments[0];
      const f = document.createElement('iframe'); f.src = 'privacy.html';
      f.onload = () => { const w = f.contentWindow;
        done([!!w.__qxDesktop, !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.ipc)]); };
      document.body.appendChild(f);`);
    assert.deepEqual(framed, [false, false]);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('a reload of the app page brings back the whole app, its bridge and its channels', async () => {
  // The first load hands WebKit the document; a reload asks the app scheme.
  const home = makeHome();
  const app = await launch(home);
  try {
    const state = `return window.BZ && BZ.kernelReport && BZ.kernelReport().booted && !window.__beforeReload &&
      [location.href, typeof window.__qxDesktop, typeof window.__qxSecret, !!window.webkit?.messageHandlers?.files]`;
    await app.exec('window.__beforeReload = 1; setTimeout(() => location.reload(), 0); return 1');
    assert.deepEqual(await app.waitFor(state), ['brisolan://app/index.html', 'object', 'string', true]);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('only the app page gets the secret and the bridge, not other documents of the app scheme', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    // What a document can reach: the page-side globals, and the private
    // side's listener (a forged bridge event would get a files answer).
    const probe = `const done = arguments[0]; const heard = [];
      window.__fileEvent = (...a) => heard.push(a);
      document.dispatchEvent(new CustomEvent('__qxbridge', { detail: JSON.stringify({ cmd: 'bridge', channel: 'files', msg: { reqId: 5 } }) }));
      setTimeout(() => done({ secret: typeof window.__qxSecret, desktop: typeof window.__qxDesktop,
        channels: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.files), heard }), 800);`;
    const own = await app.execAsync(probe);
    assert.deepEqual(own, { secret: 'string', desktop: 'object', channels: true, heard: [[5, false, 'Nothing to save.']] });
    for (const doc of ['privacy.html', 'vendor/README.md']) {
      await app.call('POST', '/url', { url: 'brisolan://app/' + doc });
      assert.equal(await app.exec('return location.href'), 'brisolan://app/' + doc);
      const other = await app.execAsync(probe);
      assert.deepEqual(other, { secret: 'undefined', desktop: 'undefined', channels: false, heard: [] }, doc);
    }
    // Back on the app page, everything is there again.
    await app.call('POST', '/url', { url: 'brisolan://app/index.html' });
    assert.deepEqual(await app.execAsync(probe), own);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('clipboard: the readout copy works on a click; a script cannot read the clipboard unprompted', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    // Clicked only once the workspace is up and laid out, so the click lands
    // where the reference is.
    const ref = await app.waitFor(`const g = document.getElementById('grid'), t = g.textContent;
      return /\\d{5} \\d{5}$/.test(t) && g.checkVisibility() && BZ.kernelReport().booted && t`);
    // A real click (WebDriver's is a user gesture) on the reference copies it.
    const el = await app.call('POST', '/element', { using: 'css selector', value: '#grid' });
    await app.call('POST', `/element/${Object.values(el)[0]}/click`, {});
    await app.waitFor(`return document.getElementById('copynote').classList.contains('show')`);
    // What landed on the system clipboard, as the user's own Ctrl+V pastes it.
    await app.exec(`const ta = document.createElement('textarea'); ta.id = 'pasteHere';
      document.body.appendChild(ta); ta.focus(); return true`);
    await app.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' },
      { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' }] }] });
    assert.equal(await app.waitFor(`return document.getElementById('pasteHere').value`), ref);

    // A script on its own, well after any tap, gets nothing of it.
    const read = await app.execAsync(`const done = arguments[0];
      setTimeout(async () => {
        const ta = document.getElementById('pasteHere'); ta.value = ''; ta.focus();
        let cmd; try { cmd = document.execCommand('paste'); } catch (e) { cmd = 'threw'; }
        let api;
        try {
          api = await Promise.race([navigator.clipboard.readText(), new Promise(r => setTimeout(() => r('no answer'), 1500))]);
        } catch (e) { api = 'refused'; }
        done({ cmd, value: ta.value, api });
      }, 1500);`);
    assert.equal(read.value, '', 'document paste command');
    assert.notEqual(read.cmd, true);
    assert.notEqual(read.api, ref, 'clipboard API');
  } finally {
    await app.quit();
    home.remove();
  }
});

test('storage and the secret survive a restart, also right after a write', async () => {
  const home = makeHome();
  try {
    let first = null;
    // Each round writes and closes at once: WebKit commits storage on a
    // timer, so a close that does not wait for it loses the last write.
    for (let round = 0; round < 4; round++) {
      const app = await launch(home);
      try {
        const [seen, secret] = await app.exec(
          `const seen = localStorage.getItem("qx.probe"); localStorage.setItem("qx.probe", "${round}"); return [seen, __qxSecret]`);
        if (round > 0) assert.equal(seen, String(round - 1), `round ${round}`);
        if (first === null) first = secret;
        assert.equal(secret, first);
      } finally { await app.quit(); }
    }
  } finally { home.remove(); }
});

// The map window's X id and whether it is on screen ("gone" once destroyed).
function windowState(id) {
  try {
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /Map State: IsViewable/.test(info) ? 'mapped' : 'unmapped';
  } catch { return 'gone'; }
}

test('SIGTERM and Ctrl-C take the window off the screen at once and keep the last write', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const home = makeHome();
    try {
      let app = await launch(home);
      let offAt = null, exitAt = null, sentAt = 0;
      try {
        const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)], { encoding: 'utf8' })
          .split('\n').filter(Boolean);
        assert.ok(ids.length > 0, 'the window is on screen');
        const id = ids.at(-1);
        assert.equal(windowState(id), 'mapped');
        await app.exec(`localStorage.setItem("qx.term", "${signal}")`);
        sentAt = Date.now();
        process.kill(app.pid, signal);
        while (exitAt === null && Date.now() - sentAt < 15000) {
          if (offAt === null && windowState(id) !== 'mapped') offAt = Date.now();
          if (!existsSync(`/proc/${app.pid}`) || /\) Z/.test(readFileSync(`/proc/${app.pid}/stat`, 'utf8'))) exitAt = Date.now();
          else await new Promise(r => setTimeout(r, 20));
        }
      } finally { await app.quit(); }
      assert.ok(offAt !== null, `${signal}: the window left the screen before the program ended`);
      // Generous for a loaded machine; a window kept up while storage is
      // flushed stays for seconds.
      assert.ok(offAt - sentAt < 1500, `${signal}: window off after ${offAt - sentAt} ms`);
      app = await launch(home);
      try {
        assert.equal(await app.exec('return localStorage.getItem("qx.term")'), signal);
      } finally { await app.quit(); }
    } finally { home.remove(); }
  }
});

// A wrapper that keeps the program's standard error in a file of the home.
function withStderr(home, name) {
  const wrapper = join(home.base, `${name}.sh`);
  const log = join(home.base, `${name}.err`);
  writeFileSync(wrapper, `#!/bin/sh\nexec "${BINARY}" "$@" 2>>"${log}"\n`, { mode: 0o755 });
  return { binary: wrapper, stderr: () => (existsSync(log) ? readFileSync(log, 'utf8') : '') };
}

const setAside = home => readdirSync(home.appData).filter(n => n.startsWith('secret.bad-'));

test('secret files: a trailing line end is reused; a bad one is kept aside and reported', async () => {
  const hex = 'a1'.repeat(32);
  const cases = [
    { what: 'line end', stored: hex + '\n', reused: true },
    { what: 'short', stored: hex.slice(1) },
    { what: 'long', stored: hex + '0' },
    { what: 'not hex', stored: hex.slice(0, 63) + 'x' },
  ];
  for (const c of cases) {
    const home = makeHome();
    // An older start left the folder readable by everyone: it is narrowed.
    mkdirSync(home.appData, { recursive: true, mode: 0o755 });
    writeFileSync(secretFile(home), c.stored, { mode: 0o600 });
    const run = withStderr(home, 'app');
    const app = await launch(home, { binary: run.binary });
    try {
      const page = Buffer.from(await app.exec('return __qxSecret'), 'base64').toString('hex');
      const now = readFileSync(secretFile(home), 'utf8');
      assert.equal(statSync(home.appData).mode & 0o777, 0o700, c.what);
      if (c.reused) {
        assert.equal(page, hex, c.what);
        assert.equal(now, c.stored, 'not rewritten');
        assert.deepEqual(setAside(home), []);
        assert.doesNotMatch(run.stderr(), /secret/);
      } else {
        assert.match(now, HEX64);
        assert.equal(page, now, c.what);
        const aside = setAside(home);
        assert.equal(aside.length, 1, c.what);
        assert.equal(readFileSync(join(home.appData, aside[0]), 'utf8'), c.stored, `${c.what}: old bytes kept`);
        const msg = `The secret file ${secretFile(home)} does not hold 64 hexadecimal digits; ` +
          `it was kept as ${join(home.appData, aside[0])} and a new secret was made.`;
        assert.ok(run.stderr().split('\n').includes(msg), run.stderr());
      }
    } finally {
      await app.quit();
      home.remove();
    }
  }
});

// Saved rooms vanish with the old key: the window says so once, naming the
// file that was kept, and neither a reload nor the next start says it again.
test('a bad secret file: the window tells the user once where the old file was kept', async () => {
  const home = makeHome();
  mkdirSync(home.appData, { recursive: true, mode: 0o700 });
  writeFileSync(secretFile(home), 'not a secret', { mode: 0o600 });
  const warn = app => app.exec(`const w = document.getElementById('warn');
    return getComputedStyle(w).display === 'none' ? null : w.textContent`);
  let app = await launch(home);
  try {
    const aside = setAside(home);
    assert.equal(aside.length, 1);
    await app.waitFor('return !!BZ.offline && document.body.classList.contains("plan-mode")');
    assert.equal(await warn(app), 'This device\'s key file does not hold 64 hexadecimal digits, so a new key was made. ' +
      'Saved chat rooms and security lists sealed with the old key cannot be opened with it. ' +
      `The old file was kept as ${join(home.appData, aside[0])}.`);
    mkdirSync(join(ROOT, '.test-out', 'screens'), { recursive: true });
    await sleep(300);
    writeFileSync(join(ROOT, '.test-out', 'screens', 'secret-notice.png'), app.screenshot());
    await app.exec('setTimeout(() => location.reload(), 50); return true');
    await sleep(500);
    await app.waitFor('return document.readyState === "complete" && !!BZ.offline && document.body.classList.contains("plan-mode")');
    assert.equal(await warn(app), null, 'a reload does not tell it again');
    await app.quit();
    app = await launch(home);
    await app.waitFor('return !!BZ.offline && document.body.classList.contains("plan-mode")');
    assert.equal(await warn(app), null, 'the next start finds a good file');
    assert.equal(setAside(home).length, 1);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('data and cache folders are the owner\'s alone', async () => {
  const home = makeHome();
  const cache = join(home.cache, IDENTIFIER);
  mkdirSync(cache, { recursive: true, mode: 0o755 });
  chmodSync(cache, 0o755);
  const app = await launch(home);
  try {
    await app.exec('localStorage.setItem("qx.plans", "[]"); return true');
    for (const dir of [home.appData, join(home.appData, 'qxtiles'), cache])
      assert.equal(statSync(dir).mode & 0o777, 0o700, dir);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('--help prints usage and exits 0; an unknown option is one line and status 2', async () => {
  const home = makeHome();
  try {
    const env = appEnv(home);
    const help = await runBinary(['--help'], { env });
    assert.equal(help.code, 0);
    assert.match(help.out, /^Usage: brisolan /);
    assert.match(help.out, /BRISOLAN_GPU=auto\|on\|off/);
    assert.equal(help.err, '');
    for (const args of [['--bogus'], ['--automation', 'stray'], ['-x']]) {
      const r = await runBinary(args, { env });
      assert.equal(r.code, 2, args.join(' '));
      assert.equal(r.out, '');
      assert.match(r.err, new RegExp(`^brisolan: (unknown option|unexpected argument) '${args.at(-1)}' \\(try 'brisolan --help'\\)\\n$`));
    }
    // Neither opened a window nor made anything.
    assert.deepEqual(readdirSync(home.data), []);
  } finally { home.remove(); }
});

test('a read-only data directory still starts, with a fresh secret each time', async () => {
  const home = makeHome();
  mkdirSync(home.appData, { recursive: true });
  chmodSync(home.appData, 0o555);
  // Root ignores permissions; drop that power so the folder is really read-only.
  const wrapper = join(home.base, 'ro.sh');
  writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search "${BINARY}" "$@"\n`, { mode: 0o755 });
  try {
    const secrets = [];
    for (let i = 0; i < 2; i++) {
      const app = await launch(home, { binary: wrapper });
      try {
        secrets.push(await app.exec('return __qxSecret'));
      } finally { await app.quit(); }
    }
    assert.match(secrets[0], /^[A-Za-z0-9+/]{43}=$/);
    assert.notEqual(secrets[0], secrets[1]);
    assert.equal(existsSync(secretFile(home)), false);
  } finally {
    chmodSync(home.appData, 0o755);
    home.remove();
  }
});

test('starts with standard input, output and error closed', async () => {
  const home = makeHome();
  const wrapper = join(home.base, 'closed.sh');
  writeFileSync(wrapper, `#!/bin/sh\nexec "${BINARY}" "$@" <&- >&- 2>&-\n`, { mode: 0o755 });
  try {
    const app = await launch(home, { binary: wrapper });
    try {
      assert.equal(await app.exec('return document.title'), 'Brisolan');
      const reply = await app.execAsync(`const done = arguments[0];
        window.__fileEvent = (...a) => done(a); webkit.messageHandlers.files.postMessage({ reqId: 1 });`);
      assert.deepEqual(reply, [1, false, 'Nothing to save.']);
    } finally { await app.quit(); }
    assert.match(readFileSync(secretFile(home), 'utf8'), HEX64);
  } finally { home.remove(); }
});

test('a write to a broken pipe does not end the program', async () => {
  const home = makeHome();
  const { spawn } = await import('node:child_process');
  const { appEnv, endProcessTree } = await import('./driver.mjs');
  // --report-load writes a line to standard output once the page has loaded;
  // here nobody is reading it any more.
  const p = spawn(BINARY, ['--report-load'], { env: appEnv(home), stdio: ['ignore', 'pipe', 'ignore'] });
  p.stdout.destroy();
  try {
    await new Promise(r => setTimeout(r, 3000));
    assert.equal(p.exitCode, null, 'still running');
    assert.equal(p.signalCode, null);
    assert.match(readFileSync(secretFile(home), 'utf8'), HEX64);
  } finally {
    await endProcessTree(p.pid);
    home.remove();
  }
});
