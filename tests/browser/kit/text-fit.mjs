// Finds text a person cannot read whole: text cut by its own box or by a box
// around it that does not scroll, text drawn outside the window, and input
// placeholders wider than their field, unless a tooltip (a title holding the
// whole text, on the element or just above it) shows it on hover. Runs in the
// page: `page.evaluate(CUT_TEXTS, skip)` gives one line per such element.
export const CUT_TEXTS = skip => {
  const out = [];
  const vw = innerWidth, vh = innerHeight;
  const norm = t => String(t || '').replace(/\s+/g, ' ').trim();
  const shown = e => {
    if (!e.getClientRects().length) return false;
    for (let a = e; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.visibility === 'hidden' || cs.opacity === '0' || cs.display === 'none') return false;
    }
    return true;
  };
  const hoverable = (e, text) => {
    for (let a = e, i = 0; a && i < 3; a = a.parentElement, i++) {
      if (a.title && norm(a.title).includes(norm(text))) return true;
    }
    return false;
  };
  const name = e => {
    const bits = [];
    for (let a = e; a && a !== document.body && bits.length < 3; a = a.parentElement) {
      bits.unshift(a.id ? '#' + a.id : a.tagName.toLowerCase() + (a.classList.length ? '.' + [...a.classList].join('.') : ''));
      if (a.id) break;
    }
    return bits.join(' > ');
  };
  const widthOf = (text, cs) => {
    const c = widthOf.c || (widthOf.c = document.createElement('canvas').getContext('2d'));
    c.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const ls = parseFloat(cs.letterSpacing) || 0;
    return c.measureText(text).width + ls * text.length;
  };
  // The part of rect r that a person can bring into view: clipped by every
  // box around it that cuts its content, moved into view by those that scroll.
  const reach = (e, r) => {
    let { left, right, top, bottom } = r;
    const cut = [];
    for (let a = e; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      const box = a.getBoundingClientRect();
      const L = box.left + a.clientLeft, T = box.top + a.clientTop;
      const R = L + a.clientWidth, B = T + a.clientHeight;
      if (cs.overflowX !== 'visible' && a.clientWidth > 0) {
        if (left < L - 1 || right > R + 1) {
          if (/auto|scroll/.test(cs.overflowX)) { left = Math.max(left, L); right = Math.min(right, R); }
          else cut.push('cut by ' + name(a));
        }
      }
      if (cs.overflowY !== 'visible' && a.clientHeight > 0) {
        if (top < T - 1 || bottom > B + 1) {
          if (/auto|scroll/.test(cs.overflowY)) { top = Math.max(top, T); bottom = Math.min(bottom, B); }
          else cut.push('cut by ' + name(a));
        }
      }
      if (cs.position === 'fixed') break;
    }
    if (left < -1 || right > vw + 1 || top < -1 || bottom > vh + 1) cut.push('outside the window');
    return cut;
  };
  const skipped = e => skip.some(s => e.closest(s));
  for (const e of document.querySelectorAll('body *')) {
    if (skipped(e) || /^(SCRIPT|STYLE|SVG|svg|OPTION|IFRAME)$/.test(e.tagName) || e.closest('svg')) continue;
    if (e.tagName === 'INPUT' || e.tagName === 'TEXTAREA') {
      if (!shown(e)) continue;
      const cs = getComputedStyle(e);
      const inner = e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      if (e.placeholder && !e.value && e.tagName === 'INPUT') {
        const w = widthOf(e.placeholder, getComputedStyle(e, '::placeholder'));
        if (w > inner + 1 && !hoverable(e, e.placeholder)) out.push(`${name(e)}: placeholder "${e.placeholder}" needs ${Math.ceil(w)} px of ${Math.floor(inner)}`);
      }
      if (/^(date|time|number)$/.test(e.type) && e.value) {
        const shownText = e.type === 'date' ? new Date(e.value + 'T12:00').toLocaleDateString('en-US', { month: '2-digit', day: '2-digit', year: 'numeric' }) : e.value;
        // The date field's picker button takes about 24 px beside the text.
        const w = widthOf(shownText, cs) + (e.type === 'date' ? 24 : e.type === 'number' ? 16 : 0);
        if (w > inner + 1 && !hoverable(e, shownText)) out.push(`${name(e)}: value "${shownText}" needs ${Math.ceil(w)} px of ${Math.floor(inner)}`);
      }
      continue;
    }
    const texts = [...e.childNodes].filter(n => n.nodeType === 3 && n.nodeValue.trim());
    if (!texts.length || !shown(e)) continue;
    const text = norm(e.textContent);
    const range = document.createRange();
    let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
    for (const n of texts) {
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) {
        if (!r.width && !r.height) continue;
        left = Math.min(left, r.left); right = Math.max(right, r.right); top = Math.min(top, r.top); bottom = Math.max(bottom, r.bottom);
      }
    }
    if (left === Infinity) continue;
    const why = reach(e, { left, right, top, bottom });
    const cs = getComputedStyle(e);
    const own = e.getBoundingClientRect();
    // Sideways only: a glyph's ink may rise above a tight line box unharmed.
    if (cs.display !== 'inline' && (left < own.left - 1 || right > own.right + 1)) {
      why.push('spills out of its box');
    }
    if (cs.overflowX !== 'visible' && !/auto|scroll/.test(cs.overflowX) && e.scrollWidth > e.clientWidth + 1) why.push('wider than its box');
    if (cs.overflowY !== 'visible' && !/auto|scroll/.test(cs.overflowY) && e.scrollHeight > e.clientHeight + 1) why.push('taller than its box');
    if (why.length && !hoverable(e, text)) out.push(`${name(e)}: "${text.slice(0, 60)}" ${[...new Set(why)].join(', ')}`);
  }
  return out;
};
