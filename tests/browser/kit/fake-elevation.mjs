// A fake elevation service for browser tests: an HTTPS server on an ephemeral
// loopback port that answers GET /v1/elevation like the real one, with the
// heights `heightAt(lat, lng)` gives. The page asks the fixed host of
// config/settings.test.json; route(context) sends those requests here, or
// refuses them (down = true) as an unreachable service would.
import { createServer } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';
import { makeCert } from './fake-tiles.mjs';

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
export const ELEV_BASE = settings.elevationUrl;

export async function startElevation() {
  const dir = mkdtempSync(join(tmpdir(), 'bz-elev-'));
  const svc = {
    requests: [],
    down: false,
    heightAt: (lat, lng) => Math.round((lat * 1000 + lng * 300) % 500 + 200),
    // Per request: extra delay in ms before answering (by request index).
    delayFor: () => 0,
    // Per request: replace the answer body (by request index and parsed query).
    bodyFor: null,
  };
  const server = createServer(makeCert(dir), (req, res) => {
    const u = new URL(req.url, 'https://x');
    const lat = (u.searchParams.get('latitude') || '').split(',');
    const lng = (u.searchParams.get('longitude') || '').split(',');
    const i = svc.requests.length;
    svc.requests.push({ path: u.pathname, lat, lng, at: Date.now() });
    const body = svc.bodyFor ? svc.bodyFor(i, lat, lng)
      : { elevation: lat.map((a, k) => svc.heightAt(Number(a), Number(lng[k]))) };
    setTimeout(() => {
      res.writeHead(u.pathname === '/v1/elevation' ? 200 : 404,
        { 'content-type': 'application/json', 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    }, svc.delayFor(i));
  });
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  svc.route = async context => {
    await context.route(`${ELEV_BASE}/**`, r => {
      if (svc.down) return r.abort('connectionrefused').catch(() => {});
      const u = new URL(r.request().url());
      u.host = `127.0.0.1:${port}`;
      return r.continue({ url: u.href }).catch(() => {});
    });
  };
  svc.close = async () => {
    await new Promise(r => { server.closeAllConnections?.(); server.close(r); });
    rmSync(dir, { recursive: true, force: true });
  };
  return svc;
}
