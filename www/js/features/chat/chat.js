// Team chat: the open room's relay session, messages and the sealed
// per-room history, presence, read receipts and live location, the directory
// of saved groups and contacts with direct messages, the background listener
// for the other saved rooms, and the panel. This file starts it and is its
// face, BZ.chat:
//   init(ctx)                 starts the chat (the kernel calls it once)
//   chatSendObj(obj, shown)   true once the message goes to the open room
//   myName()                  the name field, or "me"
//   resetDir()                forgets the saved groups and contacts
//   useRadio(transport)       the radio transport replaces its stand-in
//   _state(), _internal       for the radio transport and tests
// The others in this folder are its parts (BZ.chatParts).
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  function init(c) {
    CH.ctx = c;
    CH.crypto = BZ.chatCrypto;
    var stored = BZ.DB.get('qx.chatname');
    if (typeof stored !== 'string') stored = BZ.DB.get('qx.call');
    CH.el('ch_name').value = typeof stored === 'string' ? stored : '';
    CH.session.wrapSockets();
    var call = BZ.DB.get('qx.hamcall');
    if (typeof call === 'string') CH.el('ch_call').value = call;
    CH.crypto._secStore.init;   // sets the at-rest store up
    CH.panel.wirePanel();
    CH.directory.renderChatDir();
    CH.session.renderDiag();
    CH.session.watchResume();
    CH.directory.initDir().catch(function () {});
    try { CH.radio.start(CH.ctx); } catch (e) { /* the chat works without the radio */ }
    BZ.chat.chatSendObj = CH.messages.chatSendObj;
    BZ.chat.myName = CH.nameOrMe;
    BZ.chat.resetDir = CH.directory.resetDir;
  }

  BZ.chat = {
    init: init,
    // The radio transport replaces the stand-in (start, ready, send, roomChanged, toggle).
    useRadio: function (t) {
      CH.radio = t;
      if (typeof CH.radio.start !== 'function') CH.radio.start = function () {};
    },
    // Read by the radio transport and by tests.
    _state: function () {
      var convo = CH.convo;
      return {
        net: convo.net, radio: convo.radio, room: convo.room, topic: convo.topic, label: convo.label, mqtt: convo.mqtt,
        bg: CH.background.bg.client, diag: CH.connLog,
      };
    },
    _internal: {
      handleMsg: function (m, id, c, via) { CH.messages.handleMsg(m, id, c, via); },
      seenAdd: CH.seenAdd,
      seenHas: CH.seenHas,
      chatStat: CH.panel.chatStat,
      syncTxButtons: CH.session.syncTxButtons,
      openConvo: CH.directory.openConvo,
      chatDeliver: CH.messages.chatDeliver,
      dmRoomLegacy: CH.directory.dmRoomLegacy,
      ctx: function () { return CH.ctx; },
      renderHistory: CH.history.renderHistory,
      // The radio transport says when the user turned it on or off.
      setRadio: function (on) { CH.convo.radio = !!on; CH.session.syncTxButtons(); },
      radioFailed: CH.messages.radioFailed,
    },
  };
})(globalThis.BZ = globalThis.BZ || {});
