// Small helpers every page module shares, one copy each: number and position
// checks (`fin`, `validLL`), two-digit padding, this user's chat name and
// fresh record ids. Pure: they touch no document and read `BZ.chat` only
// when called, so they load right after core.js and before everything else.
(function (BZ) {
  'use strict';

  function fin(v) { return typeof v === 'number' && isFinite(v); }

  // A position as the page keeps and receives it: an array whose first two
  // entries are a latitude within ±90 and a longitude within ±180. Entries
  // after those two are the caller's (a route waypoint carries its name and
  // hidden flag there). Anything else a peer sends (an object with numeric
  // keys, strings, NaN) is refused, so every receiver drops it alike.
  function validLL(v) {
    return Array.isArray(v) && fin(v[0]) && fin(v[1]) &&
      v[0] >= -90 && v[0] <= 90 && v[1] >= -180 && v[1] <= 180;
  }

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  // The name this user sends under: the chat's, or "me" while the chat is
  // missing or fails (nothing can be sent then anyway).
  function myName() {
    var c = BZ.chat;
    try { return c && typeof c.myName === 'function' ? String(c.myName()) : 'me'; } catch (e) { return 'me'; }
  }

  // "<prefix><now in ms>", moved on by a millisecond while the list already
  // holds that id: two records made in the same millisecond stay apart, so
  // deleting one never deletes both.
  function freshId(prefix, list) {
    var ids = new Set((list || []).map(function (r) { return r && r.id; }));
    var n = Date.now();
    while (ids.has(prefix + n)) n++;
    return prefix + n;
  }

  BZ.fin = fin;
  BZ.validLL = validLL;
  BZ.pad2 = pad2;
  BZ.myName = myName;
  BZ.freshId = freshId;
})(globalThis.BZ = globalThis.BZ || {});
