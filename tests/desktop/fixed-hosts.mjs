// The test build's service hosts are fixed loopback ports (config/
// settings.test.json) trusted through the test CA at its fixed path. A test
// that serves them first takes the machine-wide lock, so two test runs never
// fight over the ports or the CA.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:https';
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ROOT } from './driver.mjs';

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
export const LOCK = '/tmp/brisolan-fixed-ports.lock';
export const CA_DIR = dirname(settings.caFile);

// Holds the lock until release() (a flock process that waits on its stdin).
export function takeLock() {
  return new Promise((resolve, reject) => {
    const p = spawn('flock', [LOCK, 'sh', '-c', 'echo locked; exec cat >/dev/null'], { stdio: ['pipe', 'pipe', 'ignore'] });
    p.once('error', reject);
    p.stdout.once('data', () => resolve({
      release: () => new Promise(r => {
        if (p.exitCode !== null) return r();
        p.once('exit', r);
        p.stdin.end();
      }),
    }));
  });
}

const ssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });

// The CA and a 127.0.0.1 certificate it signed; made anew when missing or
// about to expire. Call while holding the lock.
export function testCa() {
  const f = n => join(CA_DIR, n);
  const fresh = () => {
    try { ssl('x509', '-checkend', '86400', '-noout', '-in', f('server.pem')); return existsSync(f('server.key')) && existsSync(f('ca.pem')); } catch { return false; }
  };
  if (!fresh()) {
    const tmp = mkdtempSync(CA_DIR + '.new-');
    const t = n => join(tmp, n);
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    ssl('req', '-x509', ...ec, '-keyout', t('ca.key'), '-out', t('ca.pem'), '-days', '30', '-subj', '/CN=brisolan-test-ca',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    ssl('req', ...ec, '-keyout', t('server.key'), '-out', t('server.csr'), '-subj', '/CN=127.0.0.1');
    writeFileSync(t('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
    ssl('x509', '-req', '-in', t('server.csr'), '-CA', t('ca.pem'), '-CAkey', t('ca.key'), '-CAcreateserial',
      '-out', t('server.pem'), '-days', '30', '-extfile', t('ext.cnf'));
    rmSync(CA_DIR, { recursive: true, force: true });
    renameSync(tmp, CA_DIR);
  }
  return { key: readFileSync(f('server.key')), cert: readFileSync(f('server.pem')) };
}

// HTTPS servers on the fixed ports of `hosts` ({name: "127.0.0.1:port"}),
// each answering with handler(name, req, res).
export async function serveFixed(hosts, handler) {
  const tls = testCa();
  const servers = [];
  for (const [name, host] of Object.entries(hosts)) {
    const port = Number(host.split(':')[1]);
    const s = createServer(tls, (req, res) => handler(name, req, res));
    await new Promise((res, rej) => { s.once('error', rej); s.listen(port, '127.0.0.1', res); });
    servers.push(s);
  }
  return {
    async close() {
      await Promise.all(servers.map(s => new Promise(r => { s.closeAllConnections?.(); s.close(r); })));
    },
  };
}

export const TILE_HOSTS = { usgs: settings.usgsHost, esri: settings.esriHost, naip: settings.naipHost };
