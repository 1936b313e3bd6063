// Chat by amateur radio: the open room's messages as plain, signed AX.25 UI
// frames through the shell's `radio` channel, beside or instead of the relay.
// Nothing is encrypted (amateur rules forbid obscuring the meaning); the
// room's radio key only signs, so teammates can tell a real message from a
// spoofed one. Plugs into the chat through BZ.chat.useRadio, started after it.
//
// Everything heard is hostile: frames whose source is not a callsign, other
// formats, other rooms and broken frames are dropped without a word; a
// completed message must verify, be fresh (within 10 minutes of this clock)
// and be new before the chat's message handling sees it. Status texts from
// the shell (which carry the names nearby Bluetooth devices advertise) are
// only ever shown as text.
//
// The shell holds at most 120 frames and sends one per (n + 30) x 8 / 1200 +
// 0.8 s; the page keeps an estimate of that queue, so it refuses a message
// that would push older frames out and says which messages were cut off
// when the radio is turned off with frames still waiting.
(function (BZ) {
  'use strict';

  var RADIO_LOC_MS = 60000;
  var RADIO_MAX_AGE_MS = 600000;
  var SHELL_QUEUE = 120;
  var FRAME_HEAD = 16;                  // addresses, control and protocol id; we send no path
  var SERIAL_BYTE_S = 10 / 9600;        // the write to a 9600 baud TNC before the pause starts
  var PLACEHOLDER_SIG = '000000000000';
  var REASM_MS = 15 * 60000;            // the reassembler's window
  var CHECKED_PAIRS = 32;               // checked (text, signature) pairs kept per message
  var CHECKED_MSGS = 8;                 // messages whose checked pairs are kept
  var LAST_MAX = 8;                     // last parts heard, per message
  var MAX_CHECKS = 16;                  // signature checks for one completed message

  var texts = {
    off: 'Radio off.',
    browser: 'Radio needs the Brisolan app (not available in a browser).',
    noCall: 'Enter your amateur radio callsign first (e.g. N0CALL or N0CALL-7).',
    badCall: 'That doesn\'t look like a callsign.',
    looking: 'Looking for your UV-PRO or UV-50PRO…',
    connected: 'Radio connected.',
    notConnected: 'Radio not connected.',
    tooLarge: 'too large to send by radio (limit about 12 KB)',
  };

  // Seconds the shell keeps the channel after sending a frame of n bytes.
  function frameAirtime(n) { return (n + 30) * 8 / 1200 + 0.8; }

  var CC = null;
  var inner = null;   // the chat's internals

  var radio = {
    on: false,
    connected: false,
    key: null,
    keyRoom: '',
    tag: '',
    gen: 0,           // bumped at every opening: a derivation from before is dropped
    lastLoc: 0,
    reasm: null,
  };

  function el(id) { return BZ.el(id); }
  // The callsign complaints hold until a callsign is saved; the radio's own
  // status is kept to be shown again then.
  var radioSaid = texts.off;
  function rstat(text) {
    var n = el('ch_rstat');
    if (n) n.textContent = text;
    if (text !== texts.badCall && text !== texts.noCall) radioSaid = text;
  }
  function chatStat(text) { inner.chatStat(text); }
  function statText() { var n = el('ch_stat'); return n ? n.textContent : ''; }
  function room() { return BZ.chat._state().room; }

  // Statuses that hold only for a while (a message coming in or going out,
  // a send refused): each remembers the text it covered and gives it back
  // once it stops being true, unless something else was said meanwhile.
  var passing = null;   // {key, text, under}
  function sayPassing(key, text) {
    var cur = statText();
    var under = passing && cur === passing.text ? passing.under : cur;
    passing = { key: key, text: text, under: under };
    chatStat(text);
  }
  function endPassing(test) {
    if (!passing || !test(passing.key)) return;
    if (statText() === passing.text) chatStat(passing.under);
    passing = null;
  }
  function endKey(key) { endPassing(function (k) { return k === key; }); }

  function myCall() {
    var f = el('ch_call');
    return f ? BZ.radio.parseCall(f.value) : null;
  }

  // ---- the radio key follows the open conversation ----
  function deriveKey() {
    var gen = radio.gen;
    var forRoom = room();
    return CC.prepareRadioKey().then(function (k) {
      if (gen !== radio.gen || !k || room() !== forRoom) return;
      radio.key = k;
      radio.tag = CC.roomTag();
      radio.keyRoom = forRoom;
    }, function () {});
  }

  function roomChanged() {
    radio.gen++;
    radio.key = null;
    radio.tag = '';
    radio.keyRoom = '';
    if (radio.on) deriveKey();
  }

  function ready() {
    return radio.on && radio.connected && !!radio.key && !!radio.tag && radio.keyRoom === room() && !!room() && !!myCall();
  }

  // ---- the shell's queue, as far as the page can tell ----
  // Each frame: message id, its room, length in bytes, and when the shell is
  // expected to take it (0 while it waits for a link).
  var txq = [];
  var busyUntil = 0;

  function frameHold(n) { return (n * SERIAL_BYTE_S + frameAirtime(n)) * 1000; }

  function prune() {
    var t = Date.now();
    while (txq.length && txq[0].at && txq[0].at <= t) txq.shift();
  }
  function schedule() {
    if (!radio.connected) return;
    var t = Date.now();
    txq.forEach(function (f) {
      if (f.at) return;
      f.at = Math.max(t, busyUntil);
      busyUntil = f.at + frameHold(f.n);
    });
  }
  function unschedule() {
    // A lost link clears the shell's pause; what it had not taken waits.
    prune();
    var t = Date.now();
    txq.forEach(function (f) { if (f.at > t) f.at = 0; });
    busyUntil = 0;
  }
  function waiting() {
    prune();
    return txq.length;
  }
  // Seconds until the shell has taken enough frames for k more to fit.
  function waitSeconds(k) {
    prune();
    var need = txq.length + k - SHELL_QUEUE;
    var f = txq[Math.max(0, need - 1)];
    var s = f && f.at ? (f.at - Date.now()) / 1000 : 0;
    return Math.max(1, Math.ceil(s));
  }
  // The "sending" status of a message ends when the shell should have
  // taken its last frame (checked again while the link is down).
  function untilSent(id) {
    prune();
    var last = null;
    txq.forEach(function (f) { if (f.id === id) last = f; });
    if (!last) { endKey('tx:' + id); return; }
    var wait = last.at ? last.at + frameHold(last.n) - Date.now() : 5000;
    setTimeout(function () {
      if (passing && passing.key === 'tx:' + id) untilSent(id);
    }, Math.max(250, wait));
  }

  // Frames that will not be posted after all; the others keep their
  // estimates, which only errs towards a fuller queue.
  function release(id) {
    txq = txq.filter(function (f) { return f.id !== id; });
  }
  // Everything the shell still held is thrown away (Disconnect).
  function dropQueue() {
    prune();
    var cut = new Map();
    txq.forEach(function (f) { cut.set(f.id, f.room); });
    txq = [];
    busyUntil = 0;
    if (!cut.size) return;
    var text = 'radio off — ' + cut.size + (cut.size > 1 ? ' messages' : ' message') + ' didn\'t fully go';
    cut.forEach(function (rm, id) { inner.radioFailed(rm, id, text); });
  }

  // ---- sending ----
  function b64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  }

  function send(msg, id) {
    if (!ready() || !msg || typeof msg !== 'object') return false;
    if (msg.pr !== undefined || msg.rr !== undefined) return false;
    if (msg.noair) return false;
    var isLoc = msg.loc !== undefined;
    if (isLoc && Date.now() - radio.lastLoc < RADIO_LOC_MS) return false;
    var copy = {};
    Object.keys(msg).forEach(function (k) { if (k !== '_p') copy[k] = msg[k]; });
    var text;
    try { text = BZ.radio.asciiJSON(copy); } catch (e) { return false; }
    var tag = radio.tag;
    var parts = BZ.radio.split(text, tag, id, PLACEHOLDER_SIG);
    if (!parts) { sayPassing('refused', texts.tooLarge); return false; }
    // The shell would push the oldest frames out beyond 120: refuse rather
    // than cut an earlier message short.
    if (waiting() + parts.length > SHELL_QUEUE) {
      sayPassing('refused', 'radio busy — ' + waiting() + ' packets still waiting; try again in about ' + waitSeconds(parts.length) + ' s');
      return false;
    }
    endKey('refused');
    if (isLoc) radio.lastLoc = Date.now();
    var call = myCall().text;
    var forRoom = room();
    parts.forEach(function (info) { txq.push({ id: id, room: forRoom, n: FRAME_HEAD + info.length, at: 0 }); });
    schedule();
    CC.radioSign(tag, id, call, text).then(function (sig) {
      // Turned off, or the queue cut, while signing: nothing goes on the air.
      if (!radio.on || !txq.some(function (f) { return f.id === id; })) return;
      var real = BZ.radio.split(text, tag, id, sig);
      var air = 0;
      var posted = 0;
      real.forEach(function (info) {
        var frame = BZ.radio.encodeFrame({ src: call, info: info });
        air += frameAirtime(frame.length);
        if (BZ.shell.post('radio', { op: 'send', frame: b64(frame) })) posted++;
      });
      if (posted < real.length) {
        release(id);
        inner.radioFailed(forRoom, id, 'radio send error: only ' + posted + ' of ' + real.length + ' packets reached the radio');
        return;
      }
      // A later message's own state replaces an earlier one's.
      endPassing(function (k) { return k.indexOf('tx:') === 0; });
      if (real.length > 1) {
        sayPassing('tx:' + id, 'sending by radio: ' + real.length + ' packets, about ' + Math.ceil(air) + ' s on air');
        untilSent(id);
      }
    }).catch(function (e) {
      release(id);
      inner.radioFailed(forRoom, id, 'radio send error: ' + (e && e.message ? e.message : e));
    });
    return true;
  }

  // ---- receiving ----
  // Per message, kept as long as the reassembler keeps its parts: the (last
  // chunk, signature) pairs heard in one frame, since a signature can only
  // verify with the chunk it travelled with (the reassembler's cross pairings
  // are never checked); and, for the latest few messages, the pairs already
  // checked, so repeated or digipeated copies cost no new checks.
  var lastHeard = new Map();
  var checkedPairs = new Map();
  // The reassembler keeps the newest three copies of a part, so three
  // forgeries sent after each genuine part would push it out; the first copy
  // heard of every part, with the signature of the first last part, is kept
  // beside it and checked first once it makes a whole message.
  var firstHeard = new Map();
  var verifying = Promise.resolve();

  function aged(map, t) {
    map.forEach(function (v, k) { if (t - v.t > REASM_MS) map.delete(k); });
  }
  function noteLast(mkey, p) {
    var t = Date.now();
    aged(lastHeard, t);
    var e = lastHeard.get(mkey);
    if (!e) lastHeard.set(mkey, e = { t: t, list: [] });
    e.t = t;
    if (e.list.some(function (x) { return x.sig === p.sig && x.chunk === p.chunk; })) return;
    // The newest win, as in the reassembler, so older forgeries cannot crowd out the real one.
    if (e.list.length >= LAST_MAX) e.list.shift();
    e.list.push({ sig: p.sig, chunk: p.chunk });
  }
  function checkedFor(mkey) {
    var t = Date.now();
    aged(checkedPairs, t);
    var e = checkedPairs.get(mkey);
    if (!e) {
      checkedPairs.set(mkey, e = { t: t, pairs: new Set() });
      if (checkedPairs.size > CHECKED_MSGS) checkedPairs.delete(checkedPairs.keys().next().value);
    }
    e.t = t;
    return e.pairs;
  }
  function noteFirst(mkey, p) {
    var t = Date.now();
    aged(firstHeard, t);
    var e = firstHeard.get(mkey);
    if (!e) firstHeard.set(mkey, e = { t: t, parts: [], have: 0, sig: '' });
    e.t = t;
    if (e.parts[p.i] === undefined) {
      e.parts[p.i] = p.chunk;
      e.have++;
      if (p.sig) e.sig = p.sig;
    }
    return e.have === p.n && e.sig ? { text: e.parts.join(''), sig: e.sig } : null;
  }
  function forget(mkey) {
    lastHeard.delete(mkey);
    checkedPairs.delete(mkey);
    firstHeard.delete(mkey);
  }

  function receive(bytes) {
    var f = BZ.radio.decodeFrame(bytes);
    if (!f || f.dest !== 'APZBRS') return;
    // The source is shown to the user and signed over: it must be a callsign
    // exactly as a sender writes its own.
    var who = BZ.radio.parseCall(f.src);
    if (!who || who.text !== f.src) return;
    var p = BZ.radio.parseInfo(f.info);
    if (!p || !radio.key || p.room !== radio.tag) return;
    var src = who.text;
    var mkey = src + '|' + p.room + '|' + p.id + '|' + p.n;
    if (inner.seenHas(p.id)) { radio.reasm.done(src, p); forget(mkey); endKey('rx:' + mkey); return; }
    if (p.sig) noteLast(mkey, p);
    var first = noteFirst(mkey, p);
    var cands = radio.reasm.add(src, p);
    if (cands && first) cands = [first].concat(cands).slice(0, MAX_CHECKS);
    if (!cands) {
      if (p.n > 1) sayReceiving(mkey, 'receiving from ' + src + ' by radio: ' + Math.round(radio.reasm.progress(src, p) * 100) + '%');
      return;
    }
    endKey('rx:' + mkey);
    var key = radio.key;
    var tag = radio.tag;
    verifying = verifying.then(function () { return verify(src, p, mkey, cands, key, tag); }).catch(function () {});
  }

  // Progress holds while parts come; a message whose parts stop coming is
  // dropped by the reassembler after its window, and so is its progress.
  var rxQuiet = null;
  function sayReceiving(mkey, text) {
    sayPassing('rx:' + mkey, text);
    clearTimeout(rxQuiet);
    rxQuiet = setTimeout(function () { endKey('rx:' + mkey); }, REASM_MS);
  }

  // True too when nothing was kept for the message (it cannot block a check).
  function heardTogether(mkey, c) {
    var e = lastHeard.get(mkey);
    return !e || e.list.some(function (x) {
      return x.sig === c.sig && c.text.slice(c.text.length - x.chunk.length) === x.chunk;
    });
  }

  function verify(src, p, mkey, cands, key, tag) {
    var done = checkedFor(mkey);
    var checked = 0;
    var i = 0;
    function stale() { return radio.key !== key || inner.seenHas(p.id); }
    function skip(c) { return done.has(c.sig + '\n' + c.text) || !heardTogether(mkey, c); }
    function next() {
      if (stale()) return null;
      while (i < cands.length && skip(cands[i])) i++;
      if (i >= cands.length) {
        if (checked) chatStat('ignored a radio message from ' + src + ' that didn\'t verify');
        return null;
      }
      var c = cands[i++];
      if (done.size < CHECKED_PAIRS) done.add(c.sig + '\n' + c.text);
      checked++;
      return CC.radioSign(tag, p.id, src, c.text).then(function (sig) {
        if (sig === c.sig) return accept(src, p, mkey, c.text, key);
        return next();
      });
    }
    return next();
  }

  function accept(src, p, mkey, text, key) {
    if (radio.key !== key) return;
    radio.reasm.done(src, p);
    if (inner.seenHas(p.id)) return;
    forget(mkey);
    var rk = CC.roomKey();
    if (!rk) return;
    var m;
    try { m = JSON.parse(text); } catch (e) { return; }
    if (!m || typeof m !== 'object' || Array.isArray(m)) return;
    if (typeof m.t !== 'number' || !isFinite(m.t) || Math.abs(Date.now() - m.t) > RADIO_MAX_AGE_MS) {
      chatStat('ignored an old or replayed radio message from ' + src);
      return;
    }
    inner.seenAdd(p.id);
    var forRoom = room();
    // Sealed like every other record, so the history holds it the same way.
    return CC.seal(rk, m).then(function (c) {
      if (room() !== forRoom || CC.roomKey() !== rk) return;
      inner.seenAdd(CC.sealDigest(c));
      inner.handleMsg(m, p.id, c, 'radio · ' + src);
    });
  }

  // ---- the shell's events ----
  function onEvent(kind, data) {
    var d = data && typeof data === 'object' ? data : {};
    if (kind === 'status') {
      var was = radio.connected;
      radio.connected = d.connected === true;
      var text = typeof d.text === 'string' && d.text ? d.text : (radio.connected ? texts.connected : texts.notConnected);
      rstat(text);
      if (text === texts.off) dropQueue();
      else if (radio.connected && !was) schedule();
      else if (!radio.connected && was) unschedule();
      return;
    }
    if (kind === 'rx' && typeof d.frame === 'string') {
      var bytes;
      try {
        var s = atob(d.frame);
        bytes = new Uint8Array(s.length);
        for (var i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
      } catch (e) { return; }
      try { receive(bytes); } catch (e) { /* a frame we cannot read is ignored */ }
    }
  }

  // ---- the Radio button and the callsign field ----
  function toggle() {
    if (radio.on) {
      radio.on = false;
      radio.connected = false;
      inner.setRadio(false);
      BZ.shell.post('radio', { op: 'disconnect' });
      rstat(texts.off);
      dropQueue();
      return;
    }
    if (!BZ.shell.has('radio')) { rstat(texts.browser); return; }
    if (!myCall()) {
      rstat(texts.noCall);
      var f = el('ch_call');
      if (f) f.focus();
      return;
    }
    radio.on = true;
    inner.setRadio(true);
    deriveKey();
    rstat(texts.looking);
    BZ.shell.post('radio', { op: 'connect' });
  }

  function callChanged() {
    var f = el('ch_call');
    var v = f.value.trim();
    var c = v ? BZ.radio.parseCall(v) : null;
    if (v && !c) { rstat(texts.badCall); return; }
    if (c) {
      f.value = c.text;
      BZ.DB.set('qx.hamcall', c.text);
    } else {
      BZ.DB.del('qx.hamcall');
    }
    // A complaint about the callsign no longer holds.
    var n = el('ch_rstat');
    if (n && (n.textContent === texts.badCall || (c && n.textContent === texts.noCall))) rstat(radioSaid);
  }

  function start() {
    CC = BZ.chatCrypto;
    inner = BZ.chat._internal;
    radio.reasm = BZ.radio.Reassembler();
    var f = el('ch_call');
    if (f) f.addEventListener('change', callChanged);
    globalThis.__radioEvent = onEvent;
  }

  // Started after the chat: it takes over the chat's radio stand-in.
  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.chatradio = {
    start: function () {
      BZ.chat.useRadio({ ready: ready, send: send, roomChanged: roomChanged, toggle: toggle });
      start();
    },
  };
})(globalThis.BZ = globalThis.BZ || {});
