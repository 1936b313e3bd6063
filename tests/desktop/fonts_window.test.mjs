// The window's font stacks: the shell leaves out the families the machine
// lacks ahead of the first it has, so the web view stops looking each one up
// for every size and weight, and the text is drawn in the same fonts as the
// page's own stacks would draw it. Each launch gets a font configuration of
// its own: copies of DejaVu, and for one of them a copy named as the
// page's first choice.
import test from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from './driver.mjs';

const DEJAVU = '/usr/share/fonts/truetype/dejavu';
const tokens = readFileSync(join(ROOT, 'www/css/tokens.css'), 'utf8');
const PAGE = Object.fromEntries(['sans', 'mono'].map(k => [k, new RegExp(`--${k}:\\s*([^;]+);`).exec(tokens)[1].trim()]));

// A font folder and configuration under the home; `plexSans` adds a copy of
// DejaVu Sans renamed to the page's first sans family as fontconfig scans it.
function fontHome(home, { plexSans = false, desktopFont = 'Cantarell 11' } = {}) {
  const fonts = join(home.base, 'fonts');
  mkdirSync(join(fonts, 'plex'), { recursive: true });
  for (const f of ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf', 'DejaVuSansMono.ttf', 'DejaVuSansMono-Bold.ttf'])
    copyFileSync(join(DEJAVU, f), join(fonts, f));
  if (plexSans) copyFileSync(join(DEJAVU, 'DejaVuSans.ttf'), join(fonts, 'plex', 'PlexStandIn.ttf'));
  const conf = join(home.base, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>${fonts}</dir>
  <cachedir>${join(home.base, 'fc-cache')}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <match target="scan">
    <test name="file" compare="contains"><string>/plex/</string></test>
    <edit name="family" mode="assign" binding="same"><string>IBM Plex Sans</string></edit>
  </match>
</fontconfig>
`);
  // GTK's own font, which the web view draws for system-ui.
  const config = join(home.base, 'config');
  mkdirSync(join(config, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(config, 'gtk-3.0', 'settings.ini'), `[Settings]\ngtk-font-name=${desktopFont}\n`);
  return { FONTCONFIG_FILE: conf, XDG_CONFIG_HOME: config };
}

async function stacks(env) {
  const home = makeHome();
  try {
    const app = await launch(home, { env: fontHome(home, env) });
    try {
      return await app.exec(`const css = getComputedStyle(document.documentElement);
        // The width of one line in the stack in use against the page's own.
        const width = family => {
          const s = document.createElement('span');
          s.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;font-size:15px;font-family:' + family;
          s.textContent = 'Grid 18S UJ 23480 06470 — ready';
          document.body.append(s);
          const w = s.getBoundingClientRect().width;
          s.remove();
          return w;
        };
        return { sans: css.getPropertyValue('--sans').trim(), mono: css.getPropertyValue('--mono').trim(),
          sansSame: width('var(--sans)') === width(arguments[0]), monoSame: width('var(--mono)') === width(arguments[1]) };`,
      [PAGE.sans, PAGE.mono]);
    } finally { await app.quit(); }
  } finally { home.remove(); }
}

test('font stacks: missing families ahead of the first installed one are left out, the fonts drawn are the same', async t => {
  const cases = [
    { name: 'neither the first choice nor the desktop font installed', env: {},
      sans: '"DejaVu Sans", sans-serif', mono: '"DejaVu Sans Mono", ui-monospace, Menlo, Consolas, monospace' },
    { name: 'the desktop font installed: system-ui stays first', env: { desktopFont: 'DejaVu Sans 11' },
      sans: 'system-ui, "DejaVu Sans", sans-serif', mono: '"DejaVu Sans Mono", ui-monospace, Menlo, Consolas, monospace' },
    { name: 'the first choice installed: the page\'s own stack', env: { plexSans: true },
      sans: PAGE.sans, mono: '"DejaVu Sans Mono", ui-monospace, Menlo, Consolas, monospace' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const got = await stacks(c.env);
      assert.deepEqual(got, { sans: c.sans, mono: c.mono, sansSame: true, monoSame: true });
    });
  }
});
