// The one way a file the page made leaves it: the native Save panel over the
// `files` channel on the desktop, else the share sheet, else a download link.
// Every path resolves with one status line; nothing is thrown to the caller.
(function (BZ) {
  'use strict';

  const pending = new Map();
  let nextId = 1;

  function toBytes(data) {
    if (typeof data === 'string') return new TextEncoder().encode(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer || Array.isArray(data)) return new Uint8Array(data);
    return data;
  }

  // One character per byte in 32 KiB slices (argument-count limits), then
  // the web view's Base64 encoder.
  function base64(bytes) {
    const parts = [];
    for (let i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(''));
  }

  function channel() {
    try {
      const w = globalThis.webkit;
      return (w && w.messageHandlers && w.messageHandlers.files) || null;
    } catch (e) {
      return null;
    }
  }

  function download(name, mime, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 30000);
    return 'Downloaded ' + name + '.';
  }

  function save(name, mime, data) {
    const bytes = toBytes(data);
    const ch = channel();
    if (ch) {
      const reqId = nextId++;
      return new Promise(resolve => {
        pending.set(reqId, resolve);
        ch.postMessage({ op: 'save', reqId, name, data: base64(bytes) });
      });
    }
    let file = null;
    try { file = new File([bytes], name, { type: mime }); } catch (e) { file = null; }
    const nav = globalThis.navigator;
    let canShare = false;
    try { canShare = !!(file && nav && nav.canShare && nav.share && nav.canShare({ files: [file] })); } catch (e) { canShare = false; }
    if (canShare) {
      return nav.share({ files: [file], title: name }).then(() => 'Shared.', () => 'Not shared.');
    }
    return Promise.resolve(download(name, mime, bytes));
  }

  function safeName(s) {
    const t = String(s == null ? '' : s).replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60);
    return t || 'Brisolan';
  }

  // Called by the shell: one answer per request; unknown ids change nothing.
  globalThis.__fileEvent = function (id, ok, info) {
    const resolve = pending.get(id);
    if (!resolve) return;
    pending.delete(id);
    if (ok) resolve(info ? 'Saved to ' + info : 'Saved.');
    else resolve(info || 'Not saved.');
  };

  BZ.files = { save, safeName };
})(globalThis.BZ = globalThis.BZ || {});
