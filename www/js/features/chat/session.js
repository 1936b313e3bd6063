// Team chat, the open room's relay session: its MQTT client over a secure
// WebSocket (persistent session, a sealed goodbye as its will, connected by
// hand once every listener is on), publishing paced so the relay never sees a
// burst, the Cell/Wi-Fi switch, resuming after sleep, and the connection log
// the panel shows (socket events come from below MQTT.js). A failed publish
// is logged and retried on the next connect; nothing here throws to callers.
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  var OUT_GAP = 300;            // ms between publishes: the relay drops bursts
  var DIAG_MAX = 40;
  var NETGEN = 0;

  // ---- connection log ----
  var deviceLogged = false;
  function diag(text) {
    var d = new Date();
    CH.connLog.events.push(BZ.pad2(d.getHours()) + ':' + BZ.pad2(d.getMinutes()) + ':' + BZ.pad2(d.getSeconds()) + ' ' + text);
    if (CH.connLog.events.length > DIAG_MAX) CH.connLog.events.splice(0, CH.connLog.events.length - DIAG_MAX);
    renderDiag();
  }
  function renderDiag() {
    var n = CH.el('ch_diaglog');
    if (!n) return;
    var counts = 'sent ' + CH.connLog.sent + ' · received ' + CH.connLog.recv;
    if (CH.connLog.undecryptable) counts += ' · couldn\'t decrypt ' + CH.connLog.undecryptable;
    if (globalThis.navigator && navigator.onLine === false) {
      counts += CH.desktopWording() ? ' · this computer reports no network' : ' · phone reports no network';
    }
    n.textContent = ['server ' + CH.relayUrl(), counts].concat(CH.connLog.events.slice().reverse()).join('\n');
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
    var host = CH.relayHost();
    var Wrapped = function (url, protocols) {
      var sock = protocols === undefined ? new W(url) : new W(url, protocols);
      if (host && String(url).indexOf(host) !== -1) {
        var t0 = CH.now();
        var packets = 0;
        sock.addEventListener('open', function () { diag('socket open (' + (CH.now() - t0) + ' ms)'); });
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

  // ---- publishing ----
  var outQ = [];
  var outTimer = null;
  var lastOut = 0;
  function runOut() {
    lastOut = CH.now();
    var fn = outQ.shift();
    try { fn(); } catch (e) { /* one failed publish must not stop the queue */ }
  }
  function paced(fn) {
    outQ.push(fn);
    // Nothing waiting and the gap already past: out at once, not a timer later.
    if (!outTimer && outQ.length === 1 && CH.now() - lastOut >= OUT_GAP) runOut();
    armOut();
  }
  function armOut() {
    if (outTimer || !outQ.length) return;
    outTimer = setTimeout(function () {
      outTimer = null;
      runOut();
      armOut();
    }, Math.max(0, lastOut + OUT_GAP - CH.now()));
  }
  function pubOpts(m) {
    if (m.loc !== undefined) return { qos: 0, retain: true };
    if (m.pr !== undefined) return { qos: 0, retain: false };
    return { qos: 1, retain: false };
  }

  // ---- the open room's client ----
  function endClient(c) {
    try { c.end(true); } catch (e) { /* already gone */ }
  }

  function netDisconnect() {
    var c = CH.convo.mqtt;
    var topic = CH.convo.topic;
    CH.convo.mqtt = null;
    CH.presence.presenceStop();
    if (!c) return;
    clearRetainedLocNow(c, topic);
    CH.presence.presenceLeave(c, topic, function () { endClient(c); });
  }
  // Before a goodbye the queue may not run again on this client: clear at once.
  function clearRetainedLocNow(client, topic) {
    if (!client || !topic || CH.convo.locTopic !== topic) return;
    CH.convo.locTopic = '';
    try { client.publish(topic, '', { qos: 0, retain: true }); } catch (e) { /* best effort */ }
  }

  function netConnect() {
    var mq = globalThis.mqtt;
    if (!mq || typeof mq.connect !== 'function') {
      CH.panel.chatStat('Cell/Wi-Fi needs the mqtt library (unavailable offline).');
      CH.convo.net = false;
      syncTxButtons();
      return Promise.resolve();
    }
    if (!CH.convo.room) return Promise.resolve();
    var gen = ++NETGEN;
    if (!deviceLogged) { deviceLogged = true; diag('device: ' + deviceModel()); }
    diag('opening ' + CH.convo.label);
    var room = CH.convo.room;
    var label = CH.convo.label;
    var topic;
    return CH.crypto.chatTopic().then(function (t) {
      if (CH.convo.room !== room) return null;
      topic = t;
      CH.convo.topic = t;
      CH.setText('ch_room', 'Room check: ' + CH.crypto.checkCode(t) + ' — everyone in this group should see the same code.');
      return sealWill(t);
    }).then(function (will) {
      if (gen !== NETGEN || CH.convo.topic !== topic || !topic || !CH.convo.net || CH.convo.room !== room) return;
      if (CH.convo.mqtt) endClient(CH.convo.mqtt);
      var clientId = 'qx_' + CH.crypto.devId() + '_' + topic.replace(/[^A-Za-z0-9]/g, '').slice(-6);
      var opts = {
        clientId: clientId, clean: false, protocolVersion: 4, reconnectPeriod: CH.RECONNECT_MS,
        connectTimeout: CH.CONNECT_TIMEOUT, timerVariant: 'native',
      };
      if (will) opts.will = will;
      // Connected by hand once every listener is on: the first hello is logged too.
      opts.manualConnect = true;
      var c = mq.connect(CH.relayUrl(), opts);
      CH.convo.mqtt = c;
      CH.convo.connAt = CH.now();
      var created = CH.convo.connAt;
      var everConnected = false;
      var firstPacket = true;
      var waitTimer = setInterval(function () {
        if (CH.convo.mqtt !== c || c.connected) { clearInterval(waitTimer); return; }
        diag('still waiting for the server (' + Math.round((CH.now() - created) / 1000) + ' s)');
      }, 10000);
      var reachTimer = setTimeout(function () {
        if (CH.convo.mqtt === c && !c.connected) {
          CH.panel.chatStat('Can\'t reach the chat server (' + CH.relayHost() + '). This network may block it — try switching between Wi-Fi and cellular. Still trying…');
        }
      }, 15000);
      diag('connecting to ' + CH.relayUrl().replace(/^wss:\/\//, '') + ' as …' + clientId.slice(-6));
      c.on('packetsend', function (p) { if (p && p.cmd === 'connect') diag('hello sent to server'); });
      c.on('packetreceive', function (p) {
        if (!firstPacket) return;
        firstPacket = false;
        diag('server replied (' + (p && p.cmd) + ')');
      });
      c.on('connect', function (ack) {
        if (CH.convo.mqtt !== c) return;
        clearTimeout(reachTimer);
        diag('connected' + (ack && ack.sessionPresent ? ' (resumed session)' : ''));
        c.subscribe(topic, { qos: 1 }, function (err, granted) {
          if (err) { diag('subscribe failed: ' + (err.message || err)); return; }
          var g = granted && granted[0] ? granted[0].qos : '?';
          diag('listening (qos ' + g + ')');
        });
        CH.panel.chatStat('Connected · ' + label);
        CH.panel.sysLog((everConnected ? 'Reconnected to ' : 'Connected to ') + label);
        everConnected = true;
        CH.presence.presenceSend(2);
        CH.presence.presenceStart();
        CH.presence.flushReceiptsSoon();
        CH.messages.resendUnacked(c, topic, room);
        // The broker keeps this connection's will; the next connection gets a
        // fresh one, or teammates drop its firing as the first one's copy.
        sealWill(topic).then(function (w) { if (w && CH.convo.mqtt === c) c.options.will = w; });
      });
      c.on('offline', function () {
        diag('offline');
        if (CH.convo.mqtt === c) CH.panel.chatStat('Offline — waiting for a connection…');
      });
      c.on('close', function () {
        if (CH.convo.mqtt !== c) return;
        diag('connection closed');
        CH.presence.renderPresence();
      });
      c.on('reconnect', function () {
        diag('retrying');
        if (CH.convo.mqtt === c && CH.el('ch_stat').textContent.indexOf('Can\'t reach') !== 0) CH.panel.chatStat('Reconnecting…');
      });
      c.on('error', function (e) {
        var msg = e && e.message ? e.message : String(e);
        diag('error: ' + msg);
        if (CH.convo.mqtt === c && CH.el('ch_stat').textContent.indexOf('Can\'t reach') !== 0) CH.panel.chatStat('net error: ' + msg);
      });
      c.on('message', function (tp, payload) {
        CH.connLog.recv++;
        renderDiag();
        if (CH.convo.mqtt !== c || tp !== CH.convo.topic) return;
        if (!payload || payload.length > CH.MAX_ENVELOPE) { if (payload && payload.length) CH.messages.countBad(); return; }
        var env;
        try { env = JSON.parse(typeof payload === 'string' ? payload : new TextDecoder().decode(payload)); } catch (e) { return; }
        CH.messages.chatDeliver(env, 'net');
      });
      c.connect();
    });
  }

  function sealWill(topic) {
    var key = CH.crypto.roomKey();
    if (!key) return Promise.resolve(null);
    return CH.crypto.seal(key, { f: BZ.myName(), d: CH.crypto.myDev(), pr: 0, t: CH.now() }).then(function (c) {
      return { topic: topic, payload: JSON.stringify({ id: CH.crypto.newMsgId(true), c: c }), qos: 1, retain: false };
    }, function () { return null; });
  }

  function netToggle() {
    CH.convo.net = !CH.convo.net;
    if (CH.convo.net) {
      CH.background.bgConnect();
      if (CH.convo.room) netConnect();
      else CH.panel.chatStat('Cell/Wi-Fi on — listening on all saved rooms');
    } else {
      netDisconnect();
      CH.background.bgDisconnect();
      CH.panel.chatStat('Cell/Wi-Fi off');
    }
    syncTxButtons();
  }

  function syncTxButtons() {
    var box = CH.el('ch_tx');
    if (!box) return;
    Array.prototype.forEach.call(box.querySelectorAll('button'), function (b) {
      var t = b.getAttribute('data-t');
      b.classList.toggle('on', t === 'net' ? CH.convo.net : t === 'radio' ? CH.convo.radio : false);
    });
  }

  // ---- resume ----
  var lastResume = 0;
  var lastTick = Date.now();
  var hiddenAt = 0;
  function chatResume() {
    if (!CH.convo.net || !globalThis.mqtt) return;
    var t = CH.now();
    if (t - lastResume < 3000) return;
    lastResume = t;
    var gap = t - lastTick;
    lastTick = t;
    var c = CH.convo.mqtt;
    if (gap < 30000 && c && !c.connected && t - CH.convo.connAt < 15000) { diag('resumed — still connecting'); return; }
    if (gap < 30000 && c && c.connected && (!CH.convo.room || CH.convo.topic)) {
      diag('resumed — link still up');
      CH.presence.presenceSend(1);
      CH.presence.flushReceiptsSoon();
      if (!CH.background.bg.client || !CH.background.bg.client.connected) CH.background.bgConnect();
      return;
    }
    if (CH.convo.room) netConnect();
    CH.background.bgConnect();
  }
  // A page hidden for a while, a long gap between ticks (the computer slept)
  // or the native shell saying the app is active again checks the link.
  function watchResume() {
    setInterval(function () { lastTick = CH.now(); }, 5000);
    document.addEventListener('visibilitychange', function () {
      if (document.hidden) { hiddenAt = CH.now(); return; }
      var away = hiddenAt ? CH.now() - hiddenAt : 0;
      hiddenAt = 0;
      if (away > 2000) chatResume();
    });
    globalThis.__appActive = chatResume;
  }

  CH.session = {
    paced: paced,
    pubOpts: pubOpts,
    diag: diag,
    renderDiag: renderDiag,
    clearRetainedLocNow: clearRetainedLocNow,
    netConnect: netConnect,
    endClient: endClient,
    netToggle: netToggle,
    wrapSockets: wrapSockets,
    watchResume: watchResume,
    chatResume: chatResume,
    syncTxButtons: syncTxButtons,
  };
})(globalThis.BZ = globalThis.BZ || {});
