// Fake tile services for browser tests: one HTTPS server per service host of
// the test settings (USGS, Esri, NAIP tiler), each on an ephemeral loopback
// port. The page asks for the fixed hosts of config/settings.test.json; a
// browser-context route sends those requests on to the ephemeral servers.
// Tiles are drawn from one seamless made-up terrain so screenshots read like a
// map; every request is recorded per service.
import { createServer } from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { ROOT } from './harness.mjs';

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
export const HOSTS = { usgs: settings.usgsHost, esri: settings.esriHost, naip: settings.naipHost };

// ---- PNG ----
const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const b of buf) c = CRC[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
export function png(w, h, rgb) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    rgb.copy(raw, y * (w * 3 + 1) + 1, y * w * 3, (y + 1) * w * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

// ---- terrain: fractal value noise over level-0 pixel space ----
function hash(ix, iy) {
  let h = (ix * 374761393 + iy * 668265263) | 0;
  h = (h ^ (h >>> 13)) * 1274126177 | 0;
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}
function vnoise(x, y) {
  const ix = Math.floor(x), iy = Math.floor(y);
  const fx = x - ix, fy = y - iy;
  const sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const a = hash(ix, iy), b = hash(ix + 1, iy), c = hash(ix, iy + 1), d = hash(ix + 1, iy + 1);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}
// Two scales: a continental one for small zooms and a local one (hills a few
// kilometres across, down to tens of metres) that fades in from level 8.
function fbm(u, v, f, octaves) {
  let s = 0, amp = 1, norm = 0;
  for (let o = 0; o < octaves; o++) { s += amp * vnoise(u * f, v * f); norm += amp; amp *= 0.5; f *= 2.03; }
  return s / norm;
}
function height(u, v, z, e) {
  const cont = fbm(u, v, 0.06, Math.min(z + 4, 8));
  const w = Math.max(0, Math.min(1, (z - 7) / 3));
  if (!w) return cont;
  const oct = Math.max(1, Math.min(9, Math.round(Math.log2(1 / (e * 20))) + 1));
  return cont * (1 - 0.6 * w) + fbm(u + 17.3, v + 9.1, 20, oct) * 0.6 * w;
}

const lerp = (a, b, t) => a + (b - a) * t;
function mix(c1, c2, t) { return [lerp(c1[0], c2[0], t), lerp(c1[1], c2[1], t), lerp(c1[2], c2[2], t)]; }

function shade(style, h, hx, hy, u, v) {
  const light = Math.max(0, Math.min(1, 0.62 + (hx - hy) * 1.2));
  if (style === 'hill') { const g = 70 + light * 170; return [g, g, g]; }
  const water = h < 0.3;
  if (style === 'topo' || style === 'utopo') {
    if (h < 0.3) return [168, 206, 232];
    const base = style === 'utopo' ? mix([232, 238, 214], [214, 226, 190], vnoise(u * 0.9, v * 0.9)) : [239, 232, 210];
    const line = Math.abs(((h * 60) % 1) - 0.5) > 0.47;
    const index = Math.abs(((h * 12) % 1) - 0.5) > 0.485;
    const c = index ? [150, 104, 60] : line ? [190, 150, 104] : base;
    return mix(c, [c[0] * 0.8, c[1] * 0.8, c[2] * 0.8], 1 - light);
  }
  if (water) return mix([18, 38, 52], [30, 58, 70], vnoise(u * 300, v * 300));
  // Fields a few hundred metres across, only where they would show.
  const field = vnoise(Math.floor(u * 520), Math.floor(v * 380));
  const fieldish = vnoise(u * 60, v * 60) > 0.42;
  let c = h < 0.5 ? mix([38, 62, 30], [70, 88, 44], (h - 0.3) / 0.2)
    : h < 0.62 ? mix([70, 88, 44], [112, 104, 70], (h - 0.5) / 0.12) : mix([112, 104, 70], [150, 146, 136], Math.min(1, (h - 0.62) / 0.1));
  if (h < 0.55 && fieldish && field > 0.55) c = mix(c, style === 'naip' ? [150, 150, 90] : field > 0.8 ? [140, 128, 80] : [96, 120, 60], 0.6);
  return c.map(x => x * (0.55 + light * 0.6));
}

const cache = new Map();
export function tilePng(style, z, x, y, size = 256) {
  const key = `${style}/${z}/${x}/${y}/${size}`;
  if (cache.has(key)) return cache.get(key);
  const rgb = Buffer.alloc(size * size * 3);
  const scale = 256 / size / 2 ** z;
  const e = scale;
  // Heights once per pixel corner, one row and column past the tile: the
  // slopes below read the right and lower neighbours (scale is a power of
  // two, so u + e is exactly the next pixel's u).
  const n = size + 1;
  const hs = new Float64Array(n * n);
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) hs[j * n + i] = height((x * size + i) * scale, (y * size + j) * scale, z, e);
  }
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const u = (x * size + px) * scale, v = (y * size + py) * scale;
      const h = hs[py * n + px];
      // Slope per unit of the local relief's wavelength, the same at every zoom.
      const k = 1 / (e * 20) * 0.9;
      const hx = (hs[py * n + px + 1] - h) * k, hy = (hs[(py + 1) * n + px] - h) * k;
      const c = shade(style, h, hx, hy, u, v);
      const i = (py * size + px) * 3;
      rgb[i] = c[0]; rgb[i + 1] = c[1]; rgb[i + 2] = c[2];
    }
  }
  const out = png(size, size, rgb);
  cache.set(key, out);
  return out;
}

// Which drawing each service path gets.
function styleOf(service, path) {
  if (service === 'naip') return 'naip';
  if (/Hillshade/.test(path)) return 'hill';
  if (/USGSTopo/.test(path)) return 'utopo';
  if (/Topo_Map/.test(path)) return 'topo';
  return 'img';
}

// Parses z/x/y out of a tile path of either order: ArcGIS "{z}/{y}/{x}" or the tiler's "{z}/{x}/{y}.png".
export function tileZXY(service, path) {
  if (service === 'naip') {
    const m = path.match(/\/(\d+)\/(\d+)\/(\d+)\.png/);
    return m ? { z: +m[1], x: +m[2], y: +m[3] } : null;
  }
  const m = path.match(/\/tile\/(\d+)\/(\d+)\/(\d+)/);
  return m ? { z: +m[1], x: +m[3], y: +m[2] } : null;
}

export function makeCert(dir) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { stdio: 'ignore' });
  return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
}

// Starts the three services. Returns { requests: {usgs,esri,naip: [path]}, route(context), close() }.
export async function startTiles() {
  const dir = mkdtempSync(join(tmpdir(), 'bz-tiles-'));
  const tls = makeCert(dir);
  const requests = { usgs: [], esri: [], naip: [] };
  const servers = {};
  // Tiles are drawn one at a time between other events: the test's own
  // traffic with the browser never waits behind a screenful of drawing, and
  // a tile the page gave up on (the view moved on) is not drawn at all.
  const queue = [];
  let drawing = false;
  const drawNext = () => {
    const job = queue.shift();
    if (!job) { drawing = false; return; }
    if (!job.gone) job.send();
    setImmediate(drawNext);
  };
  for (const service of Object.keys(HOSTS)) {
    const server = createServer(tls, (req, res) => {
      requests[service].push(req.url);
      const t = tileZXY(service, req.url);
      if (!t) { res.writeHead(404).end(); return; }
      const job = {
        gone: false,
        send() {
          const body = tilePng(styleOf(service, req.url), t.z, t.x, t.y);
          res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
          res.end(body);
        },
      };
      res.once('close', () => { job.gone = true; });
      queue.push(job);
      if (!drawing) { drawing = true; setImmediate(drawNext); }
    });
    await new Promise(r => server.listen(0, '127.0.0.1', r));
    servers[service] = server;
  }
  const ports = Object.fromEntries(Object.entries(servers).map(([k, s]) => [k, s.address().port]));
  return {
    requests,
    ports,
    clear() { for (const k of Object.keys(requests)) requests[k].length = 0; },
    // Sends the page's requests for the fixed test hosts to these servers.
    async route(context) {
      for (const [service, host] of Object.entries(HOSTS)) {
        await context.route(`https://${host}/**`, r => {
          const u = new URL(r.request().url());
          u.host = `127.0.0.1:${ports[service]}`;
          return r.continue({ url: u.href }).catch(() => {});
        });
      }
    },
    async close() {
      await Promise.all(Object.values(servers).map(s => new Promise(r => { s.closeAllConnections?.(); s.close(r); })));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
