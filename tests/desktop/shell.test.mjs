// The real desktop program under Xvfb, driven through WebKitWebDriver.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, statSync, mkdirSync, chmodSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, BINARY } from './driver.mjs';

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

test('ending the program with SIGTERM keeps the last write too', async () => {
  const home = makeHome();
  try {
    let app = await launch(home);
    try {
      await app.exec('localStorage.setItem("qx.term", "kept")');
      process.kill(app.pid, 'SIGTERM');
      const { endProcess } = await import('./driver.mjs');
      await endProcess(app.pid, { grace: 5000 });
    } finally { await app.quit(); }
    app = await launch(home);
    try {
      assert.equal(await app.exec('return localStorage.getItem("qx.term")'), 'kept');
    } finally { await app.quit(); }
  } finally { home.remove(); }
});

test('secret files: a trailing line end is reused, anything else is replaced', async () => {
  const hex = 'a1'.repeat(32);
  const cases = [
    { stored: hex + '\n', reused: true },
    { stored: hex.slice(1), reused: false },
    { stored: hex + '0', reused: false },
    { stored: hex.slice(0, 63) + 'x', reused: false },
  ];
  for (const c of cases) {
    const home = makeHome();
    mkdirSync(home.appData, { recursive: true });
    writeFileSync(secretFile(home), c.stored, { mode: 0o600 });
    const app = await launch(home);
    try {
      const page = Buffer.from(await app.exec('return __qxSecret'), 'base64').toString('hex');
      const now = readFileSync(secretFile(home), 'utf8');
      if (c.reused) {
        assert.equal(page, hex, JSON.stringify(c.stored));
        assert.equal(now, c.stored, 'not rewritten');
      } else {
        assert.notEqual(page, hex.slice(0, 64));
        assert.match(now, HEX64);
        assert.equal(page, now);
      }
    } finally {
      await app.quit();
      home.remove();
    }
  }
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
  const { appEnv, endProcess, descendants } = await import('./driver.mjs');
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
    const helpers = descendants(p.pid);
    await endProcess(p.pid);
    for (const h of helpers) await endProcess(h);
    home.remove();
  }
});
