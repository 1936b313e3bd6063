// Comms planning: PACE communication plans and security lists. Both are kept
// on this device (`qx.pace`; `qx.seclists` sealed with the per-install
// at-rest key), sent over the open team chat and printed as one-page cards.
// Security-list words come from the secure random source by rejection
// sampling, so every word is equally likely. Received plans and lists are
// checked and capped before they are stored; a refused one stores nothing.
// Started by the kernel's `comms.start`; each panel is wired only when it exists.
// This file is the feature's face; shared.js, pace.js and seclists.js its parts.
(function (BZ) {
  'use strict';

  var CM = BZ.comms = BZ.comms || {};

  // The chat hands a received plan or list to its owner here.
  function received(kind, data, sender) {
    if (!data || typeof data !== 'object' || Array.isArray(data)) return '';
    if (kind === 'pace') return CM.pace.receive(data, sender);
    if (kind === 'seclist') return CM.seclists.receive(data, sender);
    return '';
  }

  // Both kinds are taken in here when a teammate's message carries one; a
  // falsy field is not one of them.
  ['pace', 'seclist'].forEach(function (kind) {
    BZ.shareKinds.register(kind, {
      take: function (data, sender) { return data ? received(kind, data, sender) : null; },
    });
  });

  // "Reset all saved data": every PACE plan and security list goes, from
  // storage, memory and screen.
  function reset() {
    var writes = CM.seclists.reset();
    CM.pace.reset();
    return writes;
  }

  CM.reset = reset;
  CM.received = received;
  ['paceText', 'pacePdf', 'paceDoc'].forEach(function (k) { CM[k] = CM.pace[k]; });
  ['generate', 'slText', 'slPdf', 'slDoc', 'rnd', 'WORDS', 'readDays', 'readChange', 'lists'].forEach(function (k) {
    CM[k] = CM.seclists[k];
  });
  CM.dayLabel = CM.shared.dayLabel;
  CM.stamp = CM.shared.stamp;

  function start() {
    if (BZ.el('paceBox') && BZ.el('pc_rows')) CM.pace.start();
    if (BZ.el('slBox') && BZ.el('sl_gen')) CM.seclists.start();
  }

  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.comms = { start: start };
})(globalThis.BZ = globalThis.BZ || {});
