// Team chat, what its parts share: limits, status texts, the open
// conversation (`CH.convo`), the connection log's counts (`CH.connLog`), the
// feature context and crypto (`CH.ctx`, `CH.crypto`, set at start-up), the
// radio transport or its stand-in (`CH.radio`), names, and the bounded set
// of seen ids and seal digests. The chat's parts live under BZ.chatParts
// (session, messages, history, presence, directory, background, panel);
// BZ.chat is the face other modules use.
//
// Every key, topic and envelope comes from BZ.chatCrypto; the relay only ever
// carries {id, c}. Everything received is treated as hostile: envelopes are
// size-checked, opened before their id counts as seen, de-duplicated by id and
// by what they seal; names are capped here, and each shared item is checked
// by its owner (BZ.shareKinds) before it reaches the map, storage or the
// screen (as text).
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  var SEEN_MAX = 5000;
  var SEEN_DROP = 1000;
  var RECONNECT_MS = 4000;
  var CONNECT_TIMEOUT = 8000;
  // Peers' data is capped before anything is drawn or stored.
  var MAX_ENVELOPE = 2 * 1024 * 1024;   // characters of one relay payload
  var NAME_MAX = 64;

  CH.texts = {
    noKey: 'open a group or contact first',
    noair: 'security lists only go over Cell/Wi-Fi (encrypted), never by radio',
    radioNotReady: 'radio not ready — check the callsign and connection',
    noTransport: 'turn on Cell/Wi-Fi or Radio first',
    tooLarge: 'too large to send (limit about 1.5 MB)',
    deliveryFailed: 'delivery failed — check connection',
  };

  CH.crypto = null;
  CH.ctx = null;

  // ---- the open conversation ----
  CH.convo = {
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

  // ---- the connection log's counts ----
  CH.connLog = { events: [], sent: 0, recv: 0, undecryptable: 0 };

  // The radio transport plugs in here (BZ.chat.useRadio): start(ctx) runs once at chat start-up;
  // ready() says whether anything may go on the air now; send(message, id)
  // answers at once whether this message is going by radio and, when it
  // refuses, may set the status line's reason; roomChanged() follows every
  // opening; toggle() is the Radio button.
  CH.radio = {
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
    if (typeof m.d === 'string' && m.d) return m.d === CH.crypto.myDev();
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

  CH.el = el;
  CH.desktopWording = desktopWording;
  CH.relayUrl = relayUrl;
  CH.relayHost = relayHost;
  CH.now = now;
  CH.setText = setText;
  CH.RECONNECT_MS = RECONNECT_MS;
  CH.CONNECT_TIMEOUT = CONNECT_TIMEOUT;
  CH.MAX_ENVELOPE = MAX_ENVELOPE;
  CH.seenAdd = seenAdd;
  CH.sentAs = sentAs;
  CH.seenHas = seenHas;
  CH.capName = capName;
  CH.isMine = isMine;
  CH.seen = seen;
  CH.senderKey = senderKey;
  CH.nameField = nameField;
  CH.nameOrMe = nameOrMe;
})(globalThis.BZ = globalThis.BZ || {});
