// Radio link codec: chat text to AX.25 UI frames and back. Pure: no DOM, no
// storage, no timers, no keys. Nothing here is encrypted (amateur rules forbid
// obscuring); the last part of a message carries a short HMAC signature that
// the chat's radio transport makes and checks.
(function (BZ) {
  'use strict';

  const DEST = 'APZBRS';
  const MAX_INFO = 256;
  const MAX_PARTS = 60;
  const MAX_VARIANTS = 3;
  const MAX_CANDIDATES = 16;
  const WINDOW_MS = 15 * 60 * 1000;

  function parseCall(s) {
    const t = String(s == null ? '' : s).trim().toUpperCase();
    const m = /^([A-Z0-9]{1,6})(?:-([0-9]{1,2}))?$/.exec(t);
    if (!m) return null;
    const call = m[1];
    if (!/[0-9]/.test(call) || !/[A-Z]/.test(call)) return null;
    const ssid = m[2] === undefined ? 0 : parseInt(m[2], 10);
    if (ssid > 15) return null;
    return { call, ssid, text: ssid ? call + '-' + ssid : call };
  }

  // One 7-byte address field: callsign shifted left, then the SSID byte with
  // the command bit (destination only) and the end-of-addresses bit.
  function pushAddress(out, call, ssid, command, last) {
    const padded = (call + '      ').slice(0, 6);
    for (let i = 0; i < 6; i++) out.push((padded.charCodeAt(i) << 1) & 0xff);
    out.push((command ? 0x80 : 0) | 0x60 | ((ssid & 0x0f) << 1) | (last ? 1 : 0));
  }

  function encodeFrame(f) {
    const o = f || {};
    const src = parseCall(o.src);
    if (!src) throw new Error('bad callsign');
    const path = (Array.isArray(o.path) ? o.path : []).map(parseCall).filter(Boolean);
    const info = String(o.info == null ? '' : o.info);
    const out = [];
    pushAddress(out, DEST, 0, true, false);
    pushAddress(out, src.call, src.ssid, false, path.length === 0);
    path.forEach((p, k) => pushAddress(out, p.call, p.ssid, false, k === path.length - 1));
    out.push(0x03, 0xf0);
    for (let i = 0; i < info.length; i++) {
      const c = info.charCodeAt(i);
      if (c > 0x7e) throw new Error('non-ASCII info');
      out.push(c);
    }
    return Uint8Array.from(out);
  }

  function decodeFrame(bytes) {
    if (!bytes || typeof bytes.length !== 'number') return null;
    const addrs = [];
    let at = 0;
    while (bytes.length - at >= 7) {
      let s = '';
      for (let i = 0; i < 6; i++) s += String.fromCharCode((bytes[at + i] & 0xff) >> 1);
      s = s.replace(/^ +| +$/g, '');
      const b6 = bytes[at + 6] & 0xff;
      const ssid = (b6 >> 1) & 0x0f;
      addrs.push(ssid ? s + '-' + ssid : s);
      at += 7;
      if (b6 & 1) break;
    }
    if (addrs.length < 2 || bytes.length - at < 2) return null;
    if ((bytes[at] & 0xff) !== 0x03 || (bytes[at + 1] & 0xff) !== 0xf0) return null;
    at += 2;
    let info = '';
    for (let i = at; i < bytes.length; i++) info += String.fromCharCode(bytes[i] & 0xff);
    return { dest: addrs[0], src: addrs[1], path: addrs.slice(2), info };
  }

  // JSON with every code unit from U+007F up escaped, so the text is 7-bit.
  function asciiJSON(obj) {
    return JSON.stringify(obj).replace(/[\u007f-\uffff]/g,
      c => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  }

  function header(room, id, i, n, sig) {
    return '{BZ1,' + room + ',' + id + ',' + i + ',' + n + (i === n ? ',' + sig : '') + ':';
  }

  function split(text, room, id, sig) {
    const t = String(text == null ? '' : text);
    // Every chunk is sized for the longest header, that of part 60 of 60.
    const size = MAX_INFO - header(room, id, MAX_PARTS, MAX_PARTS, sig).length;
    if (size <= 0) return null;
    const n = Math.max(1, Math.ceil(t.length / size));
    if (n > MAX_PARTS) return null;
    const out = [];
    for (let i = 1; i <= n; i++) out.push(header(room, id, i, n, sig) + t.slice((i - 1) * size, i * size));
    return out;
  }

  const INFO_RE = /^\{BZ1,([0-9a-f]{4}),([0-9a-z]{1,16}),([0-9]{1,2}),([0-9]{1,2})(?:,([0-9a-f]{12}))?:([\s\S]*)$/;

  function parseInfo(info) {
    if (typeof info !== 'string') return null;
    const m = INFO_RE.exec(info);
    if (!m) return null;
    const i = parseInt(m[3], 10);
    const n = parseInt(m[4], 10);
    if (i < 1 || n < 1 || i > n || n > MAX_PARTS) return null;
    const sig = m[5] || '';
    if ((sig !== '') !== (i === n)) return null;
    return { room: m[1], id: m[2], i, n, sig, chunk: m[6] };
  }

  function signedData(room, id, call, text) {
    return 'BZ1|' + room + '|' + id + '|' + call + '|' + text;
  }

  // Keeps up to 3 distinct copies of every part and signature, so a forged
  // part costs a few extra checks but cannot block the real message: when a
  // list is full the oldest copy makes room for the new one, and candidates
  // are built from the newest copies first, so the sender's latest
  // transmission is checked first even when forgeries fill the 16 tries.
  function Reassembler(maxAgeMs) {
    const maxAge = maxAgeMs || WINDOW_MS;
    const entries = new Map();
    const keyOf = (sender, p) => sender + '|' + p.room + '|' + p.id + '|' + p.n;

    const newestFirst = list => list.slice().reverse();

    function keep(list, v) {
      if (list.includes(v)) return;
      if (list.length >= MAX_VARIANTS) list.shift();
      list.push(v);
    }

    function add(sender, p) {
      const now = Date.now();
      for (const [k, e] of entries) if (now - e.t > maxAge) entries.delete(k);
      const key = keyOf(sender, p);
      let e = entries.get(key);
      if (!e) {
        e = { n: p.n, parts: new Map(), sigs: [], t: now };
        entries.set(key, e);
      }
      const list = e.parts.get(p.i) || [];
      keep(list, p.chunk);
      e.parts.set(p.i, list);
      if (p.sig) keep(e.sigs, p.sig);
      e.t = now;

      for (let i = 1; i <= e.n; i++) if (!(e.parts.get(i) || []).length) return null;
      if (!e.sigs.length) return null;
      let texts = [''];
      for (let i = 1; i <= e.n; i++) {
        const next = [];
        for (const t of texts) {
          for (const c of newestFirst(e.parts.get(i))) {
            if (next.length < MAX_CANDIDATES) next.push(t + c);
          }
        }
        texts = next;
      }
      const out = [];
      for (const text of texts) {
        for (const sig of newestFirst(e.sigs)) if (out.length < MAX_CANDIDATES) out.push({ text, sig });
      }
      return out;
    }

    function done(sender, p) { entries.delete(keyOf(sender, p)); }

    function progress(sender, p) {
      const e = entries.get(keyOf(sender, p));
      if (!e) return 0;
      let have = 0;
      for (let i = 1; i <= e.n; i++) if ((e.parts.get(i) || []).length) have++;
      return have / e.n;
    }

    return { add, done, progress };
  }

  BZ.radio = { parseCall, encodeFrame, decodeFrame, asciiJSON, split, parseInfo, Reassembler,
    signedData, MAX_PARTS };
})(globalThis.BZ = globalThis.BZ || {});
