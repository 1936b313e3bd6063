// PACE plans and security lists between two pages through the real chat and
// a real relay: what arrives is saved under a new id with the sender's name,
// a received list is stored sealed, and a list never goes without the
// encrypted transport.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { relayAndKit, chatPage, joinAll, showSection, waitLine } from './kit/chat-kit.mjs';

const env = relayAndKit();

test('a PACE plan and a security list sent over the relay are saved by the teammate', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const B = await chatPage(env.kit, { name: 'Bob' });
  try {
    await joinAll([A, B], 'Alpha', 'correct horse');
    await showSection(A.page, 'PACE plan');
    await A.page.fill('#pc_name', 'Op Ironclad');
    await A.page.fill('#pc_rows input[data-s="P"][data-f="m"]', 'Brisolan chat');
    await A.page.click('#pc_send');
    assert.equal(await A.page.textContent('#pc_stat'), 'Sent to the open chat.');
    await waitLine(B.page, '[PACE plan shared: Op Ironclad (from Alice) — saved to Comms › PACE plan]');
    const bPace = await B.page.evaluate(() => JSON.parse(localStorage.getItem('qx.pace')));
    const aPace = await A.page.evaluate(() => JSON.parse(localStorage.getItem('qx.pace')));
    assert.equal(bPace.length, 1);
    assert.notEqual(bPace[0].id, aPace[0].id);
    assert.equal(bPace[0].rows.P.m, 'Brisolan chat');

    await showSection(A.page, 'Security list');
    await A.page.fill('#sl_name', 'TEAM 2');
    await A.page.fill('#sl_days', '3');
    await A.page.click('#sl_gen');
    await A.page.click('#sl_send');
    assert.equal(await A.page.textContent('#sl_stat'), 'Sent to the open chat.');
    await waitLine(B.page, '[Security list shared: TEAM 2 (from Alice) — saved to Comms › Security list]');
    const words = await A.page.$$eval('#sl_table .sl-cp', n => n.map(x => x.textContent.split(' / ')).flat());
    await B.page.waitForFunction(() => (localStorage.getItem('qx.seclists') || '').includes('"e"'));
    const stored = await B.page.evaluate(() => localStorage.getItem('qx.seclists'));
    for (const w of words) assert.ok(!stored.includes(w), `${w} not in the clear`);
    assert.deepEqual((await B.page.evaluate(() => BZ.comms.lists())).map(l => l.name), ['TEAM 2 (from Alice)']);

    // Without the internet transport the chat refuses a list, whatever else is on.
    await A.page.evaluate(() => document.querySelector('#ch_tx [data-t="net"]').click());
    await A.page.click('#sl_send');
    assert.equal(await A.page.textContent('#sl_stat'), 'Open a chat conversation first (Comms › Team chat).');
    assert.match(await A.page.textContent('#ch_stat'), /never by radio|Cell\/Wi-Fi/);
  } finally {
    await A.context.close();
    await B.context.close();
  }
});
