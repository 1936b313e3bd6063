// A fake weather service for browser tests and benchmarks: answers shaped
// like the National Weather Service API (points, forecast, hourly forecast,
// active alerts, 404 outside coverage). The
// page asks the fixed host of config/settings.test.json; a context route
// sends those requests on to an ephemeral loopback server. Every request is
// recorded with its Accept header. (The elevation service's fake is
// fake-elevation.mjs.)
import { createServer } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';
import { makeCert } from './fake-tiles.mjs';

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
export const SERVICE_HOSTS = { weather: new URL(settings.weatherUrl).host };

// Points the fake covers, by the two-decimal text the page sends.
export const POINTS = {
  '38.89,-77.05': { city: 'Arlington', state: 'VA', office: 'LWX' },
  '39.80,-89.65': { city: 'Springfield', state: 'IL', office: 'ILX' },
  // A tampered answer that names forecast URLs on another host.
  '40.00,-100.00': { city: 'Nowhere', state: 'NE', office: 'GID', elsewhere: true },
};

// Hourly periods from `from` (ms), an hour apart; every third without a
// precipitation value.
function hourly(from) {
  const start = Math.floor(from / 3600000) * 3600000;
  return Array.from({ length: 14 }, (_, i) => ({
    number: i + 1,
    startTime: new Date(start + i * 3600000).toISOString(),
    temperature: 41 + i,
    temperatureUnit: 'F',
    windDirection: 'NW',
    windSpeed: i === 0 ? '5 to 10 mph' : `${10 + i} mph`,
    probabilityOfPrecipitation: { unitCode: 'wmoUnit:percent', value: i % 3 === 2 ? null : 10 * (i % 5) },
    shortForecast: i === 1 ? 'Snow <b>likely</b>' : 'Partly Cloudy',
  }));
}
const DAY_NAMES = ['Tonight', 'Thursday', 'Thursday Night', 'Friday', 'Friday Night', 'Saturday', 'Saturday Night', 'Sunday'];
function daily() {
  return DAY_NAMES.map((n, i) => ({
    number: i + 1, name: n, temperature: 30 + 3 * i, windDirection: 'N', windSpeed: '5 to 15 mph',
    shortForecast: i === 0 ? '<img src=x onerror="window.__pwned=1">Clear' : 'Mostly Sunny',
    detailedForecast: i === 1
      ? 'Mostly sunny, with a high near 44. North wind 5 to 15 mph, with gusts as high as 25 mph. ' +
        'Patchy fog early, then clearing through the afternoon as drier air works in from the northwest.'
      : i === 3 ? '' : 'Clear, with a low around 28. Light winds.',
  }));
}

// state: { now() → ms, fail (status to answer for everything but alerts),
// alertsFail, alerts: [...] }.
export function serviceHandler(state) {
  const requests = [];
  const json = (res, status, body, type = 'application/geo+json') => {
    res.writeHead(status, { 'content-type': type, 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
    res.end(JSON.stringify(body));
  };
  function handle(service, req, res) {
    const url = new URL(req.url, 'https://x');
    requests.push({ service, path: url.pathname + url.search, accept: req.headers.accept || '' });
    const base = `https://${SERVICE_HOSTS.weather}`;
    if (url.pathname.startsWith('/alerts/active')) {
      if (state.alertsFail) return json(res, 500, { title: 'Unexpected Problem' }, 'application/problem+json');
      const alerts = state.alerts || [];
      return json(res, 200, { type: 'FeatureCollection', features: alerts.map(a => ({ id: base + '/alerts/' + a.id, properties: a })) });
    }
    if (state.fail) return json(res, state.fail, { title: 'Service Unavailable' }, 'application/problem+json');
    let m = /^\/points\/(-?\d+\.\d\d,-?\d+\.\d\d)$/.exec(url.pathname);
    if (m) {
      const p = POINTS[m[1]];
      if (!p) return json(res, 404, { title: 'Data Unavailable For Requested Point', status: 404 }, 'application/problem+json');
      const grid = p.elsewhere ? 'https://127.0.0.1:1/gridpoints' : `${base}/gridpoints`;
      return json(res, 200, {
        properties: {
          forecast: `${grid}/${p.office}/10,20/forecast`,
          forecastHourly: `${grid}/${p.office}/10,20/forecast/hourly`,
          relativeLocation: { properties: { city: p.city, state: p.state } },
        },
      });
    }
    m = /^\/gridpoints\/\w+\/10,20\/forecast(\/hourly)?$/.exec(url.pathname);
    if (m) return json(res, 200, { properties: { periods: m[1] ? hourly(state.now()) : daily() } });
    return json(res, 404, { title: 'Not Found' }, 'application/problem+json');
  }
  return { handle, requests };
}

// An ephemeral HTTPS server for Chromium. Returns { state, requests, route(context), close() }.
export async function startServices(state = {}) {
  state.now = state.now || (() => Date.now());
  const dir = mkdtempSync(join(tmpdir(), 'bz-services-'));
  const tls = makeCert(dir);
  const h = serviceHandler(state);
  const ports = {};
  const servers = [];
  for (const service of Object.keys(SERVICE_HOSTS)) {
    const s = createServer(tls, (req, res) => h.handle(service, req, res));
    await new Promise(r => s.listen(0, '127.0.0.1', r));
    ports[service] = s.address().port;
    servers.push(s);
  }
  return {
    state,
    requests: h.requests,
    async route(context) {
      for (const [service, host] of Object.entries(SERVICE_HOSTS)) {
        await context.route(`https://${host}/**`, r => {
          const u = new URL(r.request().url());
          u.host = `127.0.0.1:${ports[service]}`;
          return r.continue({ url: u.href }).catch(() => {});
        });
      }
    },
    async close() {
      await Promise.all(servers.map(s => new Promise(r => { s.closeAllConnections?.(); s.close(r); })));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
