// Team chat, the directory: saved groups and contacts (sealed at rest through
// BZ.chatCrypto), unread counts per room, opening a conversation, direct
// messages (a contact's room is keyed by the shared passphrase; records of
// the older room named after both display names move over, and the old key
// goes only once every record moved), and the reset of all saved data.
(function (BZ) {
  'use strict';

  var CH = BZ.chatParts = BZ.chatParts || {};

  var dir = { groups: [], contacts: [], loaded: false, touched: { groups: false, contacts: false }, view: 'groups' };
  var STORE = { groups: 'qx.chatgroups', contacts: 'qx.chatcontacts' };

  function dmRoom(name) { return 'DMC:' + name; }
  function dmRoomLegacy(me, other) {
    var a = [String(me).toUpperCase(), String(other).toUpperCase()].sort();
    return ('DM.' + a.join('.')).replace(/[^A-Z0-9._-]/g, '');
  }
  function entryRoom(kind, en) { return kind === 'contacts' ? dmRoom(en.n) : en.n; }

  function unread() {
    var u = BZ.DB.get('qx.chatunread');
    return u && typeof u === 'object' && !Array.isArray(u) ? u : {};
  }
  function setUnread(room, n) {
    var u = unread();
    if (n) u[room] = n; else delete u[room];
    BZ.DB.set('qx.chatunread', u);
  }

  function saveDir(kind) {
    dir.touched[kind] = true;
    CH.crypto._saveStore(STORE[kind], dir[kind]).catch(function () {});
  }

  function renderChatDir() {
    var box = CH.el('ch_list');
    if (!box) return;
    var kind = dir.view;
    var list = dir[kind];
    var u = unread();
    box.textContent = '';
    if (!list.length) {
      var none = document.createElement('div');
      none.className = 'mini';
      none.textContent = 'No ' + kind + ' saved yet — add one below.';
      box.appendChild(none);
    }
    list.forEach(function (en) {
      var room = entryRoom(kind, en);
      var row = document.createElement('div');
      row.className = 'rtrow chrow' + (CH.convo.label === en.n && CH.convo.room === room ? ' active' : '');
      var nm = document.createElement('span');
      nm.className = 'chname';
      nm.textContent = en.n;
      nm.title = en.n;
      row.appendChild(nm);
      if (CH.convo.label === en.n && CH.convo.room === room) {
        var o = document.createElement('span');
        o.className = 'chopen';
        o.textContent = ' ● open';
        row.appendChild(o);
      }
      if (u[room]) {
        var badge = document.createElement('span');
        badge.className = 'chbadge';
        badge.textContent = String(u[room]);
        row.appendChild(badge);
      }
      var open = document.createElement('button');
      open.type = 'button';
      open.className = 'rtbtn';
      open.textContent = 'Open';
      open.addEventListener('click', function () { openConvo(en.n, room, en.p); renderChatDir(); });
      var del = document.createElement('button');
      del.type = 'button';
      del.className = 'rtbtn del';
      del.textContent = 'Del';
      del.addEventListener('click', function () {
        dir[kind] = dir[kind].filter(function (x) { return x.n !== en.n; });
        saveDir(kind);
        renderChatDir();
      });
      row.appendChild(open);
      row.appendChild(del);
      box.appendChild(row);
    });
    CH.el('ch_addG').style.display = kind === 'groups' ? '' : 'none';
    CH.el('ch_addC').style.display = kind === 'contacts' ? '' : 'none';
    Array.prototype.forEach.call(CH.el('ch_view').querySelectorAll('button'), function (b) {
      b.classList.toggle('on', b.getAttribute('data-v') === kind);
    });
  }

  function saveEntry(kind) {
    var isG = kind === 'groups';
    var nameEl = CH.el(isG ? 'ch_gname' : 'ch_cname');
    var passEl = CH.el(isG ? 'ch_gpass' : 'ch_cpass');
    var n = nameEl.value.trim();
    var p = passEl.value;
    if (!n || !p) {
      CH.panel.chatStat(isG ? 'group name and passphrase required' : 'contact name and shared passphrase required');
      return;
    }
    if (!isG && !CH.nameField()) { CH.panel.chatStat('set your display name first — direct messages need it'); return; }
    dir[kind] = [{ n: n, p: p }].concat(dir[kind].filter(function (x) { return x.n !== n; }));
    saveDir(kind);
    nameEl.value = '';
    passEl.value = '';
    renderChatDir();
    openConvo(n, isG ? n : dmRoom(n), p);
  }

  function initDir() {
    return CH.crypto._secStore.init.then(function () {
      return Promise.all([CH.crypto._loadStore(STORE.groups), CH.crypto._loadStore(STORE.contacts)]);
    }).then(function (res) {
      ['groups', 'contacts'].forEach(function (kind, i) {
        var got = res[i];
        if (dir.touched[kind]) {
          var names = new Set(dir[kind].map(function (x) { return x.n; }));
          dir[kind] = dir[kind].concat(got.entries.filter(function (x) { return !names.has(x.n); }));
        } else {
          dir[kind] = got.entries;
        }
        if (dir.touched[kind] || (got.migrate && CH.crypto._secStore.active())) CH.crypto._saveStore(STORE[kind], dir[kind]).catch(function () {});
      });
      dir.loaded = true;
      renderChatDir();
    });
  }

  // ---- opening a conversation ----
  function openConvo(label, room, pass) {
    if (CH.convo.mqtt && CH.crypto.roomKey()) {
      CH.session.clearRetainedLocNow(CH.convo.mqtt, CH.convo.topic);
      CH.presence.presenceLeave(CH.convo.mqtt, CH.convo.topic, function () {});
    }
    CH.presence.presenceStop();
    CH.presence.members.clear();
    CH.panel.statusEls.clear();
    CH.convo.label = String(label);
    CH.convo.room = String(room);
    CH.convo.pass = pass ? String(pass) : '';
    CH.seen.clear();
    CH.crypto.openRoom(CH.convo.room, CH.convo.pass);
    CH.convo.topic = '';
    CH.setText('ch_room', '');
    CH.radio.roomChanged();
    setUnread(CH.convo.room, 0);
    renderChatDir();
    CH.setText('ch_active', 'Open: ' + CH.convo.label);
    var log = CH.panel.logEl();
    if (log) log.textContent = '';
    if (!CH.convo.pass) { CH.panel.chatStat('this entry has no passphrase saved'); return Promise.resolve(); }
    var myRoom = CH.convo.room;
    return CH.crypto.deriveKey().then(function () {
      if (CH.convo.room !== myRoom) return null;
      CH.panel.chatStat(CH.convo.net ? 'Conversation open — connecting…' : 'Conversation open — turn on Cell/Wi-Fi to send & receive');
      var mig = myRoom.indexOf('DMC:') === 0 ? migrateDm(myRoom, CH.convo.pass).catch(function () {}) : Promise.resolve();
      return mig.then(function () {
        if (CH.convo.room !== myRoom) return null;
        var h = CH.history.renderHistory();
        if (CH.convo.net) CH.session.netConnect();
        return h;
      });
    }, function (e) {
      if (CH.convo.room === myRoom) CH.panel.chatStat('key error: ' + (e && e.message ? e.message : e));
    });
  }

  // Older direct-message rooms were named after both display names; their
  // records move to the passphrase-keyed room. The old key goes only when
  // every record moved, so nothing unread is lost to a failed open.
  function migrateDm(room, pass) {
    var me = CH.nameField();
    var legacy = dmRoomLegacy(me, room.slice(4));
    var old = CH.history.histLoadFor(legacy);
    if (!old.length || !pass || !me) return Promise.resolve();
    var newKey = CH.crypto.roomKey();
    return CH.crypto.bgDeriveKey(legacy, pass).then(function (oldKey) {
      if (!oldKey || !newKey) return null;
      return Promise.all(old.map(function (r) {
        return CH.crypto.open(oldKey, r.c).then(function (m) {
          if (!m || typeof m !== 'object') return null;
          delete m._p;
          return CH.crypto.seal(newKey, m).then(function (c) { return Object.assign({}, r, { c: c }); });
        }).catch(function () { return null; });
      })).then(function (moved) {
        if (CH.convo.room !== room) return;
        var list = CH.history.histLoadFor(room);
        var ids = new Set(list.map(function (r) { return r.id; }));
        var all = true;
        moved.forEach(function (r) {
          if (!r) { all = false; return; }
          if (ids.has(r.id)) return;
          ids.add(r.id);
          list.push(r);
        });
        CH.history.histSaveFor(room, list);
        if (all) BZ.DB.del(CH.history.histKey(legacy));
      });
    });
  }

  // ---- reset ----
  function resetDir() {
    dir.groups = [];
    dir.contacts = [];
    renderChatDir();
    var call = BZ.DB.get('qx.call');
    CH.el('ch_name').value = typeof call === 'string' ? call : '';
    CH.el('ch_call').value = '';
    var log = CH.panel.logEl();
    if (log) log.textContent = '';
  }

  CH.directory = {
    dir: dir,
    dmRoom: dmRoom,
    setUnread: setUnread,
    unread: unread,
    renderChatDir: renderChatDir,
    saveEntry: saveEntry,
    initDir: initDir,
    resetDir: resetDir,
    openConvo: openConvo,
    dmRoomLegacy: dmRoomLegacy,
  };
})(globalThis.BZ = globalThis.BZ || {});
