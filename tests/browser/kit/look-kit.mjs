// Measures of what a person sees: text contrast from computed styles (WCAG
// 2 relative luminance), and the distance between two MGRS readouts.

// The least contrast small text needs.
export const TEXT_CONTRAST = 4.5;

const parse = c => {
  const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(c);
  return m ? [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]] : [0, 0, 0, 0];
};
const over = (top, under) => [0, 1, 2].map(i => top[i] * top[3] + under[i] * (1 - top[3]));
const lin = v => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
export const luminance = ([r, g, b]) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// Contrast of the text of element `sel` against what lies behind it: its own
// and its ancestors' backgrounds laid over `backdrop` (default: the page's
// ground, what the map shows where no tile is).
export async function contrastOf(page, sel, backdrop = null) {
  const { color, grounds, ground } = await page.evaluate(s => {
    const n = document.querySelector(s);
    const grounds = [];
    for (let e = n; e && e.nodeType === 1; e = e.parentElement) {
      const bg = getComputedStyle(e).backgroundColor;
      grounds.push(bg);
      if (/^rgb\(/.test(bg)) break;
    }
    return { color: getComputedStyle(n).color, grounds, ground: getComputedStyle(document.body).backgroundColor };
  }, sel);
  let under = backdrop || parse(ground).slice(0, 3);
  for (const g of grounds.reverse()) under = over(parse(g), under);
  return contrast(over(parse(color), under), under);
}

// The larger of the easting and northing differences, in metres, of two
// readouts such as "18S UJ 23480 06470"; Infinity in different squares.
export function mgrsMetres(a, b) {
  const p = t => /^(\d{1,2}[A-Z]) ([A-Z]{2}) (\d{5}) (\d{5})$/.exec(t);
  const x = p(a), y = p(b);
  if (!x || !y || x[1] !== y[1] || x[2] !== y[2]) return Infinity;
  return Math.max(Math.abs(x[3] - y[3]), Math.abs(x[4] - y[4]));
}
