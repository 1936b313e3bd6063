// Driving the GTK Save panel under Xvfb with xdotool: find it once it is
// mapped, then type into it as a user would.
import { execFileSync } from 'node:child_process';

export const sleep = ms => new Promise(r => setTimeout(r, ms));
export const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000 }).trim();

// The chooser's window id, once it is mapped.
export async function chooser(timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const ids = xdo('search', '--onlyvisible', '--name', '^Save$').split('\n').filter(Boolean);
      if (ids.length) return ids[ids.length - 1];
    } catch { /* none yet */ }
    if (Date.now() > end) throw new Error('no Save panel appeared');
    await sleep(100);
  }
}

// keys: [{ key: 'ctrl+a' } | { text: '...' }], typed into window `win`.
export async function type(win, keys) {
  xdo('windowfocus', '--sync', win);
  await sleep(300);
  for (const k of keys) {
    if (k.key) xdo('key', '--clearmodifiers', k.key);
    else xdo('type', '--delay', '10', k.text);
    await sleep(150);
  }
}
