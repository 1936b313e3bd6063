// The sample relay configuration's persistence, on a real mosquitto: what it
// acknowledged for an absent member survives a crash of the relay (kill -9).
// Only the listeners and paths are the test's own; every persistence setting
// is taken from config/relay/mosquitto.conf as shipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './kit/harness.mjs';
import { freePort } from '../desktop/driver.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

function sampleStoreLines() {
  const text = readFileSync(join(ROOT, 'config/relay/mosquitto.conf'), 'utf8');
  return text.split('\n').map(l => l.trim())
    .filter(l => /^(persistence|autosave_\w+|max_queued_messages)\s/.test(l) && !l.startsWith('persistence_location'));
}

async function relay(dir, port) {
  const conf = join(dir, 'm.conf');
  writeFileSync(conf, [
    process.getuid() === 0 ? 'user root' : '',
    `pid_file ${join(dir, 'pid')}`,
    ...sampleStoreLines(),
    `persistence_location ${dir}/`,
    `log_dest file ${join(dir, 'log')}`,
    'allow_anonymous true',
    `listener ${port} 127.0.0.1`,
    '',
  ].join('\n'));
  rmSync(join(dir, 'pid'), { force: true });
  execFileSync('/usr/sbin/mosquitto', ['-c', conf, '-d'], { stdio: 'ignore' });
  for (let i = 0; i < 200 && !existsSync(join(dir, 'pid')); i++) await sleep(25);
  await sleep(100);
  return Number(readFileSync(join(dir, 'pid'), 'utf8').trim());
}

// `onMessage` is attached before the connection: a resumed session's queue
// arrives right after the acknowledgement.
async function client(port, opts, onMessage) {
  const mqtt = (await import('mqtt')).default;
  for (let i = 0; ; i++) {
    try {
      const c = mqtt.connect(`mqtt://127.0.0.1:${port}`, { reconnectPeriod: 0, ...opts });
      if (onMessage) c.on('message', onMessage);
      await new Promise((res, rej) => { c.once('connect', res); c.once('error', rej); c.once('close', () => rej(new Error('closed'))); });
      return c;
    } catch (e) {
      if (i > 40) throw e;
      await sleep(100);
    }
  }
}

const gone = pid => { try { process.kill(pid, 0); return false; } catch { return true; } };

test('the sample relay configuration keeps acknowledged messages for an absent member through kill -9', async () => {
  assert.ok(sampleStoreLines().includes('persistence true'));
  const dir = mkdtempSync(join(tmpdir(), 'bz-relayconf-'));
  const port = await freePort();
  let pid = await relay(dir, port);
  try {
    const topic = 'qxap/crashcheck';
    const away = await client(port, { clientId: 'away-member', clean: false });
    await away.subscribeAsync(topic, { qos: 1 });
    await away.endAsync();

    const sender = await client(port, { clientId: 'sender' });
    const sent = [];
    for (let i = 0; i < 12; i++) {
      await sender.publishAsync(topic, 'queued ' + i, { qos: 1 });   // resolves on the relay's acknowledgement
      sent.push('queued ' + i);
    }
    sender.end(true);
    // mosquitto acknowledges a message in the same turn of its loop that
    // writes the store, the acknowledgement first: a crash within that
    // instant can still lose the last one. Anything acknowledged a moment
    // earlier must survive.
    await sleep(100);
    process.kill(pid, 'SIGKILL');
    for (let i = 0; i < 100 && !gone(pid); i++) await sleep(20);

    pid = await relay(dir, port);
    const got = [];
    const back = await client(port, { clientId: 'away-member', clean: false }, (t, p) => got.push(p.toString()));
    for (let i = 0; i < 100 && got.length < sent.length; i++) await sleep(50);
    await back.endAsync();
    assert.deepEqual(got, sent);
  } finally {
    try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    for (let i = 0; i < 100 && !gone(pid); i++) await sleep(20);
    rmSync(dir, { recursive: true, force: true });
  }
});
