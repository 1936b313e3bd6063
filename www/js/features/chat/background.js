// Team chat, the background listener: with Cell/Wi-Fi on, one more client
// subscribes to every saved room but the open one, stores what arrives
// there sealed (a bulky item as a seal of its line, imported at once) and
// counts it unread; the open room's envelopes go to the normal path.
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  var BG_KEEP_MAX = 262144;     // characters of a background item kept whole until its room opens

  var bg = { client: null, on: false, topics: new Map() };

  function bgDisconnect() {
    if (bg.client) CH.session.endClient(bg.client);
    bg.client = null;
    bg.on = false;
    bg.topics = new Map();
  }

  function bgConnect() {
    var mq = globalThis.mqtt;
    if (!mq || typeof mq.connect !== 'function' || !CH.convo.net) return;
    var rooms = CH.directory.dir.groups.map(function (en) { return { room: en.n, pass: en.p, label: en.n }; })
      .concat(CH.directory.dir.contacts.map(function (en) { return { room: CH.directory.dmRoom(en.n), pass: en.p, label: en.n }; }));
    if (!rooms.length) return;
    bgDisconnect();
    bg.on = true;
    var topics = bg.topics;
    var c = mq.connect(CH.relayUrl(), {
      clientId: 'qxbg_' + CH.crypto.devId(), clean: false, protocolVersion: 4, reconnectPeriod: CH.RECONNECT_MS,
      connectTimeout: CH.CONNECT_TIMEOUT, timerVariant: 'native',
    });
    bg.client = c;
    c.on('connect', function () {
      rooms.forEach(function (r) {
        CH.crypto.kdfFor(r.room, r.pass).then(function (got) {
          if (bg.client !== c || !got[1]) return;
          topics.set(got[0], { room: r.room, pass: r.pass, label: r.label, key: got[1] });
          c.subscribe(got[0], { qos: 1 }, function () {});
        }, function () {});
      });
    });
    c.on('error', function () {});
    c.on('message', function (tp, payload) {
      if (bg.client !== c || !payload || payload.length > CH.MAX_ENVELOPE) return;
      var info = topics.get(tp);
      if (!info) return;
      var env;
      try { env = JSON.parse(new TextDecoder().decode(payload)); } catch (e) { return; }
      bgHandle(info, env);
    });
  }

  function bgHandle(info, env) {
    if (!env || typeof env !== 'object' || !env.id || !info.key) return;
    if (info.room === CH.convo.room && CH.crypto.roomKey()) { CH.messages.chatDeliver(env, 'net'); return; }
    if (!CH.messages.validEnvelope(env)) return;
    var hist = CH.history.histLoadFor(info.room);
    if (hist.some(function (r) { return r.id === env.id; })) return;
    CH.crypto.open(info.key, env.c).then(function (m) {
      if (!m || typeof m !== 'object' || Array.isArray(m)) return;
      if (m.pr !== undefined || m.rr !== undefined) return;
      if (m.loc !== undefined) {
        if (!CH.isMine(m)) CH.ctx.teamLocUpdate(CH.capName(m.f) || info.label, m);
        return;
      }
      var dg = CH.crypto.sealDigest(env.c);
      if (CH.history.keptRefuses(info.room, dg, m)) return null;
      // Read once drawn (a receipt is owed); an item is imported then too,
      // unless it is too bulky to keep whole until its room opens.
      var rec = { id: env.id, c: env.c, via: 'net', mine: false, t: typeof m.t === 'number' && isFinite(m.t) ? m.t : CH.now(), rq: 1 };
      if (!BZ.shareKinds.carries(m)) return bgStore(info, rec, m);
      if (env.c.length <= BG_KEEP_MAX) { rec.imp = 1; return bgStore(info, rec, m); }
      return CH.crypto.seal(info.key, CH.history.lineOf(m)).then(function (slim) {
        if (CH.history.histLoadFor(info.room).some(function (r) { return r.id === env.id; })) return;
        try { CH.messages.handleMsg(m, env.id, slim, 'net', true); } catch (e) { /* the line stays */ }
        rec.c = slim;
        rec.g = dg;
        bgStore(info, rec, m);
      });
    }, function () {});
  }
  function bgStore(info, rec, m) {
    CH.history.keptAdd(info.room, rec.g || CH.crypto.sealDigest(rec.c), m);
    var fresh = CH.history.histPushFor(info.room, rec);
    if (fresh && info.room !== CH.convo.room) {
      CH.directory.setUnread(info.room, (CH.directory.unread()[info.room] || 0) + 1);
      CH.directory.renderChatDir();
    }
  }

  CH.background = {
    bgConnect: bgConnect,
    bgDisconnect: bgDisconnect,
    bg: bg,
  };
})(globalThis.BZ = globalThis.BZ || {});
