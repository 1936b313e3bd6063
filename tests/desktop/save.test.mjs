// A save through the real GTK file chooser in the real window: the page's
// promise resolves with the path, and the file holds the page's bytes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome } from './driver.mjs';
import { chooser, type, sleep, xdo } from './save-panel.mjs';

// Starts a save in the page; its status line lands in window.__saveStatus.
const startSave = (app, name, text) => app.exec(`
  window.__saveStatus = null;
  const d = BZ.pdf.doc(); d.text(54, 72, ${JSON.stringify(text)}, { size: 18, bold: true });
  BZ.files.save(${JSON.stringify(name)}, 'application/pdf', d.bytes()).then(s => { window.__saveStatus = s; });
  return true`);

test('Save panel: typed path is written and reported; cancel is "Not saved."', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const target = join(home.base, 'Op Card.pdf');
    await startSave(app, 'Op/Card.pdf', 'Saved card');
    let win = await chooser();
    // The panel belongs to the calling window.
    const main = xdo('search', '--onlyvisible', '--name', '^Brisolan$').split('\n');
    const owner = /window id # (0x[0-9a-f]+)/.exec(execFileSync('xprop', ['-id', win, 'WM_TRANSIENT_FOR'], { encoding: 'utf8' }));
    assert.ok(owner && main.map(Number).includes(Number(owner[1])), 'transient for the main window');
    await type(win, [{ key: 'ctrl+a' }, { text: target }, { key: 'Return' }]);
    const status = await app.waitFor('return window.__saveStatus');
    assert.equal(status, 'Saved to ' + target);
    const bytes = readFileSync(target, 'latin1');
    assert.ok(bytes.startsWith('%PDF-1.4\n'));
    assert.ok(bytes.includes('(Saved card) Tj'));

    await startSave(app, 'second.pdf', 'Second');
    win = await chooser();
    await type(win, [{ key: 'Escape' }]);
    assert.equal(await app.waitFor('return window.__saveStatus'), 'Not saved.');
    assert.ok(readFileSync(target, 'latin1').includes('(Saved card) Tj'));

    // Replacing: the chooser asks first, and the answer replaces the file whole.
    writeFileSync(target, 'old');
    await startSave(app, 'third.pdf', 'Third');
    win = await chooser();
    await type(win, [{ key: 'ctrl+a' }, { text: target }, { key: 'Return' }]);
    await sleep(800);
    // The confirmation is its own window; its default button replaces.
    xdo('key', '--clearmodifiers', 'Return');
    assert.equal(await app.waitFor('return window.__saveStatus'), 'Saved to ' + target);
    assert.ok(readFileSync(target, 'latin1').includes('(Third) Tj'));
    assert.deepEqual(readdirSync(home.base).filter(f => f.endsWith('.part')), []);
  } finally {
    await app.quit();
    home.remove();
  }
});
