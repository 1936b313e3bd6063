// Weather and light in the page against the fake weather service, with the
// clock fixed at 06:30 in New York: requests, rendering in the unit
// settings, escaping of service text, stored results and quiet reloads,
// alerts, failures, the chat summary and the PDF brief checked with qpdf,
// pdftotext and a rendered page.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { startKit } from './kit/page-kit.mjs';
import { startServices } from './kit/fake-services.mjs';

const OUT = join(ROOT, '.test-out', 'weather');
const T0 = Date.parse('2026-12-17T11:30:00Z');   // 06:30 in New York
const TZ = 'America/New_York';
const POINT = [38.889125, -77.050172];
const ALERT = { id: 'urn:oid:1', event: 'Winter Storm Warning', severity: 'Severe',
  headline: 'Winter Storm Warning issued December 17 at 4:00AM EST until December 18 at 7:00PM EST',
  ends: '2026-12-18T19:00:00-05:00', expires: '2026-12-17T18:00:00-05:00' };

let kit;
let svc;
before(async () => {
  kit = await startKit();
  svc = await startServices({ now: () => T0 });
  mkdirSync(OUT, { recursive: true });
});
after(async () => { await kit?.close(); await svc?.close(); });

const weatherAsks = () => svc.requests.filter(r => r.service === 'weather').map(r => r.path);
const text = (page, id) => page.evaluate(i => document.getElementById(i).innerText, id);
// The crosshair point the weather module reads, placed exactly.
const aimAt = (page, p) => page.evaluate(([lat, lng]) => { BZ.view.center = () => L.latLng(lat, lng); }, p);
const open = (opts = {}) => kit.open({ desktop: true, services: svc, timezoneId: TZ, clock: T0, ...opts });
async function openWeather(page) {
  await page.click('#catBar [data-c="data"]');
  await page.click('#dock .acc-h >> text=Weather');
}
async function until(cond, ms = 20000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + cond);
    await new Promise(r => setTimeout(r, 50));
  }
}
const quietly = errors => errors.filter(e => !/Failed to load resource/.test(e));

// The light figures BZ.astro gives for the point at the page's clock:
// BMNT, sunrise, sunset, EENT, the moon's lit part and phase.
const lightWant = page => page.evaluate(([lat, lng]) => {
  const now = Date.now();
  const s = BZ.astro.sunTimes(now, lat, lng);
  const f = t => { if (t == null) return '—'; const d = new Date(t); return String(d.getHours()).padStart(2, '0') + String(d.getMinutes()).padStart(2, '0'); };
  const ill = BZ.astro.moonIllum(now);
  return [f(s.bmnt), f(s.sunrise), f(s.sunset), f(s.eent), Math.round(ill.fraction * 100) + '% lit', BZ.astro.phaseName(ill.phase)];
}, POINT);
const mgrsOf = page => page.evaluate(([a, b]) => BZ.units.fmtCoord(a, b).main, POINT);

// A page whose panel has fetched the weather at POINT, with one alert active.
async function fetched() {
  svc.requests.length = 0;
  svc.state.alerts = [ALERT];
  const o = await open();
  await openWeather(o.page);
  await aimAt(o.page, POINT);
  await o.page.click('#wxGet');
  await o.page.waitForFunction(() => /Updates every 30 minutes/.test(document.getElementById('wxStat').textContent));
  return o;
}

test('weather panel before a fetch: the hint, no light data', async () => {
  const { page, context, errors } = await open();
  try {
    await openWeather(page);
    assert.equal(await text(page, 'wxStat'), 'Move the crosshair to your area and tap Weather at crosshair.');
    assert.equal(await page.isVisible('#wxLight'), false);
    assert.deepEqual(quietly(errors), []);
  } finally { await context.close(); }
});

test('weather at the crosshair: the service asked in order, the panel drawn, its markup shown as text', async () => {
  const { page, context, errors } = await fetched();
  try {
    const asks = svc.requests.filter(r => r.service === 'weather');
    assert.equal(asks[0].path, '/points/38.89,-77.05');
    assert.deepEqual(asks.map(r => r.path).slice(1).sort(), ['/alerts/active?point=38.89,-77.05',
      '/gridpoints/LWX/10,20/forecast', '/gridpoints/LWX/10,20/forecast/hourly']);
    for (const r of asks) assert.equal(r.accept, 'application/geo+json', r.path);

    const where = await text(page, 'wxWhere');
    const mgrs = await mgrsOf(page);
    assert.equal(where, `Arlington, VA · ${mgrs}\nas of 0630`);
    assert.equal(await text(page, 'wxAlerts'), 'Winter Storm Warning until 1900\n' + ALERT.headline);
    // Metric by default: "5 to 10 mph" reads as km/h; Fahrenheit by default.
    const first = await page.evaluate(() => [...document.querySelectorAll('#wxHours .wx-hour')[0].children].map(c => c.textContent));
    assert.deepEqual(first, ['0600', '41°F', 'NW 8–16 km/h', '0%', 'Partly Cloudy']);
    assert.equal(await page.$$eval('#wxHours .wx-hour', r => r.length), 12);
    assert.equal(await page.$$eval('#wxDays .wx-day', r => r.length), 6);
    // A missing precipitation value leaves the cell empty.
    assert.equal(await page.evaluate(() => document.querySelectorAll('#wxHours .wx-hour')[2].children[3].textContent), '');
    // Service text with markup is text.
    assert.match(await text(page, 'wxHours'), /Snow <b>likely<\/b>/);
    assert.match(await text(page, 'wxDays'), /<img src=x onerror="window.__pwned=1">Clear/);
    assert.equal(await page.$$eval('#wxBox img, #wxBox b b', n => n.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('light data at the crosshair are the astronomy module\'s for the point and the page clock', async () => {
  const { page, context, errors } = await fetched();
  try {
    // Light data are BZ.astro's for the point and the page's clock.
    const light = await page.$$eval('#wxLight .wx-cell', cs => cs.map(c => [c.children[0].textContent, c.children[1].textContent]));
    const want = await lightWant(page);
    assert.deepEqual(light.map(c => c[0]), ['BMNT', 'Sunrise', 'Sunset', 'EENT', 'Moonrise', 'Moonset', 'Moon', 'Phase']);
    assert.deepEqual([light[0][1], light[1][1], light[2][1], light[3][1], light[6][1], light[7][1]], want);
    // Washington in mid-December: sunrise a little after 07:20, sunset near 16:47.
    assert.match(light[1][1], /^072\d$/);
    assert.match(light[2][1], /^16[45]\d$/);
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('wind in the unit settings: km/h by default, mph, knots', async () => {
  const { page, context, errors } = await fetched();
  try {
    // Other units: imperial and nautical.
    await page.evaluate(() => BZ.units.set('dist', 'imperial'));
    assert.equal(await page.evaluate(() => document.querySelector('#wxHours .wx-hour').children[2].textContent), 'NW 5–10 mph');
    await page.evaluate(() => BZ.units.set('dist', 'nautical'));
    assert.equal(await page.evaluate(() => document.querySelector('#wxHours .wx-hour').children[2].textContent), 'NW 4–9 kt');
    await page.evaluate(() => { BZ.units.set('dist', 'metric'); BZ.units.set('temp', 'c'); });
    assert.equal(await page.evaluate(() => document.querySelectorAll('#wxHours .wx-hour')[1].children[2].textContent), 'NW 18 km/h');
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('a fetched result is stored with its point, place, hours and alerts', async () => {
  const { page, context, errors } = await fetched();
  try {
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.wx')));
    assert.deepEqual([stored.lat, stored.lng, stored.place, stored.err], [...POINT, 'Arlington, VA', '']);
    assert.ok(stored.at >= T0 && stored.at < T0 + 600000);
    assert.equal(stored.hours.length, 12);
    assert.equal(stored.hours[2].pop, null);
    assert.deepEqual(stored.alerts[0], { id: 'urn:oid:1', ev: 'Winter Storm Warning', sev: 'Severe', head: ALERT.headline, ends: ALERT.ends });
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('the chat summary: place, alert, now, tonight, light and moon', async () => {
  const { page, context, errors } = await fetched();
  try {
    await page.evaluate(() => { BZ.units.set('dist', 'metric'); BZ.units.set('temp', 'c'); });
    const mgrs = await mgrsOf(page);
    const want = await lightWant(page);
    const summary = (await page.evaluate(() => BZ.weather.summary())).split('\n');
    assert.equal(summary[0], `[Weather] Arlington, VA ${mgrs}, as of 0630`);
    assert.equal(summary[1], 'ALERT: Winter Storm Warning');
    assert.equal(summary[2], 'Now 5°C, NW 8–16 km/h, Partly Cloudy, precip 0%');
    assert.equal(summary[3], 'Tonight: <img src=x onerror="window.__pwned=1">Clear, -1°C');
    assert.equal(summary[4], `BMNT ${want[0]}  SR ${want[1]}  SS ${want[2]}  EENT ${want[3]}`);
    assert.match(summary[5], /^Moon \d+% \([a-z ]+\), rises (\d{4}|—), sets (\d{4}|—)$/);
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('sending the summary: refused without a chat; with one it goes as text under this user\'s name', async () => {
  const { page, context, errors } = await fetched();
  try {
    const summary = (await page.evaluate(() => BZ.weather.summary())).split('\n');
    // Sending: without a chat it says so; with one, the summary goes as text.
    await page.click('#wxShare');
    assert.equal(await text(page, 'wxStat'), 'Open a chat conversation first (Comms › Team chat).');
    await page.evaluate(() => {
      window.__sent = [];
      BZ.chat = { myName: () => 'Ann', chatSendObj: (o, shown) => { window.__sent.push([o, shown]); return true; } };
    });
    await page.click('#wxShare');
    assert.equal(await text(page, 'wxStat'), 'Weather sent to the open chat.');
    const [[obj, shown]] = await page.evaluate(() => window.__sent);
    assert.equal(obj.f, 'Ann');
    assert.equal(obj.x, summary.join('\n'));
    assert.equal(shown, obj.x);
    assert.ok(Math.abs(obj.t - T0) < 600000, 'sent with the page clock');
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('the PDF brief: a one-page download the PDF tools accept, holding the panel\'s data', async () => {
  const { page, context, errors } = await fetched();
  try {
    // The brief: saved as a download in a plain browser; one page the tools accept.
    await page.evaluate(() => BZ.units.set('temp', 'f'));
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#wxPdf')]);
    assert.equal(dl.suggestedFilename(), 'Weather-Arlington-VA-0630.pdf');
    await page.waitForFunction(() => document.getElementById('wxStat').textContent === 'Downloaded Weather-Arlington-VA-0630.pdf.');
    const file = join(OUT, 'Weather-Arlington-VA-0630.pdf');
    await dl.saveAs(file);
    execFileSync('qpdf', ['--check', file]);
    const txt = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    for (const s of ['WEATHER & LIGHT BRIEF', 'Arlington, VA', 'as of 2026-12-17 06:30', 'WINTER STORM WARNING', 'LIGHT DATA',
      'NEXT 12 HOURS', 'NW 8\u201316 km/h', 'FORECAST', 'Mostly sunny, with a high near 44.', 'Source: National Weather Service (127.0.0.1:18445)']) {
      assert.ok(txt.includes(s), `brief holds ${s}`);
    }
    assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /Pages:\s+1\n/);
    execFileSync('pdftoppm', ['-r', '60', '-png', '-singlefile', file, join(OUT, 'brief')]);
    await page.screenshot({ path: join(OUT, 'panel.png') });
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('a stored result: shown at once with its age, reloaded quietly, new alerts toasted once', async () => {
  svc.requests.length = 0;
  svc.state.alerts = [ALERT];
  const old = {
    lat: POINT[0], lng: POINT[1], where: 'x', at: T0 - 130 * 60000, place: 'Arlington, VA', err: '',
    hours: [{ t: '2026-12-17T04:00:00-05:00', f: 40, wd: 'N', ws: '10 mph', pop: 20, sky: 'Fog' }], days: [],
    alerts: [{ id: 'urn:oid:1', ev: 'Winter Storm Warning', sev: 'Severe', head: 'h', ends: '' }],
  };
  const { page, context, errors } = await open({ storage: { 'qx.wx': old } });
  try {
    await openWeather(page);
    assert.match(await text(page, 'wxWhere'), /\nas of 0420 \(2 h ago\)$/);
    assert.deepEqual(weatherAsks(), []);
    // 4 s after start, one quiet load of the stored point; the alert it still
    // lists was never seen in this page, so it is toasted.
    await page.waitForFunction(() => /as of 0630$/.test(document.getElementById('wxWhere').innerText), null, { timeout: 20000 });
    assert.equal(weatherAsks()[0], '/points/38.89,-77.05');
    assert.equal(await page.textContent('#toast'), 'Weather alert: Winter Storm Warning');
    assert.equal(await page.getAttribute('#toast', 'class'), 'warn');
    // The next refresh finds the same alert: no second toast.
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.clock.runFor(1800000 + 1000);
    await until(() => weatherAsks().filter(p => p.startsWith('/alerts/')).length === 2);
    await page.waitForFunction(() => /Updates every/.test(document.getElementById('wxStat').textContent));
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('#toast'), '');
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('a flood of alerts: at most 10, each cut to a readable length, one notice per refresh', async () => {
  svc.requests.length = 0;
  const many = n => Array.from({ length: n }, (_, i) => ({ ...ALERT, id: 'urn:oid:f' + i, event: i === 0 ? 'E'.repeat(500) : 'Flood Warning ' + i,
    headline: i === 1 ? 'H'.repeat(5000) : 'Flood Warning ' + i + ' in effect' }));
  svc.state.alerts = many(14);
  const old = { lat: POINT[0], lng: POINT[1], where: 'x', at: T0 - 40 * 60000, place: 'Arlington, VA', err: '', hours: [], days: [], alerts: [] };
  const { page, context, errors } = await open({ storage: { 'qx.wx': old } });
  try {
    await page.evaluate(() => { const t = BZ.toast; window.__toasts = []; BZ.toast = (x, k) => { window.__toasts.push([x, k]); t(x, k); }; });
    await openWeather(page);
    // The quiet load 4 s after start brings 14 unseen alerts: one notice.
    await page.waitForFunction(() => /as of 0630$/.test(document.getElementById('wxWhere').innerText), null, { timeout: 20000 });
    assert.deepEqual(await page.evaluate(() => window.__toasts), [['Weather alert: ' + 'E'.repeat(79) + '… (+9 more)', 'warn']]);
    const shown = await page.$$eval('#wxAlerts .wx-alert', n => n.map(a => a.innerText));
    assert.equal(shown.length, 10);
    assert.equal(shown[2], 'Flood Warning 2 until 1900\nFlood Warning 2 in effect');
    assert.equal(shown[1].split('\n')[1], 'H'.repeat(299) + '…');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.wx')).alerts);
    assert.deepEqual(stored.map(a => [a.ev.length, a.head.length]).slice(0, 3), [[80, 25], [15, 300], [15, 25]]);
    assert.equal(stored.length, 10);
    assert.ok((await page.evaluate(() => BZ.weather.summary())).split('\n')[1].length < 1000);

    // The next refresh brings two more alerts among the first ten: again one notice.
    svc.state.alerts = [...many(8).slice(0, 8), { ...ALERT, id: 'urn:oid:n1', event: 'Wind Advisory' }, { ...ALERT, id: 'urn:oid:n2', event: 'Frost Advisory' }];
    await page.evaluate(() => { window.__toasts.length = 0; });
    await page.clock.runFor(1800000 + 1000);
    await until(() => weatherAsks().filter(p => p.startsWith('/alerts/')).length === 2);
    await page.waitForFunction(() => /Wind Advisory/.test(document.getElementById('wxAlerts').textContent));
    assert.deepEqual(await page.evaluate(() => window.__toasts), [['Weather alert: Wind Advisory (+1 more)', 'warn']]);
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.alerts = [];
    await context.close();
  }
});

test('a stored result holding more alerts than allowed is cut when read', async () => {
  const flood = Array.from({ length: 30 }, (_, i) => ({ id: 'a' + i, ev: 'Ev ' + i + ' ' + 'x'.repeat(200), sev: '', head: 'y'.repeat(900), ends: '' }));
  const young = { lat: 39.8, lng: -89.65, where: 'x', at: T0 - 10 * 60000, place: 'Springfield, IL', err: '', hours: [], days: [], alerts: flood };
  const { page, context } = await open({ storage: { 'qx.wx': young } });
  try {
    await openWeather(page);
    const shown = await page.$$eval('#wxAlerts .wx-alert', n => n.map(a => a.innerText.split('\n').map(l => l.length)));
    assert.equal(shown.length, 10);
    assert.deepEqual(shown[0], [80, 300]);
  } finally { await context.close(); }
});

test('ages and the young stored result: no load until the refresh is due', async () => {
  svc.requests.length = 0;
  const young = { lat: 39.8, lng: -89.65, where: 'x', at: T0 - 10 * 60000, place: 'Springfield, IL', err: '', hours: [], days: [], alerts: [] };
  const { page, context } = await open({ storage: { 'qx.wx': young } });
  try {
    await openWeather(page);
    assert.match(await text(page, 'wxWhere'), /\nas of 0620 \(10 min ago\)$/);
    await page.clock.runFor(60000);
    assert.deepEqual(weatherAsks(), []);
    await page.clock.runFor(1800000);
    await until(() => weatherAsks().length > 0);
    assert.equal(weatherAsks()[0], '/points/39.80,-89.65');
    await until(() => weatherAsks().length === 4);
    await page.waitForFunction(() => /Updates every/.test(document.getElementById('wxStat').textContent));
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('qx.wx')).place), 'Springfield, IL');
  } finally { await context.close(); }
});

test('failures: outside coverage, service down with a kept forecast, failing alerts, a foreign forecast host', async () => {
  svc.requests.length = 0;
  const { page, context, errors } = await open();
  const foreign = [];
  page.on('request', r => { if (r.url().startsWith('https://127.0.0.1:1/')) foreign.push(r.url()); });
  try {
    await openWeather(page);
    const load = async p => {
      await aimAt(page, p);
      await page.click('#wxGet');
      await page.waitForFunction(() => !/^Getting weather/.test(document.getElementById('wxStat').textContent));
      return text(page, 'wxStat');
    };
    assert.equal(await load([51.5, -0.13]), 'NWS forecasts cover the US and its territories only; sun and moon times are below.');
    assert.equal(await text(page, 'wxHours'), 'No hourly forecast.');
    assert.equal(await page.$$eval('#wxLight .wx-cell', c => c.length), 8);
    assert.match(await text(page, 'wxWhere'), /^Crosshair · /);

    // Alerts failing alone: no alerts, no error.
    svc.state.alertsFail = true;
    assert.match(await load(POINT), /^Updates every 30 minutes/);
    assert.equal(await text(page, 'wxAlerts'), '');
    svc.state.alertsFail = false;

    // The service down: the last forecast stays beside the new point.
    svc.state.fail = 503;
    assert.equal(await load([39.8, -89.65]), "Couldn't reach the weather service — showing the last forecast.");
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('qx.wx')));
    assert.deepEqual([kept.lat, kept.place, kept.hours.length], [39.8, 'Arlington, VA', 12]);
    svc.state.fail = 0;

    // A point answer naming forecast URLs elsewhere is not followed.
    await page.evaluate(() => localStorage.removeItem('qx.wx'));
    await page.reload();
    await openWeather(page);
    assert.equal(await load([40, -100]), "Couldn't reach the weather service.");
    assert.deepEqual(foreign, []);
    assert.deepEqual(quietly(errors), []);
  } finally {
    svc.state.fail = 0;
    svc.state.alertsFail = false;
    await context.close();
  }
});
