// Team chat, messages: sending (sealed under the room key, by relay and/or
// radio, refused with a status line when no transport can carry it, mine
// re-sent until the relay acknowledges them) and receiving (an envelope is
// size-checked, opened before its id counts as seen, dropped when its id or
// seal was seen or the lasting record refuses it; a bad one is counted once).
// A shared item goes to its owner through BZ.shareKinds; the chat only
// stores the line.
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  var MAX_SEND_BYTES = 1500000;         // what seals within MAX_ENVELOPE
  var ID_RE = /^[0-9a-z]{1,40}$/;

  // ---- sending ----
  function utf8Len(text) {
    if (!/[^\x00-\x7f]/.test(text)) return text.length;
    return new TextEncoder().encode(text).length;
  }
  function chatSendObj(obj, localText) {
    if (!obj || typeof obj !== 'object') return false;
    var key = CH.crypto.roomKey();
    if (!key) { CH.panel.chatStat(CH.texts.noKey); return false; }
    var client = CH.convo.mqtt;
    var topic = CH.convo.topic;
    var net = CH.convo.net;
    var room = CH.convo.room;
    if (obj.noair && !net) { CH.panel.chatStat(CH.texts.noair); return false; }
    var radioOk = CH.radio.ready();
    if (!net && !radioOk) { CH.panel.chatStat(CH.convo.radio ? CH.texts.radioNotReady : CH.texts.noTransport); return false; }
    var json;
    try { json = JSON.stringify(obj); } catch (e) { CH.panel.chatStat('encrypt error: ' + e.message); return false; }
    if (utf8Len(json) + 300 > MAX_SEND_BYTES) { CH.panel.chatStat(CH.texts.tooLarge); return false; }
    if (!obj.d) obj.d = CH.crypto.myDev();
    var hidden = typeof localText === 'string' && localText.slice(0, 2) === '__';
    var isLoc = obj.loc !== undefined;
    var id = CH.crypto.newMsgId();
    // The radio answers now, so a caller with only the radio on learns
    // whether the message really goes, and the radio's reason stays shown.
    var byRadio = false;
    if (radioOk) {
      var before = CH.panel.saidCount();
      var beforeText = CH.el('ch_stat') ? CH.el('ch_stat').textContent : '';
      byRadio = !!CH.radio.send(obj, id);
      if (!net && !byRadio && !isLoc) {
        var said = CH.panel.saidCount() !== before || (CH.el('ch_stat') && CH.el('ch_stat').textContent !== beforeText);
        if (!hidden && !said) CH.panel.chatStat(CH.texts.radioNotReady);
        return false;
      }
    }
    CH.crypto.seal(key, obj).then(function (c) {
      CH.seenAdd(id);
      CH.seenAdd(CH.crypto.sealDigest(c));
      var via = net ? (byRadio ? 'net + radio' : 'net') : 'radio';
      var rec = { id: id, c: c, via: via, mine: true, t: obj.t, sent: 0 };
      if (byRadio) rec.radio = 1;
      if (net) rec.net = 1;
      if (isLoc && net && client && topic) CH.convo.locTopic = topic;
      // MQTT.js writes to the socket a task after publish(); the line and the
      // record (a layout and a storage write) wait until then. Whatever the
      // publish reports runs them first if they are still waiting.
      var shown = false;
      var show = function () {
        if (shown) return;
        shown = true;
        if (radioFails.has(id)) { rec.radioFail = 1; radioFails.delete(id); }
        if (!hidden) {
          CH.history.keptAdd(room, CH.crypto.sealDigest(c), obj);
          CH.history.histPushFor(room, rec);
          if (room === CH.convo.room) CH.panel.chatLog(CH.sentAs(obj), typeof localText === 'string' ? localText : String(obj.x == null ? '' : obj.x), via, true, id, rec);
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
      CH.panel.chatStat('encrypt error: ' + (e && e.message ? e.message : e));
    });
    return true;
  }

  // The radio transport learned that some of a message's frames will not go
  // (queue overflow, radio turned off): the line says so, whenever its record
  // is written.
  var radioFails = new Map();
  function radioFailed(room, id, text) {
    if (text) CH.panel.chatStat(text);
    radioFails.set(id, 1);
    if (radioFails.size > 200) radioFails.delete(radioFails.keys().next().value);
    CH.history.histUpdateFor(room, id, function (r) {
      if (!r.mine) return false;
      r.radioFail = 1;
    });
  }

  function publishEnv(client, topic, obj, id, c, room, hidden, show) {
    var payload = JSON.stringify({ id: id, c: c });
    CH.session.paced(function () {
      client.publish(topic, payload, CH.session.pubOpts(obj), function (err) {
        show();
        if (err) {
          CH.session.diag('send failed: ' + (err.message || err));
          // The record is published again on the next connect: not given up.
          if (!hidden) CH.panel.chatStat(CH.texts.deliveryFailed);
          return;
        }
        CH.connLog.sent++;
        CH.session.renderDiag();
        if (!hidden) acked(room, id, obj);
      });
    });
  }
  function acked(room, id, obj) {
    CH.history.histUpdateFor(room, id, function (r) { r.sent = 1; });
    if (obj && CH.crypto.roomKey() && room === CH.convo.room) {
      var r = CH.history.histLoadFor(room).find(function (x) { return x.id === id; });
      if (r && r.c.length > CH.history.SLIM_AT) CH.history.slimLater(room, id, CH.crypto.roomKey(), obj);
    }
  }

  // Every record of mine that the relay has not acknowledged goes out again
  // on each connect: receivers drop copies, and nothing typed while the relay
  // was away (or before a restart) waits for ever.
  function resendUnacked(client, topic, room) {
    CH.history.histLoadFor(room).forEach(function (r) {
      if (!r.mine || !r.net || r.sent || !ID_RE.test(String(r.id))) return;
      var payload = JSON.stringify({ id: r.id, c: r.c });
      CH.session.paced(function () {
        if (CH.convo.mqtt !== client) return;
        client.publish(topic, payload, { qos: 1, retain: false }, function (err) {
          if (err) return;
          CH.connLog.sent++;
          CH.session.renderDiag();
          CH.history.histUpdateFor(room, r.id, function (x) { x.sent = 1; });
        });
      });
    });
  }

  // ---- receiving ----
  function validEnvelope(env) {
    return !!env && typeof env === 'object' && typeof env.id === 'string' && ID_RE.test(env.id) &&
      typeof env.c === 'string' && env.c.length <= CH.MAX_ENVELOPE;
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
    CH.connLog.undecryptable++;
    CH.session.renderDiag();
  }

  function chatDeliver(env, via) {
    if (!env || typeof env !== 'object' || !env.id) return;
    if (CH.seenHas(env.id) || !CH.crypto.roomKey()) return;
    if (!validEnvelope(env)) { countBad(env); return; }
    var room = CH.convo.room;
    var key = CH.crypto.roomKey();
    // The id counts as seen only once its envelope has opened: garbage under
    // a guessed id must not suppress the real message.
    CH.crypto.open(key, env.c).then(function (m) {
      if (CH.convo.room !== room || CH.crypto.roomKey() !== key) return null;
      var dg = CH.crypto.sealDigest(env.c);
      if (CH.seenHas(env.id) || CH.seenHas(dg)) return null;   // a copy, or a replay under a new id
      if (!m || typeof m !== 'object' || Array.isArray(m)) throw new Error('not a message');
      CH.seenAdd(env.id);
      CH.seenAdd(dg);
      // Handled before, however long ago: the relay is delivering it again.
      if (kept1(m) && CH.history.keptRefuses(room, dg, m)) return null;
      if (env.c.length <= CH.history.SLIM_AT || !BZ.shareKinds.carries(m)) { handleMsg(m, env.id, env.c, via); return null; }
      // A bulky item is stored as a seal of its line alone: the item itself
      // goes to the user's lists.
      return CH.crypto.seal(key, CH.history.lineOf(m)).then(function (slim) {
        if (CH.convo.room !== room || CH.crypto.roomKey() !== key) return;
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
    var name = CH.capName(m.f);
    var mine = CH.isMine(m);
    if (late && (m.pr !== undefined || m.rr !== undefined || m.loc !== undefined)) return;
    if (name && !mine && !late) CH.presence.presenceSeen(m, m.pr === 0);
    if (m.pr !== undefined) {
      if (m.pr === 2 && !mine) CH.presence.presenceReply();
      return;
    }
    if (Array.isArray(m.rr)) { CH.presence.receiptsIn(name, m.rr, m.rs); return; }
    var sender = name || '?';
    var line = null;
    var said = BZ.shareKinds.takeFrom(m, sender, CH.ctx);
    if (said !== null) {
      line = said || String(m.x == null ? '' : m.x);
    } else if (m.loc !== undefined) {
      if (!mine) CH.ctx.teamLocUpdate(sender, m);
    } else {
      line = String(m.x == null ? '' : m.x);
    }
    if (m.loc !== undefined) return;   // positions are live state, not history
    if (late) return;
    // Stored before the line shows: a program that dies right after drawing
    // it must find it again (the relay was told it arrived).
    var dg = g || CH.crypto.sealDigest(c);
    CH.history.keptAdd(CH.convo.room, dg, m, via.indexOf('radio') === 0 ? id : null);
    var rec = { id: id, c: c, via: via, mine: false, t: typeof m.t === 'number' && isFinite(m.t) ? m.t : CH.now() };
    if (g) rec.g = g;
    CH.history.histPushFor(CH.convo.room, rec);
    if (line !== null) CH.panel.chatLog(sender, line, via, false, null, null);
    // Whatever arrived first, the relay carries the receipt when it is on.
    if (CH.convo.net) CH.presence.queueReceipt(id, via.indexOf('radio') === 0 ? '' : dg);
  }

  CH.messages = {
    resendUnacked: resendUnacked,
    countBad: countBad,
    chatDeliver: chatDeliver,
    handleMsg: handleMsg,
    chatSendObj: chatSendObj,
    validEnvelope: validEnvelope,
    radioFailed: radioFailed,
  };
})(globalThis.BZ = globalThis.BZ || {});
