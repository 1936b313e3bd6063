// Team chat, who is here and what they read: presence (hello, who-is-here,
// a sealed goodbye; a will fired by a resuming client is not a departure),
// read receipts (batched while the conversation is in view, naming each
// message by id and by seal), and sharing my live location (nothing goes
// before the first fix; the retained position is cleared when sharing stops
// or the room closes).
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  var PRES_TTL = 150000;
  var PRES_BEAT = 60000;
  var PRES_TICK = 15000;
  var LOC_EVERY = 5000;
  var RR_BATCH = 40;
  var RR_IN_MAX = 100;
  var RR_DELAY = 1200;
  var RD_MAX = 50;                      // readers kept per message

  // ---- presence ----
  var members = new Map();
  var presBeat = null;
  var presTick = null;
  var lastPresSent = 0;
  var replyTimer = null;

  function presenceSeen(m, leaving) {
    var k = CH.senderKey(m);
    var name = CH.capName(m.f);
    var e = members.get(k);
    var t = CH.now();
    var present = !!e && t - e.t < PRES_TTL;
    if (leaving) {
      // A resuming client makes the broker publish its old connection's will
      // just as the new one says hello: no real departure.
      if (!present || t - e.t < 3000) return;
      var at = t;
      setTimeout(function () {
        var cur = members.get(k);
        if (!cur || cur.t > at) return;
        members.delete(k);
        CH.panel.sysLog(cur.n + ' left');
        renderPresence();
      }, 4000);
      return;
    }
    if (!present) CH.panel.sysLog(name + ' joined');
    else if (e.n !== name) CH.panel.sysLog(e.n + ' is now ' + name);
    members.set(k, { n: name, t: t });
    renderPresence();
  }

  function renderPresence() {
    var t = CH.now();
    members.forEach(function (v, k) { if (t - v.t >= PRES_TTL) members.delete(k); });
    var n = CH.el('ch_members');
    if (!n) return;
    if (!CH.convo.room || !CH.convo.net || !CH.convo.mqtt || !CH.convo.mqtt.connected) { n.textContent = ''; return; }
    var names = [];
    members.forEach(function (v) { names.push(v.n); });
    names.sort();
    n.textContent = (names.length + 1) + ' connected — you' + (names.length ? ', ' + names.join(', ') : ' (no one else yet)');
  }

  function presenceSend(kind) {
    if (!CH.convo.mqtt || !CH.crypto.roomKey()) return;
    // Only "I am here" makes an answer to who-is-here redundant.
    if (kind === 1) lastPresSent = CH.now();
    CH.messages.chatSendObj({ f: BZ.myName(), pr: kind, t: CH.now() }, '__pr__');
  }
  function presenceReply() {
    if (CH.now() - lastPresSent < 3000 || replyTimer) return;
    replyTimer = setTimeout(function () {
      replyTimer = null;
      presenceSend(1);
    }, 300 + Math.random() * 1500);
  }
  function presenceStop() {
    clearInterval(presBeat);
    clearInterval(presTick);
    presBeat = presTick = null;
    renderPresence();
  }
  function presenceStart() {
    presenceStop();
    presBeat = setInterval(function () { presenceSend(1); }, PRES_BEAT);
    presTick = setInterval(function () { renderPresence(); flushReceiptsSoon(); }, PRES_TICK);
    renderPresence();
  }

  // ---- read receipts ----
  // A receipt names each message twice: by its envelope id (what older
  // builds read) and by its seal (`rs`), which the relay cannot swap: the id
  // travels outside the seal, so a relay that exchanged two envelopes' ids
  // would otherwise have the receipt mark the wrong message read.
  var rrQueue = [];
  var rrQueued = new Set();
  var rrTimer = null;
  function queueReceipt(id, dg) {
    if (rrQueued.has(id)) return;
    rrQueued.add(id);
    rrQueue.push({ id: id, s: dg ? CH.history.keptKey(dg) : '' });
    flushReceiptsSoon();
  }
  function convoVisible() {
    if (document.hidden) return false;
    var log = CH.panel.logEl();
    if (!log || !log.getClientRects().length) return false;
    var b = document.body.classList;
    return !(b.contains('plan-mode') && b.contains('dock-collapsed'));
  }
  function flushReceiptsSoon(delay) {
    if (rrTimer) return;
    rrTimer = setTimeout(function () {
      rrTimer = null;
      if (!rrQueue.length || !convoVisible() || !CH.convo.mqtt || !CH.convo.mqtt.connected || !CH.crypto.roomKey()) return;
      var batch = rrQueue.splice(0, RR_BATCH);
      var ids = batch.map(function (q) { return q.id; });
      var rs = batch.map(function (q) { return q.s; });
      if (!CH.messages.chatSendObj({ f: BZ.myName(), rr: ids, rs: rs, t: CH.now() }, '__rr__')) return;
      CH.history.histUpdateFor(CH.convo.room, ids, function (r) {
        if (!r.rq) return false;
        delete r.rq;
      });
      if (rrQueue.length) flushReceiptsSoon();
    }, delay === undefined ? RR_DELAY : delay);
  }
  // `rs` runs beside `rr`: where it names a seal, only the record sealed so
  // counts; an empty entry (a message the reader verified by radio, whose id
  // is signed) and a receipt of an older build without `rs` name ids alone.
  function receiptsIn(name, ids, seals) {
    if (!name) return;
    var byId = [];
    var bySeal = new Set();
    ids.slice(0, RR_IN_MAX).forEach(function (x, i) {
      if (typeof x !== 'string') return;
      var sl = Array.isArray(seals) ? seals[i] : '';
      if (typeof sl === 'string' && sl) bySeal.add('#' + sl);
      else byId.push(x);
    });
    var list = byId;
    if (bySeal.size) {
      CH.history.histLoadFor(CH.convo.room).forEach(function (r) { if (r.mine && bySeal.has(CH.history.recDigest(r))) list.push(r.id); });
    }
    if (!list.length) return;
    CH.history.histUpdateFor(CH.convo.room, list, function (r) {
      if (!r.mine) return false;
      var rd = Array.isArray(r.rd) ? r.rd : [];
      if (rd.indexOf(name) === -1 && rd.length < RD_MAX) rd.push(name);
      r.rd = rd;
      r.sent = 1;
    });
  }

  // ---- live location ----
  var share = { on: false, watch: null, timer: null, last: null };
  function clearRetainedLoc(client, topic) {
    if (!client || !topic || CH.convo.locTopic !== topic) return;
    CH.convo.locTopic = '';
    CH.session.paced(function () { client.publish(topic, '', { qos: 0, retain: true }, function () {}); });
  }
  function shareToggle() {
    var btn = CH.el('ch_share');
    if (share.on) {
      share.on = false;
      clearInterval(share.timer);
      if (share.watch !== null && navigator.geolocation) navigator.geolocation.clearWatch(share.watch);
      share.timer = share.watch = null;
      // A fix from before must never go out as where I am after a restart.
      share.last = null;
      if (btn) { btn.textContent = 'Share location'; btn.classList.remove('on'); }
      CH.panel.chatStat('stopped sharing location');
      // The broker would otherwise hand my last position to late joiners for ever.
      clearRetainedLoc(CH.convo.mqtt, CH.convo.topic);
      return;
    }
    if (!globalThis.navigator || !navigator.geolocation) { CH.panel.chatStat('location share needs GPS'); return; }
    share.on = true;
    share.watch = navigator.geolocation.watchPosition(function (p) {
      var first = !share.last;
      share.last = [p.coords.latitude, p.coords.longitude];
      if (first && share.on && CH.el('ch_stat').textContent === noFixText()) CH.panel.chatStat(sharingText());
    }, function () {}, { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 });
    share.timer = setInterval(function () {
      if (!share.on || !share.last || !CH.convo.room) return;
      CH.messages.chatSendObj({ f: BZ.myName(), loc: share.last.slice(), hdg: Number(CH.ctx.curHeading()) || 0, t: CH.now(), silent: 1 }, '__loc__');
    }, LOC_EVERY);
    if (btn) { btn.textContent = 'Sharing location ●'; btn.classList.add('on'); }
    // Nothing goes until the first fix: the status says so until then.
    CH.panel.chatStat(share.last ? sharingText() : noFixText());
  }
  function sharingText() { return 'sharing your location with ' + (CH.convo.label || 'group'); }
  function noFixText() { return 'no position fix yet — your location goes to ' + (CH.convo.label || 'group') + ' once there is one'; }

  function presenceLeave(client, topic, done) {
    var key = CH.crypto.roomKey();
    if (!client || !topic || !key || !client.connected) { done(); return; }
    CH.crypto.seal(key, { f: BZ.myName(), d: CH.crypto.myDev(), pr: 0, t: CH.now() }).then(function (c) {
      client.publish(topic, JSON.stringify({ id: CH.crypto.newMsgId(), c: c }), { qos: 0, retain: false }, function () { done(); });
    }, function () { done(); });
  }

  CH.presence = {
    presenceStop: presenceStop,
    presenceLeave: presenceLeave,
    presenceSend: presenceSend,
    presenceStart: presenceStart,
    flushReceiptsSoon: flushReceiptsSoon,
    renderPresence: renderPresence,
    presenceSeen: presenceSeen,
    presenceReply: presenceReply,
    receiptsIn: receiptsIn,
    queueReceipt: queueReceipt,
    members: members,
    shareToggle: shareToggle,
  };
})(globalThis.BZ = globalThis.BZ || {});
