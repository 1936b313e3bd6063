// Kinds of item teammates share through the chat (points, a route, a track,
// a plan, a PACE plan, a security list): each kind's owner registers how one
// is written for sending (`pack`) and how a received one is checked, capped
// and taken in (`take`); the chat only carries messages and hands an item to
// its owner here.
//   register(kind, { pack(item), take(data, sender, ctx) })
//     `take` answers the conversation line to show, '' to show the message's
//     own text, or null when `data` is not of this kind's shape (the next
//     field of the message is tried then, as older builds read them).
//   pack(kind, item)      the wire form (the item itself for a kind without pack)
//   carries(m)            true when a message carries any shared item
//   takeFrom(m, sender, ctx)  the first carried item an owner took: its line, else null
//   text(v, dflt)         a peer's name or label as capped text
//   send(obj, shown)      sends to the open conversation: true once it goes,
//                         false when there is none or the chat refuses it
// Loads before every owner; reads `BZ.chat` only when sending.
(function (BZ) {
  'use strict';

  // The message fields items travel in, in the order a message carrying
  // several is read.
  var FIELDS = ['points', 'route', 'track', 'plan', 'pace', 'seclist'];
  var TEXT_MAX = 200;

  var owners = Object.create(null);

  function register(kind, owner) { owners[kind] = owner; }

  function pack(kind, item) {
    var o = owners[kind];
    return o && typeof o.pack === 'function' ? o.pack(item) : item;
  }

  function carries(m) {
    return FIELDS.some(function (f) { return m[f] !== undefined; });
  }

  function takeFrom(m, sender, ctx) {
    for (var i = 0; i < FIELDS.length; i++) {
      var kind = FIELDS[i];
      var o = owners[kind];
      if (m[kind] === undefined || !o || typeof o.take !== 'function') continue;
      var said = o.take(m[kind], sender, ctx);
      if (said !== null && said !== undefined) return String(said);
    }
    return null;
  }

  function text(v, dflt) {
    if (typeof v === 'string' && v) return v.slice(0, TEXT_MAX);
    if (BZ.fin(v)) return String(v);
    return dflt;
  }

  function send(obj, shown) {
    var chat = BZ.chat;
    if (!chat || typeof chat.chatSendObj !== 'function') return false;
    try { return chat.chatSendObj(obj, shown) === true; } catch (e) { return false; }
  }

  BZ.shareKinds = {
    FIELDS: FIELDS,
    register: register,
    pack: pack,
    carries: carries,
    takeFrom: takeFrom,
    text: text,
    send: send,
  };
})(globalThis.BZ = globalThis.BZ || {});
