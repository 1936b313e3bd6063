// The three printed cards in the real window: each PDF button opens the GTK
// Save panel, the typed path is written, the status line says where, and
// qpdf accepts the file. The weather brief prints a stored result young
// enough that no service is asked; security lists are sealed with the
// program's own per-install secret.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome } from './driver.mjs';
import { chooser, type } from './save-panel.mjs';

const WX = {
  lat: 38.889125, lng: -77.050172, where: '18S UJ 22187 06470', place: 'Arlington, VA', err: '',
  hours: [{ t: '2026-12-17T06:00:00-05:00', f: 41, wd: 'NW', ws: '5 to 10 mph', pop: 20, sky: 'Partly Cloudy' }],
  days: [{ n: 'Tonight', f: 30, wd: 'N', ws: '5 mph', sky: 'Clear', txt: 'Clear, with a low around 28.' }],
  alerts: [{ id: 'a1', ev: 'Winter Storm Warning', sev: 'Severe', head: 'Heavy snow expected.', ends: '' }],
};

// Clicks `button` in the page, saves through the panel to `path`, and waits
// for the status line `stat` to report it.
async function print(app, button, stat, path) {
  await app.exec(`document.getElementById('${stat}').textContent = ''; document.getElementById('${button}').click(); return true`);
  const win = await chooser();
  await type(win, [{ key: 'ctrl+a' }, { text: path }, { key: 'Return' }]);
  const status = await app.waitFor(`const t = document.getElementById('${stat}').textContent; return /^Saved to /.test(t) && t`, { timeout: 15000 });
  assert.equal(status, 'Saved to ' + path);
  execFileSync('qpdf', ['--check', path]);
  return execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' });
}

test('Print of the weather brief, the PACE card and the security list in the real window', async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    // A weather result 5 minutes old: shown, not reloaded.
    await app.exec(`localStorage.setItem('qx.wx', JSON.stringify(Object.assign(${JSON.stringify(WX)}, { at: Date.now() - 300000 })));
      location.reload(); return true`);
    await app.waitFor(`return document.readyState === 'complete' && /Arlington/.test(document.getElementById('wxWhere').textContent)`);

    const wx = await print(app, 'wxPdf', 'wxStat', join(home.base, 'brief.pdf'));
    assert.match(wx, /WEATHER & LIGHT BRIEF/);
    assert.match(wx, /WINTER STORM WARNING/);

    await app.exec(`document.getElementById('pc_name').value = 'Op Ironclad';
      document.querySelector('#pc_rows input[data-s="P"][data-f="m"]').value = 'Brisolan chat'; return true`);
    const pace = await print(app, 'pc_pdf', 'pc_stat', join(home.base, 'pace.pdf'));
    assert.match(pace, /PACE PLAN/);
    assert.match(pace, /Brisolan chat/);

    await app.exec(`document.getElementById('sl_days').value = '31'; document.getElementById('sl_gen').click();
      document.getElementById('sl_save').click(); return true`);
    await app.waitFor(`return document.getElementById('sl_stat').textContent === 'Saved.'`);
    const sl = await print(app, 'sl_pdf', 'sl_stat', join(home.base, 'list.pdf'));
    assert.match(sl, /SECURITY LIST/);
    assert.match(execFileSync('pdfinfo', [join(home.base, 'list.pdf')], { encoding: 'utf8' }), /Pages:\s+2\n/);
    // What is kept on disk holds none of the words.
    const words = await app.exec(`return [...document.querySelectorAll('#sl_table .sl-cp')].map(n => n.textContent.split(' / ')).flat()`);
    const stored = await app.exec(`return localStorage.getItem('qx.seclists')`);
    assert.equal(words.length, 62);
    for (const w of words) assert.ok(!stored.includes(w), w);
    assert.ok(readFileSync(join(home.base, 'list.pdf'), 'latin1').includes(`(${words[0]}) Tj`));
  } finally {
    await app.quit();
    home.remove();
  }
});
