// Team chat between two Chromium pages (different per-install secrets)
// through a real mosquitto on the fixed relay port, with a raw MQTT client
// watching the room's topic as the relay sees it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rawClient } from './kit/relay.mjs';
import { relayAndKit, chatPage, joinGroup, joinAll, netOn, waitStat, say, lines, waitLine, crashWhenQuiet } from './kit/chat-kit.mjs';

const env = relayAndKit();

const sleep = ms => new Promise(r => setTimeout(r, ms));

// Every message the relay carries on `topic`, with its flags and arrival time.
async function watch(topic) {
  const c = await rawClient(env.relay);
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

// Two members of one room, Bob under a name that is markup, with a raw client
// watching the room's topic; the tests below run in order and build on what
// the earlier ones sent.
describe('two members of one room', () => {
  const hostile = '<img src=x onerror="window.__pwned=1">Bob';
  let A, B, spy, topic;
  before(async () => {
    A = await chatPage(env.kit, { name: 'Alice' });
    B = await chatPage(env.kit, { name: hostile });
    await joinGroup(A.page, 'Alpha', 'correct horse');
    topic = await A.page.evaluate(() => BZ.chatCrypto.chatTopic());
    spy = await watch(topic);
    await netOn(A.page);
    await waitStat(A.page, 'Connected · Alpha');
  });
  after(async () => {
    await spy?.close();
    await A?.context.close();
    await B?.context.close();
  });

  // Every envelope the relay carried so far, opened with the room key.
  async function carried() {
    const all = spy.got.filter(g => g.text);
    return { all, opened: await openIn(A.page, all.map(g => g.text)) };
  }

  test('alone in the room: members, the room check code and the encryption notice', async () => {
    await A.page.waitForFunction(() => document.getElementById('ch_members').textContent === '1 connected — you (no one else yet)');
    assert.match(await A.page.textContent('#ch_room'), /^Room check: [A-Z0-9+/]{4} — everyone in this group should see the same code\.$/);
    assert.equal(await A.page.textContent('#ch_bstat'),
      'Messages are end-to-end encrypted on this computer; the Brisolan chat server relays only unreadable ciphertext.');
  });

  test('a second member joining shows in the members line and the log', async () => {
    await joinGroup(B.page, 'Alpha', 'correct horse');
    await netOn(B.page);
    await waitStat(B.page, 'Connected · Alpha');
    await A.page.waitForFunction(n => document.getElementById('ch_members').textContent === '2 connected — you, ' + n, hostile);
    assert.ok((await A.page.textContent('#ch_log')).includes(hostile + ' joined'));
  });

  test('each page keeps a persistent session under its own client ids, listening at QoS 1', async () => {
    const last6 = topic.replace(/[^A-Za-z0-9]/g, '').slice(-6);
    const log = env.relay.log();
    assert.match(log, new RegExp(`as qx_${A.dev}_${last6} \\(p2, c0`));
    assert.match(log, new RegExp(`as qxbg_${A.dev} \\(p2, c0`));
    assert.match(log, new RegExp(`as qx_${B.dev}_${last6} \\(p2, c0`));
    assert.match(await A.page.textContent('#ch_diaglog'), /listening \(qos 1\)/);
  });

  test('a line arrives once, is marked read, and the sender ignores its own relay copy', async () => {
    await say(B.page, 'hello team');
    await waitLine(A.page, 'hello team');
    await B.page.waitForFunction(() => document.querySelector('#ch_log .chline.mine .mstat').textContent === '✓✓ Read by Alice', null, { timeout: 20000 });
    await sleep(800);
    assert.equal((await lines(A.page)).filter(l => l.text === 'hello team').length, 1);
    const bl = (await lines(B.page)).filter(l => l.text === 'hello team');
    assert.equal(bl.length, 1);
  });

  test('a sender name that is markup shows as text and never runs', async () => {
    const al = (await lines(A.page)).find(l => l.text === 'hello team');
    assert.equal(al.name, hostile);
    assert.ok(al.html.includes('&lt;img'));
    assert.equal(await A.page.evaluate(() => window.__pwned), undefined);
  });

  test('three sends within 100 ms reach the broker about 300 ms apart, in order', async () => {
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
  });

  test('the relay sees only envelopes, padded in 256-byte steps', async () => {
    const { all } = await carried();
    assert.ok(all.length >= 6);
    for (const g of all) {
      assert.ok(!g.text.includes('hello team') && !g.text.includes('Alice'));
      const env = JSON.parse(g.text);
      assert.deepEqual(Object.keys(env).sort(), ['c', 'id']);
      const [iv, ct] = env.c.split('.');
      assert.equal(Buffer.from(iv, 'base64').length, 12);
      assert.equal((Buffer.from(ct, 'base64').length - 16) % 256, 0);
    }
  });

  test('presence goes at QoS 0, messages and receipts at QoS 1', async () => {
    const { all, opened } = await carried();
    const kinds = opened.map((o, i) => ({ m: o.m, qos: all[i].qos }));
    assert.ok(kinds.some(k => k.m.pr !== undefined && k.qos === 0));
    assert.ok(kinds.filter(k => k.m.x !== undefined || k.m.rr).every(k => k.qos === 1));
  });

  test('a replayed envelope under a new id is ignored; a flipped bit and garbage are counted as undecryptable', async () => {
    const { all, opened } = await carried();
    const caught = JSON.parse(all.find((g, i) => opened[i].m.x === 'hello team').text);
    await spy.c.publishAsync(topic, JSON.stringify({ id: 'zzzz' + Date.now().toString(36), c: caught.c }), { qos: 1 });
    const flipped = caught.c.slice(0, -6) + (caught.c.at(-6) === 'A' ? 'B' : 'A') + caught.c.slice(-5);
    await spy.c.publishAsync(topic, JSON.stringify({ id: 'yyyy' + Date.now().toString(36), c: flipped }), { qos: 1 });
    // Garbage under an id the real message will use (sent in the next test).
    await spy.c.publishAsync(topic, JSON.stringify({ id: 'predicted1', c: 'AAAA.AAAA' }), { qos: 1 });
    await A.page.waitForFunction(() => BZ.chat._state().diag.undecryptable >= 2);
    await sleep(500);
    assert.equal((await lines(A.page)).filter(l => l.text === 'hello team').length, 1);
    assert.match(await A.page.textContent('#ch_diaglog'), /couldn't decrypt 2/);
  });

  test('garbage heard earlier under an id does not suppress the real message that uses it', async () => {
    const sealed = await B.page.evaluate(async () => BZ.chatCrypto.seal(BZ.chatCrypto.roomKey(), { f: 'b', x: 'real one', t: Date.now(), d: BZ.chatCrypto.myDev() }));
    await spy.c.publishAsync(topic, JSON.stringify({ id: 'predicted1', c: sealed }), { qos: 1 });
    await waitLine(A.page, 'real one');
  });

  test('storage holds only sealed texts and known record fields', async () => {
    const store = await A.page.evaluate(() => JSON.stringify({ ...localStorage }));
    assert.ok(!store.includes('hello team') && !store.includes('correct horse'));
    const hist = await A.page.evaluate(() => JSON.parse(localStorage.getItem('qx.chat.Alpha')));
    assert.ok(hist.length >= 5);
    for (const r of hist) assert.deepEqual(Object.keys(r).filter(k => !['id', 'c', 'via', 'mine', 't', 'sent', 'net', 'radio', 'rd'].includes(k)), []);
  });

  test('read receipts name three readers, then count them', async () => {
    await B.page.evaluate(() => {
      const id = JSON.parse(localStorage.getItem('qx.chat.Alpha')).find(r => r.mine).id;
      const h = BZ.chat._internal;
      for (const n of ['Carl', 'Dana', 'Eve']) h.handleMsg({ f: n, d: n.toLowerCase().padEnd(8, '0'), rr: [id, 5], t: Date.now() }, 'r' + n, 'x', 'net');
    });
    await B.page.waitForFunction(() => document.querySelector('#ch_log .chline.mine .mstat').textContent === '4 people'.replace(/^/, '✓✓ Read by '));
  });
});

// Records the chat's calls of the workspace operations in a page.
function spyCtx(page) {
  return page.evaluate(() => {
    const ctx = BZ.chat._internal.ctx();
    const s = window.__spy = { markers: 0, team: [], routes: [], wps: 0 };
    ctx.recreateMarker = () => { s.markers++; };
    ctx.teamLocUpdate = (name, m) => { s.team.push({ name, loc: m.loc, hdg: m.hdg }); };
    ctx.makeRoute = (name, color) => { const r = { name, color, wps: [] }; s.routes.push(r); return r; };
    ctx.setActive = () => {};
    ctx.addWaypoint = ll => { s.routes.at(-1).wps.push({ ll }); s.wps++; };
    ctx.applyWpName = () => {};
    ctx.applyWpVis = () => {};
  });
}

test('shared items: checks and caps before anything is stored; live location and its retained copy', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const B = await chatPage(env.kit, { name: 'Bee' });
  let spy;
  try {
    await joinAll([A, B], 'Items', 'pw two');
    const topic = await A.page.evaluate(() => BZ.chatCrypto.chatTopic());
    await spyCtx(A.page);
    const plan = {
      id: 'p1', name: 'P1', created: 1, view: { lat: 1, lng: 2, zoom: 'far', base: '__proto__' },
      routes: [{ name: 'R', color: '#fff', hw: 0, wps: [[1, 2, 'a', 0], [95, 2, 'b', 0]] }],
      markers: [{ ser: { k: 'pin' }, ll: [10, 10] }, { ser: { k: 'pin' }, ll: [95, 10] }],
      lines: [{ t: 'pl', n: 'X', pts: [[1, 1], [1, 'x'], [2, 2], [3, 3]] }, { t: 'PL', n: 'one', pts: [[1, 1], [95, 1]] }],
      circles: [[1, 2, 100], [1, 200, 5]],
    };
    await B.page.evaluate(plan => {
      BZ.chat.chatSendObj({ f: 'Bee', t: Date.now(), x: '[Plan] P1', plan });
      BZ.chat.chatSendObj({ f: 'Bee', t: Date.now(), x: '[Plan] P1', plan });
      const pts = Array.from({ length: 2500 }, (_, i) => ({ ser: { k: 'pin' }, ll: [i % 80, 1] }));
      BZ.chat.chatSendObj({ f: 'Bee', t: Date.now(), x: '[Points] 2500 points', points: pts });
      const tp = Array.from({ length: 30000 }, (_, i) => i < 100 ? [NaN, 0] : [(i % 1000) / 100, 1]);
      BZ.chat.chatSendObj({ f: 'Bee', t: Date.now(), x: '[Track] T', track: { name: 'T', pts: tp, dist: 5 } });
      BZ.chat.chatSendObj({ f: 'Bee', t: Date.now(), x: '[Route] R', route: { name: 'R', color: 'red', hw: 1, wps: [[1, 1], [2, 'x'], [3, 3, 'n', 1]] } });
    }, plan);
    await waitLine(A.page, '[Route shared: R (from Bee) — added to your Routes]');
    const got = await A.page.evaluate(() => ({
      plans: JSON.parse(localStorage.getItem('qx.plans')), tracks: JSON.parse(localStorage.getItem('qx.tracks')), spy: window.__spy,
    }));
    assert.equal(got.plans.length, 2);
    assert.notEqual(got.plans[0].id, got.plans[1].id);
    const p = got.plans[0];
    assert.equal(p.name, 'P1 (from Bee)');
    assert.deepEqual(p.markers, [{ ser: { k: 'pin' }, ll: [10, 10] }]);
    assert.deepEqual(p.routes[0].wps, [[1, 2, 'a', 0]]);
    // A line is its first two valid points; one with a single valid point is none.
    assert.deepEqual(p.lines, [{ t: 'pl', n: 'X', pts: [[1, 1], [2, 2]] }]);
    assert.deepEqual(p.circles, [[1, 2, 100]]);
    assert.deepEqual(p.view, { lat: 1, lng: 2 });
    assert.equal(got.spy.markers, 2000);
    assert.ok((await lines(A.page)).some(l => l.text === '[2500 points shared — added to your map]'));
    assert.equal(got.tracks[0].name, 'T (from Bee)');
    assert.equal(got.tracks[0].pts.length, 20000);
    assert.deepEqual(got.tracks[0].pts[0], [1, 1]);
    assert.equal(got.spy.routes[0].name, 'R (from Bee)');
    assert.equal(got.spy.wps, 2);

    // Location: QoS 0, retained for late joiners until sharing stops.
    await B.context.grantPermissions(['geolocation']);
    await B.context.setGeolocation({ latitude: 38.9, longitude: -77.03 });
    await B.page.click('#ch_share');
    assert.equal(await B.page.textContent('#ch_share'), 'Sharing location ●');
    await A.page.waitForFunction(() => window.__spy.team.length > 0, null, { timeout: 20000 });
    assert.deepEqual((await A.page.evaluate(() => window.__spy.team[0])), { name: 'Bee', loc: [38.9, -77.03], hdg: 0 });
    spy = await watch(topic);
    await sleep(800);
    const retained = spy.got.filter(g => g.retain);
    assert.equal(retained.length, 1);
    assert.equal(retained[0].qos, 0);
    await spy.close();
    await B.page.click('#ch_share');
    assert.equal(await B.page.textContent('#ch_stat'), 'stopped sharing location');
    await sleep(1000);
    spy = await watch(topic);
    await sleep(800);
    assert.equal(spy.got.filter(g => g.retain && g.text).length, 0);
    assert.equal(await A.page.evaluate(async () => {
      const key = BZ.chatCrypto.roomKey();
      const ms = await Promise.all(JSON.parse(localStorage.getItem('qx.chat.Items')).map(r => BZ.chatCrypto.open(key, r.c)));
      return ms.filter(m => m.loc).length;
    }), 0);

    // The 251st record pushes out the oldest.
    const hist = await A.page.evaluate(async () => {
      const h = BZ.chat._internal;
      const key = BZ.chatCrypto.roomKey();
      for (let i = 0; i < 251; i++) {
        const c = await BZ.chatCrypto.seal(key, { f: 'Z', d: 'abcdef01', x: 'n' + i, t: i });
        h.handleMsg({ f: 'Z', d: 'abcdef01', x: 'n' + i, t: i }, 'hist' + i, c, 'net');
      }
      // Received records are written in the next task.
      await new Promise(r => setTimeout(r, 50));
      return JSON.parse(localStorage.getItem('qx.chat.Items')).map(r => r.id);
    });
    assert.equal(hist.length, 250);
    assert.ok(!hist.includes('hist0') && hist.includes('hist1') && hist.at(-1) === 'hist250');
  } finally {
    await spy?.close();
    await A.context.close();
    await B.context.close();
  }
});

test('presence: joined, a resuming will, receipts in batches only when read', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const B = await chatPage(env.kit, { name: 'Bee' });
  const C = await chatPage(env.kit, { name: 'Cy' });
  try {
    await joinAll([A, B, C], 'Pres', 'pw three');
    await A.page.waitForFunction(() => document.getElementById('ch_members').textContent === '3 connected — you, Bee, Cy');

    // A will arriving within 3 s of a hello shows neither joined nor left.
    await B.page.evaluate(async () => {
      const s = BZ.chat._state();
      BZ.chat.chatSendObj({ f: 'Bee', pr: 1, t: Date.now() }, '__pr__');
      const c = await BZ.chatCrypto.seal(BZ.chatCrypto.roomKey(), { f: 'Bee', d: BZ.chatCrypto.myDev(), pr: 0, t: Date.now() });
      setTimeout(() => s.mqtt.publish(s.topic, JSON.stringify({ id: BZ.chatCrypto.newMsgId(true), c }), { qos: 1 }), 700);
    });
    await sleep(6000);
    const notes = await A.page.evaluate(() => [...document.querySelectorAll('#ch_log .chsys')].map(n => n.textContent));
    assert.deepEqual(notes.filter(n => n.startsWith('Bee')), ['Bee joined']);

    // No receipts while the panel is tucked away; 45 go out as 40 + 5 once read.
    await A.page.evaluate(() => document.body.classList.add('dock-collapsed'));
    const ids = await B.page.evaluate(async () => {
      const s = BZ.chat._state();
      const key = BZ.chatCrypto.roomKey();
      const out = [];
      for (let i = 0; i < 45; i++) {
        const id = BZ.chatCrypto.newMsgId() + i;
        const c = await BZ.chatCrypto.seal(key, { f: 'Bee', d: BZ.chatCrypto.myDev(), x: 'r' + i, t: Date.now() });
        s.mqtt.publish(s.topic, JSON.stringify({ id, c }), { qos: 1 });
        out.push(id);
      }
      window.__rr = [];
      s.mqtt.on('message', (t, payload) => {
        const env = JSON.parse(payload.toString());
        BZ.chatCrypto.open(key, env.c).then(m => { if (m.rr && m.f === 'Alice') window.__rr.push({ n: m.rr.length, at: Date.now() }); }, () => {});
      });
      return out;
    });
    assert.equal(ids.length, 45);
    await waitLine(A.page, 'r44');
    await sleep(3000);
    assert.deepEqual(await B.page.evaluate(() => window.__rr), []);
    // Expanding the dock and tapping the chat header counts as reading.
    await A.page.evaluate(() => {
      document.body.classList.remove('dock-collapsed');
      const h = [...document.querySelectorAll('#dock .acc-h')].find(x => x.textContent.startsWith('Team chat'));
      h.click();
      h.click();
    });
    await B.page.waitForFunction(() => window.__rr.length >= 2, null, { timeout: 15000 });
    const rr = await B.page.evaluate(() => window.__rr);
    assert.deepEqual(rr.map(r => r.n).slice(0, 2), [40, 5]);
    assert.ok(rr[1].at - rr[0].at >= 900, 'second batch about 1.2 s later');
  } finally {
    await A.context.close();
    await B.context.close();
    await C.context.close().catch(() => {});
  }
});

// The page's renderer dies (as on a crash): its sockets drop without an MQTT
// DISCONNECT, so the broker publishes the sealed will. A member heard within
// the last 3 s is taken for a resuming client, so Cy stays quiet that long first.
test('presence: a killed socket gives "left" about 4 s later', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const C = await chatPage(env.kit, { name: 'Cy' });
  let spy;
  try {
    await joinAll([A, C], 'Gone', 'pw gone');
    spy = await watch(await A.page.evaluate(() => BZ.chatCrypto.chatTopic()));
    await A.page.waitForFunction(() => document.getElementById('ch_members').textContent === '2 connected — you, Cy');
    const t0 = await crashWhenQuiet(C);
    await A.page.waitForFunction(() => [...document.querySelectorAll('#ch_log .chsys')].some(n => n.textContent === 'Cy left'), null, { timeout: 20000 });
    const took = Date.now() - t0;
    assert.ok(took >= 3500 && took < 15000, `left after ${took} ms`);
    assert.equal(await A.page.textContent('#ch_members'), '1 connected — you (no one else yet)');
    // The broker lost the socket; no goodbye was sent.
    assert.match(env.relay.log(), new RegExp(`Client qx_${C.dev}_\\w+ closed its connection`));
    assert.doesNotMatch(env.relay.log(), new RegExp(`Client qx_${C.dev}_\\w+ disconnected`));
    // What the broker published is the will: Cy's leaving presence, sealed, at QoS 1.
    const after = spy.got.filter(g => g.t >= t0);
    const opened = await openIn(A.page, after.map(g => g.text));
    const will = opened.findIndex(o => o && o.m.pr === 0);
    assert.ok(will >= 0, 'the will reached the topic');
    assert.match(opened[will].id, /^[0-9a-z]+w[0-9a-z]{4}$/);
    assert.deepEqual([opened[will].m.f, opened[will].m.d, after[will].qos, after[will].retain], ['Cy', C.dev.slice(0, 8), 1, false]);
  } finally {
    await spy?.close();
    await A.context.close();
    await C.context.close().catch(() => {});
  }
});

test('broker down: the "can\'t reach" notice, then the persistent session resumes and nothing sent meanwhile is lost', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await joinAll([A, B], 'Down', 'pw four');
    await env.relay.stop();
    await B.page.waitForFunction(() => !BZ.chat._state().mqtt.connected);
    await say(B.page, 'while down');
    await A.page.evaluate(() => {
      const b = document.querySelector('#ch_tx [data-t="net"]');
      b.click();
      b.click();
    });
    const t0 = Date.now();
    await waitStat(A.page, 'Can\'t reach', 40000);
    assert.ok(Date.now() - t0 >= 14000);
    assert.equal(await A.page.textContent('#ch_stat'),
      'Can\'t reach the chat server (127.0.0.1:18446). This network may block it — try switching between Wi-Fi and cellular. Still trying…');
    await env.relay.start();
    await waitLine(A.page, 'while down', 40000);
    assert.match(await A.page.textContent('#ch_diaglog'), /connected \(resumed session\)/);
    await B.page.waitForFunction(() => /✓/.test(document.querySelector('#ch_log .chline.mine .mstat').textContent), null, { timeout: 20000 });
  } finally {
    await A.context.close();
    await B.context.close();
  }
});

test('directory: display name rule, sealed passphrases, unread badges, a legacy direct-message history moves once', async () => {
  const A = await chatPage(env.kit, {});
  const B = await chatPage(env.kit, { name: 'Bee' });
  try {
    await A.page.evaluate(() => {
      document.querySelector('#ch_view [data-v="contacts"]').click();
      document.getElementById('ch_cname').value = 'Bob';
      document.getElementById('ch_cpass').value = 'dm pass';
      document.getElementById('ch_cadd').click();
    });
    assert.equal(await A.page.textContent('#ch_stat'), 'set your display name first — direct messages need it');
    await A.page.fill('#ch_name', 'Alice');
    await A.page.dispatchEvent('#ch_name', 'change');

    await joinGroup(A.page, 'Bravo', 'pb');
    await joinGroup(A.page, 'Alpha', 'pa');
    const stored = await A.page.evaluate(() => localStorage.getItem('qx.chatgroups'));
    assert.ok(!stored.includes('"pa"') && !stored.includes('"pb"') && JSON.parse(stored).every(e => typeof e.e === 'string' && !('p' in e)));
    await netOn(A.page);
    await waitStat(A.page, 'Connected · Alpha');
    await joinGroup(B.page, 'Bravo', 'pb');
    await netOn(B.page);
    await waitStat(B.page, 'Connected · Bravo');
    await say(B.page, 'to bravo');
    await A.page.waitForFunction(() => {
      const row = [...document.querySelectorAll('#ch_list .chrow')].find(r => r.querySelector('.chname').textContent === 'Bravo');
      return row && row.querySelector('.chbadge') && row.querySelector('.chbadge').textContent === '1';
    }, null, { timeout: 20000 });
    await A.page.evaluate(() => {
      const row = [...document.querySelectorAll('#ch_list .chrow')].find(r => r.querySelector('.chname').textContent === 'Bravo');
      row.querySelector('.rtbtn:not(.del)').click();
    });
    await waitLine(A.page, 'to bravo');
    assert.equal(await A.page.evaluate(() => document.querySelectorAll('#ch_list .chbadge').length), 0);
    assert.equal(await A.page.textContent('#ch_active'), 'Open: Bravo');

    // A legacy direct-message history: moved once; kept while a record won't open.
    const legacy = await A.page.evaluate(async () => {
      const room = BZ.chat._internal.dmRoomLegacy('Alice', 'Bob');
      const key = await BZ.chatCrypto.bgDeriveKey(room, 'dm pass');
      const rec = async (id, x, t) => ({ id, c: await BZ.chatCrypto.seal(key, { f: 'Bob', x, t }), via: 'net', mine: false, t });
      localStorage.setItem('qx.chat.' + room, JSON.stringify([await rec('l1', 'old one', 1), await rec('l2', 'old two', 2), { id: 'l3', c: 'AAAA.AAAA', t: 3 }]));
      return room;
    });
    assert.equal(legacy, 'DM.ALICE.BOB');
    await A.page.evaluate(() => {
      document.querySelector('#ch_view [data-v="contacts"]').click();
      document.getElementById('ch_cname').value = 'Bob';
      document.getElementById('ch_cpass').value = 'dm pass';
      document.getElementById('ch_cadd').click();
    });
    await waitLine(A.page, 'old two');
    assert.notEqual(await A.page.evaluate(k => localStorage.getItem(k), 'qx.chat.' + legacy), null);
    await A.page.evaluate(k => {
      localStorage.setItem(k, JSON.stringify(JSON.parse(localStorage.getItem(k)).slice(0, 2)));
      BZ.chat._internal.openConvo('Bob', 'DMC:Bob', 'dm pass');
    }, 'qx.chat.' + legacy);
    await A.page.waitForFunction(k => localStorage.getItem(k) === null, 'qx.chat.' + legacy);
    await waitLine(A.page, 'old two');
    assert.deepEqual((await lines(A.page)).map(l => l.text), ['old one', 'old two']);
  } finally {
    await A.context.close();
    await B.context.close();
  }
});

test('radio only: the caller learns when a message does not go, and the radio\'s reason stays', async () => {
  const A = await chatPage(env.kit, { name: 'Alice' });
  try {
    await joinGroup(A.page, 'Air', 'pw air');
    const r = await A.page.evaluate(() => {
      const out = {};
      out.none = BZ.chat.chatSendObj({ f: 'Alice', x: 'a', t: 1 });
      out.noneText = document.getElementById('ch_stat').textContent;
      BZ.chat._internal.setRadio(true);
      BZ.chat.useRadio({
        ready: () => true,
        send: m => {
          if (m.x === 'big') { document.getElementById('ch_stat').textContent = 'too large to send by radio (limit about 12 KB)'; return false; }
          return m.x === 'ok';
        },
        roomChanged() {}, toggle() {},
      });
      out.big = BZ.chat.chatSendObj({ f: 'Alice', x: 'big', t: 1 });
      out.bigText = document.getElementById('ch_stat').textContent;
      out.quiet = BZ.chat.chatSendObj({ f: 'Alice', x: 'refused', t: 1 });
      out.quietText = document.getElementById('ch_stat').textContent;
      out.ok = BZ.chat.chatSendObj({ f: 'Alice', x: 'ok', t: 1 });
      out.noair = BZ.chat.chatSendObj({ f: 'Alice', x: 'ok', noair: 1, t: 1 });
      out.noairText = document.getElementById('ch_stat').textContent;
      return out;
    });
    assert.deepEqual(r, {
      none: false, noneText: 'turn on Cell/Wi-Fi or Radio first',
      big: false, bigText: 'too large to send by radio (limit about 12 KB)',
      quiet: false, quietText: 'radio not ready — check the callsign and connection',
      ok: true,
      noair: false, noairText: 'security lists only go over Cell/Wi-Fi (encrypted), never by radio',
    });
    await waitLine(A.page, 'ok');
    assert.equal((await lines(A.page)).find(l => l.text === 'ok').via, 'radio');
  } finally {
    await A.context.close();
  }
});
