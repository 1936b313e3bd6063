// Team chat, the panel: the status line, notices and conversation lines
// (all as text, each with its delivery status when it is mine), and the
// panel's wiring (name, directory tabs, transports, the message field).
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  // Counted, so a caller can tell that something was said even when it is
  // the text already shown.
  var statSaid = 0;
  function chatStat(text) { statSaid++; CH.setText('ch_stat', text); }
  function logEl() { return CH.el('ch_log'); }
  // In the next frame, once for all lines added meanwhile: reading the
  // height at once would lay the whole page out in the message's path.
  var scrollPending = false;
  function scrollLog() {
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(function () {
      scrollPending = false;
      var log = logEl();
      if (log) log.scrollTop = log.scrollHeight;
    });
  }
  function sysLog(text) {
    var log = logEl();
    if (!log) return;
    var d = document.createElement('div');
    d.className = 'chsys';
    d.textContent = text;
    log.appendChild(d);
    scrollLog();
  }

  var statusEls = new Map();   // message id -> status element under my line
  function statusText(rec) {
    var rd = Array.isArray(rec.rd) ? rec.rd : [];
    if (rd.length) return '✓✓ Read by ' + (rd.length > 3 ? rd.length + ' people' : rd.join(', '));
    if (rec.radioFail && !rec.net) return '⚠ Not fully sent by radio';
    if (rec.sent) return rec.radio && !rec.net ? '✓ Sent by radio' : '✓ Sent to server';
    if (rec.radio) return '✓ Sent by radio';
    return 'Sending…';
  }
  function drawStatus(node, rec) {
    node.textContent = statusText(rec);
    node.classList.toggle('read', Array.isArray(rec.rd) && rec.rd.length > 0);
  }
  function lineNode(name, text, via, mine, id, rec) {
    var d = document.createElement('div');
    d.className = 'chline' + (mine ? ' mine' : '');
    var b = document.createElement('b');
    b.textContent = name;
    var v = document.createElement('small');
    v.className = 'via';
    v.textContent = ' ' + via;
    var t = document.createElement('span');
    t.className = 'chtext';
    t.textContent = text;
    d.appendChild(b);
    d.appendChild(v);
    d.appendChild(document.createElement('br'));
    d.appendChild(t);
    if (mine && id) {
      var st = document.createElement('div');
      st.className = 'mstat';
      drawStatus(st, rec || {});
      d.appendChild(st);
      statusEls.set(id, st);
    }
    return d;
  }
  function chatLog(name, text, via, mine, id, rec) {
    var log = logEl();
    if (!log) return;
    log.appendChild(lineNode(name, text, via, mine, id, rec));
    scrollLog();
  }

  // ---- wiring ----
  function wirePanel() {
    CH.el('ch_name').addEventListener('change', function () {
      BZ.DB.set('qx.chatname', CH.nameField());
      CH.directory.renderChatDir();
    });
    CH.el('ch_view').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-v]');
      if (!b) return;
      CH.directory.dir.view = b.getAttribute('data-v') === 'contacts' ? 'contacts' : 'groups';
      CH.directory.renderChatDir();
    });
    CH.el('ch_gadd').addEventListener('click', function () { CH.directory.saveEntry('groups'); });
    CH.el('ch_cadd').addEventListener('click', function () { CH.directory.saveEntry('contacts'); });
    CH.el('ch_tx').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-t]');
      if (!b) return;
      if (b.getAttribute('data-t') === 'net') CH.session.netToggle();
      else CH.radio.toggle();
    });
    // The field keeps line breaks (typed with Shift+Enter, or pasted), so a
    // pasted list arrives as lines, never as words run together.
    var msg = CH.el('ch_msg');
    var send = function () {
      var text = msg.value.trim();
      if (!text) return;
      if (CH.messages.chatSendObj({ f: BZ.myName(), x: text, t: CH.now() })) { msg.value = ''; fitMsg(); }
    };
    CH.el('ch_send').addEventListener('click', send);
    msg.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Enter' || ev.shiftKey || ev.isComposing) return;
      ev.preventDefault();
      send();
    });
    msg.addEventListener('input', fitMsg);
    CH.el('ch_share').addEventListener('click', CH.presence.shareToggle);
    CH.el('ch_clear').addEventListener('click', CH.history.clearHistory);
    document.addEventListener('click', function (ev) {
      if (ev.target && ev.target.closest && ev.target.closest('.acc-h')) CH.presence.flushReceiptsSoon(400);
    });
    if (CH.desktopWording()) {
      CH.setText('ch_bstat', 'Messages are end-to-end encrypted on this computer; the Brisolan chat server relays only unreadable ciphertext.');
    }
  }

  // The message field grows with its lines, up to the height its style allows.
  function fitMsg() {
    var f = CH.el('ch_msg');
    if (!f) return;
    f.style.height = '';
    if (f.scrollHeight > f.clientHeight) f.style.height = (f.scrollHeight + f.offsetHeight - f.clientHeight) + 'px';
  }

  CH.panel = {
    wirePanel: wirePanel,
    chatStat: chatStat,
    sysLog: sysLog,
    saidCount: function () { return statSaid; },
    chatLog: chatLog,
    statusEls: statusEls,
    drawStatus: drawStatus,
    logEl: logEl,
    lineNode: lineNode,
    scrollLog: scrollLog,
  };
})(globalThis.BZ = globalThis.BZ || {});
