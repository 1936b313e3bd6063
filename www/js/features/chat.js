// Team chat: the open room's relay session (MQTT over a secure WebSocket,
// persistent session, paced publishing, connection log), messages and the
// sealed per-room history, presence, read receipts and live location, the
// directory of saved groups and contacts, direct messages, the background
// listener for the other saved rooms, and the chat panel.
//
// Every key, topic and envelope comes from BZ.chatCrypto; the relay only ever
// carries {id, c}. Everything received is treated as hostile: envelopes are
// size-checked, opened before their id counts as seen, de-duplicated by id and
// by what they seal, and every list, name and position in them is capped or
// checked before it reaches the map, storage or the screen (as text).
(function (BZ) {
  'use strict';

  var OUT_GAP = 300;            // ms between publishes: the relay drops bursts
  var SEEN_MAX = 5000;
  var SEEN_DROP = 1000;
  var HIST_MAX = 250;
  var DIAG_MAX = 40;
  var PRES_TTL = 150000;
  var PRES_BEAT = 60000;
  var PRES_TICK = 15000;
  var LOC_EVERY = 5000;
  var RR_BATCH = 40;
  var RR_IN_MAX = 100;
  var RR_DELAY = 1200;
  var RECONNECT_MS = 4000;
  var CONNECT_TIMEOUT = 8000;
  // Peers' data is capped before anything is drawn or stored.
  var MAX_ENVELOPE = 2 * 1024 * 1024;   // characters of one relay payload
  var MAX_SEND_BYTES = 1500000;         // what seals within MAX_ENVELOPE
  var NAME_MAX = 64;
  var RD_MAX = 50;                      // readers kept per message
  var ID_RE = /^[0-9a-z]{1,40}$/;

  var T = {
    noKey: 'open a group or contact first',
    noair: 'security lists only go over Cell/Wi-Fi (encrypted), never by radio',
    radioNotReady: 'radio not ready — check the callsign and connection',
    noTransport: 'turn on Cell/Wi-Fi or Radio first',
    tooLarge: 'too large to send (limit about 1.5 MB)',
    deliveryFailed: 'delivery failed — check connection',
  };

  var CC = null;
  var ctx = null;

  // ---- the open conversation ----
  var S = {
    net: false,
    radio: false,
    mqtt: null,
    topic: '',
    room: '',
    pass: '',
    label: '',
    connAt: 0,
    locTopic: '',   // topic my retained position sits on, until cleared
  };
  var NETGEN = 0;

  // The radio transport plugs in here: start(ctx) runs once at chat start-up;
  // ready() says whether anything may go on the air now; send(message, id)
  // answers at once whether this message is going by radio and, when it
  // refuses, may set the status line's reason; roomChanged() follows every
  // opening; toggle() is the Radio button.
  var radioT = {
    start: function () {},
    ready: function () { return false; },
    send: function () { return false; },
    roomChanged: function () {},
    toggle: function () {
      if (!BZ.shell.has('radio')) {
        setText('ch_rstat', 'Radio needs the Brisolan app (not available in a browser).');
        return;
      }
      setText('ch_rstat', 'Radio off.');
    },
  };

  function el(id) { return BZ.el(id); }
  function setText(id, text) {
    var n = el(id);
    if (n) n.textContent = text;
  }
  function now() { return Date.now(); }

  function relayUrl() { return (BZ.SETTINGS && BZ.SETTINGS.relayUrl) || ''; }
  function relayHost() { return relayUrl().replace(/^wss:\/\//, '').split('/')[0]; }
  function desktopWording() { return !!globalThis.__qxDesktop; }

  // ---- names ----
  function capName(v) {
    if (v == null) return '';
    return String(v).slice(0, NAME_MAX);
  }
  function nameField() {
    var n = el('ch_name');
    return n ? n.value.trim() : '';
  }
  // What BZ.myName answers once the chat runs: the name field, or "me".
  function nameOrMe() { return nameField() || 'me'; }
  function isMine(m) {
    if (typeof m.d === 'string' && m.d) return m.d === CC.myDev();
    return capName(m.f) === BZ.myName();
  }
  // My own line keeps the name it went out under: teammates saw that one.
  function sentAs(m) { return capName(m.f) || BZ.myName(); }
  function senderKey(m) {
    return typeof m.d === 'string' && m.d ? 'd:' + m.d.slice(0, 16) : 'n:' + (capName(m.f) || '?');
  }

  // ---- seen set: ids and seal digests, bounded, in insertion order ----
  var seen = new Map();
  function seenHas(k) { return !!k && seen.has(k); }
  function seenAdd(k) {
    if (!k || seen.has(k)) return;
    seen.set(k, 1);
    if (seen.size > SEEN_MAX) {
      var drop = SEEN_DROP;
      var it = seen.keys();
      while (drop-- > 0) seen.delete(it.next().value);
    }
  }

  // ---- connection log ----
  var D = { events: [], sent: 0, recv: 0, undecryptable: 0 };
  var deviceLogged = false;
  function diag(text) {
    var d = new Date();
    D.events.push(BZ.pad2(d.getHours()) + ':' + BZ.pad2(d.getMinutes()) + ':' + BZ.pad2(d.getSeconds()) + ' ' + text);
    if (D.events.length > DIAG_MAX) D.events.splice(0, D.events.length - DIAG_MAX);
    renderDiag();
  }
  function renderDiag() {
    var n = el('ch_diaglog');
    if (!n) return;
    var counts = 'sent ' + D.sent + ' · received ' + D.recv;
    if (D.undecryptable) counts += ' · couldn\'t decrypt ' + D.undecryptable;
    if (globalThis.navigator && navigator.onLine === false) {
      counts += desktopWording() ? ' · this computer reports no network' : ' · phone reports no network';
    }
    n.textContent = ['server ' + relayUrl(), counts].concat(D.events.slice().reverse()).join('\n');
  }

  function deviceModel() {
    var ua = (globalThis.navigator && navigator.userAgent) || '';
    var m = /(iPhone|iPad|Android)[^;)]*(?:[;)][^;)]*)?/.exec(ua);
    return m ? m[0] : ua.slice(0, 80);
  }

  // Socket events of the relay connection reach the log from below MQTT.js.
  function wrapSockets() {
    var W = globalThis.WebSocket;
    if (typeof W !== 'function' || W.__bz) return;
    var host = relayHost();
    var Wrapped = function (url, protocols) {
      var sock = protocols === undefined ? new W(url) : new W(url, protocols);
      if (host && String(url).indexOf(host) !== -1) {
        var t0 = now();
        var packets = 0;
        sock.addEventListener('open', function () { diag('socket open (' + (now() - t0) + ' ms)'); });
        sock.addEventListener('message', function (ev) {
          if (packets++ === 0) {
            var data = ev.data;
            var what = data instanceof ArrayBuffer ? data.byteLength + ' bytes ArrayBuffer'
              : (typeof Blob !== 'undefined' && data instanceof Blob) ? data.size + ' bytes Blob' : typeof data;
            diag('first data from server: ' + what);
          }
        });
        sock.addEventListener('error', function () { diag('socket error'); });
        sock.addEventListener('close', function (ev) {
          diag('socket closed (code ' + ev.code + (ev.reason ? ', ' + ev.reason : '') + ', ' + packets + ' packets in)');
        });
      }
      return sock;
    };
    Wrapped.prototype = W.prototype;
    ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach(function (k) { Wrapped[k] = W[k]; });
    Wrapped.__bz = true;
    globalThis.WebSocket = Wrapped;
    globalThis.addEventListener('error', function (ev) {
      diag('script error: ' + (ev && ev.message ? ev.message : String(ev && ev.error)));
    });
    globalThis.addEventListener('unhandledrejection', function (ev) {
      var r = ev ? ev.reason : null;
      diag('script error: ' + (r && r.message ? r.message : String(r)));
    });
  }

  // ---- status, notices, conversation lines ----
  // Counted, so a caller can tell that something was said even when it is
  // the text already shown.
  var statSaid = 0;
  function chatStat(text) { statSaid++; setText('ch_stat', text); }
  function logEl() { return el('ch_log'); }
  // In the next frame, once for all lines added meanwhile: reading the
  // height at once would lay the whole page out in the message's path.
  var scrollPending = false;
  function scrollLog() {
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(function () {
      scrollPending = false;
      var log = logEl();
      if (log) log.scrollTop = log.scrollHeight;
    });
  }
  function sysLog(text) {
    var log = logEl();
    if (!log) return;
    var d = document.createElement('div');
    d.className = 'chsys';
    d.textContent = text;
    log.appendChild(d);
    scrollLog();
  }

  var statusEls = new Map();   // message id -> status element under my line
  function statusText(rec) {
    var rd = Array.isArray(rec.rd) ? rec.rd : [];
    if (rd.length) return '✓✓ Read by ' + (rd.length > 3 ? rd.length + ' people' : rd.join(', '));
    if (rec.radioFail && !rec.net) return '⚠ Not fully sent by radio';
    if (rec.sent) return rec.radio && !rec.net ? '✓ Sent by radio' : '✓ Sent to server';
    if (rec.radio) return '✓ Sent by radio';
    return 'Sending…';
  }
  function drawStatus(node, rec) {
    node.textContent = statusText(rec);
    node.classList.toggle('read', Array.isArray(rec.rd) && rec.rd.length > 0);
  }
  function lineNode(name, text, via, mine, id, rec) {
    var d = document.createElement('div');
    d.className = 'chline' + (mine ? ' mine' : '');
    var b = document.createElement('b');
    b.textContent = name;
    var v = document.createElement('small');
    v.className = 'via';
    v.textContent = ' ' + via;
    var t = document.createElement('span');
    t.className = 'chtext';
    t.textContent = text;
    d.appendChild(b);
    d.appendChild(v);
    d.appendChild(document.createElement('br'));
    d.appendChild(t);
    if (mine && id) {
      var st = document.createElement('div');
      st.className = 'mstat';
      drawStatus(st, rec || {});
      d.appendChild(st);
      statusEls.set(id, st);
    }
    return d;
  }
  function chatLog(name, text, via, mine, id, rec) {
    var log = logEl();
    if (!log) return;
    log.appendChild(lineNode(name, text, via, mine, id, rec));
    scrollLog();
  }
  // ---- history ----
  // Bulky seals (shared plans and the like) are what fills the page's
  // storage: once an item is in the user's own lists, or acknowledged when it
  // is mine, its record keeps only a small seal of its line. A room's records
  // stay within a byte budget, oldest first, except those still owed to
  // someone (mine not yet acknowledged, an item not yet imported).
  var SLIM_AT = 8192;           // characters of `c` worth re-sealing as the line alone
  var HIST_BYTES = 1000000;     // characters of `c` kept per room
  var BG_KEEP_MAX = 262144;     // a background item kept whole until its room opens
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
    var dg = rec.g || CC.sealDigest(rec.c);
    for (var i = 0; i < list.length; i++) {
      if (list[i].id === rec.id || (dg && recDigest(list[i]) === dg)) return false;
    }
    list.push(rec);
    histSaveFor(room, list);
    return true;
  }
  // What a record was first sealed as (`g` once its seal was slimmed): receipts
  // and the lasting record name a message by it.
  function recDigest(r) { return r.g || CC.sealDigest(r.c); }
  function lineOf(m) {
    var o = { t: m.t, x: m.x };
    if (m.f !== undefined) o.f = m.f;
    if (m.d !== undefined) o.d = m.d;
    return o;
  }
  // Replaces a bulky record's seal by a seal of its line alone.
  function slimLater(room, id, key, m) {
    return CC.seal(key, lineOf(m)).then(function (c) {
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
    k.u = now();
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
    if (room !== S.room) return;
    hit.forEach(function (r) {
      var st = statusEls.get(r.id);
      if (st) drawStatus(st, r);
    });
  }

  function recTime(rec, msg) {
    if (typeof rec.t === 'number' && isFinite(rec.t)) return rec.t;
    if (msg && typeof msg.t === 'number' && isFinite(msg.t)) return msg.t;
    return 0;
  }

  function renderHistory() {
    var room = S.room;
    var key = CC.roomKey();
    var log = logEl();
    if (!log || !key) return Promise.resolve();
    var list = histLoadFor(room);
    return Promise.all(list.map(function (r) {
      return CC.open(key, r.c).then(function (m) { return m && typeof m === 'object' ? { r: r, m: m } : null; },
        function () { return null; });
    })).then(function (items) {
      if (S.room !== room || CC.roomKey() !== key) return;
      statusEls.clear();
      items = items.filter(Boolean);
      items.sort(function (a, b) { return recTime(a.r, a.m) - recTime(b.r, b.m); });
      var frag = document.createDocumentFragment();
      items.forEach(function (it) {
        seenAdd(it.r.id);
        seenAdd(CC.sealDigest(it.r.c));
        if (it.r.g) seenAdd(it.r.g);
        if (it.m.x == null) return;
        var name = it.r.mine ? sentAs(it.m) : (capName(it.m.f) || '?');
        frag.appendChild(lineNode(name, String(it.m.x), String(it.r.via || 'net'), !!it.r.mine, it.r.id, it.r));
      });
      log.textContent = '';
      log.appendChild(frag);
      scrollLog();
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
      try { handleMsg(it.m, it.r.id, it.r.c, String(it.r.via || 'net'), true); } catch (e) { /* a bad item stays a line */ }
      histUpdateFor(room, it.r.id, function (r) {
        if (!r.imp) return false;
        delete r.imp;
      });
      if (it.r.c.length > SLIM_AT) slimLater(room, it.r.id, key, it.m);
    });
    items.forEach(function (it) {
      if (!it.r.mine && it.r.rq && S.net) queueReceipt(it.r.id, recDigest(it.r));
    });
  }

  // ---- publishing ----
  var outQ = [];
  var outTimer = null;
  var lastOut = 0;
  function runOut() {
    lastOut = now();
    var fn = outQ.shift();
    try { fn(); } catch (e) { /* one failed publish must not stop the queue */ }
  }
  function paced(fn) {
    outQ.push(fn);
    // Nothing waiting and the gap already past: out at once, not a timer later.
    if (!outTimer && outQ.length === 1 && now() - lastOut >= OUT_GAP) runOut();
    armOut();
  }
  function armOut() {
    if (outTimer || !outQ.length) return;
    outTimer = setTimeout(function () {
      outTimer = null;
      runOut();
      armOut();
    }, Math.max(0, lastOut + OUT_GAP - now()));
  }
  function pubOpts(m) {
    if (m.loc !== undefined) return { qos: 0, retain: true };
    if (m.pr !== undefined) return { qos: 0, retain: false };
    return { qos: 1, retain: false };
  }

  function utf8Len(text) {
    if (!/[^\x00-\x7f]/.test(text)) return text.length;
    return new TextEncoder().encode(text).length;
  }

  // ---- sending ----
  function chatSendObj(obj, localText) {
    if (!obj || typeof obj !== 'object') return false;
    var key = CC.roomKey();
    if (!key) { chatStat(T.noKey); return false; }
    var client = S.mqtt;
    var topic = S.topic;
    var net = S.net;
    var room = S.room;
    if (obj.noair && !net) { chatStat(T.noair); return false; }
    var radioOk = radioT.ready();
    if (!net && !radioOk) { chatStat(S.radio ? T.radioNotReady : T.noTransport); return false; }
    var json;
    try { json = JSON.stringify(obj); } catch (e) { chatStat('encrypt error: ' + e.message); return false; }
    if (utf8Len(json) + 300 > MAX_SEND_BYTES) { chatStat(T.tooLarge); return false; }
    if (!obj.d) obj.d = CC.myDev();
    var hidden = typeof localText === 'string' && localText.slice(0, 2) === '__';
    var isLoc = obj.loc !== undefined;
    var id = CC.newMsgId();
    // The radio answers now, so a caller with only the radio on learns
    // whether the message really goes, and the radio's reason stays shown.
    var byRadio = false;
    if (radioOk) {
      var before = statSaid;
      var beforeText = el('ch_stat') ? el('ch_stat').textContent : '';
      byRadio = !!radioT.send(obj, id);
      if (!net && !byRadio && !isLoc) {
        var said = statSaid !== before || (el('ch_stat') && el('ch_stat').textContent !== beforeText);
        if (!hidden && !said) chatStat(T.radioNotReady);
        return false;
      }
    }
    CC.seal(key, obj).then(function (c) {
      seenAdd(id);
      seenAdd(CC.sealDigest(c));
      var via = net ? (byRadio ? 'net + radio' : 'net') : 'radio';
      var rec = { id: id, c: c, via: via, mine: true, t: obj.t, sent: 0 };
      if (byRadio) rec.radio = 1;
      if (net) rec.net = 1;
      if (isLoc && net && client && topic) S.locTopic = topic;
      // MQTT.js writes to the socket a task after publish(); the line and the
      // record (a layout and a storage write) wait until then. Whatever the
      // publish reports runs them first if they are still waiting.
      var shown = false;
      var show = function () {
        if (shown) return;
        shown = true;
        if (radioFails.has(id)) { rec.radioFail = 1; radioFails.delete(id); }
        if (!hidden) {
          keptAdd(room, CC.sealDigest(c), obj);
          histPushFor(room, rec);
          if (room === S.room) chatLog(sentAs(obj), typeof localText === 'string' ? localText : String(obj.x == null ? '' : obj.x), via, true, id, rec);
        }
        // No client yet (the transport was just turned on): the record goes
        // out with the others not yet acknowledged when the client connects.
      };
      if (net && client && topic) {
        publishEnv(client, topic, obj, id, c, room, hidden, show);
        setTimeout(show, 0);
      } else {
        show();
      }
    }, function (e) {
      chatStat('encrypt error: ' + (e && e.message ? e.message : e));
    });
    return true;
  }

  // The radio transport learned that some of a message's frames will not go
  // (queue overflow, radio turned off): the line says so, whenever its record
  // is written.
  var radioFails = new Map();
  function radioFailed(room, id, text) {
    if (text) chatStat(text);
    radioFails.set(id, 1);
    if (radioFails.size > 200) radioFails.delete(radioFails.keys().next().value);
    histUpdateFor(room, id, function (r) {
      if (!r.mine) return false;
      r.radioFail = 1;
    });
  }

  function publishEnv(client, topic, obj, id, c, room, hidden, show) {
    var payload = JSON.stringify({ id: id, c: c });
    paced(function () {
      client.publish(topic, payload, pubOpts(obj), function (err) {
        show();
        if (err) {
          diag('send failed: ' + (err.message || err));
          // The record is published again on the next connect: not given up.
          if (!hidden) chatStat(T.deliveryFailed);
          return;
        }
        D.sent++;
        renderDiag();
        if (!hidden) acked(room, id, obj);
      });
    });
  }
  function acked(room, id, obj) {
    histUpdateFor(room, id, function (r) { r.sent = 1; });
    if (obj && CC.roomKey() && room === S.room) {
      var r = histLoadFor(room).find(function (x) { return x.id === id; });
      if (r && r.c.length > SLIM_AT) slimLater(room, id, CC.roomKey(), obj);
    }
  }

  // Every record of mine that the relay has not acknowledged goes out again
  // on each connect: receivers drop copies, and nothing typed while the relay
  // was away (or before a restart) waits for ever.
  function resendUnacked(client, topic, room) {
    histLoadFor(room).forEach(function (r) {
      if (!r.mine || !r.net || r.sent || !ID_RE.test(String(r.id))) return;
      var payload = JSON.stringify({ id: r.id, c: r.c });
      paced(function () {
        if (S.mqtt !== client) return;
        client.publish(topic, payload, { qos: 1, retain: false }, function (err) {
          if (err) return;
          D.sent++;
          renderDiag();
          histUpdateFor(room, r.id, function (x) { x.sent = 1; });
        });
      });
    });
  }


  // ---- receiving ----
  function validEnvelope(env) {
    return !!env && typeof env === 'object' && typeof env.id === 'string' && ID_RE.test(env.id) &&
      typeof env.c === 'string' && env.c.length <= MAX_ENVELOPE;
  }
  // The open room's envelopes come by its own client and by the background
  // listener: a bad one is counted once.
  var bad = new Map();
  function countBad(env) {
    if (env && typeof env.id === 'string') {
      var k = env.id + '\n' + (typeof env.c === 'string' ? env.c.length + env.c.slice(0, 40) + env.c.slice(-40) : '');
      if (bad.has(k)) return;
      bad.set(k, 1);
      if (bad.size > 500) bad.delete(bad.keys().next().value);
    }
    D.undecryptable++;
    renderDiag();
  }

  function chatDeliver(env, via) {
    if (!env || typeof env !== 'object' || !env.id) return;
    if (seenHas(env.id) || !CC.roomKey()) return;
    if (!validEnvelope(env)) { countBad(env); return; }
    var room = S.room;
    var key = CC.roomKey();
    // The id counts as seen only once its envelope has opened: garbage under
    // a guessed id must not suppress the real message.
    CC.open(key, env.c).then(function (m) {
      if (S.room !== room || CC.roomKey() !== key) return null;
      var dg = CC.sealDigest(env.c);
      if (seenHas(env.id) || seenHas(dg)) return null;   // a copy, or a replay under a new id
      if (!m || typeof m !== 'object' || Array.isArray(m)) throw new Error('not a message');
      seenAdd(env.id);
      seenAdd(dg);
      // Handled before, however long ago: the relay is delivering it again.
      if (kept1(m) && keptRefuses(room, dg, m)) return null;
      if (env.c.length <= SLIM_AT || !BZ.shareKinds.carries(m)) { handleMsg(m, env.id, env.c, via); return null; }
      // A bulky item is stored as a seal of its line alone: the item itself
      // goes to the user's lists.
      return CC.seal(key, lineOf(m)).then(function (slim) {
        if (S.room !== room || CC.roomKey() !== key) return;
        handleMsg(m, env.id, slim, via, false, dg);
      });
    }).catch(function () { countBad(env); });
  }
  // What the lasting record covers: what is shown and stored, not live state
  // (a will sealed at connect fires hours later).
  function kept1(m) { return m.pr === undefined && m.rr === undefined && m.loc === undefined; }

  // `late`: a stored record drawn for the first time; only its item is
  // imported. `g`: what the message was first sealed as, when `c` is a
  // slimmer seal of its line.
  function handleMsg(m, id, c, via, late, g) {
    var name = capName(m.f);
    var mine = isMine(m);
    if (late && (m.pr !== undefined || m.rr !== undefined || m.loc !== undefined)) return;
    if (name && !mine && !late) presenceSeen(m, m.pr === 0);
    if (m.pr !== undefined) {
      if (m.pr === 2 && !mine) presenceReply();
      return;
    }
    if (Array.isArray(m.rr)) { receiptsIn(name, m.rr, m.rs); return; }
    var sender = name || '?';
    var line = null;
    var said = BZ.shareKinds.takeFrom(m, sender, ctx);
    if (said !== null) {
      line = said || String(m.x == null ? '' : m.x);
    } else if (m.loc !== undefined) {
      if (!mine) ctx.teamLocUpdate(sender, m);
    } else {
      line = String(m.x == null ? '' : m.x);
    }
    if (m.loc !== undefined) return;   // positions are live state, not history
    if (late) return;
    // Stored before the line shows: a program that dies right after drawing
    // it must find it again (the relay was told it arrived).
    var dg = g || CC.sealDigest(c);
    keptAdd(S.room, dg, m, via.indexOf('radio') === 0 ? id : null);
    var rec = { id: id, c: c, via: via, mine: false, t: typeof m.t === 'number' && isFinite(m.t) ? m.t : now() };
    if (g) rec.g = g;
    histPushFor(S.room, rec);
    if (line !== null) chatLog(sender, line, via, false, null, null);
    // Whatever arrived first, the relay carries the receipt when it is on.
    if (S.net) queueReceipt(id, via.indexOf('radio') === 0 ? '' : dg);
  }

  // ---- presence ----
  var members = new Map();
  var presBeat = null;
  var presTick = null;
  var lastPresSent = 0;
  var replyTimer = null;

  function presenceSeen(m, leaving) {
    var k = senderKey(m);
    var name = capName(m.f);
    var e = members.get(k);
    var t = now();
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
        sysLog(cur.n + ' left');
        renderPresence();
      }, 4000);
      return;
    }
    if (!present) sysLog(name + ' joined');
    else if (e.n !== name) sysLog(e.n + ' is now ' + name);
    members.set(k, { n: name, t: t });
    renderPresence();
  }

  function renderPresence() {
    var t = now();
    members.forEach(function (v, k) { if (t - v.t >= PRES_TTL) members.delete(k); });
    var n = el('ch_members');
    if (!n) return;
    if (!S.room || !S.net || !S.mqtt || !S.mqtt.connected) { n.textContent = ''; return; }
    var names = [];
    members.forEach(function (v) { names.push(v.n); });
    names.sort();
    n.textContent = (names.length + 1) + ' connected — you' + (names.length ? ', ' + names.join(', ') : ' (no one else yet)');
  }

  function presenceSend(kind) {
    if (!S.mqtt || !CC.roomKey()) return;
    // Only "I am here" makes an answer to who-is-here redundant.
    if (kind === 1) lastPresSent = now();
    chatSendObj({ f: BZ.myName(), pr: kind, t: now() }, '__pr__');
  }
  function presenceReply() {
    if (now() - lastPresSent < 3000 || replyTimer) return;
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
    rrQueue.push({ id: id, s: dg ? keptKey(dg) : '' });
    flushReceiptsSoon();
  }
  function convoVisible() {
    if (document.hidden) return false;
    var log = logEl();
    if (!log || !log.getClientRects().length) return false;
    var b = document.body.classList;
    return !(b.contains('plan-mode') && b.contains('dock-collapsed'));
  }
  function flushReceiptsSoon(delay) {
    if (rrTimer) return;
    rrTimer = setTimeout(function () {
      rrTimer = null;
      if (!rrQueue.length || !convoVisible() || !S.mqtt || !S.mqtt.connected || !CC.roomKey()) return;
      var batch = rrQueue.splice(0, RR_BATCH);
      var ids = batch.map(function (q) { return q.id; });
      var rs = batch.map(function (q) { return q.s; });
      if (!chatSendObj({ f: BZ.myName(), rr: ids, rs: rs, t: now() }, '__rr__')) return;
      histUpdateFor(S.room, ids, function (r) {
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
      histLoadFor(S.room).forEach(function (r) { if (r.mine && bySeal.has(recDigest(r))) list.push(r.id); });
    }
    if (!list.length) return;
    histUpdateFor(S.room, list, function (r) {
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
    if (!client || !topic || S.locTopic !== topic) return;
    S.locTopic = '';
    paced(function () { client.publish(topic, '', { qos: 0, retain: true }, function () {}); });
  }
  function shareToggle() {
    var btn = el('ch_share');
    if (share.on) {
      share.on = false;
      clearInterval(share.timer);
      if (share.watch !== null && navigator.geolocation) navigator.geolocation.clearWatch(share.watch);
      share.timer = share.watch = null;
      // A fix from before must never go out as where I am after a restart.
      share.last = null;
      if (btn) { btn.textContent = 'Share location'; btn.classList.remove('on'); }
      chatStat('stopped sharing location');
      // The broker would otherwise hand my last position to late joiners for ever.
      clearRetainedLoc(S.mqtt, S.topic);
      return;
    }
    if (!globalThis.navigator || !navigator.geolocation) { chatStat('location share needs GPS'); return; }
    share.on = true;
    share.watch = navigator.geolocation.watchPosition(function (p) {
      var first = !share.last;
      share.last = [p.coords.latitude, p.coords.longitude];
      if (first && share.on && el('ch_stat').textContent === noFixText()) chatStat(sharingText());
    }, function () {}, { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 });
    share.timer = setInterval(function () {
      if (!share.on || !share.last || !S.room) return;
      chatSendObj({ f: BZ.myName(), loc: share.last.slice(), hdg: Number(ctx.curHeading()) || 0, t: now(), silent: 1 }, '__loc__');
    }, LOC_EVERY);
    if (btn) { btn.textContent = 'Sharing location ●'; btn.classList.add('on'); }
    // Nothing goes until the first fix: the status says so until then.
    chatStat(share.last ? sharingText() : noFixText());
  }
  function sharingText() { return 'sharing your location with ' + (S.label || 'group'); }
  function noFixText() { return 'no position fix yet — your location goes to ' + (S.label || 'group') + ' once there is one'; }

  // ---- the open room's client ----
  function presenceLeave(client, topic, done) {
    var key = CC.roomKey();
    if (!client || !topic || !key || !client.connected) { done(); return; }
    CC.seal(key, { f: BZ.myName(), d: CC.myDev(), pr: 0, t: now() }).then(function (c) {
      client.publish(topic, JSON.stringify({ id: CC.newMsgId(), c: c }), { qos: 0, retain: false }, function () { done(); });
    }, function () { done(); });
  }

  function endClient(c) {
    try { c.end(true); } catch (e) { /* already gone */ }
  }

  function netDisconnect() {
    var c = S.mqtt;
    var topic = S.topic;
    S.mqtt = null;
    presenceStop();
    if (!c) return;
    clearRetainedLocNow(c, topic);
    presenceLeave(c, topic, function () { endClient(c); });
  }
  // Before a goodbye the queue may not run again on this client: clear at once.
  function clearRetainedLocNow(client, topic) {
    if (!client || !topic || S.locTopic !== topic) return;
    S.locTopic = '';
    try { client.publish(topic, '', { qos: 0, retain: true }); } catch (e) { /* best effort */ }
  }

  function netConnect() {
    var mq = globalThis.mqtt;
    if (!mq || typeof mq.connect !== 'function') {
      chatStat('Cell/Wi-Fi needs the mqtt library (unavailable offline).');
      S.net = false;
      syncTxButtons();
      return Promise.resolve();
    }
    if (!S.room) return Promise.resolve();
    var gen = ++NETGEN;
    if (!deviceLogged) { deviceLogged = true; diag('device: ' + deviceModel()); }
    diag('opening ' + S.label);
    var room = S.room;
    var label = S.label;
    var topic;
    return CC.chatTopic().then(function (t) {
      if (S.room !== room) return null;
      topic = t;
      S.topic = t;
      setText('ch_room', 'Room check: ' + CC.checkCode(t) + ' — everyone in this group should see the same code.');
      return sealWill(t);
    }).then(function (will) {
      if (gen !== NETGEN || S.topic !== topic || !topic || !S.net || S.room !== room) return;
      if (S.mqtt) endClient(S.mqtt);
      var clientId = 'qx_' + CC.devId() + '_' + topic.replace(/[^A-Za-z0-9]/g, '').slice(-6);
      var opts = {
        clientId: clientId, clean: false, protocolVersion: 4, reconnectPeriod: RECONNECT_MS,
        connectTimeout: CONNECT_TIMEOUT, timerVariant: 'native',
      };
      if (will) opts.will = will;
      // Connected by hand once every listener is on: the first hello is logged too.
      opts.manualConnect = true;
      var c = mq.connect(relayUrl(), opts);
      S.mqtt = c;
      S.connAt = now();
      var created = S.connAt;
      var everConnected = false;
      var firstPacket = true;
      var waitTimer = setInterval(function () {
        if (S.mqtt !== c || c.connected) { clearInterval(waitTimer); return; }
        diag('still waiting for the server (' + Math.round((now() - created) / 1000) + ' s)');
      }, 10000);
      var reachTimer = setTimeout(function () {
        if (S.mqtt === c && !c.connected) {
          chatStat('Can\'t reach the chat server (' + relayHost() + '). This network may block it — try switching between Wi-Fi and cellular. Still trying…');
        }
      }, 15000);
      diag('connecting to ' + relayUrl().replace(/^wss:\/\//, '') + ' as …' + clientId.slice(-6));
      c.on('packetsend', function (p) { if (p && p.cmd === 'connect') diag('hello sent to server'); });
      c.on('packetreceive', function (p) {
        if (!firstPacket) return;
        firstPacket = false;
        diag('server replied (' + (p && p.cmd) + ')');
      });
      c.on('connect', function (ack) {
        if (S.mqtt !== c) return;
        clearTimeout(reachTimer);
        diag('connected' + (ack && ack.sessionPresent ? ' (resumed session)' : ''));
        c.subscribe(topic, { qos: 1 }, function (err, granted) {
          if (err) { diag('subscribe failed: ' + (err.message || err)); return; }
          var g = granted && granted[0] ? granted[0].qos : '?';
          diag('listening (qos ' + g + ')');
        });
        chatStat('Connected · ' + label);
        sysLog((everConnected ? 'Reconnected to ' : 'Connected to ') + label);
        everConnected = true;
        presenceSend(2);
        presenceStart();
        flushReceiptsSoon();
        resendUnacked(c, topic, room);
        // The broker keeps this connection's will; the next connection gets a
        // fresh one, or teammates drop its firing as the first one's copy.
        sealWill(topic).then(function (w) { if (w && S.mqtt === c) c.options.will = w; });
      });
      c.on('offline', function () {
        diag('offline');
        if (S.mqtt === c) chatStat('Offline — waiting for a connection…');
      });
      c.on('close', function () {
        if (S.mqtt !== c) return;
        diag('connection closed');
        renderPresence();
      });
      c.on('reconnect', function () {
        diag('retrying');
        if (S.mqtt === c && el('ch_stat').textContent.indexOf('Can\'t reach') !== 0) chatStat('Reconnecting…');
      });
      c.on('error', function (e) {
        var msg = e && e.message ? e.message : String(e);
        diag('error: ' + msg);
        if (S.mqtt === c && el('ch_stat').textContent.indexOf('Can\'t reach') !== 0) chatStat('net error: ' + msg);
      });
      c.on('message', function (tp, payload) {
        D.recv++;
        renderDiag();
        if (S.mqtt !== c || tp !== S.topic) return;
        if (!payload || payload.length > MAX_ENVELOPE) { if (payload && payload.length) countBad(); return; }
        var env;
        try { env = JSON.parse(typeof payload === 'string' ? payload : new TextDecoder().decode(payload)); } catch (e) { return; }
        chatDeliver(env, 'net');
      });
      c.connect();
    });
  }

  function sealWill(topic) {
    var key = CC.roomKey();
    if (!key) return Promise.resolve(null);
    return CC.seal(key, { f: BZ.myName(), d: CC.myDev(), pr: 0, t: now() }).then(function (c) {
      return { topic: topic, payload: JSON.stringify({ id: CC.newMsgId(true), c: c }), qos: 1, retain: false };
    }, function () { return null; });
  }

  function netToggle() {
    S.net = !S.net;
    if (S.net) {
      bgConnect();
      if (S.room) netConnect();
      else chatStat('Cell/Wi-Fi on — listening on all saved rooms');
    } else {
      netDisconnect();
      bgDisconnect();
      chatStat('Cell/Wi-Fi off');
    }
    syncTxButtons();
  }

  function syncTxButtons() {
    var box = el('ch_tx');
    if (!box) return;
    Array.prototype.forEach.call(box.querySelectorAll('button'), function (b) {
      var t = b.getAttribute('data-t');
      b.classList.toggle('on', t === 'net' ? S.net : t === 'radio' ? S.radio : false);
    });
  }

  // ---- resume ----
  var lastResume = 0;
  var lastTick = now();
  var hiddenAt = 0;
  function chatResume() {
    if (!S.net || !globalThis.mqtt) return;
    var t = now();
    if (t - lastResume < 3000) return;
    lastResume = t;
    var gap = t - lastTick;
    lastTick = t;
    var c = S.mqtt;
    if (gap < 30000 && c && !c.connected && t - S.connAt < 15000) { diag('resumed — still connecting'); return; }
    if (gap < 30000 && c && c.connected && (!S.room || S.topic)) {
      diag('resumed — link still up');
      presenceSend(1);
      flushReceiptsSoon();
      if (!bg.client || !bg.client.connected) bgConnect();
      return;
    }
    if (S.room) netConnect();
    bgConnect();
  }

  // ---- directory ----
  var dir = { groups: [], contacts: [], loaded: false, touched: { groups: false, contacts: false }, view: 'groups' };
  var STORE = { groups: 'qx.chatgroups', contacts: 'qx.chatcontacts' };

  function dmRoom(name) { return 'DMC:' + name; }
  function dmRoomLegacy(me, other) {
    var a = [String(me).toUpperCase(), String(other).toUpperCase()].sort();
    return ('DM.' + a.join('.')).replace(/[^A-Z0-9._-]/g, '');
  }
  function entryRoom(kind, en) { return kind === 'contacts' ? dmRoom(en.n) : en.n; }

  function unread() {
    var u = BZ.DB.get('qx.chatunread');
    return u && typeof u === 'object' && !Array.isArray(u) ? u : {};
  }
  function setUnread(room, n) {
    var u = unread();
    if (n) u[room] = n; else delete u[room];
    BZ.DB.set('qx.chatunread', u);
  }

  function saveDir(kind) {
    dir.touched[kind] = true;
    CC._saveStore(STORE[kind], dir[kind]).catch(function () {});
  }

  function renderChatDir() {
    var box = el('ch_list');
    if (!box) return;
    var kind = dir.view;
    var list = dir[kind];
    var u = unread();
    box.textContent = '';
    if (!list.length) {
      var none = document.createElement('div');
      none.className = 'mini';
      none.textContent = 'No ' + kind + ' saved yet — add one below.';
      box.appendChild(none);
    }
    list.forEach(function (en) {
      var room = entryRoom(kind, en);
      var row = document.createElement('div');
      row.className = 'rtrow chrow' + (S.label === en.n && S.room === room ? ' active' : '');
      var nm = document.createElement('span');
      nm.className = 'chname';
      nm.textContent = en.n;
      nm.title = en.n;
      row.appendChild(nm);
      if (S.label === en.n && S.room === room) {
        var o = document.createElement('span');
        o.className = 'chopen';
        o.textContent = ' ● open';
        row.appendChild(o);
      }
      if (u[room]) {
        var badge = document.createElement('span');
        badge.className = 'chbadge';
        badge.textContent = String(u[room]);
        row.appendChild(badge);
      }
      var open = document.createElement('button');
      open.type = 'button';
      open.className = 'rtbtn';
      open.textContent = 'Open';
      open.addEventListener('click', function () { openConvo(en.n, room, en.p); renderChatDir(); });
      var del = document.createElement('button');
      del.type = 'button';
      del.className = 'rtbtn del';
      del.textContent = 'Del';
      del.addEventListener('click', function () {
        dir[kind] = dir[kind].filter(function (x) { return x.n !== en.n; });
        saveDir(kind);
        renderChatDir();
      });
      row.appendChild(open);
      row.appendChild(del);
      box.appendChild(row);
    });
    el('ch_addG').style.display = kind === 'groups' ? '' : 'none';
    el('ch_addC').style.display = kind === 'contacts' ? '' : 'none';
    Array.prototype.forEach.call(el('ch_view').querySelectorAll('button'), function (b) {
      b.classList.toggle('on', b.getAttribute('data-v') === kind);
    });
  }

  function saveEntry(kind) {
    var isG = kind === 'groups';
    var nameEl = el(isG ? 'ch_gname' : 'ch_cname');
    var passEl = el(isG ? 'ch_gpass' : 'ch_cpass');
    var n = nameEl.value.trim();
    var p = passEl.value;
    if (!n || !p) {
      chatStat(isG ? 'group name and passphrase required' : 'contact name and shared passphrase required');
      return;
    }
    if (!isG && !nameField()) { chatStat('set your display name first — direct messages need it'); return; }
    dir[kind] = [{ n: n, p: p }].concat(dir[kind].filter(function (x) { return x.n !== n; }));
    saveDir(kind);
    nameEl.value = '';
    passEl.value = '';
    renderChatDir();
    openConvo(n, isG ? n : dmRoom(n), p);
  }

  function initDir() {
    return CC._secStore.init.then(function () {
      return Promise.all([CC._loadStore(STORE.groups), CC._loadStore(STORE.contacts)]);
    }).then(function (res) {
      ['groups', 'contacts'].forEach(function (kind, i) {
        var got = res[i];
        if (dir.touched[kind]) {
          var names = new Set(dir[kind].map(function (x) { return x.n; }));
          dir[kind] = dir[kind].concat(got.entries.filter(function (x) { return !names.has(x.n); }));
        } else {
          dir[kind] = got.entries;
        }
        if (dir.touched[kind] || (got.migrate && CC._secStore.active())) CC._saveStore(STORE[kind], dir[kind]).catch(function () {});
      });
      dir.loaded = true;
      renderChatDir();
    });
  }

  // ---- opening a conversation ----
  function openConvo(label, room, pass) {
    if (S.mqtt && CC.roomKey()) {
      clearRetainedLocNow(S.mqtt, S.topic);
      presenceLeave(S.mqtt, S.topic, function () {});
    }
    presenceStop();
    members.clear();
    statusEls.clear();
    S.label = String(label);
    S.room = String(room);
    S.pass = pass ? String(pass) : '';
    seen.clear();
    CC.openRoom(S.room, S.pass);
    S.topic = '';
    setText('ch_room', '');
    radioT.roomChanged();
    setUnread(S.room, 0);
    renderChatDir();
    setText('ch_active', 'Open: ' + S.label);
    var log = logEl();
    if (log) log.textContent = '';
    if (!S.pass) { chatStat('this entry has no passphrase saved'); return Promise.resolve(); }
    var myRoom = S.room;
    return CC.deriveKey().then(function () {
      if (S.room !== myRoom) return null;
      chatStat(S.net ? 'Conversation open — connecting…' : 'Conversation open — turn on Cell/Wi-Fi to send & receive');
      var mig = myRoom.indexOf('DMC:') === 0 ? migrateDm(myRoom, S.pass).catch(function () {}) : Promise.resolve();
      return mig.then(function () {
        if (S.room !== myRoom) return null;
        var h = renderHistory();
        if (S.net) netConnect();
        return h;
      });
    }, function (e) {
      if (S.room === myRoom) chatStat('key error: ' + (e && e.message ? e.message : e));
    });
  }

  // Older direct-message rooms were named after both display names; their
  // records move to the passphrase-keyed room. The old key goes only when
  // every record moved, so nothing unread is lost to a failed open.
  function migrateDm(room, pass) {
    var me = nameField();
    var legacy = dmRoomLegacy(me, room.slice(4));
    var old = histLoadFor(legacy);
    if (!old.length || !pass || !me) return Promise.resolve();
    var newKey = CC.roomKey();
    return CC.bgDeriveKey(legacy, pass).then(function (oldKey) {
      if (!oldKey || !newKey) return null;
      return Promise.all(old.map(function (r) {
        return CC.open(oldKey, r.c).then(function (m) {
          if (!m || typeof m !== 'object') return null;
          delete m._p;
          return CC.seal(newKey, m).then(function (c) { return Object.assign({}, r, { c: c }); });
        }).catch(function () { return null; });
      })).then(function (moved) {
        if (S.room !== room) return;
        var list = histLoadFor(room);
        var ids = new Set(list.map(function (r) { return r.id; }));
        var all = true;
        moved.forEach(function (r) {
          if (!r) { all = false; return; }
          if (ids.has(r.id)) return;
          ids.add(r.id);
          list.push(r);
        });
        histSaveFor(room, list);
        if (all) BZ.DB.del(histKey(legacy));
      });
    });
  }

  function clearHistory() {
    if (!S.room) { chatStat('open a conversation first'); return; }
    BZ.DB.del(histKey(S.room));
    seen.clear();
    statusEls.clear();
    var log = logEl();
    if (log) log.textContent = '';
    chatStat('history cleared for ' + S.label);
  }

  // ---- background listener ----
  var bg = { client: null, on: false, topics: new Map() };

  function bgDisconnect() {
    if (bg.client) endClient(bg.client);
    bg.client = null;
    bg.on = false;
    bg.topics = new Map();
  }

  function bgConnect() {
    var mq = globalThis.mqtt;
    if (!mq || typeof mq.connect !== 'function' || !S.net) return;
    var rooms = dir.groups.map(function (en) { return { room: en.n, pass: en.p, label: en.n }; })
      .concat(dir.contacts.map(function (en) { return { room: dmRoom(en.n), pass: en.p, label: en.n }; }));
    if (!rooms.length) return;
    bgDisconnect();
    bg.on = true;
    var topics = bg.topics;
    var c = mq.connect(relayUrl(), {
      clientId: 'qxbg_' + CC.devId(), clean: false, protocolVersion: 4, reconnectPeriod: RECONNECT_MS,
      connectTimeout: CONNECT_TIMEOUT, timerVariant: 'native',
    });
    bg.client = c;
    c.on('connect', function () {
      rooms.forEach(function (r) {
        CC.kdfFor(r.room, r.pass).then(function (got) {
          if (bg.client !== c || !got[1]) return;
          topics.set(got[0], { room: r.room, pass: r.pass, label: r.label, key: got[1] });
          c.subscribe(got[0], { qos: 1 }, function () {});
        }, function () {});
      });
    });
    c.on('error', function () {});
    c.on('message', function (tp, payload) {
      if (bg.client !== c || !payload || payload.length > MAX_ENVELOPE) return;
      var info = topics.get(tp);
      if (!info) return;
      var env;
      try { env = JSON.parse(new TextDecoder().decode(payload)); } catch (e) { return; }
      bgHandle(info, env);
    });
  }

  function bgHandle(info, env) {
    if (!env || typeof env !== 'object' || !env.id || !info.key) return;
    if (info.room === S.room && CC.roomKey()) { chatDeliver(env, 'net'); return; }
    if (!validEnvelope(env)) return;
    var hist = histLoadFor(info.room);
    if (hist.some(function (r) { return r.id === env.id; })) return;
    CC.open(info.key, env.c).then(function (m) {
      if (!m || typeof m !== 'object' || Array.isArray(m)) return;
      if (m.pr !== undefined || m.rr !== undefined) return;
      if (m.loc !== undefined) {
        if (!isMine(m)) ctx.teamLocUpdate(capName(m.f) || info.label, m);
        return;
      }
      var dg = CC.sealDigest(env.c);
      if (keptRefuses(info.room, dg, m)) return null;
      // Read once drawn (a receipt is owed); an item is imported then too,
      // unless it is too bulky to keep whole until its room opens.
      var rec = { id: env.id, c: env.c, via: 'net', mine: false, t: typeof m.t === 'number' && isFinite(m.t) ? m.t : now(), rq: 1 };
      if (!BZ.shareKinds.carries(m)) return bgStore(info, rec, m);
      if (env.c.length <= BG_KEEP_MAX) { rec.imp = 1; return bgStore(info, rec, m); }
      return CC.seal(info.key, lineOf(m)).then(function (slim) {
        if (histLoadFor(info.room).some(function (r) { return r.id === env.id; })) return;
        try { handleMsg(m, env.id, slim, 'net', true); } catch (e) { /* the line stays */ }
        rec.c = slim;
        rec.g = dg;
        bgStore(info, rec, m);
      });
    }, function () {});
  }
  function bgStore(info, rec, m) {
    keptAdd(info.room, rec.g || CC.sealDigest(rec.c), m);
    var fresh = histPushFor(info.room, rec);
    if (fresh && info.room !== S.room) {
      setUnread(info.room, (unread()[info.room] || 0) + 1);
      renderChatDir();
    }
  }

  // ---- reset ----
  function resetDir() {
    dir.groups = [];
    dir.contacts = [];
    renderChatDir();
    var call = BZ.DB.get('qx.call');
    el('ch_name').value = typeof call === 'string' ? call : '';
    el('ch_call').value = '';
    var log = logEl();
    if (log) log.textContent = '';
  }

  // ---- start-up ----
  function wirePanel() {
    el('ch_name').addEventListener('change', function () {
      BZ.DB.set('qx.chatname', nameField());
      renderChatDir();
    });
    el('ch_view').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-v]');
      if (!b) return;
      dir.view = b.getAttribute('data-v') === 'contacts' ? 'contacts' : 'groups';
      renderChatDir();
    });
    el('ch_gadd').addEventListener('click', function () { saveEntry('groups'); });
    el('ch_cadd').addEventListener('click', function () { saveEntry('contacts'); });
    el('ch_tx').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-t]');
      if (!b) return;
      if (b.getAttribute('data-t') === 'net') netToggle();
      else radioT.toggle();
    });
    // The field keeps line breaks (typed with Shift+Enter, or pasted), so a
    // pasted list arrives as lines, never as words run together.
    var msg = el('ch_msg');
    var send = function () {
      var text = msg.value.trim();
      if (!text) return;
      if (chatSendObj({ f: BZ.myName(), x: text, t: now() })) { msg.value = ''; fitMsg(); }
    };
    el('ch_send').addEventListener('click', send);
    msg.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Enter' || ev.shiftKey || ev.isComposing) return;
      ev.preventDefault();
      send();
    });
    msg.addEventListener('input', fitMsg);
    el('ch_share').addEventListener('click', shareToggle);
    el('ch_clear').addEventListener('click', clearHistory);
    document.addEventListener('click', function (ev) {
      if (ev.target && ev.target.closest && ev.target.closest('.acc-h')) flushReceiptsSoon(400);
    });
    if (desktopWording()) {
      setText('ch_bstat', 'Messages are end-to-end encrypted on this computer; the Brisolan chat server relays only unreadable ciphertext.');
    }
  }

  // The message field grows with its lines, up to the height its style allows.
  function fitMsg() {
    var f = el('ch_msg');
    if (!f) return;
    f.style.height = '';
    if (f.scrollHeight > f.clientHeight) f.style.height = (f.scrollHeight + f.offsetHeight - f.clientHeight) + 'px';
  }

  function init(c) {
    ctx = c;
    CC = BZ.chatCrypto;
    var stored = BZ.DB.get('qx.chatname');
    if (typeof stored !== 'string') stored = BZ.DB.get('qx.call');
    el('ch_name').value = typeof stored === 'string' ? stored : '';
    wrapSockets();
    var call = BZ.DB.get('qx.hamcall');
    if (typeof call === 'string') el('ch_call').value = call;
    CC._secStore.init;   // sets the at-rest store up
    wirePanel();
    renderChatDir();
    renderDiag();
    setInterval(function () { lastTick = now(); }, 5000);
    document.addEventListener('visibilitychange', function () {
      if (document.hidden) { hiddenAt = now(); return; }
      var away = hiddenAt ? now() - hiddenAt : 0;
      hiddenAt = 0;
      if (away > 2000) chatResume();
    });
    globalThis.__appActive = chatResume;
    initDir().catch(function () {});
    try { radioT.start(ctx); } catch (e) { /* the chat works without the radio */ }
    BZ.chat.chatSendObj = chatSendObj;
    BZ.chat.myName = nameOrMe;
    BZ.chat.resetDir = resetDir;
  }

  BZ.chat = {
    init: init,
    // The radio transport replaces the stand-in above (start, ready, send, roomChanged, toggle).
    useRadio: function (t) {
      radioT = t;
      if (typeof radioT.start !== 'function') radioT.start = function () {};
    },
    // Read by the radio transport and by tests.
    _state: function () {
      return { net: S.net, radio: S.radio, room: S.room, topic: S.topic, label: S.label, mqtt: S.mqtt, bg: bg.client, diag: D };
    },
    _internal: {
      handleMsg: function (m, id, c, via) { handleMsg(m, id, c, via); },
      seenAdd: seenAdd,
      seenHas: seenHas,
      chatStat: chatStat,
      syncTxButtons: syncTxButtons,
      openConvo: openConvo,
      chatDeliver: chatDeliver,
      dmRoomLegacy: dmRoomLegacy,
      ctx: function () { return ctx; },
      renderHistory: renderHistory,
      // The radio transport says when the user turned it on or off.
      setRadio: function (on) { S.radio = !!on; syncTxButtons(); },
      radioFailed: radioFailed,
    },
  };
})(globalThis.BZ = globalThis.BZ || {});
