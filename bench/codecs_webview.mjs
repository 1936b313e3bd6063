#!/usr/bin/env node
// Sealing and opening a 256-byte chat message inside the real desktop window
// (WebKitGTK's WebCrypto), against bare AES-GCM on the same key in the same
// run. Build the test preset first, then:
//   xvfb-run -a -s '-screen 0 1600x1000x24' node bench/codecs_webview.mjs
import { launch, makeHome } from '../tests/desktop/driver.mjs';

const home = makeHome();
const app = await launch(home);
try {
  const r = await app.execAsync(`const done = arguments[0];
    (async () => {
      const cc = BZ.chatCrypto, subtle = crypto.subtle;
      const t0 = performance.now();
      const key = await cc.bgDeriveKey('Alpha Team', 'correct horse battery');
      const derive = performance.now() - t0;
      const msg = { f: 'N0CALL', d: 'b39aa25d', t: 'x'.repeat(160), ts: 1765940000000 };
      const plain = new TextEncoder().encode(cc.padded(msg));
      const c = await cc.seal(key, msg);
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const bareCt = await subtle.encrypt({ name: 'AES-GCM', iv }, key, plain);
      async function round(op) {
        let n = 0; const s = performance.now();
        while (performance.now() - s < 400) { await Promise.all(Array.from({ length: 32 }, op)); n += 32; }
        return n / ((performance.now() - s) / 1000);
      }
      async function compare(ours, bare) {
        const rows = [];
        for (let i = 0; i < 7; i++) { const b = await round(bare); const o = await round(ours); rows.push([o, b, o / b]); }
        rows.sort((x, y) => x[2] - y[2]);
        return rows[3];
      }
      const seal = await compare(() => cc.seal(key, msg),
        () => subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, plain));
      const open = await compare(() => cc.open(key, c), () => subtle.decrypt({ name: 'AES-GCM', iv }, key, bareCt));
      const p0 = performance.now();
      let bytes;
      for (let i = 0; i < 20; i++) {
        const d = BZ.pdf.doc();
        for (let pg = 0; pg < 10; pg++) {
          if (pg) d.page();
          for (let row = 0; row < 33; row++) {
            d.rect(54, 60 + row * 20, 504, 20, { fill: row % 2 ? '#efefef' : null });
            for (let col = 0; col < 6; col++) d.text(60 + col * 80, 74 + row * 20, 'GRANITE', { size: 10, mono: true });
            d.line(54, 80 + row * 20, 558, 80 + row * 20, 0.3, '#bbbbbb');
          }
        }
        bytes = d.bytes();
      }
      return { derive, seal, open, pdfMs: (performance.now() - p0) / 20, pdfBytes: bytes.length };
    })().then(done, e => done(String(e)));`);
  if (typeof r === 'string') throw new Error(r);
  const f = n => n.toFixed(0);
  for (const [name, [o, b, ratio]] of [['seal', r.seal], ['open', r.open]]) {
    console.log(`web view ${name} 256 B: ${f(o)}/s vs bare AES-GCM ${f(b)}/s  ratio ${ratio.toFixed(2)} (target >= 0.80)`);
  }
  console.log(`web view room key derivation (150 000 PBKDF2 iterations): ${r.derive.toFixed(0)} ms`);
  console.log(`web view PDF, 10 pages: ${r.pdfMs.toFixed(2)} ms, ${r.pdfBytes} bytes`);
} finally {
  await app.quit();
  home.remove();
}
