// Symbol tables: the military unit and role symbols offered in the palettes
// (caption, symbol code rule, built-in glyph drawn in the 40 × 34 frame
// space) and the first-responder badges. Pure data and the code builder.
(function (BZ) {
  'use strict';

  var INK = '#10140f', RED = '#c0282d';

  function stroke(w, c, extra) {
    return ' fill="none" stroke="' + (c || INK) + '" stroke-width="' + w + '"' + (extra || '') + '/>';
  }
  function line(a, b, c, d, w, col) {
    return '<line x1="' + a + '" y1="' + b + '" x2="' + c + '" y2="' + d + '"' + stroke(w, col, ' stroke-linecap="round"');
  }
  function ring(cx, cy, r, w) { return '<circle cx="' + cx + '" cy="' + cy + '" r="' + r + '"' + stroke(w); }
  function dot(cx, cy, r) { return '<circle cx="' + cx + '" cy="' + cy + '" r="' + r + '" fill="' + INK + '"/>'; }
  function ell(cx, cy, rx, ry, w) {
    return '<ellipse cx="' + cx + '" cy="' + cy + '" rx="' + rx + '" ry="' + ry + '"' + stroke(w);
  }
  var ROUND = ' stroke-linecap="round" stroke-linejoin="round"';
  function poly(pts, w, caps) { return '<polyline points="' + pts + '"' + stroke(w, INK, caps ? ROUND : ' stroke-linejoin="round"'); }
  function path(d, w, caps) { return '<path d="' + d + '"' + stroke(w, INK, caps ? ROUND : ''); }
  function text(t, x, y, size) {
    return '<text x="' + x + '" y="' + y + '" text-anchor="middle" font-family="monospace" font-weight="700" font-size="' +
      size + '" fill="' + INK + '">' + t + '</text>';
  }
  var RIFLE = line(12, 24, 30, 11, 2.4) + line(12, 24, 16, 25.6, 2.4);
  var BOLT = poly('24,9 14,18 21,18 16,25', 2, true);

  // key: [caption, code rule, glyph]. A code rule is a 2525C function ID, or
  // [symbol set, entity, echelon] for 2525D.
  var TABLE = {
    rif: ['Rifleman', ['27', '110301'], RIFLE + line(20, 18.6, 22.4, 23, 1.9)],
    ar: ['Auto Rifle', ['27', '110306'], RIFLE + line(24, 15, 22, 24, 1.7) + line(24, 15, 27, 24, 1.7)],
    mg: ['Machine Gun', ['27', '110307'], line(10, 14, 29, 14, 2.6) + line(10, 14, 8, 17.6, 2.4) +
      line(21, 14, 18, 24, 1.8) + line(21, 14, 24, 24, 1.8)],
    hmg: ['Heavy MG', ['27', '110308'], line(10, 13, 30, 13, 2.6) + line(10, 13, 8, 16.6, 2.4) +
      line(20, 13, 14, 25, 1.7) + line(20, 13, 20, 25, 1.7) + line(20, 13, 26, 25, 1.7)],
    gren: ['Grenadier', ['27', '110309'], line(12, 24, 26, 13, 2.8) + line(12, 24, 15, 25.6, 2.4) + dot(28, 11, 3.1)],
    dm: ['Marksman', ['27', '110211'], RIFLE + ring(25, 14.5, 2, 1.5)],
    sn: ['Sniper', ['27', '110209'], ring(20, 17, 6, 1.6) + dot(20, 17, 1.8) + line(20, 8, 20, 11.5, 1.6) +
      line(20, 22.5, 20, 26, 1.6) + line(11, 17, 14.5, 17, 1.6) + line(25.5, 17, 29, 17, 1.6)],
    atr: ['AT Rocket', ['27', '110316'], poly('12,24 20,10 28,24', 2.2) + line(20, 10, 20, 18, 1.8)],
    tl: ['Team Ldr', ['27', '110220', '11'], text('TL', 20, 21, 9)],
    sl: ['Sqd Ldr', ['27', '110220', '12'], text('SL', 20, 21, 9)],
    pl: ['PL', ['27', '110220', '14'], text('PL', 20, 21, 9)],
    psg: ['PSG', ['27', '110221', '14'], text('PSG', 20, 21, 8)],
    mdc: ['Medic', ['27', '110212'], line(20, 10, 20, 24, 2.8, RED) + line(13, 17, 27, 17, 2.8, RED)],
    rto: ['RTO', ['27', '110104'], BOLT],
    fo: ['FO', ['27', '110202'], text('FO', 20, 21, 10)],
    jtac: ['JTAC', ['27', '110203'], text('JTAC', 20, 21, 8)],
    ldr: ['Leader', ['27', '110220'], text('CDR', 20, 21, 9)],
    sic: ['2IC', ['27', '110221'], text('2IC', 20, 21, 9)],
    sct: ['Scout', ['27', '110103'], line(12, 24, 28, 10, 2.2)],
    eod: ['EOD', ['27', '110201'], text('EOD', 20, 21, 9)],
    sof: ['SOF', ['27', '110210'], text('SOF', 20, 21, 9)],
    mpi: ['MP (indiv)', ['27', '110206'], text('MP', 20, 21, 9)],
    inf: ['Infantry', 'UCI---', line(12, 10, 28, 24, 2.2) + line(28, 10, 12, 24, 2.2)],
    mech: ['Mech Inf', 'UCIZ--', ell(20, 17, 9, 5, 1.8) + line(14, 13.5, 26, 20.5, 1.6) + line(26, 13.5, 14, 20.5, 1.6)],
    mot: ['Motorized', 'UCIM--', line(12, 11, 28, 22, 1.8) + line(28, 11, 12, 22, 1.8) + ring(20, 24, 2.4, 1.6)],
    arm: ['Armor', 'UCA---', ell(20, 17, 9, 5, 2)],
    at: ['Anti-Armor', 'UCAA--', poly('10,24 20,9 30,24', 2.4)],
    rec: ['Recon', 'UCR---', line(12, 24, 28, 10, 2.4)],
    arty: ['Artillery', 'UCF---', dot(20, 17, 4.6)],
    mtr: ['Mortar', 'EWO---', ring(20, 20, 3.4, 1.8) + line(20, 9, 20, 20, 2)],
    ad: ['Air Def', 'UCD---', path('M9,23 A13,13 0 0 1 31,23', 2.2)],
    eng: ['Engineer', 'UCE---', path('M13,11 H27 M13,11 V23 M13,17 H24 M13,23 H27', 2, true)],
    sig: ['Signal', 'UUS---', BOLT],
    avn: ['Aviation', 'UCV---', ell(20, 17, 11, 3.4, 2) + dot(20, 17, 2.2)],
    uav: ['UAV', 'UCVU--', line(13, 11, 27, 23, 1.6) + line(27, 11, 13, 23, 1.6) + ring(13, 11, 2.1, 1.6) +
      ring(27, 11, 2.1, 1.6) + ring(13, 23, 2.1, 1.6) + ring(27, 23, 2.1, 1.6)],
    med: ['Medical', 'USM---', line(20, 9, 20, 25, 3.2, RED) + line(12, 17, 28, 17, 3.2, RED)],
    sup: ['Supply', 'USS---', text('S', 20, 22, 13)],
    mnt: ['Maint', 'USX---', poly('10,24 16,14 20,19 24,14 30,24', 2, true)],
    mp: ['Mil Police', 'UUL---', text('MP', 20, 22, 11)],
    hq: ['HQ', 'UH1---', line(6, 26, 6, 33, 2.4)],
    fl: [null, ['27', '110313'], line(11, 23, 23, 15, 2.2) + path('M23,15 q4,-2 3,-6 q3,3 1,6 q3,1 0,3', 1.8, true)],
  };

  // Own-property lookups only: keys come from received records.
  function own(obj, key) { return typeof key === 'string' && Object.prototype.hasOwnProperty.call(obj, key); }

  var ICONS = Object.create(null), MILSIDC = Object.create(null), MIL = [];
  Object.keys(TABLE).forEach(function (k) {
    var row = TABLE[k];
    ICONS[k] = row[2];
    MILSIDC[k] = row[1];
    if (row[0]) MIL.push({ nm: row[0], t: k });
  });

  var AFFNUM = { F: '3', H: '6', N: '4', U: '1' };

  function icon(key) { return own(TABLE, key) ? ICONS[key] : ''; }

  function msSIDC(key, aff) {
    if (!own(TABLE, key)) return null;
    var rule = MILSIDC[key];
    if (typeof rule === 'string') return 'S' + (own(AFFNUM, aff) ? aff : 'U') + 'GP' + rule + '-----';
    return '100' + (own(AFFNUM, aff) ? AFFNUM[aff] : '1') + rule[0] + '00' + (rule[2] || '00') + rule[1] + '0000';
  }

  var RESP = [
    { nm: 'Command', c: '#e0a73c', t: 'CP' },
    { nm: 'Fire', c: '#d9534f', t: '\uD83D\uDD25' },
    { nm: 'EMS', c: '#7bc043', t: '\u271A' },
    { nm: 'Police', c: '#4a90d9', t: '\u2605' },
    { nm: 'SAR', c: '#e0a73c', t: '\u26D1' },
    { nm: 'Hazmat', c: '#c9b037', t: '\u2623' },
    { nm: 'Staging', c: '#9aa68a', t: 'S' },
    { nm: 'Hazard', c: '#d9534f', t: '\u26A0' },
  ];

  // Built-in frames by affiliation, drawn when milsymbol is not there.
  var FRAMES = {
    F: '<rect x="6" y="8" width="28" height="18" fill="#80e0ff" stroke="#0f4c81" stroke-width="2"/>',
    N: '<rect x="9" y="6" width="22" height="22" fill="#aaffaa" stroke="#1e7d1e" stroke-width="2"/>',
    H: '<polygon points="20,3 37,17 20,31 3,17" fill="#ff8080" stroke="#a01e22" stroke-width="2"/>',
    U: '<path d="M20,5 a7,7 0 0 1 7,7 a7,7 0 0 1 7,7 a7,7 0 0 1 -7,7 a7,7 0 0 1 -7,7 a7,7 0 0 1 -7,-7 ' +
      'a7,7 0 0 1 -7,-7 a7,7 0 0 1 7,-7 a7,7 0 0 1 7,-7 z" fill="#ffff80" stroke="#b8920f" stroke-width="2"/>',
  };
  function frame(aff) { return own(FRAMES, aff) ? FRAMES[aff] : FRAMES.U; }

  BZ.symData = {
    icon: icon, MILSIDC: MILSIDC, AFFNUM: AFFNUM, msSIDC: msSIDC, MIL: MIL, RESP: RESP,
    frame: frame, has: function (key) { return own(TABLE, key); },
    caption: function (key) { return own(TABLE, key) ? TABLE[key][0] : null; },
  };
})(globalThis.BZ = globalThis.BZ || {});
