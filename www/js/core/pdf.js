// Minimal PDF writer for the printable cards: US Letter pages, text in the
// base-14 Helvetica, Helvetica-Bold and Courier (WinAnsi), lines and boxes,
// serialised as uncompressed PDF 1.4. Needs no library, works offline.
// Characters outside the WinAnsi subset below print as "?".
(function (BZ) {
  'use strict';

  const W = 612;
  const H = 792;

  // Advance widths (1/1000 em) of codes 32..126 from the Adobe metrics.
  const WIDTH_R = [
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584];
  const WIDTH_B = [
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584];

  // Typographic characters the cards use, to their WinAnsi codes.
  const EXTRA = {
    0x00b0: 176, 0x00b7: 183, 0x2013: 150, 0x2014: 151, 0x2018: 145, 0x2019: 146,
    0x201c: 147, 0x201d: 148, 0x2022: 149, 0x2032: 39, 0x2033: 34, 0x00b2: 178,
    0x00b1: 177, 0x00d7: 215, 0x2026: 133, 0x00e9: 233,
  };

  function codes(s) {
    const out = [];
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      out.push(c >= 32 && c <= 126 ? c : (EXTRA[c] || 63));
    }
    return out;
  }

  function advance(key, c) {
    if (key === 'C') return 600;
    if (c >= 128) return 556;
    return (key === 'B' ? WIDTH_B : WIDTH_R)[c - 32];
  }

  // Nearest hundredth, halves upwards, shortest decimal text. Rounding on the
  // decimal text keeps 72.455 from becoming 72.45 through binary error.
  function num(v) {
    const n = Number(v);
    const s = String(n);
    const r = /e/i.test(s) ? Math.round(n * 100) / 100 : Number(Math.round(Number(s + 'e2')) + 'e-2');
    return String(r === 0 ? 0 : r);
  }

  // A number the content stream can hold: finite, and small enough that its
  // text has no exponent (PDF has none). Anything else makes the item that
  // carries it draw nothing.
  const fits = (...vs) => vs.every(v => {
    const n = Number(v);
    return Number.isFinite(n) && Math.abs(n) <= 1e9;
  });

  // A colour that is not three or six hex digits is black.
  function colour(c) {
    let h = String(c || '').replace('#', '');
    if (!/^([0-9a-f]{3}|[0-9a-f]{6})$/i.test(h)) return '0.000 0.000 0.000';
    if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    return [0, 2, 4].map(i => (parseInt(h.slice(i, i + 2), 16) / 255).toFixed(3)).join(' ');
  }

  function escape(cs) {
    let out = '';
    for (const c of cs) {
      if (c === 40 || c === 41 || c === 92) out += '\\' + String.fromCharCode(c);
      else if (c < 128) out += String.fromCharCode(c);
      else out += '\\' + c.toString(8);
    }
    return out;
  }

  const textOf = s => (s == null ? '' : String(s));
  const styleKey = o => (o.bold ? 'B' : o.mono ? 'C' : 'R');

  // Width of a text in points, in the style and size of `o` (10 pt regular
  // when none is given).
  function width(s, o) {
    const opt = o || {};
    const key = styleKey(opt);
    const size = opt.size == null ? 10 : opt.size;
    let sum = 0;
    for (const c of codes(textOf(s))) sum += advance(key, c);
    return sum * size / 1000;
  }

  // A text broken into lines no wider than `w` at word gaps; each newline
  // starts a line, and a word wider than `w` stands alone on its line.
  function wrap(s, w, o) {
    const lines = [];
    for (const para of textOf(s).split('\n')) {
      let line = '';
      for (const word of para.split(/\s+/).filter(Boolean)) {
        if (line === '') line = word;
        else if (width(line + ' ' + word, o) <= w) line += ' ' + word;
        else { lines.push(line); line = word; }
      }
      lines.push(line);
    }
    return lines;
  }

  // The whole file for a list of pages (each a list of content operators):
  // catalogue, page tree, the three fonts, a page and a content stream per
  // page, then the cross-reference table that gives each object's offset.
  function fileOf(pages) {
    const n = pages.length;
    const objs = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [' + pages.map((_, i) => (6 + 2 * i) + ' 0 R').join(' ') +
        '] /Count ' + n + ' >>',
    ];
    for (const f of ['Helvetica', 'Helvetica-Bold', 'Courier']) {
      objs.push('<< /Type /Font /Subtype /Type1 /BaseFont /' + f + ' /Encoding /WinAnsiEncoding >>');
    }
    pages.forEach((ops, i) => {
      objs.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ' + W + ' ' + H + '] /Contents ' +
        (7 + 2 * i) + ' 0 R /Resources << /Font << /FR 3 0 R /FB 4 0 R /FC 5 0 R >> >> >>');
      const body = ops.join('\n');
      objs.push('<< /Length ' + body.length + ' >>\nstream\n' + body + '\nendstream');
    });
    const parts = ['%PDF-1.4\n'];
    let len = parts[0].length;
    const offsets = [];
    objs.forEach((o, k) => {
      offsets.push(len);
      const t = (k + 1) + ' 0 obj\n' + o + '\nendobj\n';
      parts.push(t);
      len += t.length;
    });
    const size = objs.length + 1;
    parts.push('xref\n0 ' + size + '\n0000000000 65535 f \n');
    for (const off of offsets) parts.push(String(off).padStart(10, '0') + ' 00000 n \n');
    parts.push('trailer\n<< /Size ' + size + ' /Root 1 0 R >>\nstartxref\n' + len + '\n%%EOF');
    const text = parts.join('');
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  }

  function doc() {
    const pages = [];
    let cur = [];

    const d = {
      W, H,
      text(x, y, s, o) {
        const opt = o || {};
        const t = textOf(s);
        const size = opt.size == null ? 10 : opt.size;
        let left = x;
        if (opt.align === 'right') left -= width(t, opt);
        else if (opt.align === 'center') left -= width(t, opt) / 2;
        if (!fits(x, y, size, left)) return d;
        cur.push('BT /F' + styleKey(opt) + ' ' + num(size) + ' Tf ' + colour(opt.color) + ' rg ' +
          num(left) + ' ' + num(H - y) + ' Td (' + escape(codes(t)) + ') Tj ET');
        return d;
      },
      wrap,
      width,
      line(x1, y1, x2, y2, lw, color) {
        if (!fits(x1, y1, x2, y2, lw == null ? 0.6 : lw)) return d;
        cur.push(num(lw == null ? 0.6 : lw) + ' w ' + colour(color) + ' RG ' + num(x1) + ' ' +
          num(H - y1) + ' m ' + num(x2) + ' ' + num(H - y2) + ' l S');
        return d;
      },
      rect(x, y, w, h, o) {
        const opt = o || {};
        if (!fits(x, y, w, h, opt.lw == null ? 0.6 : opt.lw)) return d;
        const r = num(x) + ' ' + num(H - y - h) + ' ' + num(w) + ' ' + num(h) + ' re ';
        if (opt.fill) cur.push(colour(opt.fill) + ' rg ' + r + 'f');
        if (opt.stroke) {
          cur.push(num(opt.lw == null ? 0.6 : opt.lw) + ' w ' + colour(opt.stroke) + ' RG ' + r + 'S');
        }
        return d;
      },
      page() {
        pages.push(cur);
        cur = [];
        return d;
      },
      bytes() {
        if (cur.length || !pages.length) d.page();
        return fileOf(pages);
      },
    };
    return d;
  }

  BZ.pdf = { doc };
})(globalThis.BZ = globalThis.BZ || {});
