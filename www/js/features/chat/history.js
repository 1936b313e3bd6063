// Team chat, the sealed per-room history (`qx.chat.<room>`): records in
// arrival order within a count and a byte budget, bulky seals slimmed to a
// seal of their line once nothing is owed, drawing a room's history (and
// what was owed on first draw: imports, read receipts), and the lasting
// record of the seals each room handled (`qx.chatseen`), which outlives the
// history so a replayed envelope is refused.
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  var HIST_MAX = 250;

  // Bulky seals (shared plans and the like) are what fills the page's
  // storage: once an item is in the user's own lists, or acknowledged when it
  // is mine, its record keeps only a small seal of its line. A room's records
  // stay within a byte budget, oldest first, except those still owed to
  // someone (mine not yet acknowledged, an item not yet imported).
  var SLIM_AT = 8192;           // characters of `c` worth re-sealing as the line alone
  var HIST_BYTES = 1000000;     // characters of `c` kept per room
  function histKey(room) { return 'qx.chat.' + room; }
  function histLoadFor(room) {
    var v = BZ.DB.get(histKey(room));
    return Array.isArray(v) ? v.filter(function (r) { return r && typeof r === 'object' && typeof r.c === 'string'; }) : [];
  }
  function owed(r) { return (r.mine && r.net && !r.sent) || !!r.imp; }
  function withinBudget(list) {
    var total = 0;
    list.forEach(function (r) { total += r.c.length; });
    for (var i = 0; i < list.length && total > HIST_BYTES;) {
      if (owed(list[i])) { i++; continue; }
      total -= list[i].c.length;
      list.splice(i, 1);
    }
    return list;
  }
  function histSaveFor(room, list) { BZ.DB.set(histKey(room), withinBudget(list.slice(-HIST_MAX))); }
  // False when that room already holds the message, by id or by what it seals.
  function histPushFor(room, rec) {
    var list = histLoadFor(room);
    var dg = rec.g || CH.crypto.sealDigest(rec.c);
    for (var i = 0; i < list.length; i++) {
      if (list[i].id === rec.id || (dg && recDigest(list[i]) === dg)) return false;
    }
    list.push(rec);
    histSaveFor(room, list);
    return true;
  }
  // What a record was first sealed as (`g` once its seal was slimmed): receipts
  // and the lasting record name a message by it.
  function recDigest(r) { return r.g || CH.crypto.sealDigest(r.c); }
  function lineOf(m) {
    var o = { t: m.t, x: m.x };
    if (m.f !== undefined) o.f = m.f;
    if (m.d !== undefined) o.d = m.d;
    return o;
  }
  // Replaces a bulky record's seal by a seal of its line alone.
  function slimLater(room, id, key, m) {
    return CH.crypto.seal(key, lineOf(m)).then(function (c) {
      histUpdateFor(room, id, function (r) {
        if (owed(r) || r.c.length <= c.length) return false;
        r.g = recDigest(r);
        r.c = c;
      });
    }, function () {});
  }

  // ---- lasting record of the seals each room handled ----
  // Outlives the history, Clear history and reopening: an envelope the relay
  // delivers again, under any id, is refused. Entries are "<seal digest> <t
  // in base 36>" (or "=" + id for what came by radio) in arrival order; when
  // the oldest go, the floor rises to the newest sealed time among them, and a
  // sealed message older than the floor (less a margin for teammates' clocks)
  // is refused, since the record can no longer tell whether it was seen.
  var KEPT_KEY = 'qx.chatseen';
  var KEPT_MAX = 1000;          // entries per room (about 28 characters each)
  var KEPT_DROP = 200;
  var KEPT_ROOMS = 24;
  var KEPT_SKEW = 600000;       // ms a teammate's clock may lag
  var kept = null;
  function keptAll() {
    if (!kept) {
      var v = BZ.DB.get(KEPT_KEY);
      kept = v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    }
    return kept;
  }
  function keptRoom(room) {
    var k = keptAll()[room];
    return k && typeof k === 'object' && Array.isArray(k.e) ? k : null;
  }
  function keptKey(dg) { return dg ? dg.slice(1) : ''; }
  // True when this room already handled that seal, or it is older than the
  // record reaches back.
  function keptRefuses(room, dg, m, id) {
    var k = keptRoom(room);
    if (!k) return false;
    var t = m && typeof m.t === 'number' && isFinite(m.t) ? m.t : null;
    if (t !== null && typeof k.f === 'number' && t < k.f - KEPT_SKEW) return true;
    var want = dg ? keptKey(dg) + ' ' : null;
    var byId = id ? '=' + id : null;
    return k.e.some(function (e) { return (want && e.indexOf(want) === 0) || e === byId; });
  }
  function keptAdd(room, dg, m, id) {
    var all = keptAll();
    var k = keptRoom(room) || { f: 0, e: [] };
    var t = m && typeof m.t === 'number' && isFinite(m.t) ? m.t : 0;
    if (dg) k.e.push(keptKey(dg) + ' ' + Math.max(0, Math.round(t)).toString(36));
    if (id) k.e.push('=' + id);
    if (k.e.length > KEPT_MAX) {
      k.e.splice(0, KEPT_DROP).forEach(function (e) {
        var sp = e.indexOf(' ');
        var et = sp > 0 ? parseInt(e.slice(sp + 1), 36) : NaN;
        if (isFinite(et) && et > k.f) k.f = et;
      });
    }
    k.u = CH.now();
    all[room] = k;
    var rooms = Object.keys(all);
    if (rooms.length > KEPT_ROOMS) {
      rooms.sort(function (a, b) { return (all[a].u || 0) - (all[b].u || 0); });
      rooms.slice(0, rooms.length - KEPT_ROOMS).forEach(function (r) { delete all[r]; });
    }
    BZ.DB.set(KEPT_KEY, all);
  }

  // change(record) may return false to leave a record alone.
  function histUpdateFor(room, ids, change) {
    var want = new Set(Array.isArray(ids) ? ids : [ids]);
    var list = histLoadFor(room);
    var hit = [];
    list.forEach(function (r) {
      if (want.has(r.id) && change(r) !== false) hit.push(r);
    });
    if (!hit.length) return;
    histSaveFor(room, list);
    if (room !== CH.convo.room) return;
    hit.forEach(function (r) {
      var st = CH.panel.statusEls.get(r.id);
      if (st) CH.panel.drawStatus(st, r);
    });
  }

  function recTime(rec, msg) {
    if (typeof rec.t === 'number' && isFinite(rec.t)) return rec.t;
    if (msg && typeof msg.t === 'number' && isFinite(msg.t)) return msg.t;
    return 0;
  }

  function renderHistory() {
    var room = CH.convo.room;
    var key = CH.crypto.roomKey();
    var log = CH.panel.logEl();
    if (!log || !key) return Promise.resolve();
    var list = histLoadFor(room);
    return Promise.all(list.map(function (r) {
      return CH.crypto.open(key, r.c).then(function (m) { return m && typeof m === 'object' ? { r: r, m: m } : null; },
        function () { return null; });
    })).then(function (items) {
      if (CH.convo.room !== room || CH.crypto.roomKey() !== key) return;
      CH.panel.statusEls.clear();
      items = items.filter(Boolean);
      items.sort(function (a, b) { return recTime(a.r, a.m) - recTime(b.r, b.m); });
      var frag = document.createDocumentFragment();
      items.forEach(function (it) {
        CH.seenAdd(it.r.id);
        CH.seenAdd(CH.crypto.sealDigest(it.r.c));
        if (it.r.g) CH.seenAdd(it.r.g);
        if (it.m.x == null) return;
        var name = it.r.mine ? CH.sentAs(it.m) : (CH.capName(it.m.f) || '?');
        frag.appendChild(CH.panel.lineNode(name, String(it.m.x), String(it.r.via || 'net'), !!it.r.mine, it.r.id, it.r));
      });
      log.textContent = '';
      log.appendChild(frag);
      CH.panel.scrollLog();
      owedOnDraw(room, key, items);
    });
  }

  // What arrived while its room was in the background is acted on the first
  // time its record is drawn: a shared item is imported (then its record
  // clears the mark, so never twice), and everything shown is now read.
  var importing = new Set();   // two draws of one room in flight import once
  function owedOnDraw(room, key, items) {
    items.forEach(function (it) {
      if (it.r.mine || !it.r.imp || importing.has(room + '\n' + it.r.id)) return;
      importing.add(room + '\n' + it.r.id);
      try { CH.messages.handleMsg(it.m, it.r.id, it.r.c, String(it.r.via || 'net'), true); } catch (e) { /* a bad item stays a line */ }
      histUpdateFor(room, it.r.id, function (r) {
        if (!r.imp) return false;
        delete r.imp;
      });
      if (it.r.c.length > SLIM_AT) slimLater(room, it.r.id, key, it.m);
    });
    items.forEach(function (it) {
      if (!it.r.mine && it.r.rq && CH.convo.net) CH.presence.queueReceipt(it.r.id, recDigest(it.r));
    });
  }

  function clearHistory() {
    if (!CH.convo.room) { CH.panel.chatStat('open a conversation first'); return; }
    BZ.DB.del(histKey(CH.convo.room));
    CH.seen.clear();
    CH.panel.statusEls.clear();
    var log = CH.panel.logEl();
    if (log) log.textContent = '';
    CH.panel.chatStat('history cleared for ' + CH.convo.label);
  }

  CH.history = {
    keptAdd: keptAdd,
    histPushFor: histPushFor,
    histUpdateFor: histUpdateFor,
    histLoadFor: histLoadFor,
    SLIM_AT: SLIM_AT,
    slimLater: slimLater,
    keptRefuses: keptRefuses,
    lineOf: lineOf,
    keptKey: keptKey,
    recDigest: recDigest,
    renderHistory: renderHistory,
    histSaveFor: histSaveFor,
    histKey: histKey,
    clearHistory: clearHistory,
  };
})(globalThis.BZ = globalThis.BZ || {});
