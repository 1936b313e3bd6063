// PACE plans and security lists in the page: the forms, saved lists, sending
// through a stand-in chat that keeps the chat's contract, received items,
// the sealed storage of security lists, and both cards checked with qpdf,
// pdftotext and a rendered page.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit } from './kit/page-kit.mjs';

const OUT = join(ROOT, '.test-out', 'comms');
const SECRET = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
let kit;
before(async () => { kit = await startKit(); mkdirSync(OUT, { recursive: true }); });
after(async () => { await kit?.close(); });

// A chat that hands messages on, except (like the real one) a radio-only
// transport refuses anything marked noair.
const CHAT = `window.__qxSecret = ${JSON.stringify(SECRET)};
  window.__sent = []; window.__radioOnly = false;
  window.__chatStub = { myName: () => 'Ann', chatSendObj(o, shown) {
    if (window.__radioOnly && o.noair) return false;
    window.__sent.push([o, shown]); return true; } };`;
const withChat = page => page.evaluate(() => { BZ.chat = window.__chatStub; });
// 10:00 on 17 December in Denver.
const T0 = Date.parse('2026-12-17T17:00:00Z');
const open = (opts = {}) => kit.open({ desktop: true, init: CHAT, timezoneId: 'America/Denver', clock: T0, ...opts });
async function section(page, title) {
  if (!(await page.isVisible('#groupBack'))) await page.click('#catBar [data-c="comms"]');
  const h = page.locator('#dock .acc-h', { hasText: title });
  if ((await h.getAttribute('aria-expanded')) !== 'true') await h.click();
}
const stat = (page, id) => page.textContent('#' + id);
async function download(page, button, dir = OUT) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  const file = join(dir, dl.suggestedFilename());
  await dl.saveAs(file);
  execFileSync('qpdf', ['--check', file]);
  return file;
}
const pdfText = (file, page) => execFileSync('pdftotext', ['-layout', ...(page ? ['-f', String(page), '-l', String(page)] : []), file, '-'], { encoding: 'utf8' });
const pages = file => Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);

test('PACE: save, reopen, send, receive and print the card', async () => {
  const { page, context, errors } = await open();
  try {
    await section(page, 'PACE plan');
    assert.equal(await stat(page, 'pc_stat'), 'Fill in each method, then save, send it over team chat or download a PDF card.');
    assert.equal(await page.textContent('#pc_list'), 'No saved PACE plans yet.');
    assert.deepEqual(await page.$$eval('#pc_rows .pace-h', h => h.map(x => x.textContent)), ['PPrimary', 'AAlternate', 'CContingency', 'EEmergency']);
    assert.equal(await page.getAttribute('#pc_rows input[data-s="P"][data-f="d"]', 'placeholder'), 'Freq / ch: 146.520 MHz');
    assert.equal(await page.getAttribute('#pc_rows input[data-s="C"][data-f="d"]', 'placeholder'), 'Frequency / channel / ID');

    // Empty name: "PACE plan"; saving again keeps the id and the top place.
    await page.click('#pc_save');
    assert.equal(await stat(page, 'pc_stat'), 'Saved PACE plan.');
    const firstId = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.pace'))[0].id);
    assert.match(firstId, /^pace[0-9a-z]{9,}$/);
    await page.click('#pc_new');
    assert.equal(await stat(page, 'pc_stat'), 'New PACE plan.');
    const fill = async (sel, v) => page.fill(sel, v);
    await fill('#pc_name', 'Op Ironclad');
    await fill('#pc_unit', '2nd Squadron');
    await fill('#pc_valid', '17-19 DEC');
    await fill('#pc_rows input[data-s="P"][data-f="m"]', 'Brisolan chat');
    await fill('#pc_rows input[data-s="P"][data-f="d"]', ' Room IRONCLAD ');
    await fill('#pc_rows input[data-s="P"][data-f="c"]', 'NCS RAVEN 6, RAVEN 1 through RAVEN 9, DUSTOFF 2, HAWK 3 (relay), VIPER 5 (relay), ANVIL 6 actual');
    await fill('#pc_rows input[data-s="P"][data-f="w"]', 'no reply, 10 min');
    await fill('#pc_rows input[data-s="A"][data-f="w"]', 'after dark');
    await fill('#pc_rows input[data-s="C"][data-f="m"]', 'HF voice');
    await fill('#pc_rows input[data-s="C"][data-f="d"]', '5.3305 MHz');
    await fill('#pc_rows input[data-s="E"][data-f="m"]', 'Signal mirror / VS-17 panel');
    await fill('#pc_notes', 'Lost comms: return to CP3 at 1800.\nCheck-in every 2 h on the hour.');
    await page.click('#pc_save');
    assert.equal(await stat(page, 'pc_stat'), 'Saved Op Ironclad.');
    const list = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.pace')));
    assert.deepEqual(list.map(p => p.name), ['Op Ironclad', 'PACE plan']);
    assert.equal(list[0].rows.P.d, 'Room IRONCLAD');
    await page.click(`#pc_list [data-id="${firstId}"] [data-act="open"]`);
    assert.equal(await stat(page, 'pc_stat'), 'Opened PACE plan.');
    await page.click('#pc_save');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.pace')).map(p => p.id)), [firstId, list[0].id]);

    // Sending: no chat, then a chat.
    await page.click(`#pc_list [data-id="${list[0].id}"] [data-act="send"]`);
    assert.equal(await stat(page, 'pc_stat'), 'Open a chat conversation first (Comms › Team chat).');
    await withChat(page);
    await page.click(`#pc_list [data-id="${list[0].id}"] [data-act="send"]`);
    assert.equal(await stat(page, 'pc_stat'), 'Sent to the open chat.');
    const [[msg, shown]] = await page.evaluate(() => window.__sent);
    assert.equal(msg.f, 'Ann');
    assert.equal(shown, msg.x);
    assert.equal(msg.x.split('\n')[0], '[PACE] Op Ironclad · 2nd Squadron · valid 17-19 DEC');
    assert.equal(msg.x.split('\n')[2], 'A:  (next when: after dark)');
    assert.equal(msg.pace.id, list[0].id);
    assert.equal(msg.noair, undefined);

    // What a teammate sent arrives under a new id with the sender's name.
    const line = await page.evaluate(p => BZ.comms.received('pace', p, 'Bob <b>'), msg.pace);
    assert.equal(line, '[PACE plan shared: Op Ironclad (from Bob <b>) — saved to Comms › PACE plan]');
    const after = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.pace')));
    assert.equal(after.length, 3);
    assert.notEqual(after[0].id, msg.pace.id);
    assert.equal(await page.textContent('#pc_list .rtrow .rt-name'), 'Op Ironclad (from Bob <b>)2nd Squadron');
    assert.equal(await page.evaluate(() => BZ.comms.received('pace', { name: 'x' }, 'Bob')), '');

    // The card, from the form as typed (not saved).
    await page.click(`#pc_list [data-id="${list[0].id}"] [data-act="open"]`);
    await fill('#pc_name', 'Op Ironclad');
    await fill('#pc_rows input[data-s="E"][data-f="w"]', 'unsaved edit');
    const file = await download(page, '#pc_pdf');
    assert.equal(file.endsWith('/Op-Ironclad-PACE.pdf'), true);
    await page.waitForFunction(() => document.getElementById('pc_stat').textContent === 'Downloaded Op-Ironclad-PACE.pdf.');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.pace'))[2].rows.E.w), '');
    assert.equal(pages(file), 1);
    const txt = pdfText(file);
    for (const s of ['PACE PLAN', 'Op Ironclad', 'Printed 17 DEC 26 10', 'METHOD', 'FREQUENCY / CHANNEL / ID',
      'CALL SIGNS', 'SWITCH TO NEXT WHEN', 'Brisolan chat', '5.3305 MHz', 'unsaved edit', 'LOST COMMS / NOTES', 'Return to Primary when it is restored.']) {
      assert.ok(txt.includes(s), 'card holds ' + s);
    }
    // The four step colours and the column starts (headings at start + 4).
    const raw = readFileSync(file, 'latin1');
    assert.match(raw, /\(2nd Squadron {3}\\267 {3}Valid: 17-19 DEC {3}\\267 {3}Printed 17 DEC 26 10\d\d\) Tj/);
    for (const rgb of ['0.180 0.490 0.196', '0.082 0.396 0.753', '0.878 0.608 0.000', '0.776 0.157 0.157']) {
      assert.ok(raw.includes(rgb + ' rg 54 '), 'step box in ' + rgb);
    }
    for (const x of [92, 210, 328, 436]) assert.match(raw, new RegExp(`rg ${x} \\d+(\\.\\d+)? Td \\((METHOD|FREQUENCY|CALL|SWITCH)`));
    // The long call-sign list makes row P taller than 46 pt: 14 + 12 x lines.
    const heights = [...raw.matchAll(/0\.8 w 0\.200 0\.200 0\.200 RG 54 [\d.]+ 504 ([\d.]+) re S/g)].map(m => Number(m[1]));
    assert.equal(heights.length, 5, 'four step rows and the notes box');
    assert.ok(heights[0] > 46 && (heights[0] - 14) % 12 === 0, `row P is ${heights[0]} pt`);
    assert.deepEqual(heights.slice(1, 4), [46, 46, 46]);
    execFileSync('pdftoppm', ['-r', '60', '-png', '-singlefile', file, join(OUT, 'pace')]);
    await page.screenshot({ path: join(OUT, 'pace-panel.png') });
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});

test('security lists: generate, save sealed, send never by radio, print 29 + 2 days', async () => {
  const old = { id: 'slold', name: 'OLD PLAIN', change: '0600', made: '01 DEC 26 0600',
    rows: [{ d: '2026-12-01', ch: 'ANCHOR', pw: 'BUCKET', run: 'CANDLE', num: 7, dur: 'DRAGON' }] };
  const { page, context, errors } = await open({ storage: { 'qx.seclists': [old] } });
  try {
    await section(page, 'Security list');
    assert.equal(await page.inputValue('#sl_start'), await page.evaluate(() => {
      const d = new Date(); return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
    }));
    assert.equal(await page.textContent('#sl_table'), 'Set the dates and tap Generate.');
    for (const b of ['#sl_save', '#sl_send', '#sl_pdf']) {
      await page.click(b);
      assert.equal(await stat(page, 'sl_stat'), 'Generate a list first.');
    }
    // The older plain list is read, then sealed.
    await page.waitForFunction(() => document.querySelectorAll('#sl_list .rtrow').length === 1);
    await page.waitForFunction(() => !localStorage.getItem('qx.seclists').includes('ANCHOR'));

    const gen = async (days, change = '0600') => {
      await page.fill('#sl_days', String(days));
      await page.fill('#sl_change', change);
      await page.click('#sl_gen');
      return page.$$eval('#sl_table .sl-day', d => d.length);
    };
    assert.equal(await gen(-3), 1);
    assert.equal(await stat(page, 'sl_stat'), 'New list: 1 day. Save it, send it to the team, or make the PDF.');
    assert.equal(await gen(0), 7);
    assert.equal(await gen(40), 31);
    assert.equal(await stat(page, 'sl_stat'), 'New list: 31 days. Save it, send it to the team, or make the PDF.');
    await page.fill('#sl_name', 'TEAM 2 - DEC');
    await page.fill('#sl_start', '2026-12-17');
    assert.equal(await gen(31, '6:30'), 31);
    assert.match(await page.textContent('#sl_table .sl-head'), /^TEAM 2 - DEC · changes at 6300 · made 17 DEC 26 10\d\d$/);
    const days = await page.$$eval('#sl_table .sl-day', d => d.map(x => [x.children[0].textContent, x.children[1].textContent, x.children[2].textContent]));
    assert.deepEqual([days[0][0], days[14][0], days[15][0], days[30][0]], ['17 DEC', '31 DEC', '01 JAN', '16 JAN']);
    const words = days.flatMap(([, cp, more]) => [...cp.split(' / '), /^run (\w+) · no\. \d+ · duress (\w+)$/.exec(more).slice(1)].flat());
    assert.equal(words.length, 124);
    assert.equal(new Set(words).size, 124);

    await page.click('#sl_save');
    await page.waitForFunction(() => document.getElementById('sl_stat').textContent === 'Saved.');
    const raw = await page.evaluate(() => localStorage.getItem('qx.seclists'));
    for (const w of words) assert.ok(!raw.includes(w), `${w} is not stored in the clear`);
    assert.deepEqual(await page.$$eval('#sl_list .rtrow .rt-name', r => r.map(x => x.textContent)), ['TEAM 2 - DEC17 DEC–16 JAN', 'OLD PLAIN01 DEC–01 DEC']);
    assert.equal(await page.getAttribute('#sl_list .rtrow', 'class'), 'rtrow active');

    // Sending: with only the radio the chat refuses a list; over the relay it goes, marked noair.
    await withChat(page);
    await page.evaluate(() => { window.__radioOnly = true; });
    await page.click('#sl_send');
    assert.equal(await stat(page, 'sl_stat'), 'Open a chat conversation first (Comms › Team chat).');
    assert.deepEqual(await page.evaluate(() => window.__sent), []);
    await page.evaluate(() => { window.__radioOnly = false; });
    await page.click('#sl_send');
    assert.equal(await stat(page, 'sl_stat'), 'Sent to the open chat.');
    const [[msg]] = await page.evaluate(() => window.__sent);
    assert.equal(msg.noair, 1);
    assert.equal(msg.seclist.rows.length, 31);
    assert.equal(msg.x.split('\n')[0], '[Security list] TEAM 2 - DEC · changes 6300');
    assert.match(msg.x.split('\n')[1], /^17 DEC 26: [A-Z]+ \/ [A-Z]+ · run [A-Z]+ · # \d+ · duress [A-Z]+$/);

    // The card: 29 days on page 1, 2 on page 2 without a heading band.
    const file = await download(page, '#sl_pdf');
    assert.equal(file.endsWith('/TEAM-2---DEC-security-list.pdf'), true);
    assert.equal(pages(file), 2);
    const p1 = pdfText(file, 1);
    const p2 = pdfText(file, 2);
    assert.equal((p1.match(/\d\d (DEC|JAN) 26|\d\d JAN 27/g) || []).length, 29 + 1, 'page 1: 29 days and the generation date');
    assert.equal((p2.match(/\d\d (DEC|JAN) 2[67]/g) || []).length, 2);
    assert.ok(!p2.includes('RUNNING PW'), 'no heading band on page 2');
    assert.ok(p1.includes('Handle as sensitive. Destroy when superseded.'));
    assert.ok(p2.includes('DURESS: worked into a transmission'));
    execFileSync('pdftoppm', ['-r', '60', '-png', '-f', '1', '-l', '1', '-singlefile', file, join(OUT, 'seclist')]);
    await page.screenshot({ path: join(OUT, 'seclist-panel.png') });

    // Open and delete from the saved lists.
    await page.click('#sl_list .rtrow:nth-child(2) [data-act="open"]');
    assert.match(await page.textContent('#sl_table .sl-head'), /^OLD PLAIN/);
    await page.click('#sl_list .rtrow:nth-child(2) [data-act="del"]');
    assert.equal(await page.textContent('#sl_table'), 'Set the dates and tap Generate.');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('qx.seclists')).length === 1);
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});
