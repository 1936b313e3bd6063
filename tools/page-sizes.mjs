#!/usr/bin/env node
// The page's largest files and functions, by lines: a reader's measure of
// what no longer reads at once. Functions are found by `function name(` and
// their braces counted outside strings and comments (close enough to rank).
//   node tools/page-sizes.mjs [count]   (from the repository root; vendor excluded)
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const count = Number(process.argv[2] || 10);
const root = join(import.meta.dirname, '..', 'www', 'js');

function walk(dir) {
  return readdirSync(dir).flatMap(n => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? walk(p) : p.endsWith('.js') ? [p] : [];
  });
}

// Each function's name and line span; nested functions are listed too.
function functions(text) {
  const out = [];
  const re = /function\s+([\w$]+)\s*\([^)]*\)\s*\{/g;
  let m;
  while ((m = re.exec(text))) {
    let depth = 0, i = m.index + m[0].length - 1, quote = null;
    for (; i < text.length; i++) {
      const c = text[i];
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = null;
        continue;
      }
      if (c === '/' && text[i + 1] === '/') { i = text.indexOf('\n', i); if (i < 0) break; continue; }
      if (c === '/' && text[i + 1] === '*') { i = text.indexOf('*/', i + 2) + 1; continue; }
      if (c === "'" || c === '"' || c === '`') { quote = c; continue; }
      if (c === '/' && /[(,=:[!&|?{};+]\s*$/.test(text.slice(Math.max(0, i - 8), i))) {
        // A regular expression literal: skip to its closing slash.
        for (let cls = false, j = i + 1; j < text.length; j++) {
          if (text[j] === '\\') { j++; continue; }
          if (text[j] === '[') cls = true;
          else if (text[j] === ']') cls = false;
          else if (text[j] === '/' && !cls) { i = j; break; }
        }
        continue;
      }
      if (c === '{') depth++;
      else if (c === '}' && --depth === 0) break;
    }
    const first = text.slice(0, m.index).split('\n').length;
    const last = text.slice(0, i).split('\n').length;
    out.push({ name: m[1], lines: last - first + 1 });
  }
  return out;
}

const files = walk(root).map(p => {
  const text = readFileSync(p, 'utf8');
  return { file: relative(join(root, '..', '..'), p), lines: text.split('\n').length - 1, fns: functions(text) };
});
const byLines = (a, b) => b.lines - a.lines;
console.log('files:');
for (const f of [...files].sort(byLines).slice(0, count)) console.log(`  ${String(f.lines).padStart(5)}  ${f.file}`);
console.log('functions:');
const fns = files.flatMap(f => f.fns.map(fn => ({ ...fn, file: f.file })));
for (const fn of fns.sort(byLines).slice(0, count)) console.log(`  ${String(fn.lines).padStart(5)}  ${fn.file} ${fn.name}`);
