// Comms planning, what PACE plans and security lists share: the day and
// time formats of their cards, ids, capped texts from a teammate, sending to
// the open chat (false when it cannot go), the cards' head and list buttons.
(function (BZ) {
  'use strict';

  var CM = BZ.comms = BZ.comms || {};

  var MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
  var NO_CHAT = 'Open a chat conversation first (Comms \u203a Team chat).';
  var SENT = 'Sent to the open chat.';
  // Bounds on what a teammate's plan or list may bring into storage.
  var MAX_NAME = 120;
  // The cards' left and right margins, in points.
  var LEFT = 54;
  var RIGHT = 558;

  function ymdOf(d) { return d.getFullYear() + '-' + BZ.pad2(d.getMonth() + 1) + '-' + BZ.pad2(d.getDate()); }
  function today() { return ymdOf(new Date()); }
  function noonOf(ymd) {
    var p = String(ymd).split('-');
    return new Date(+p[0], +p[1] - 1, +p[2], 12);
  }
  function dayLabel(ymd) {
    var d = noonOf(ymd);
    if (isNaN(d.getTime())) return String(ymd);
    return BZ.pad2(d.getDate()) + ' ' + MONTHS[d.getMonth()] + ' ' + String(d.getFullYear()).slice(-2);
  }
  function stamp() {
    var d = new Date();
    return dayLabel(today()) + ' ' + BZ.pad2(d.getHours()) + BZ.pad2(d.getMinutes());
  }
  function uid(prefix) {
    return prefix + Date.now().toString(36) + Math.random().toString(36).slice(2, 5).padEnd(3, '0');
  }
  function trimmed(v) { return String(v == null ? '' : v).trim(); }
  function text(v, max) {
    if (typeof v === 'string') return v.slice(0, max);
    if (typeof v === 'number' && isFinite(v)) return String(v).slice(0, max);
    return '';
  }

  // Both cards open alike: title, the program's name, the item's name.
  function cardHead(d, title, name) {
    d.text(LEFT, 60, title, { size: 20, bold: true });
    d.text(RIGHT, 60, 'Brisolan', { size: 10, color: '#666666', align: 'right' });
    d.text(LEFT, 82, name, { size: 14, bold: true });
    return 98;
  }

  function rowButton(label, act, cls) {
    return '<button type="button" class="rtbtn' + (cls ? ' ' + cls : '') + '" data-act="' + act + '">' + label + '</button>';
  }

  CM.shared = {
    MONTHS: MONTHS,
    NO_CHAT: NO_CHAT,
    SENT: SENT,
    MAX_NAME: MAX_NAME,
    LEFT: LEFT,
    RIGHT: RIGHT,
    ymdOf: ymdOf,
    today: today,
    noonOf: noonOf,
    dayLabel: dayLabel,
    stamp: stamp,
    uid: uid,
    trimmed: trimmed,
    text: text,
    send: function (obj, shown) { return BZ.shareKinds.send(obj, shown); },
    cardHead: cardHead,
    rowButton: rowButton
  };
})(globalThis.BZ = globalThis.BZ || {});
