#!/usr/bin/env node
// Printed cards in Chromium: a 31-day security list generated and written as
// its card, and a weather brief loaded from the fake weather service on
// loopback and written as its card. Each is timed in the page and set
// against a baseline measured in the same run:
// - the list's draw against 124 bare secure-random draws and a pool splice
//   done inline (what the draw cannot avoid);
// - each card against the writer fixture of the same card drawn directly
//   (tests/page/core/pdf-cards.js), so the ratio is the feature's own cost;
// - the weather load against three bare fetches of the same service URLs.
// Build the test preset first, then: node bench/cards.mjs [runs]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from '../tests/browser/kit/harness.mjs';
import { startKit } from '../tests/browser/kit/page-kit.mjs';
import { startServices } from '../tests/browser/kit/fake-services.mjs';

const RUNS = Number(process.argv[2] || 41);
const kit = await startKit();
const svc = await startServices({
  alerts: [{ id: 'a1', event: 'Winter Storm Warning', severity: 'Severe', headline: 'Heavy snow expected.', ends: '' }],
});
const cardsSrc = readFileSync(join(ROOT, 'tests/page/core/pdf-cards.js'), 'utf8');

try {
  const { page, context } = await kit.open({
    desktop: true, services: svc,
    init: `window.__qxSecret = ${JSON.stringify(Buffer.alloc(32, 7).toString('base64'))};`,
  });
  await page.evaluate(src => { const module = { exports: {} }; new Function('module', src)(module); window.__cards = module.exports; }, cardsSrc);
  const r = await page.evaluate(async runs => {
    const med = a => a.slice().sort((x, y) => x - y)[a.length >> 1];
    // The page's clock ticks in 0.1 ms steps: each sample is 20 calls.
    const time = fn => {
      const t = performance.now();
      let v;
      for (let k = 0; k < 20; k++) v = fn();
      return [(performance.now() - t) / 20, v];
    };
    const out = {};

    // Security list: draw, then card.
    const gen = [], draw = [], card = [], fixture = [];
    let rec = null, bytes = null, fixBytes = null;
    for (let i = 0; i < runs; i++) {
      draw.push(time(() => {
        const pool = BZ.comms.WORDS.split(' ');
        const buf = new Uint32Array(1);
        for (let k = 0; k < 124; k++) { crypto.getRandomValues(buf); pool.splice(buf[0] % pool.length, 1); }
      })[0]);
      let t; [t, rec] = time(() => BZ.comms.generate('TEAM 2', '2026-12-17', 31, '0600'));
      gen.push(t);
      [t, bytes] = time(() => BZ.comms.slDoc(rec).bytes());
      card.push(t);
      [t, fixBytes] = time(() => window.__cards.securityList(BZ.pdf, 31).bytes());
      fixture.push(t);
    }
    out.list = { gen: med(gen), draw: med(draw), card: med(card), fixture: med(fixture), bytes: bytes.length, fixBytes: fixBytes.length };

    // Weather: a load through the module (busy flag, parsing, storage,
    // rendering) against bare fetches of the same URLs, then the brief.
    BZ.view.center = () => L.latLng(38.889125, -77.050172);
    const base = BZ.SETTINGS.weatherUrl;
    const hdr = { headers: { Accept: 'application/geo+json' } };
    const loads = [], bare = [];
    for (let i = 0; i < Math.min(runs, 21); i++) {
      let t = performance.now();
      const pt = await (await fetch(base + '/points/38.89,-77.05', hdr)).json();
      await Promise.all([pt.properties.forecastHourly, pt.properties.forecast, base + '/alerts/active?point=38.89,-77.05']
        .map(u => fetch(u, hdr).then(x => x.json())));
      bare.push(performance.now() - t);
      t = performance.now();
      document.getElementById('wxGet').click();
      await new Promise(res => {
        const check = () => (/Updates every/.test(document.getElementById('wxStat').textContent) ? res() : setTimeout(check, 0));
        check();
      });
      loads.push(performance.now() - t);
    }
    // The brief as the PDF button builds it, captured at the Save step.
    const save = BZ.files.save;
    let brief = null;
    BZ.files.save = (name, mime, data) => { brief = data; return Promise.resolve('captured'); };
    const bt = [], bf = [];
    let fb = null;
    for (let i = 0; i < runs; i++) {
      bt.push(time(() => { document.getElementById('wxPdf').click(); return brief; })[0]);
      let t; [t, fb] = time(() => window.__cards.weatherBrief(BZ.pdf).bytes());
      bf.push(t);
    }
    BZ.files.save = save;
    out.weather = { load: med(loads), bare: med(bare), brief: med(bt), fixture: med(bf), bytes: brief.length, fixBytes: fb.length };
    return out;
  }, RUNS);
  await context.close();

  const f = v => v.toFixed(3);
  const x = (a, b) => (a / b).toFixed(2) + 'x';
  const L = r.list;
  const W = r.weather;
  console.log(`Chromium, medians of ${RUNS} runs (weather loads: ${Math.min(RUNS, 21)})`);
  console.log(`security list, 31 days: generate ${f(L.gen)} ms vs bare draw ${f(L.draw)} ms = ${x(L.gen, L.draw)}`);
  console.log(`security list card:     ${f(L.card)} ms, ${L.bytes} bytes, 2 pages vs writer fixture ${f(L.fixture)} ms, ${L.fixBytes} bytes = ${x(L.card, L.fixture)}`);
  console.log(`weather load:           ${f(W.load)} ms vs bare fetches ${f(W.bare)} ms = ${x(W.load, W.bare)}`);
  console.log(`weather brief:          ${f(W.brief)} ms, ${W.bytes} bytes vs writer fixture ${f(W.fixture)} ms, ${W.fixBytes} bytes = ${x(W.brief, W.fixture)}`);
} finally {
  await kit.close();
  await svc.close();
}
