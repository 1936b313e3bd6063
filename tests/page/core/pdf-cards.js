'use strict';
// The three printable cards drawn the way the comms and weather features lay
// them out, as fixtures for the writer (the tests check the files with the
// PDF tools; the benchmark times them).

const X = 54;
const R = 558;

function weatherBrief(pdf) {
  const d = pdf.doc();
  let y = 60;
  d.text(X, y, 'WEATHER & LIGHT BRIEF', { size: 18, bold: true });
  d.text(R, y, 'Brisolan', { size: 10, color: '#666666', align: 'right' });
  y += 18;
  d.text(X, y, 'Springfield, IL  \u00b7  18T WL 80654 06346  \u00b7  as of 12/17/2026, 06:30', { size: 10 });
  y += 10;
  d.line(X, y, R, y, 1);
  y += 20;
  d.rect(X, y - 12, R - X, 30, { fill: '#fde2e1', stroke: '#c62828' });
  d.text(X + 8, y, 'WINTER STORM WARNING', { size: 10, bold: true, color: '#b71c1c' });
  d.text(X + 8, y + 12, 'Heavy snow expected \u2014 total accumulations of 8\u201312\u2033 (20\u201330 cm).', { size: 8 });
  y += 38;
  d.text(X, y, 'LIGHT DATA', { size: 11, bold: true });
  y += 16;
  ['BMNT', 'Sunrise', 'Sunset', 'EENT', 'Moonrise', 'Moonset'].forEach((c, i) => {
    d.text(X + i * 84, y, c, { size: 8, color: '#555555' });
    d.text(X + i * 84, y + 14, '06' + (10 + i), { size: 13, bold: true, mono: true });
  });
  y += 32;
  d.text(X, y, 'Moon 42% illuminated, waxing crescent.  Times are local to the device that made this brief.', { size: 9 });
  y += 24;
  d.text(X, y, 'NEXT 12 HOURS', { size: 11, bold: true });
  y += 14;
  [['Time', 0], ['Temp', 52], ['Wind', 110], ['Precip', 230], ['Sky', 280]].forEach(([h, dx]) =>
    d.text(X + dx, y, h, { size: 8, bold: true, color: '#555555' }));
  y += 4;
  d.line(X, y, R, y, 0.5, '#999999');
  y += 12;
  for (let h = 0; h < 12; h++) {
    d.text(X, y, String(6 + h).padStart(2, '0') + '00', { size: 9, mono: true });
    d.text(X + 52, y, (20 + h) + '\u00b0F', { size: 9 });
    d.text(X + 110, y, 'NW 10 mph', { size: 9 });
    d.text(X + 230, y, h % 3 ? '' : '40%', { size: 9 });
    d.text(X + 280, y, 'Snow Showers', { size: 9 });
    y += 14;
  }
  y += 12;
  d.text(X, y, 'FORECAST', { size: 11, bold: true });
  y += 16;
  d.text(X, y, 'Tonight', { size: 9, bold: true });
  y += 12;
  for (const line of d.wrap('Snow. Low around 18. Northwest wind 10 to 15 mph, with gusts as high as 25 mph. ' +
      'Chance of precipitation is 90%. New snow accumulation of 4 to 6 inches possible.', R - X - 12, { size: 9 })) {
    d.text(X + 12, y, line, { size: 9 });
    y += 11;
  }
  d.text(X, 760, 'Source: National Weather Service (api.weather.gov). Sun and moon computed by Brisolan.',
    { size: 7, color: '#777777' });
  return d;
}

function pacePlan(pdf) {
  const d = pdf.doc();
  let y = 60;
  d.text(X, y, 'PACE PLAN', { size: 20, bold: true });
  d.text(R, y, 'Brisolan', { size: 10, color: '#666666', align: 'right' });
  y += 22;
  d.text(X, y, 'Op Ironclad (Team \u201cBravo\u201d)', { size: 14, bold: true });
  y += 16;
  d.text(X, y, '2nd Plt   \u00b7   Valid: 17\u201319 Dec   \u00b7   Printed 2026-12-17 06:30', { size: 9, color: '#444444' });
  y += 10;
  d.line(X, y, R, y, 1.2);
  y += 14;
  const cols = [[88, 118, 'METHOD'], [206, 118, 'FREQUENCY / CH / ID'], [324, 108, 'CALL SIGNS'], [432, 126, 'SWITCH WHEN']];
  for (const [x, , h] of cols) d.text(x + 4, y, h, { size: 7, bold: true, color: '#555555' });
  y += 6;
  const steps = [['P', '#2e7d32', ['VHF FM', '146.520 MHz (simplex)', 'BRAVO-6 / all', 'No contact 2 checks']],
    ['A', '#1565c0', ['Team chat', 'Room "ironclad"', 'All', 'Relay down > 15 min']],
    ['C', '#ef6c00', ['HF (NVIS)', '3.9850 MHz LSB', 'BRAVO net', 'No copy 30 min']],
    ['E', '#c62828', ['Signal mirror / panel', 'Rally point RP2 at 18T WL 806 063', 'Anyone', '\u2014']]];
  for (const [letter, colr, vals] of steps) {
    const wrapped = vals.map((v, i) => d.wrap(v, cols[i][1] - 8, { size: 9 }));
    const h = Math.max(46, 14 + 12 * Math.max(...wrapped.map(w => w.length)));
    d.rect(X, y, R - X, h, { stroke: '#333333', lw: 0.8 });
    d.rect(X, y, 30, h, { fill: colr });
    d.text(X + 15, y + h / 2 + 6, letter, { size: 18, bold: true, color: '#fff', align: 'center' });
    for (const [x] of cols.slice(1)) d.line(x, y, x, y + h, 0.4, '#999999');
    wrapped.forEach((lines, c) => lines.forEach((l, k) =>
      d.text(cols[c][0] + 4, y + 14 + 12 * k, l, { size: 9, bold: c === 0 })));
    y += h;
  }
  y += 22;
  d.text(X, y, 'LOST COMMS / NOTES', { size: 9, bold: true });
  y += 6;
  const notes = d.wrap('Back-slash \\ and (parentheses) survive.\nRegroup at RP2 after 2 h \u00b1 15 min.', R - X - 12, { size: 9.5 });
  const bh = Math.max(80, 16 + 12 * notes.length);
  d.rect(X, y, R - X, bh, { stroke: '#333333', lw: 0.8 });
  notes.forEach((l, k) => d.text(X + 6, y + 15 + 12 * k, l, { size: 9.5 }));
  y += bh + 20;
  d.text(X, y, 'Work down the plan in order: P, then A, then C, then E. Return to Primary when it is restored.',
    { size: 8, color: '#555555' });
  return d;
}

// `days` rows; past y 700 a new page starts, so 300 days make 10 pages.
function securityList(pdf, days = 40) {
  const d = pdf.doc();
  let y = 60;
  d.text(X, y, 'SECURITY LIST', { size: 20, bold: true });
  d.text(R, y, 'Brisolan', { size: 10, color: '#666666', align: 'right' });
  y += 22;
  d.text(X, y, 'Ironclad', { size: 14, bold: true });
  y += 16;
  d.text(X, y, 'Changes daily at 0600   \u00b7   Generated 2026-12-17   \u00b7   Handle as sensitive. Destroy when superseded.',
    { size: 9, color: '#444444' });
  y += 10;
  d.line(X, y, R, y, 1.2);
  y += 8;
  const cols = [[0, 'DATE'], [70, 'CHALLENGE'], [170, 'PASSWORD'], [270, 'RUNNING PW'], [370, 'NUMBER'], [420, 'DURESS']];
  d.rect(X, y, R - X, 18, { fill: '#222222' });
  for (const [dx, h] of cols) d.text(X + dx + 6, y + 12, h, { size: 8, bold: true, color: '#ffffff' });
  y += 18;
  const words = ['GRANITE', 'HARBOR', 'LANTERN', 'MEADOW', 'FALCON', 'TIMBER', 'CANYON', 'QUARRY'];
  for (let k = 0; k < days; k++) {
    if (y > 700) { d.page(); y = 60; }
    if (k % 2 === 1) d.rect(X, y, R - X, 20, { fill: '#efefef' });
    const vals = ['Dec ' + (k + 1), words[k % 8], words[(k + 3) % 8], words[(k + 5) % 8], String(5 + (k % 9)), words[(k + 7) % 8]];
    cols.forEach(([dx], c) => d.text(X + dx + 6, y + 14, vals[c], { size: 10, mono: true, bold: c === 0 }));
    d.line(X, y + 20, R, y + 20, 0.3, '#bbbbbb');
    y += 20;
  }
  y += 20;
  for (const t of ['CHALLENGE / PASSWORD: the challenger says the challenge word; the reply is the password.',
    'DURESS: worked into a transmission or reply to signal you are under duress. Answer normally, then act.']) {
    for (const l of d.wrap(t, R - X, { size: 8.5 })) { d.text(X, y, l, { size: 8.5 }); y += 11; }
    y += 3;
  }
  return d;
}

module.exports = { weatherBrief, pacePlan, securityList };
