// A real mosquitto as the chat relay, on the test build's fixed relay port
// (config/settings.test.json) with the test CA's certificate. Holding the
// fixed-port lock for the whole run; stopped by its pid, never by name.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { connect as netConnect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';
import { takeLock, testCa, CA_DIR } from '../../desktop/fixed-hosts.mjs';
import { freePort } from '../../desktop/driver.mjs';

const settings = JSON.parse(readFileSync(join(ROOT, 'config/settings.test.json'), 'utf8'));
export const RELAY_URL = settings.relayUrl;
export const RELAY_PORT = Number(new URL(RELAY_URL.replace(/^wss:/, 'https:')).port);

const sleep = ms => new Promise(r => setTimeout(r, ms));

function portOpen(port) {
  return new Promise(res => {
    const s = netConnect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); res(true); });
    s.once('error', () => res(false));
  });
}

// Starts mosquitto with persistence (sessions survive a restart) and returns
// { url, port, plainPort, stop(), start(), close(), log() }. The plain MQTT
// listener on loopback is what 2.0.11 needs to start at all, and what raw
// test subscribers use.
export async function startRelay() {
  const lock = await takeLock();
  let dir = null;
  try {
    testCa();
    dir = mkdtempSync(join(tmpdir(), 'bz-relay-'));
    const plainPort = await freePort();
    const conf = join(dir, 'mosquitto.conf');
    const root = process.getuid && process.getuid() === 0;
    writeFileSync(conf, [
      root ? 'user root' : '',
      `pid_file ${join(dir, 'pid')}`,
      'persistence true',
      `persistence_location ${dir}/`,
      `log_dest file ${join(dir, 'log')}`,
      'log_type error', 'log_type warning', 'log_type notice', 'log_type information',
      'allow_anonymous true',
      'max_queued_messages 1000',
      `listener ${plainPort} 127.0.0.1`,
      'protocol mqtt',
      `listener ${RELAY_PORT} 127.0.0.1`,
      'protocol websockets',
      'socket_domain ipv4',
      `certfile ${join(CA_DIR, 'server.pem')}`,
      `keyfile ${join(CA_DIR, 'server.key')}`,
      '',
    ].join('\n'));
    let pid = 0;
    const relay = {
      url: RELAY_URL, port: RELAY_PORT, plainPort, dir,
      async start() {
        rmSync(join(dir, 'pid'), { force: true });
        execFileSync('/usr/sbin/mosquitto', ['-c', conf, '-d'], { stdio: 'ignore' });
        for (let i = 0; i < 200; i++) {
          if (existsSync(join(dir, 'pid')) && await portOpen(RELAY_PORT) && await portOpen(plainPort)) {
            pid = Number(readFileSync(join(dir, 'pid'), 'utf8').trim());
            return;
          }
          await sleep(50);
        }
        throw new Error('mosquitto did not start:\n' + relay.log());
      },
      async stop() {
        if (!pid) return;
        const p = pid;
        pid = 0;
        try { process.kill(p, 'SIGTERM'); } catch { return; }
        for (let i = 0; i < 200; i++) {
          try { process.kill(p, 0); } catch { return; }
          await sleep(50);
        }
        try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
      },
      log() {
        try { return readFileSync(join(dir, 'log'), 'utf8'); } catch { return ''; }
      },
      async close() {
        await relay.stop();
        rmSync(dir, { recursive: true, force: true });
        await lock.release();
      },
    };
    await relay.start();
    return relay;
  } catch (e) {
    if (dir) rmSync(dir, { recursive: true, force: true });
    await lock.release();
    throw e;
  }
}

// A raw MQTT client (node's MQTT.js) on the plain loopback listener.
export async function rawClient(relay, opts = {}) {
  const mqtt = (await import('mqtt')).default;
  const c = mqtt.connect(`mqtt://127.0.0.1:${relay.plainPort}`, { reconnectPeriod: 0, ...opts });
  await new Promise((res, rej) => { c.once('connect', res); c.once('error', rej); });
  return c;
}
