// The one way a file the page made leaves it: the native Save panel over the
// `files` channel on the desktop, else the share sheet, else a download link.
// Every path resolves with one status line; nothing is thrown to the caller
// and no request is left waiting when the post itself failed.
(function (BZ) {
  'use strict';

  // Text as UTF-8, or bytes; anything else (null, a number, a plain object)
  // has no bytes to save and gives null.
  function toBytes(data) {
    if (typeof data === 'string') return new TextEncoder().encode(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer || Array.isArray(data)) return new Uint8Array(data);
    return null;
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

  function saveBytes(name, mime, bytes) {
    if (BZ.shell.has('files')) {
      return BZ.shell.send('files', { op: 'save', name, data: base64(bytes) }).catch(() => 'Not saved.');
    }
    let file = null;
    try { file = new File([bytes], name, { type: mime }); } catch (e) { file = null; }
    const nav = globalThis.navigator;
    let canShare = false;
    try { canShare = !!(file && nav && nav.canShare && nav.share && nav.canShare({ files: [file] })); } catch (e) { canShare = false; }
    if (canShare) {
      return Promise.resolve(nav.share({ files: [file], title: name })).then(() => 'Shared.', () => 'Not shared.');
    }
    return Promise.resolve(download(name, mime, bytes));
  }

  function save(name, mime, data) {
    let bytes = null;
    try { bytes = toBytes(data); } catch (e) { bytes = null; }
    if (!bytes || !bytes.length) return Promise.resolve('Nothing to save.');
    try {
      return saveBytes(name, mime, bytes).then(s => s, () => 'Not saved.');
    } catch (e) {
      return Promise.resolve('Not saved.');
    }
  }

  function safeName(s) {
    const t = String(s == null ? '' : s).replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60);
    return t || 'Brisolan';
  }

  // Called by the shell: one answer per request; unknown ids change nothing.
  globalThis.__fileEvent = function (id, ok, info) {
    BZ.shell.answer('files', id, 'done', ok ? (info ? 'Saved to ' + info : 'Saved.') : (info || 'Not saved.'));
  };

  BZ.files = { save, safeName };
})(globalThis.BZ = globalThis.BZ || {});
