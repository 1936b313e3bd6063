// The page's side of the native shell's message channels
// (window.webkit.messageHandlers.<name>): one request table for every module
// that posts on a channel and waits for the shell's answer through a hook.
//
//   BZ.shell.has(channel)  true when the host offers the channel.
//   BZ.shell.post(channel, msg)
//       Fire and forget (the radio's commands). True when posted; false when
//       the channel is missing or the post threw. Never throws.
//   BZ.shell.send(channel, msg, onEvent) -> Promise
//       Gives the request the channel's next id (counted from 1 per channel
//       for the life of the page), keeps it pending and posts
//       { op, reqId, ...the other fields of msg }. The promise settles once,
//       through answer(). When the channel is missing or the post throws it
//       rejects at once and nothing stays pending. No time-out: a request the
//       shell never answers stays pending.
//   BZ.shell.answer(channel, id, kind, value) -> bool
//       Called by the channel's hook (__tileEvent, __fileEvent...) with the
//       request id it got back. kind 'event': onEvent(value), the request stays
//       pending (a throwing onEvent is the caller's own fault and is ignored);
//       'done': resolves with value; anything else: rejects with value. The
//       request is then forgotten. An id with nothing pending changes nothing
//       and answers false.
//   BZ.shell.pending(channel)  how many requests wait for an answer.
//
// Each module keeps its own hook, because each hook has the signature the
// shell calls it with; the hook only translates its arguments for answer().
(function (BZ) {
  'use strict';

  var tables = Object.create(null);

  function table(name) {
    var t = tables[name];
    if (!t) t = tables[name] = { next: 1, pending: new Map() };
    return t;
  }

  function handler(name) {
    try {
      var w = globalThis.webkit;
      var h = w && w.messageHandlers && w.messageHandlers[name];
      return h && typeof h.postMessage === 'function' ? h : null;
    } catch (e) {
      return null;
    }
  }

  function has(name) { return !!handler(name); }

  function post(name, msg) {
    var h = handler(name);
    if (!h) return false;
    try {
      h.postMessage(msg);
      return true;
    } catch (e) {
      return false;
    }
  }

  function send(name, msg, onEvent) {
    return new Promise(function (resolve, reject) {
      var h = handler(name);
      if (!h) { reject(new Error('no ' + name + ' channel')); return; }
      var t = table(name);
      var id = t.next++;
      var out = {};
      if (msg && msg.op !== undefined) out.op = msg.op;
      out.reqId = id;
      for (var k in msg) {
        if (k !== 'op' && k !== 'reqId' && Object.prototype.hasOwnProperty.call(msg, k)) out[k] = msg[k];
      }
      t.pending.set(id, { resolve: resolve, reject: reject, onEvent: onEvent });
      try {
        h.postMessage(out);
      } catch (e) {
        t.pending.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    });
  }

  function answer(name, id, kind, value) {
    var t = tables[name];
    var req = t && t.pending.get(id);
    if (!req) return false;
    if (kind === 'event') {
      if (typeof req.onEvent === 'function') {
        try { req.onEvent(value); } catch (e) { /* the caller's own fault */ }
      }
      return true;
    }
    t.pending.delete(id);
    if (kind === 'done') req.resolve(value);
    else req.reject(value);
    return true;
  }

  function pending(name) {
    var t = tables[name];
    return t ? t.pending.size : 0;
  }

  BZ.shell = { has: has, post: post, send: send, answer: answer, pending: pending };
})(globalThis.BZ = globalThis.BZ || {});
