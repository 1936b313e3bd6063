// A pseudo-terminal made by socat stands in for a KISS TNC: the program opens
// the pty behind `link` (listed under the test build's serial folder) and the
// test reads and writes the far end through socat's standard input and output.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { endProcess } from './driver.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

export async function fakeRadio(link, { onData } = {}) {
  const p = spawn('socat', ['-d', '-d', `pty,raw,echo=0,link=${link}`, 'STDIO'], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  let received = Buffer.alloc(0);
  p.stdout.on('data', d => {
    received = Buffer.concat([received, d]);
    if (onData) onData(d);
  });
  for (let i = 0; !existsSync(link); i++) {
    if (i > 100) throw new Error('socat made no pty');
    await sleep(50);
  }
  return {
    pid: p.pid,
    write: bytes => p.stdin.write(Buffer.from(bytes)),
    received: () => received,
    stop: () => endProcess(p.pid),
  };
}

// Cuts a byte stream into whole KISS frames (FEND to FEND, escapes left as
// they are): push(bytes) returns the frames completed so far.
export function kissSplitter() {
  let buf = Buffer.alloc(0);
  return bytes => {
    buf = Buffer.concat([buf, bytes]);
    const out = [];
    for (;;) {
      const a = buf.indexOf(0xc0);
      if (a < 0) { buf = Buffer.alloc(0); break; }
      const b = buf.indexOf(0xc0, a + 1);
      if (b < 0) { buf = buf.subarray(a); break; }
      if (b > a + 1) out.push(Buffer.from(buf.subarray(a, b + 1)));
      buf = buf.subarray(b);
    }
    return out;
  };
}
