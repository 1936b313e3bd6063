// Symbol tables and drawing in node: codes, built-in frames, badges and
// custom graphics, with milsymbol loaded and without it; hostile record keys
// and texts.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadPage } = require('../load.js');

const plain = v => JSON.parse(JSON.stringify(v));

// The drawing functions with a post icon that returns what it was given.
function load(withMs) {
  const files = ['www/js/core/core.js', 'www/js/data/symdata.js', 'www/js/features/symbols.js'];
  if (withMs) files.unshift('www/vendor/milsymbol.js');
  const g = loadPage(files);
  g.BZ.symbols.init({ postIcon: (html, w, h, cls) => ({ html, w, h, cls }), map: null });
  return g.BZ;
}

test('symbol codes: 2525C and 2525D, affiliations, unknown keys', () => {
  const D = load(false).symData;
  const cases = [
    [['tl', 'F'], '10032700111102200000'],
    [['inf', 'H'], 'SHGPUCI--------'],
    [['inf', 'X'], 'SUGPUCI--------'],
    [['zz', 'F'], null],
    [['rif', 'N'], '10042700001103010000'],
    [['psg', 'U'], '10012700141102210000'],
    [['mtr', 'F'], 'SFGPEWO--------'],
    [['fl', 'H'], '10062700001103130000'],
    // Keys and affiliations from received records never reach the prototype.
    [['constructor', 'F'], null],
    [['__proto__', 'F'], null],
    [['toString', 'H'], null],
    [['inf', '__proto__'], 'SUGPUCI--------'],
    [['rif', 'constructor'], '10012700001103010000'],
  ];
  for (const [[k, a], want] of cases) assert.strictEqual(D.msSIDC(k, a), want, `${k}/${a}`);
  assert.strictEqual(D.MIL.length, 40);
  assert.ok(!D.MIL.some(m => m.t === 'fl'), 'fl is reachable only through its code');
  assert.deepStrictEqual(plain(D.MIL.slice(0, 2).map(m => [m.t, m.nm])), [['rif', 'Rifleman'], ['ar', 'Auto Rifle']]);
  assert.deepStrictEqual(plain(D.MIL.slice(-1).map(m => [m.t, m.nm])), [['hq', 'HQ']]);
  assert.strictEqual(D.RESP.length, 8);
  assert.strictEqual(D.icon('constructor'), '');
  assert.strictEqual(D.icon('__proto__'), '');
  assert.match(D.icon('mdc'), /#c0282d/);
});

test('without milsymbol: built-in frames by affiliation, glyphs, empty frame for an unknown key', () => {
  const S = load(false).symbols;
  const rif = S.symbolSVG('rif', 'F');
  assert.match(rif, /width="34" height="29" viewBox="0 0 40 34"/);
  assert.match(rif, /<rect x="6" y="8" width="28" height="18" fill="#80e0ff" stroke="#0f4c81"/);
  assert.match(rif, /<line x1="12" y1="24" x2="30" y2="11"/);
  assert.match(S.symbolSVG('inf', 'H', 30), /<polygon points="20,3 37,17 20,31 3,17" fill="#ff8080"/);
  assert.match(S.symbolSVG('inf', 'N'), /fill="#aaffaa"/);
  for (const aff of ['U', 'X', '__proto__', undefined]) assert.match(S.symbolSVG('inf', aff), /fill="#ffff80"/, String(aff));
  const empty = S.symbolSVG('constructor', 'F');
  assert.match(empty, /#80e0ff/);
  assert.ok(!/<line|<text|<circle/.test(empty), 'no glyph for a key outside the table');
  const icon = S.milIcon('rif', 'F');
  assert.deepStrictEqual([icon.w, icon.h, icon.cls], [36, 31, 'milsym']);
  assert.match(icon.html, /width="36" height="31"/);
});

test('with milsymbol: its drawing at 92 % of the size, read back for the icon', () => {
  const S = load(true).symbols;
  const svg = S.symbolSVG('inf', 'F', 30);
  assert.match(svg, /^<svg[^>]* height="28"/);
  assert.match(svg, /viewBox=/);
  assert.ok(!/#80e0ff/.test(svg), 'not the built-in frame');
  const icon = S.milIcon('tl', 'H');
  assert.strictEqual(icon.cls, 'milsym');
  assert.strictEqual(icon.h, 31);
  assert.ok(icon.w > 20 && icon.w < 40, String(icon.w));
  // The icon's one image holds the drawing.
  const drawing = html => decodeURIComponent(/^<img [^>]*src="data:image\/svg\+xml;charset=utf-8,([^"]*)">$/.exec(html)[1]);
  assert.match(drawing(icon.html), /^<svg[^>]* xmlns="http:\/\/www.w3.org\/2000\/svg"/);
  // A key without a code is not sent to the library: the empty built-in frame.
  assert.match(drawing(S.milIcon('nosuch', 'F').html), /#80e0ff/);
});

test('badges: type size, colour check, escaping', () => {
  const S = load(false).symbols;
  const cases = [
    // [colour, text, size, background?, font px]
    ['#9aa68a', 'S', 26, true, 13],
    ['#e0a73c', 'CP', 28, true, 13],
    ['#d9534f', '\u{1F525}', 28, true, 13],
    ['#e0a73c', 'OP1', 26, true, 9],
    ['#ABC', 'x', 28, true, 13],
    ['#aabbccdd', 'x', 28, true, 13],
    ['red', 'x', 28, false, 13],
    ['#12', 'x', 28, false, 13],
    ['#123456789', 'x', 28, false, 13],
    ['#fff;background:url(http://x/)', 'x', 28, false, 13],
    ['#fff" onmouseover="alert(1)', 'x', 28, false, 13],
    [null, 'x', 28, false, 13],
  ];
  for (const [c, t, size, bg, font] of cases) {
    const html = S.textBadge(c, t, size);
    assert.strictEqual(/background:/.test(html), bg, `${c} background`);
    if (bg) assert.ok(html.includes(`background:${c};`));
    assert.ok(html.includes(`font-size:${font}px`), `${t} font`);
    assert.ok(html.includes(`width:${size}px;height:${size}px`));
    assert.ok(!/url\(|onmouseover/.test(html), 'a rejected colour leaves nothing behind');
  }
  assert.match(S.textBadge('#e0a73c', 'TGT123', 26, 54), /width:54px;height:26px/);
  const hostile = ['<img src=x onerror=alert(1)>', '</div><script>alert(1)</script>', '&amp;', '"quoted"'];
  for (const t of hostile) {
    const html = S.textBadge('#fff', t, 28);
    assert.ok(!/<img|<script|<\/div><script/.test(html), t);
    assert.ok(html.includes(t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')), t);
  }
});

test('custom graphics: only data:image/ sources, written as an attribute', () => {
  const S = load(false).symbols;
  const src = html => /src="([^"]*)"/.exec(html)[1];
  const cases = [
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['DATA:IMAGE/PNG;base64,AAAA', 'DATA:IMAGE/PNG;base64,AAAA'],
    ['javascript:alert(1)', ''],
    ['https://example.org/x.png', ''],
    ['data:text/html,<b>', ''],
    [' data:image/png;base64,AA', ''],
    [{ toString: () => 'data:image/png,x' }, ''],
    [undefined, ''],
    ['data:image/svg+xml,"><script>alert(1)</script>', 'data:image/svg+xml,&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;'],
  ];
  for (const [d, want] of cases) {
    const icon = S.csymIcon(d);
    assert.strictEqual(src(icon.html), want, String(d));
    assert.deepStrictEqual([icon.w, icon.h], [36, 31]);
    assert.match(icon.html, /class="csimg"/);
  }
});

test('wheel placement, graphic names and sizes, elevation texts', () => {
  const R = load(false).symbols.rules;
  assert.deepStrictEqual(plain(R.wheelSpot(20, 500, 1440, 900)), { x: 96, y: 500 });
  assert.deepStrictEqual(plain(R.wheelSpot(1430, 10, 1440, 900)), { x: 1344, y: 150 });
  assert.deepStrictEqual(plain(R.wheelSpot(700, 899, 1440, 900)), { x: 700, y: 790 });
  assert.strictEqual(R.graphicName('observation-post.final.png'), 'observation-po');
  assert.strictEqual(R.graphicName('op.png'), 'op');
  assert.strictEqual(R.graphicName('.hidden'), '.hidden');
  assert.deepStrictEqual(plain(R.graphicSize(1000, 500)), { w: 64, h: 32 });
  assert.deepStrictEqual(plain(R.graphicSize(20, 10)), { w: 20, h: 10 });
  assert.deepStrictEqual(plain(R.graphicSize(1, 5000)), { w: 1, h: 64 });
  const cases = [
    [{ elevation: [123.6] }, 'ELEV  124 m ASL'],
    [{ elevation: [-3.2] }, 'ELEV  -3 m ASL'],
    [{ elevation: [null] }, 'ELEV  n/a'],
    [{ elevation: ['12'] }, 'ELEV  n/a'],
    [{ elevation: [NaN] }, 'ELEV  n/a'],
    [{ elevation: [] }, 'ELEV  n/a'],
    [{}, 'ELEV  n/a'],
    [null, 'ELEV  n/a'],
  ];
  for (const [j, want] of cases) assert.strictEqual(R.elevText(j), want, JSON.stringify(j));
});
