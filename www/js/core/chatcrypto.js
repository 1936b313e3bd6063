// Room cryptography for the team chat: what is derived from a room's name and
// passphrase (room key, relay topic, check code, radio key and room tag), the
// sealed envelope with its padding, message and device ids, and the at-rest
// sealing of saved passphrases. Everything runs on the web view's WebCrypto.
// Failures are rejected promises (derivations, opening) or null (at-rest
// store); nothing here logs or stores a passphrase in clear.
(function (BZ) {
  'use strict';

  const ITERATIONS = 150000;
  const ENC = new TextEncoder();
  const DEC = new TextDecoder('utf-8', { fatal: true });

  // Build settings: installations share rooms only when all four agree.
  function salts() {
    const s = BZ.SETTINGS && BZ.SETTINGS.salts;
    if (!s) throw new Error('salt settings missing');
    return s;
  }
  function subtle() {
    const c = globalThis.crypto;
    return c && c.subtle ? c.subtle : null;
  }
  const utf8 = s => ENC.encode(String(s));

  // Standard Base64 (padded). Every message is sealed and opened through
  // these, so both work on codes through tables: string building by pieces is
  // slow in the web view's engine, and a regular-expression check before atob
  // cost three times node's whole native decoding.
  const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const CODES = new Uint8Array(64);
  for (let i = 0; i < 64; i++) CODES[i] = ALPHABET.charCodeAt(i);
  const ASCII = new TextDecoder();

  function b64(bytes) {
    const u = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const out = new Uint8Array(Math.ceil(u.length / 3) * 4);
    const whole = u.length - (u.length % 3);
    let o = 0;
    for (let i = 0; i < whole; i += 3) {
      const v = (u[i] << 16) | (u[i + 1] << 8) | u[i + 2];
      out[o++] = CODES[v >> 18];
      out[o++] = CODES[(v >> 12) & 63];
      out[o++] = CODES[(v >> 6) & 63];
      out[o++] = CODES[v & 63];
    }
    const rest = u.length - whole;
    if (rest) {
      const v = (u[whole] << 16) | (rest === 2 ? u[whole + 1] << 8 : 0);
      out[o++] = CODES[v >> 18];
      out[o++] = CODES[(v >> 12) & 63];
      out[o++] = rest === 2 ? CODES[(v >> 6) & 63] : 0x3d;
      out[o++] = 0x3d;
    }
    return ASCII.decode(out);
  }

  // Decoding reads the text's ASCII codes four at a time as one 32-bit
  // word; QUAD[k] gives the 24-bit share of the code in byte k of the word,
  // or a value above 24 bits for every code outside the alphabet ("=" too,
  // which only the last group may hold).
  const LITTLE = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const QUAD = [0, 1, 2, 3].map(k => {
    const t = new Uint32Array(256).fill(1 << 24);
    const shift = 18 - 6 * (LITTLE ? k : 3 - k);
    for (let i = 0; i < 64; i++) t[CODES[i]] = i << shift;
    return t;
  });
  const [Q0, Q1, Q2, Q3] = QUAD;
  // Six-bit value of the character at i, 64 outside the alphabet.
  const SIX = new Uint8Array(128).fill(64);
  for (let i = 0; i < 64; i++) SIX[CODES[i]] = i;
  const six = (t, i) => {
    const c = t.charCodeAt(i);
    return c < 128 ? SIX[c] : 64;
  };
  // Scratch for the codes of texts up to 64 KiB; larger ones get their own.
  let scratch = new Uint32Array(256);
  let scratchBytes = new Uint8Array(scratch.buffer);
  function codesOf(t, n) {
    const words = (n + 3) >> 2;
    let w = scratch;
    let bytes = scratchBytes;
    if (words > w.length) {
      w = new Uint32Array(words);
      bytes = new Uint8Array(w.buffer);
      if (words <= 16384) {
        scratch = w;
        scratchBytes = bytes;
      }
    }
    const r = ENC.encodeInto(t, bytes);
    // Anything beyond ASCII takes more than one byte a character.
    return r.read === n && r.written === n ? w : null;
  }
  // Short results are cut from a shared slab, as node's buffers are: making a
  // typed array of its own costs as much as decoding a whole message. The
  // pieces never overlap, so each result is its caller's alone (as a view:
  // its `buffer` is the slab).
  let slab = new Uint8Array(8192);
  let slabAt = 0;
  function bytesOut(len) {
    if (len > 1024) return new Uint8Array(len);
    if (slabAt + len > slab.length) {
      slab = new Uint8Array(8192);
      slabAt = 0;
    }
    const out = slab.subarray(slabAt, slabAt + len);
    slabAt += len;
    return out;
  }
  const badB64 = () => new Error('bad base64');

  // Whole groups of four, "=" only as the last one or two characters; the
  // unused bits of a padded group are not checked (they never were).
  function unb64(text) {
    const t = String(text);
    const n = t.length;
    if (n % 4) throw badB64();
    const w = codesOf(t, n);
    if (!w) throw badB64();
    let pad = 0;
    if (n && t.charCodeAt(n - 1) === 0x3d) pad = t.charCodeAt(n - 2) === 0x3d ? 2 : 1;
    const out = bytesOut((n >> 2) * 3 - pad);
    const groups = n >> 2;
    const whole = pad ? groups - 1 : groups;
    let o = 0;
    for (let g = 0; g < whole; g++) {
      const x = w[g];
      const v = Q0[x & 255] | Q1[(x >>> 8) & 255] | Q2[(x >>> 16) & 255] | Q3[x >>> 24];
      if (v > 0xffffff) throw badB64();
      out[o] = v >> 16;
      out[o + 1] = (v >> 8) & 255;
      out[o + 2] = v & 255;
      o += 3;
    }
    if (pad) {
      const a = six(t, n - 4);
      const b = six(t, n - 3);
      const c = pad === 1 ? six(t, n - 2) : 0;
      if ((a | b | c) & 64) throw badB64();
      const v = (a << 18) | (b << 12) | (c << 6);
      out[o] = v >> 16;
      if (pad === 1) out[o + 1] = (v >> 8) & 255;
    }
    return out;
  }

  const hex = bytes => Array.from(new Uint8Array(bytes), b => b.toString(16).padStart(2, '0')).join('');

  function saltRoom(room) {
    const r = String(room == null ? '' : room);
    return r.startsWith('DMC:') ? 'DM' : r;
  }

  async function pbkdf2Material(pass) {
    return subtle().importKey('raw', utf8(pass), 'PBKDF2', false, ['deriveBits', 'deriveKey']);
  }
  const pbkdf2Params = (prefix, room) =>
    ({ name: 'PBKDF2', hash: 'SHA-256', salt: utf8(prefix + saltRoom(room)), iterations: ITERATIONS });

  async function deriveBits(prefix, room, pass) {
    return subtle().deriveBits(pbkdf2Params(prefix, room), await pbkdf2Material(pass), 256);
  }

  async function roomKeyFor(room, pass) {
    return subtle().deriveKey(pbkdf2Params(salts().roomKey, room), await pbkdf2Material(pass),
      { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  }

  const topicOf = bits => 'qxap/' + b64(bits).replace(/[^A-Za-z0-9]/g, '').slice(0, 16);

  async function topicFrom(room, pass) {
    if (!subtle()) throw new Error('secure context required');
    if (pass) return topicOf(await deriveBits(salts().topic, room, pass));
    return topicOf(await subtle().digest('SHA-256', utf8(salts().publicTopic + saltRoom(room))));
  }

  const checkCode = topic => String(topic).slice(5, 9).toUpperCase();

  // The copy gets `_p`, a run of "x" that brings the UTF-8 length of its JSON
  // to a multiple of 256, so the relay learns sizes only in 256-byte steps.
  // `_p` is the copy's last key, so its JSON ends in "_p":""} and the run is
  // written straight into the UTF-8 bytes.
  function paddedBytes(obj) {
    let json;
    if (Object.prototype.hasOwnProperty.call(obj, '_p')) {
      const copy = Object.assign({}, obj);
      delete copy._p;
      copy._p = '';
      json = JSON.stringify(copy);
    } else {
      // Same text as a copy with `_p` added last, without making the copy.
      const s = JSON.stringify(obj);
      json = (s === '{}' ? '{' : s.slice(0, -1) + ',') + '"_p":""}';
    }
    // Pure ASCII (the usual case): characters are bytes, so the text is
    // encoded once, straight into the padded buffer.
    let head;
    let base;
    if (!/[^\x00-\x7f]/.test(json)) {
      base = json.length;
    } else {
      head = ENC.encode(json);
      base = head.length;
    }
    const run = Math.ceil(base / 256) * 256 - base;
    const out = new Uint8Array(base + run);
    if (head) out.set(head);
    else ENC.encodeInto(json, out);
    if (run) {
      out.fill(0x78, base - 2, base - 2 + run);
      out[base + run - 2] = 0x22;
      out[base + run - 1] = 0x7d;
    }
    return out;
  }
  const padded = obj => DEC.decode(paddedBytes(obj));

  // Plain promise chains, not async functions: on the web view's engine the
  // async machinery costs as much as the AES-GCM of a short message.
  function seal(key, obj) {
    try {
      const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
      return subtle().encrypt({ name: 'AES-GCM', iv }, key, paddedBytes(obj))
        .then(out => b64(iv) + '.' + b64(out));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function open(key, c) {
    try {
      const t = String(c);
      const dot = t.indexOf('.');
      if (dot < 0 || t.indexOf('.', dot + 1) >= 0) throw new Error('bad envelope');
      if (!key) throw new Error('no room key');
      return subtle().decrypt({ name: 'AES-GCM', iv: unb64(t.slice(0, dot)) }, key, unb64(t.slice(dot + 1)))
        .then(plain => JSON.parse(DEC.decode(plain)));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  async function bgDeriveKey(room, pass) {
    if (!pass || !subtle()) return null;
    return roomKeyFor(room, pass);
  }
  const bgDecrypt = (key, c) => open(key, c);

  // Saved rooms are derived once per room and passphrase: the background
  // listener reconnects often, and each derivation costs 150 000 iterations.
  // Keyed by a JSON array: no room and passphrase pair can spell another's.
  const kdfCache = new Map();
  function kdfFor(room, pass) {
    const key = JSON.stringify([String(room), String(pass || '')]);
    let p = kdfCache.get(key);
    if (p) return p;
    p = Promise.all([topicFrom(room, pass), bgDeriveKey(room, pass)]);
    kdfCache.set(key, p);
    p.catch(() => { if (kdfCache.get(key) === p) kdfCache.delete(key); });
    return p;
  }

  // --- The open room -------------------------------------------------------
  const cur = { room: '', pass: '', key: null, radioKey: null, radioOwner: null, tag: '' };

  // Opening a conversation forgets the previous room's keys first, so nothing
  // is sealed, signed or accepted with them.
  function openRoom(room, pass) {
    cur.room = room == null ? '' : String(room);
    cur.pass = pass == null ? '' : String(pass);
    cur.key = null;
    cur.radioKey = null;
    cur.radioOwner = null;
    cur.tag = '';
  }

  async function deriveKey() {
    const { room, pass } = cur;
    if (!pass) { cur.key = null; return null; }
    if (!subtle()) throw new Error('secure context required');
    const key = await roomKeyFor(room, pass);
    // A derivation that lands after a room switch must not become the new
    // room's key; the caller sees the switch and drops it.
    if (cur.room === room && cur.pass === pass) cur.key = key;
    return key;
  }

  const chatTopic = () => topicFrom(cur.room, cur.pass);
  function chatEncrypt(obj) {
    return cur.key ? seal(cur.key, obj) : Promise.reject(new Error('no room key'));
  }
  const chatDecrypt = c => open(cur.key, c);

  async function prepareRadioKey() {
    const { room, pass } = cur;
    if (!room || !pass) return null;
    const owner = room + '\n' + pass;
    if (cur.radioKey && cur.radioOwner === owner) return cur.radioKey;
    if (!subtle()) return null;
    const bits = await deriveBits(salts().radioKey, room, pass);
    const [key, hash] = await Promise.all([
      subtle().importKey('raw', bits, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']),
      subtle().digest('SHA-256', bits),
    ]);
    if (cur.room !== room || cur.pass !== pass) return null;
    cur.radioKey = key;
    cur.radioOwner = owner;
    cur.tag = hex(hash).slice(0, 4);
    return key;
  }

  async function radioSign(tag, id, call, text) {
    if (!cur.radioKey) throw new Error('no radio key');
    const mac = await subtle().sign('HMAC', cur.radioKey, utf8(BZ.radio.signedData(tag, id, call, text)));
    return hex(mac).slice(0, 12);
  }

  // --- Ids -----------------------------------------------------------------
  // The random part comes from the secure source: a predictable id would let
  // anyone on the topic send garbage under it ahead of the real message.
  function newMsgId(will) {
    const r = globalThis.crypto.getRandomValues(new Uint32Array(1))[0] % 1679616;
    return Date.now().toString(36) + (will ? 'w' : '') + r.toString(36).padStart(4, '0');
  }

  // What a sealed message is recognised by whatever id it travels under: its
  // IV as decoded bytes (every seal draws a fresh one, and a resent copy must
  // carry it to open; decoding first defeats re-spelt Base64). Null when `c`
  // is not a sealed message.
  const IV_TEXT = /^[A-Za-z0-9+/]{16}$/;
  function sealDigest(c) {
    try {
      const t = String(c);
      const dot = t.indexOf('.');
      if (dot < 0) return null;
      // 12 bytes fill 16 characters with no spare bits: one spelling only.
      if (dot === 16 && IV_TEXT.test(t.slice(0, 16))) return '#' + t.slice(0, 16);
      return '#' + hex(unb64(t.slice(0, dot)));
    } catch (e) {
      return null;
    }
  }

  let dev = null;
  // Derived from the per-install secret, never stored: a device id copied to
  // another machine with the page's storage would fight it for the relay.
  function devId() {
    if (dev) return dev;
    const sec = globalThis.__qxSecret;
    if (typeof sec === 'string' && sec) {
      let h1 = 0x811c9dc5;
      let h2 = 0x9e3779b9;
      for (let i = 0; i < sec.length; i++) {
        const c = sec.charCodeAt(i);
        h1 = Math.imul(h1 ^ c, 16777619) >>> 0;
        h2 = Math.imul(h2 ^ c, 2246822519) >>> 0;
        h2 = ((h2 << 13) | (h2 >>> 19)) >>> 0;
      }
      dev = h1.toString(16).padStart(8, '0') + (h2 >>> 16).toString(16).padStart(4, '0');
      return dev;
    }
    const stored = BZ.DB.get('qx.devid');
    if (typeof stored === 'string' && /^[0-9a-f]{12}$/.test(stored)) {
      dev = stored;
    } else {
      dev = hex(globalThis.crypto.getRandomValues(new Uint8Array(6)));
      BZ.DB.set('qx.devid', dev);
    }
    return dev;
  }
  const myDev = () => devId().slice(0, 8);

  // --- Saved passphrases at rest ---------------------------------------------
  let restKey = null;
  let restInit = null;
  function setupRest() {
    if (restInit) return restInit;
    restInit = (async () => {
      const sec = globalThis.__qxSecret;
      if (typeof sec !== 'string' || !sec || !subtle()) return;
      try {
        restKey = await subtle().importKey('raw', unb64(sec), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
      } catch (e) {
        restKey = null;
      }
    })();
    return restInit;
  }

  const _secStore = {
    get init() { return setupRest(); },
    active: () => !!restKey,
    async enc(text) {
      await setupRest();
      if (!restKey) return null;
      try {
        const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
        const out = await subtle().encrypt({ name: 'AES-GCM', iv }, restKey, utf8(text));
        return b64(iv) + '.' + b64(out);
      } catch (e) {
        return null;
      }
    },
    async dec(token) {
      await setupRest();
      if (!restKey || typeof token !== 'string') return null;
      const dot = token.indexOf('.');
      if (dot < 0) return null;
      try {
        const iv = unb64(token.slice(0, dot));
        const data = unb64(token.slice(dot + 1));
        return DEC.decode(await subtle().decrypt({ name: 'AES-GCM', iv }, restKey, data));
      } catch (e) {
        return null;
      }
    },
  };

  // Items sealed under a key this launch cannot open, per storage key: kept
  // and written back untouched so that one launch never erases them.
  const locked = new Map();

  // plainOf (item) → {n, p} reads an item kept in an older plain form (the
  // directory's {n, p} by default); such a list is marked for migration.
  const plainDirEntry = item => (typeof item.p === 'string' ? { n: item.n, p: item.p } : null);

  async function _loadStore(storageKey, plainOf) {
    await setupRest();
    const list = BZ.DB.get(storageKey);
    const mine = [];
    locked.set(storageKey, mine);
    const entries = [];
    let migrate = false;
    for (const item of Array.isArray(list) ? list : []) {
      if (!item || typeof item !== 'object') continue;
      if (typeof item.e === 'string') {
        const p = restKey ? await _secStore.dec(item.e) : null;
        if (p === null) { mine.push(item); continue; }
        entries.push({ n: item.n, p });
      } else {
        const plain = (plainOf || plainDirEntry)(item);
        if (plain && typeof plain.p === 'string') {
          entries.push({ n: plain.n, p: plain.p });
          migrate = true;
        }
      }
    }
    return { entries, migrate };
  }

  async function _saveStore(storageKey, entries) {
    await setupRest();
    if (!restKey) return false;
    const out = [];
    for (const en of entries || []) {
      const e = await _secStore.enc(en.p);
      if (e !== null) out.push({ n: en.n, e });
    }
    const names = new Set(out.map(x => x.n));
    for (const item of locked.get(storageKey) || []) if (!names.has(item.n)) out.push(item);
    BZ.DB.set(storageKey, out);
    return true;
  }

  BZ.chatCrypto = {
    saltRoom, topicFrom, checkCode, padded, seal, open, bgDeriveKey, bgDecrypt, kdfFor,
    openRoom, deriveKey, chatTopic, chatEncrypt, chatDecrypt, prepareRadioKey, radioSign,
    roomTag: () => cur.tag, roomKey: () => cur.key,
    newMsgId, sealDigest, devId, myDev, _secStore, _loadStore, _saveStore, b64, unb64,
  };
})(globalThis.BZ = globalThis.BZ || {});
