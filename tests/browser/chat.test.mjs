// Team chat between two Chromium pages (different per-install secrets)
// through a real mosquitto on the fixed relay port, with a raw MQTT client
// watching the room's topic as the relay sees it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit } from './page-kit.mjs';
import { startRelay, rawClient } from './relay.mjs';
import { chatPage, joinGroup, netOn, waitStat, say, lines, waitLine } from './chat-kit.mjs';

let kit;
let relay;
before(async () => {
  relay = await startRelay();
  kit = await startKit();
});
after(async () => {
  await kit?.close();
  await relay?.close();
});

const sleep = ms => new Promise(r => setTimeout(r, ms));

// Every message the relay carries on `topic`, with its flags and arrival time.
async function watch(topic) {
  const c = await rawClient(relay);
  const got = [];
  c.on('message', (t, payload, packet) => got.push({ t: Date.now(), text: payload.toString(), qos: packet.qos, retain: packet.retain }));
  await c.subscribeAsync(topic, { qos: 1 });
  return { c, got, close: () => c.endAsync(true) };
}

// Opens envelopes in a page that holds the room key.
function openIn(page, texts) {
  return page.evaluate(async list => Promise.all(list.map(async s => {
    try {
      const env = JSON.parse(s);
      return { id: env.id, m: await BZ.chatCrypto.open(BZ.chatCrypto.roomKey(), env.c) };
    } catch (e) { return null; }
  })), texts);
}

test('two pages: session, messages, receipts, replay, storage and the relay\'s view', async () => {
  const A = await chatPage(kit, { name: 'Alice' });
  const hostile = '<img src=x onerror="window.__pwned=1">Bob';
  const B = await chatPage(kit, { name: hostile });
  let spy;
  try {
    await joinGroup(A.page, 'Alpha', 'correct horse');
    const topic = await A.page.evaluate(() => BZ.chatCrypto.chatTopic());
    spy = await watch(topic);
    await netOn(A.page);
    await waitStat(A.page, 'Connected · Alpha');
    await A.page.waitForFunction(() => document.getElementById('ch_members').textContent === '1 connected — you (no one else yet)');
    assert.match(await A.page.textContent('#ch_room'), /^Room check: [A-Z0-9+/]{4} — everyone in this group should see the same code\.$/);
    assert.equal(await A.page.textContent('#ch_bstat'),
      'Messages are end-to-end encrypted on this computer; the Brisolan chat server relays only unreadable ciphertext.');

    await joinGroup(B.page, 'Alpha', 'correct horse');
    await netOn(B.page);
    await waitStat(B.page, 'Connected · Alpha');
    await A.page.waitForFunction(n => document.getElementById('ch_members').textContent === '2 connected — you, ' + n, hostile);
    assert.ok((await A.page.textContent('#ch_log')).includes(hostile + ' joined'));

    // Client ids and session flags, as the broker saw them.
    const last6 = topic.replace(/[^A-Za-z0-9]/g, '').slice(-6);
    const log = relay.log();
    assert.match(log, new RegExp(`as qx_${A.dev}_${last6} \\(p2, c0`));
    assert.match(log, new RegExp(`as qxbg_${A.dev} \\(p2, c0`));
    assert.match(log, new RegExp(`as qx_${B.dev}_${last6} \\(p2, c0`));
    assert.match(await A.page.textContent('#ch_diaglog'), /listening \(qos 1\)/);

    // A line arrives once; the sender's own relay copy is ignored.
    await say(B.page, 'hello team');
    await waitLine(A.page, 'hello team');
    await B.page.waitForFunction(() => document.querySelector('#ch_log .chline.mine .mstat').textContent === '✓✓ Read by Alice', null, { timeout: 20000 });
    await sleep(800);
    assert.equal((await lines(A.page)).filter(l => l.text === 'hello team').length, 1);
    const bl = (await lines(B.page)).filter(l => l.text === 'hello team');
    assert.equal(bl.length, 1);
    const al = (await lines(A.page)).find(l => l.text === 'hello team');
    assert.equal(al.name, hostile);
    assert.ok(al.html.includes('&lt;img'));
    assert.equal(await A.page.evaluate(() => window.__pwned), undefined);

    // Three sends within 100 ms reach the broker about 300 ms apart, in order.
    const before3 = spy.got.length;
    await B.page.evaluate(() => {
      window.__sends = [];
      BZ.chat._state().mqtt.on('packetsend', p => { if (p.cmd === 'publish' && p.qos === 1) window.__sends.push(performance.now()); });
      for (const x of ['one', 'two', 'three']) BZ.chat.chatSendObj({ f: 'b', x, t: Date.now() });
    });
    await A.page.waitForFunction(() => [...document.querySelectorAll('#ch_log .chtext')].some(x => x.textContent === 'three'));
    await sleep(300);
    const three = spy.got.slice(before3).filter(g => g.qos === 1);
    const opened3 = await openIn(A.page, three.map(g => g.text));
    const seq = three.map((g, i) => ({ t: g.t, x: opened3[i]?.m?.x })).filter(g => ['one', 'two', 'three'].includes(g.x));
    assert.deepEqual(seq.map(g => g.x), ['one', 'two', 'three']);
    const sends = await B.page.evaluate(() => window.__sends);
    assert.ok(sends.length >= 3);
    for (let i = 1; i < 3; i++) assert.ok(sends[i] - sends[i - 1] >= 295, `gap ${sends[i] - sends[i - 1]} ms`);

    // The relay sees only envelopes, in 256-byte steps, and QoS by kind.
    const all = spy.got.filter(g => g.text);
    assert.ok(all.length >= 6);
    for (const g of all) {
      assert.ok(!g.text.includes('hello team') && !g.text.includes('Alice'));
      const env = JSON.parse(g.text);
      assert.deepEqual(Object.keys(env).sort(), ['c', 'id']);
      const [iv, ct] = env.c.split('.');
      assert.equal(Buffer.from(iv, 'base64').length, 12);
      assert.equal((Buffer.from(ct, 'base64').length - 16) % 256, 0);
    }
    const opened = await openIn(A.page, all.map(g => g.text));
    const kinds = opened.map((o, i) => ({ m: o.m, qos: all[i].qos }));
    assert.ok(kinds.some(k => k.m.pr !== undefined && k.qos === 0));
    assert.ok(kinds.filter(k => k.m.x !== undefined || k.m.rr).every(k => k.qos === 1));

    // A replayed envelope under a new id is ignored; a flipped bit is counted.
    const env = JSON.parse(all.find((g, i) => opened[i].m.x === 'hello team').text);
    const raw = spy.c;
    await raw.publishAsync(topic, JSON.stringify({ id: 'zzzz' + Date.now().toString(36), c: env.c }), { qos: 1 });
    const flipped = env.c.slice(0, -6) + (env.c.at(-6) === 'A' ? 'B' : 'A') + env.c.slice(-5);
    await raw.publishAsync(topic, JSON.stringify({ id: 'yyyy' + Date.now().toString(36), c: flipped }), { qos: 1 });
    // Garbage under an id the real message will use must not suppress it.
    await raw.publishAsync(topic, JSON.stringify({ id: 'predicted1', c: 'AAAA.AAAA' }), { qos: 1 });
    await A.page.waitForFunction(() => BZ.chat._state().diag.undecryptable >= 2);
    await sleep(500);
    assert.equal((await lines(A.page)).filter(l => l.text === 'hello team').length, 1);
    assert.match(await A.page.textContent('#ch_diaglog'), /couldn't decrypt 2/);
    const sealed = await B.page.evaluate(async () => BZ.chatCrypto.seal(BZ.chatCrypto.roomKey(), { f: 'b', x: 'real one', t: Date.now(), d: BZ.chatCrypto.myDev() }));
    await raw.publishAsync(topic, JSON.stringify({ id: 'predicted1', c: sealed }), { qos: 1 });
    await waitLine(A.page, 'real one');

    // Storage holds only sealed texts.
    const store = await A.page.evaluate(() => JSON.stringify({ ...localStorage }));
    assert.ok(!store.includes('hello team') && !store.includes('correct horse'));
    const hist = await A.page.evaluate(() => JSON.parse(localStorage.getItem('qx.chat.Alpha')));
    assert.ok(hist.length >= 5);
    for (const r of hist) assert.deepEqual(Object.keys(r).filter(k => !['id', 'c', 'via', 'mine', 't', 'sent', 'net', 'radio', 'rd'].includes(k)), []);

    // Three readers by name, a fourth as a count; receipts for others' lines change nothing.
    await B.page.evaluate(() => {
      const id = JSON.parse(localStorage.getItem('qx.chat.Alpha')).find(r => r.mine).id;
      const h = BZ.chat._internal;
      for (const n of ['Carl', 'Dana', 'Eve']) h.handleMsg({ f: n, d: n.toLowerCase().padEnd(8, '0'), rr: [id, 5], t: Date.now() }, 'r' + n, 'x', 'net');
    });
    await B.page.waitForFunction(() => document.querySelector('#ch_log .chline.mine .mstat').textContent === '4 people'.replace(/^/, '✓✓ Read by '));
  } finally {
    await spy?.close();
    await A.context.close();
    await B.context.close();
  }
});
