// Chat latency: send to display between two Chromium pages through a real
// mosquitto on loopback, against a bare MQTT.js publish-to-receive between the
// same two pages on the same broker, rounds alternating. Also the time to
// open a history of 250 records. A bare client on the room's topic, in a page
// of its own, shows when the relay hands the chat's envelopes over (the
// relay's share against the chat's). Takes the fixed relay port's lock.
//   node bench/chat_latency.mjs [rounds=80]
import { startRelay } from '../tests/browser/kit/relay.mjs';
import { startKit } from '../tests/browser/kit/page-kit.mjs';
import { chatPage, joinAll } from '../tests/browser/kit/chat-kit.mjs';

const rounds = Number(process.argv[2] || 80);
const sleep = ms => new Promise(r => setTimeout(r, ms));
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const f2 = x => x.toFixed(2);

const relay = await startRelay();
const kit = await startKit();
try {
  const A = await chatPage(kit, { name: 'Ann' });
  const B = await chatPage(kit, { name: 'Ben' });
  await joinAll([A, B], 'Bench', 'bench pass');
  await sleep(3000);   // presence settles; nothing queued from here on

  // Receive side: the moment a line is shown, and the moment a bare message
  // arrives. Bare pairs: one publisher and one subscriber ("1:1"), and the
  // chat's own layout, two clients per page on one topic ("fan-out": each
  // page runs its open room's client and the background listener).
  const clock = () => performance.timeOrigin + performance.now();
  const bareSetup = (url, [mine, extra]) => {
    const clk = () => performance.timeOrigin + performance.now();
    const make = (id, topic, onMsg) => new Promise(r => {
      const c = mqtt.connect(url, { clientId: id, protocolVersion: 4, timerVariant: 'native' });
      if (onMsg) c.on('message', (t, p) => onMsg(t, new TextDecoder().decode(p).slice(0, 12), clk()));
      c.on('connect', () => (topic ? c.subscribe(topic, { qos: 1 }, () => r(c)) : r(c)));
    });
    window.__bare = new Map();
    const rec = (t, key, at) => { if (!window.__bare.has(t + key)) window.__bare.set(t + key, at); };
    return Promise.all([make(mine + '_1', 'bench/one', rec), make(mine + '_f1', 'bench/fan', rec),
      make(mine + '_f2', 'bench/fan', extra ? rec : null), make(mine + '_tx', null, null)])
      .then(cs => { window.__tx = cs[3]; });
  };
  await B.page.evaluate(`(${bareSetup.toString()})(${JSON.stringify(relay.url)}, ['rx', true])`);
  await A.page.evaluate(`(${bareSetup.toString()})(${JSON.stringify(relay.url)}, ['tx', false])`);
  // A bare client on the room's own topic, in a page of its own that does
  // nothing else: when the relay hands over the envelopes the chat shows.
  // It only keeps what arrives; A, which holds the room key, tells which
  // arrival carried which line.
  const roomTopic = await B.page.evaluate(() => BZ.chat._state().topic);
  const C = await kit.open({ goto: false });
  await C.page.goto(kit.site.url + 'vendor/README.md');
  await C.page.addScriptTag({ url: kit.site.url + 'vendor/mqtt.min.js' });
  await C.page.evaluate(([url, topic]) => {
    window.__arrived = [];
    const c = mqtt.connect(url, { clientId: 'rx_room', protocolVersion: 4, timerVariant: 'native' });
    c.on('message', (t, p) => window.__arrived.push([performance.timeOrigin + performance.now(), new TextDecoder().decode(p)]));
    return new Promise(r => c.on('connect', () => c.subscribe(topic, { qos: 1 }, () => r())));
  }, [relay.url, roomTopic]);
  // When the envelope carrying `tag` reached the bare client, or undefined.
  const relayedAt = async (tag, since) => {
    const got = await C.page.evaluate(t => { const a = window.__arrived.filter(x => x[0] >= t); window.__arrived = []; return a; }, since);
    return A.page.evaluate(async ([got, tag]) => {
      for (const [at, text] of got) {
        try {
          const m = await BZ.chatCrypto.open(BZ.chatCrypto.roomKey(), JSON.parse(text).c);
          if (m && m.x === tag) return at;
        } catch (e) { /* not an envelope of this room */ }
      }
      return undefined;
    }, [got, tag]);
  };
  await B.page.evaluate(() => {
    const clk = () => performance.timeOrigin + performance.now();
    window.__shown = new Map();
    new MutationObserver(ms => {
      for (const m of ms) for (const n of m.addedNodes) {
        const t = n.querySelector && n.querySelector('.chtext');
        if (t && t.textContent.startsWith('bench ')) window.__shown.set(t.textContent, clk());
      }
    }).observe(document.getElementById('ch_log'), { childList: true });
  });
  void clock;
  // When each chat publish leaves A: a round whose message waited in the
  // 300 ms pacing (behind a presence beat or a receipt) is a queued round.
  await A.page.evaluate(() => {
    window.__pubAt = [];
    BZ.chat._state().mqtt.on('packetsend', p => {
      if (p.cmd === 'publish' && p.qos === 1) window.__pubAt.push(performance.timeOrigin + performance.now());
    });
  });

  const chat = [];
  const queued = [];
  const viaRoom = [];
  const bare = { 'bench/one': [], 'bench/fan': [] };
  for (let i = 0; i < rounds; i++) {
    const tag = 'bench ' + String(i).padStart(6, '0');
    const sentChat = await A.page.evaluate(tag => {
      const t = performance.timeOrigin + performance.now();
      BZ.chat.chatSendObj({ f: 'Ann', x: tag, t: Date.now() });
      return t;
    }, tag);
    await B.page.waitForFunction(tag => window.__shown.has(tag), tag);
    const shown = await B.page.evaluate(tag => window.__shown.get(tag), tag);
    const relayed = await relayedAt(tag, sentChat);
    chat.push(shown - sentChat);
    const left = await A.page.evaluate(t => window.__pubAt.find(x => x >= t), sentChat);
    queued.push(left === undefined || left - sentChat > 50);
    if (relayed) viaRoom.push(relayed - sentChat);
    await sleep(350);   // past the publishing gap: nothing waits in the queue
    for (const topic of Object.keys(bare)) {
      const key = 'b' + String(i).padStart(11, '0');
      const sent = await A.page.evaluate(([topic, key]) => {
        const t = performance.timeOrigin + performance.now();
        window.__tx.publish(topic, key + 'x'.repeat(500), { qos: 1 });
        return t;
      }, [topic, key]);
      await B.page.waitForFunction(k => window.__bare.has(k), topic + key);
      bare[topic].push(await B.page.evaluate(k => window.__bare.get(k), topic + key) - sent);
      await sleep(350);
    }
  }
  const idle = chat.filter((_, i) => !queued[i]);
  const cm = pct(idle, 0.5);
  console.log(`latency over ${rounds} rounds (ms)`);
  console.log(`  chat send→display, all rounds  median ${f2(pct(chat, 0.5))}  p99 ${f2(pct(chat, 0.99))}`);
  console.log(`  chat send→display, nothing queued (${idle.length} rounds)  median ${f2(cm)}  p99 ${f2(pct(idle, 0.99))}`);
  const rm = pct(viaRoom, 0.5);
  if (viaRoom.length < rounds / 2) throw new Error(`the bare client on the room's topic saw only ${viaRoom.length} of ${rounds} lines`);
  console.log(`  the same envelopes at a bare client on the room's topic, in its own page  median ${f2(rm)}  p99 ${f2(pct(viaRoom, 0.99))}` +
    `   (the chat's own share: ${f2(cm - rm)} ms)`);
  for (const [topic, label] of [['bench/one', '1:1    '], ['bench/fan', 'fan-out']]) {
    const bm = pct(bare[topic], 0.5);
    console.log(`  bare MQTT.js pub→rx, ${label}  median ${f2(bm)}  p99 ${f2(pct(bare[topic], 0.99))}` +
      `   chat adds ${f2(cm - bm)} ms to its median (target at most 5), ratio ${f2(cm / bm)}x;` +
      ` p99 ratio ${f2(pct(idle, 0.99) / pct(bare[topic], 0.99))}x`);
  }

  // A history of 250 records, opened and drawn.
  const hist = await A.page.evaluate(async () => {
    const key = BZ.chatCrypto.roomKey();
    const recs = [];
    for (let i = 0; i < 250; i++) {
      const m = { f: 'Ben', d: 'abcdef01', x: 'history line ' + i + ' ' + 'y'.repeat(80), t: 1e12 + i };
      recs.push({ id: 'h' + i, c: await BZ.chatCrypto.seal(key, m), via: 'net', mine: i % 3 === 0, t: 1e12 + i });
    }
    localStorage.setItem('qx.chat.Bench', JSON.stringify(recs));
    const times = [];
    for (let k = 0; k < 7; k++) {
      const t0 = performance.now();
      await BZ.chat._internal.renderHistory();
      times.push(performance.now() - t0);
    }
    return { times, shown: document.querySelectorAll('#ch_log .chline').length };
  });
  const hm = pct(hist.times, 0.5);
  console.log(`history of 250 records (${hist.shown} lines drawn): median ${f2(hm)} ms over 7 opens; ` +
    `budget 5 frames = 83.3 ms; ${f2(hm / 5)} ms per 50 records (${f2(hm / 83.33)}x the budget)`);
  await A.context.close();
  await B.context.close();
  await C.context.close();
} finally {
  await kit.close();
  await relay.close();
}
