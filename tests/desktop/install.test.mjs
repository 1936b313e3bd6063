// `cmake --install` into a staging folder: the program, its desktop entry
// (named by the identifier) and its icons land where desktops look for them,
// the entry passes desktop-file-validate, and the installed program runs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { BINARY, IDENTIFIER } from './driver.mjs';

const BUILD_DIR = dirname(dirname(dirname(dirname(BINARY))));  // build/test
const ICON = IDENTIFIER.replace(/\.desktop$/, '');

test('cmake --install puts the program, its desktop entry and its icons in the standard places', () => {
  const dest = mkdtempSync(join(tmpdir(), 'bz-install-'));
  try {
    execFileSync('cmake', ['--install', BUILD_DIR, '--prefix', '/usr'], {
      env: { ...process.env, DESTDIR: dest }, stdio: ['ignore', 'ignore', 'pipe'] });
    const root = join(dest, 'usr');
    const bin = join(root, 'bin/brisolan');
    assert.ok(statSync(bin).mode & 0o111, 'the program is executable');

    const entryPath = join(root, 'share/applications', IDENTIFIER);
    const entry = readFileSync(entryPath, 'utf8');
    const field = k => (new RegExp(`^${k}=(.*)$`, 'm').exec(entry) || [])[1];
    assert.equal(field('Type'), 'Application');
    assert.equal(field('Name'), 'Brisolan');
    assert.equal(field('Icon'), ICON);
    // By name: found on the PATH whatever prefix the install chose.
    assert.equal(field('Exec'), 'brisolan');
    assert.equal(field('StartupWMClass'), 'Brisolan');
    if (spawnSync('desktop-file-validate', ['--help']).status === 0) {
      const v = spawnSync('desktop-file-validate', [entryPath], { encoding: 'utf8' });
      assert.equal(v.status, 0, v.stdout + v.stderr);
      assert.equal((v.stdout + v.stderr).trim(), '', 'no warnings either');
    }

    for (const size of [192, 512]) {
      const icon = join(root, `share/icons/hicolor/${size}x${size}/apps/${ICON}.png`);
      assert.ok(existsSync(icon), icon);
      const png = readFileSync(icon);
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size} px icon`);
    }

    // The installed program is the built one: it runs from there.
    const help = spawnSync(bin, ['--help'], { encoding: 'utf8' });
    assert.equal(help.status, 0);
    assert.match(help.stdout, /^Usage: brisolan /);
  } finally {
    rmSync(dest, { recursive: true, force: true });
  }
});
