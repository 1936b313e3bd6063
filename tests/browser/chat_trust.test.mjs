// Team chat a team can rely on, through a real mosquitto: nothing typed is
// lost to a relay outage or a restart, nothing the relay delivers again acts
// twice, receipts name what was really read, presence tells the truth, and
// teammates' bulky items do not fill the page's storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rawClient } from './kit/relay.mjs';
import { catchWs } from './kit/page-kit.mjs';
import { relayAndKit, chatPage, joinGroup, joinAll, netOn, showSection, waitStat, say, lines, waitLine, crashWhenQuiet } from './kit/chat-kit.mjs';

const env = relayAndKit();
const sleep = ms => new Promise(r => setTimeout(r, ms));

const members = page => page.textContent('#ch_members');
const history = (page, room) => page.evaluate(r => JSON.parse(localStorage.getItem('qx.chat.' + r) || '[]'), room);

// Opens a saved group from the directory, as a tap on its "Open" does.
async function openRoom(page, name) {
  await page.waitForFunction(n => {
    document.querySelector('#ch_view [data-v="groups"]').click();
    const row = [...document.querySelectorAll('#ch_list .chrow')].find(r => r.querySelector('.chname').textContent === n);
    if (!row) return false;
    row.querySelector('.rtbtn:not(.del)').click();
    return true;
  }, name, { timeout: 20000 });
  await page.waitForFunction(n => BZ.chat._state().room === n && BZ.chatCrypto.roomKey() !== null, name, { timeout: 20000 });
}

function statusOf(page, text) {
  return page.evaluate(t => {
    const l = [...document.querySelectorAll('#ch_log .chline.mine')].find(x => x.querySelector('.chtext').firstChild?.textContent === t);
    return l ? { status: l.querySelector('.mstat').textContent, html: l.innerHTML } : null;
  }, text);
}
function waitStatus(page, text, re, timeout = 30000) {
  return page.waitForFunction(([t, src]) => {
    const l = [...document.querySelectorAll('#ch_log .chline.mine')].find(x => x.querySelector('.chtext').firstChild?.textContent === t);
    return l && new RegExp(src).test(l.querySelector('.mstat').textContent);
  }, [text, re.source], { timeout });
}
const count = async (page, text) => (await lines(page)).filter(l => l.text === text).length;

// Every envelope the relay carries on `topic`, as text.
async function watch(topic) {
  const c = await rawClient(env.relay);
  const got = [];
  c.on('message', (t, payload) => got.push(payload.toString()));
  await c.subscribeAsync(topic, { qos: 1 });
  return { c, got, close: () => c.endAsync(true) };
}

async function netToggle(page) {
  await page.evaluate(() => document.querySelector('#ch_tx [data-t="net"]').click());
}

test('a line typed while the relay is away goes out once: after the program restarts, and after the transport is switched off and on', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await joinAll([A, B], 'Keep', 'pw keep');
    // The first connect's hello is in the log too, not only reconnects'.
    assert.match(await A.page.textContent('#ch_diaglog'), /hello sent to server/);

    await env.relay.stop();
    await B.page.waitForFunction(() => !BZ.chat._state().mqtt.connected);
    await say(B.page, 'typed offline');
    await waitStatus(B.page, 'typed offline', /^Sending…$/);
    // Closed and started again: transports are off at launch.
    await B.page.reload();
    await showSection(B.page, 'Team chat');
    await openRoom(B.page, 'Keep');
    await waitStatus(B.page, 'typed offline', /^Sending…$/);
    await netOn(B.page);
    await env.relay.start();
    await waitLine(A.page, 'typed offline', 40000);
    await waitStatus(B.page, 'typed offline', /^✓/);

    // The same with the transport switched off and on while the relay is away.
    await env.relay.stop();
    await B.page.waitForFunction(() => !BZ.chat._state().mqtt.connected);
    await say(B.page, 'typed before the switch');
    await waitStatus(B.page, 'typed before the switch', /^Sending…$/);
    await netToggle(B.page);
    await B.page.waitForFunction(() => !BZ.chat._state().net);
    await netToggle(B.page);
    await env.relay.start();
    await waitLine(A.page, 'typed before the switch', 40000);
    await waitStatus(B.page, 'typed before the switch', /^✓/);

    await sleep(2000);
    assert.equal(await count(A.page, 'typed offline'), 1);
    assert.equal(await count(A.page, 'typed before the switch'), 1);
    assert.equal((await history(A.page, 'Keep')).length, 2);
    for (const t of ['typed offline', 'typed before the switch']) {
      assert.doesNotMatch((await statusOf(B.page, t)).html, /not delivered/);
    }
  } finally {
    await A.context.close();
    await B.context.close();
  }
});

test('presence: members opening a room together list each other; a crash after a relay restart shows "left"', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const C = await chatPage(env.kit, { name: 'Cy' });
  try {
    // Cy connects just after Alice asked who is here: each must still learn of the other.
    await Promise.all([A, C].map(p => joinGroup(p.page, 'Together', 'pw together')));
    await netOn(A.page);
    await waitStat(A.page, 'Connected · Together');
    const t1 = Date.now();
    await netOn(C.page);
    await waitStat(C.page, 'Connected · Together');
    assert.ok(Date.now() - t1 < 2500, `connected ${Date.now() - t1} ms apart`);
    await A.page.waitForFunction(() => document.getElementById('ch_members').textContent === '2 connected — you, Cy', null, { timeout: 5000 });
    await C.page.waitForFunction(() => document.getElementById('ch_members').textContent === '2 connected — you, Alice', null, { timeout: 5000 });

    // The relay restarts; both reconnect on their own.
    await env.relay.stop();
    await C.page.waitForFunction(() => !BZ.chat._state().mqtt.connected);
    await env.relay.start();
    for (const p of [A, C]) await p.page.waitForFunction(() => BZ.chat._state().mqtt.connected, null, { timeout: 20000 });
    await sleep(2500);
    assert.equal(await members(A.page), '2 connected — you, Cy');
    // Cy then crashes (quiet for 3 s first, or the will is taken for a resume).
    const t0 = await crashWhenQuiet(C);
    await A.page.waitForFunction(() => [...document.querySelectorAll('#ch_log .chsys')].some(n => n.textContent === 'Cy left'), null, { timeout: 15000 });
    assert.ok(Date.now() - t0 < 9000, `left after ${Date.now() - t0} ms`);
    assert.equal(await members(A.page), '1 connected — you (no one else yet)');
  } finally {
    await A.context.close();
    await C.context.close().catch(() => {});
  }
});

test('items shared while their room is in the background are imported when it opens, once, and read then', async () => {
  const A = await chatPage(env.kit, { name: 'Alice', init: catchWs('plans') });
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await joinGroup(A.page, 'Far', 'pw far');
    await joinGroup(A.page, 'Near', 'pw near');
    await netOn(A.page);
    await waitStat(A.page, 'Connected · Near');
    await A.page.waitForFunction(() => BZ.chat._state().bg && BZ.chat._state().bg.connected);
    await joinAll([B], 'Far', 'pw far');
    await sleep(1000);   // the background listener's subscriptions land
    await B.page.evaluate(() => {
      const t = Date.now();
      BZ.chat.chatSendObj({ f: 'Bee', t, x: '[Plan] Ridge', plan: { name: 'Ridge', view: { lat: 38.9, lng: -77, zoom: 12 }, markers: [{ ser: { k: 'pin' }, ll: [38.9, -77] }], routes: [] } });
      BZ.chat.chatSendObj({ f: 'Bee', t: t + 1, x: '[Route] Trail', route: { name: 'Trail', color: '#ff0000', wps: [[38.9, -77, 'a', 0], [38.95, -77.05, 'b', 0]] } });
    });
    await say(B.page, 'while you were away');
    await A.page.waitForFunction(() => (JSON.parse(localStorage.getItem('qx.chat.Far') || '[]')).length === 3, null, { timeout: 20000 });
    const plans = () => A.page.evaluate(() => (BZ.DB.get('qx.plans') || []).map(p => p.name));
    const trails = () => A.page.evaluate(() => __ws.routes().filter(r => r.name === 'Trail (from Bee)').length);
    assert.deepEqual(await plans(), []);
    assert.equal(await trails(), 0);
    await sleep(2500);
    assert.match((await statusOf(B.page, 'while you were away')).status, /^✓ Sent to server$/, 'not read while the room was not open');

    await openRoom(A.page, 'Far');
    await waitLine(A.page, 'while you were away');
    await A.page.waitForFunction(() => (BZ.DB.get('qx.plans') || []).length === 1);
    assert.deepEqual(await plans(), ['Ridge (from Bee)']);
    assert.equal(await trails(), 1);
    await waitStatus(B.page, 'while you were away', /^✓✓ Read by Alice$/);
    await waitStatus(B.page, '[Plan] Ridge', /^✓✓ Read by Alice$/);

    // Drawn again (another room in between, then a restart): nothing more.
    await openRoom(A.page, 'Near');
    await openRoom(A.page, 'Far');
    await waitLine(A.page, 'while you were away');
    await A.page.reload();
    await showSection(A.page, 'Team chat');
    await openRoom(A.page, 'Far');
    await waitLine(A.page, 'while you were away');
    await sleep(1000);
    assert.deepEqual(await plans(), ['Ridge (from Bee)']);
  } finally {
    await A.context.close();
    await B.context.close();
  }
});

test('replays: a recorded envelope delivered again after Clear history, reopening and 300 newer messages is neither shown nor stored', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const B = await chatPage(env.kit, { name: 'Bee' });
  let spy;
  try {
    await joinAll([A, B], 'Again', 'pw again');
    spy = await watch(await A.page.evaluate(() => BZ.chat._state().topic));
    await say(B.page, 'said once');
    await B.page.evaluate(() => BZ.chat.chatSendObj({ f: 'Bee', t: Date.now(), x: '[Plan] Once', plan: { name: 'Once', markers: [], routes: [] } }));
    await waitLine(A.page, '[Plan shared: Once');
    await waitLine(A.page, 'said once');
    // Wills and presence open to no text, so they drop out below.
    const recorded = spy.got;
    const opened = await A.page.evaluate(async list => Promise.all(list.map(async s => {
      try { return (await BZ.chatCrypto.open(BZ.chatCrypto.roomKey(), JSON.parse(s).c)).x || null; } catch { return null; }
    })), recorded);
    const envs = ['said once', '[Plan] Once'].map(x => JSON.parse(recorded[opened.indexOf(x)]));

    // Delivered again as it was and under a fresh id, from the relay's side.
    const BZ_TOPIC = await A.page.evaluate(() => BZ.chat._state().topic);
    const replay = async () => {
      for (const e of envs) {
        await spy.c.publishAsync(BZ_TOPIC, JSON.stringify(e), { qos: 1 });
        await spy.c.publishAsync(BZ_TOPIC, JSON.stringify({ id: e.id.slice(0, -1) + 'z', c: e.c }), { qos: 1 });
      }
      await sleep(1500);
    };
    const stored = () => history(A.page, 'Again');
    const plans = () => A.page.evaluate(() => (BZ.DB.get('qx.plans') || []).length);

    await A.page.evaluate(() => document.getElementById('ch_clear').click());
    await replay();
    assert.deepEqual(await lines(A.page), []);
    assert.deepEqual(await stored(), []);
    assert.equal(await plans(), 1);

    await openRoom(A.page, 'Again');
    await waitStat(A.page, 'Connected · Again');
    await replay();
    assert.deepEqual(await lines(A.page), []);
    assert.deepEqual(await stored(), []);

    // 300 newer messages push the originals far out of the 250-record history.
    await B.page.evaluate(async () => {
      const s = BZ.chat._state();
      const key = BZ.chatCrypto.roomKey();
      for (let i = 0; i < 300; i++) {
        const c = await BZ.chatCrypto.seal(key, { f: 'Bee', d: BZ.chatCrypto.myDev(), x: 'n' + i, t: Date.now() });
        s.mqtt.publish(s.topic, JSON.stringify({ id: BZ.chatCrypto.newMsgId() + 'n' + i, c }), { qos: 1 });
      }
    });
    await waitLine(A.page, 'n299', 60000);
    await A.page.reload();
    await showSection(A.page, 'Team chat');
    await openRoom(A.page, 'Again');
    await netOn(A.page);
    await waitStat(A.page, 'Connected · Again');
    await replay();
    assert.equal((await stored()).length, 250);
    assert.ok(!(await lines(A.page)).some(l => l.text === 'said once' || l.text.startsWith('[Plan')));
    assert.equal(await plans(), 1);
  } finally {
    await spy?.close();
    await A.context.close();
    await B.context.close();
  }
});

test('the lasting record covers a span: older sealed messages are refused, newer ones queued for days still arrive', async () => {
  const day = 86400000;
  const floor = Date.now() - 3 * day;
  const A = await chatPage(env.kit, { name: 'Alice', storage: { 'qx.chatseen': { Span: { f: floor, e: [], u: floor } } } });
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await joinAll([A, B], 'Span', 'pw span');
    await B.page.evaluate(async ([floorT, d]) => {
      const s = BZ.chat._state();
      const key = BZ.chatCrypto.roomKey();
      for (const [x, t] of [['from a week ago', floorT - 4 * d], ['from two days ago', floorT + d]]) {
        const c = await BZ.chatCrypto.seal(key, { f: 'Bee', d: BZ.chatCrypto.myDev(), x, t });
        s.mqtt.publish(s.topic, JSON.stringify({ id: BZ.chatCrypto.newMsgId(), c }), { qos: 1 });
      }
    }, [floor, day]);
    await waitLine(A.page, 'from two days ago');
    await sleep(1000);
    assert.deepEqual((await lines(A.page)).map(l => l.text), ['from two days ago']);
  } finally {
    await A.context.close();
    await B.context.close();
  }
});

test('a receipt names what was read: an envelope whose id the relay swapped with another\'s gives no false "Read by"', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await joinAll([A, B], 'Swap', 'pw swap');
    // Bee's two messages, as Bee's history holds them; the relay carries the
    // first one's seal under the second one's id, and nothing else.
    const ids = await B.page.evaluate(async () => {
      const key = BZ.chatCrypto.roomKey();
      const s = BZ.chat._state();
      const mk = async x => ({ id: BZ.chatCrypto.newMsgId(), c: await BZ.chatCrypto.seal(key, { f: 'Bee', d: BZ.chatCrypto.myDev(), x, t: Date.now() }) });
      const one = await mk('first of two');
      const two = await mk('second of two');
      const t = Date.now();
      BZ.DB.set('qx.chat.Swap', [one, two].map((e, i) => ({ id: e.id, c: e.c, via: 'net', mine: true, t: t + i, sent: 1, net: 1 })));
      await BZ.chat._internal.renderHistory();
      s.mqtt.publish(s.topic, JSON.stringify({ id: two.id, c: one.c }), { qos: 1 });
      return [one.id, two.id];
    });
    await waitLine(A.page, 'first of two');
    await waitStatus(B.page, 'first of two', /^✓✓ Read by Alice$/);
    await sleep(1500);
    assert.equal((await statusOf(B.page, 'second of two')).status, '✓ Sent to server');
    const rec = (await history(B.page, 'Swap')).find(r => r.id === ids[1]);
    assert.equal(rec.rd, undefined);
  } finally {
    await A.context.close();
    await B.context.close();
  }
});

test('storage: four large plans received leave room for the user\'s own plan; their records keep the lines', async () => {
  const A = await chatPage(env.kit, { name: 'Alice', init: catchWs('plans') });
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await joinAll([A, B], 'Bulk', 'pw bulk');
    // About 0.6 MB each: 20 routes of 150 named waypoints.
    for (let i = 0; i < 4; i++) {
      await B.page.evaluate(i => {
        const routes = Array.from({ length: 20 }, (_, r) => ({
          name: 'R' + r, color: '#ff0000', hw: 0,
          wps: Array.from({ length: 150 }, (_, j) => [38 + j / 1e3, -77 + r / 1e2, 'W' + j + ' ' + 'x'.repeat(190), 0]),
        }));
        BZ.chat.chatSendObj({ f: 'Bee', t: Date.now(), x: '[Plan] Big ' + i, plan: { name: 'Big ' + i, markers: [], routes } });
      }, i);
      await A.page.waitForFunction(n => (BZ.DB.get('qx.plans') || []).length === n, i + 1, { timeout: 30000 });
    }
    await A.page.waitForFunction(() => JSON.parse(localStorage.getItem('qx.chat.Bulk') || '[]').length === 4, null, { timeout: 20000 });
    const sizes = await A.page.evaluate(() => ({
      plan: localStorage.getItem('qx.plans').length / 4,
      hist: localStorage.getItem('qx.chat.Bulk').length,
    }));
    // Stored with its waypoints capped at 2 000 across its routes.
    assert.ok(sizes.plan > 400000, `each plan ${sizes.plan} characters`);
    assert.ok(sizes.hist < 20000, `the room's records take ${sizes.hist} characters`);

    await A.page.evaluate(() => {
      __ws.recreateMarker({ k: 'pin' }, [38.5, -77.5]);
      document.getElementById('planName').value = 'Mine';
      document.getElementById('planSave').click();
    });
    assert.equal(await A.page.textContent('#stat'), 'plan saved: Mine');
    assert.equal(await A.page.evaluate(() => JSON.parse(localStorage.getItem('qx.plans'))[0].name), 'Mine');

    // After a restart the lines are drawn from the slim records.
    await A.page.reload();
    await showSection(A.page, 'Team chat');
    await openRoom(A.page, 'Bulk');
    for (let i = 0; i < 4; i++) await waitLine(A.page, '[Plan] Big ' + i);
  } finally {
    await A.context.close();
    await B.context.close();
  }
});
