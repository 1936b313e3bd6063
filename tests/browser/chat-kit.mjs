// Chat pages for browser tests and benchmarks: each page is its own Chromium
// context with its own per-install secret, joined to rooms through the panel.
import { randomBytes } from 'node:crypto';

export function secret() { return randomBytes(32).toString('base64'); }

// The device id the page must derive from a secret, computed independently.
export function devIdOf(sec) {
  let h1 = 0x811c9dc5;
  let h2 = 0x9e3779b9;
  for (let i = 0; i < sec.length; i++) {
    const c = sec.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ c, 2246822519) >>> 0;
    h2 = ((h2 << 13) | (h2 >>> 19)) >>> 0;
  }
  return h1.toString(16).padStart(8, '0') + (h2 >>> 16).toString(16).padStart(4, '0');
}

// Opens a page with a secret and a display name, the chat section shown.
export async function chatPage(kit, { name, sec = secret(), desktop = true, storage, init = '' } = {}) {
  const p = await kit.open({
    desktop,
    storage: { 'qx.region': 'skipped', ...(name !== undefined ? { 'qx.chatname': name } : {}), ...(storage || {}) },
    init: `window.__qxSecret = ${JSON.stringify(sec)};` + init,
  });
  await p.page.evaluate(() => {
    const comms = document.querySelector('#catBar [data-c="comms"]');
    if (comms) comms.click();
    const h = [...document.querySelectorAll('#dock .acc-h')].find(x => x.textContent.startsWith('Team chat'));
    if (!h.closest('.acc').classList.contains('open')) h.click();
  });
  await p.page.waitForFunction(() => document.getElementById('ch_log').getClientRects().length > 0 ||
    document.getElementById('ch_msg').getClientRects().length > 0);
  return { ...p, sec, dev: devIdOf(sec) };
}

// Saves (and so opens) a group through the panel's form.
export async function joinGroup(page, group, pass) {
  await page.evaluate(([g, p]) => {
    document.querySelector('#ch_view [data-v="groups"]').click();
    document.getElementById('ch_gname').value = g;
    document.getElementById('ch_gpass').value = p;
    document.getElementById('ch_gadd').click();
  }, [group, pass]);
  await page.waitForFunction(() => BZ.chatCrypto.roomKey() !== null, null, { timeout: 20000 });
}

export async function netOn(page) {
  await page.evaluate(() => { if (!BZ.chat._state().net) document.querySelector('#ch_tx [data-t="net"]').click(); });
}

export function waitStat(page, prefix, timeout = 20000) {
  return page.waitForFunction(t => document.getElementById('ch_stat').textContent.startsWith(t), prefix, { timeout });
}

export async function say(page, text) {
  await page.evaluate(t => {
    document.getElementById('ch_msg').value = t;
    document.getElementById('ch_send').click();
  }, text);
}

// Texts of the conversation's message lines (not notices).
export function lines(page) {
  return page.evaluate(() => [...document.querySelectorAll('#ch_log .chline')].map(l => ({
    name: l.querySelector('b').textContent,
    text: l.querySelector('.chtext').firstChild ? l.querySelector('.chtext').firstChild.textContent : '',
    via: l.querySelector('.via').textContent.trim(),
    status: l.querySelector('.mstat') ? l.querySelector('.mstat').textContent : null,
    html: l.innerHTML,
  })));
}

export function waitLine(page, text, timeout = 20000) {
  return page.waitForFunction(t => [...document.querySelectorAll('#ch_log .chtext')].some(x => x.textContent.startsWith(t)),
    text, { timeout });
}
