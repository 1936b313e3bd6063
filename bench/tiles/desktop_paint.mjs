// Desktop window: time from a jump to a full 1440 x 900 screen of tiles that
// are already in the disk store (no network), painted. Tiles are asked for as
// qxtile URLs the way the map's layers ask; each jump shows an area not seen
// before, so the web view's own cache does not help. Reports the median.
//   xvfb-run -a -s '-screen 0 1600x1000x24' node bench/tiles/desktop_paint.mjs [jumps]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('../..', import.meta.url).pathname;
const release = join(root, 'build/release/src/platform/linux/brisolan');
process.env.BZ_BINARY ||= existsSync(release) ? release : join(root, 'build/test/src/platform/linux/brisolan');
const { launch, makeHome } = await import(join(root, 'tests/desktop/driver.mjs'));

const jumps = Number(process.argv[2] || 15);
const cols = 7, rows = 5, z = 12;  // 256 px tiles covering 1440 x 900 with a map's offset

const home = makeHome();
// Photo-like JPEG tiles of realistic size, a few variants.
const variants = [];
for (let i = 0; i < 6; i++)
  variants.push(execFileSync('convert', ['-size', '256x256', '-seed', String(i + 1), 'plasma:', '-quality', '85', 'jpeg:-']));
const store = join(home.appData, 'qxtiles', 'esat', String(z));
for (let j = 0; j < jumps + 1; j++)
  for (let c = 0; c < cols; c++)
    for (let r = 0; r < rows; r++) {
      const x = 1000 + j * cols + c, y = 1500 + r;
      mkdirSync(join(store, String(x)), { recursive: true });
      writeFileSync(join(store, String(x), `${y}.tile`), variants[(x + y) % variants.length]);
    }

const app = await launch(home);
const times = [];
try {
  await app.call('POST', '/window/rect', { width: 1440, height: 900 }).catch(() => {});
  const size = await app.exec('return [innerWidth, innerHeight]');
  await app.exec(`document.body.innerHTML = ''; document.body.style.cssText = 'margin:0;overflow:hidden'; return true`);
  for (let j = 0; j <= jumps; j++) {
    const ms = await app.execAsync(`const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      const pane = document.createElement('div');
      pane.style.cssText = 'position:absolute;left:-100px;top:-60px';
      const imgs = [];
      for (let r = 0; r < ${rows}; r++) for (let c = 0; c < ${cols}; c++) {
        const i = new Image(256, 256);
        i.style.cssText = 'position:absolute;left:' + c * 256 + 'px;top:' + r * 256 + 'px';
        i.src = 'qxtile://t/esat/${z}/' + (${1000 + j * cols} + c) + '/' + (1500 + r);
        imgs.push(i); pane.appendChild(i);
      }
      document.body.replaceChildren(pane);
      Promise.all(imgs.map(i => i.decode())).then(() => requestAnimationFrame(() => requestAnimationFrame(() =>
        done(performance.now() - t0))), e => done(-1));`);
    if (ms < 0) throw new Error('a tile did not load');
    if (j > 0) times.push(ms);  // the first jump warms the process up
  }
  times.sort((a, b) => a - b);
  const med = times[Math.floor(times.length / 2)];
  console.log(`window ${size[0]}x${size[1]}, ${cols * rows} cached tiles per jump, ${times.length} jumps`);
  console.log(`painted after a jump: median ${med.toFixed(1)} ms, min ${times[0].toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms`);
} finally {
  await app.quit();
  home.remove();
}
