// Chat pages for browser tests and benchmarks: each page is its own Chromium
// context with its own per-install secret, joined to rooms through the panel.
import { before, after } from 'node:test';
import { randomBytes } from 'node:crypto';
import { startKit } from './page-kit.mjs';
import { startRelay } from './relay.mjs';

export function secret() { return randomBytes(32).toString('base64'); }

// A test file's relay and browser, started before its tests and ended after:
// read `relay` and `kit` from the returned object inside the tests.
export function relayAndKit() {
  const env = { relay: null, kit: null };
  before(async () => {
    env.relay = await startRelay();
    env.kit = await startKit();
  });
  after(async () => {
    await env.kit?.close();
    await env.relay?.close();
  });
  return env;
}

// Opens a dock section by its header's text (the Comms group shown first).
export function showSection(page, title) {
  return page.evaluate(t => {
    const comms = document.querySelector('#catBar [data-c="comms"]');
    if (comms) comms.click();
    const h = [...document.querySelectorAll('#dock .acc-h')].find(x => x.textContent.startsWith(t));
    if (!h.closest('.acc').classList.contains('open')) h.click();
  }, title);
}

// Opens a page with a secret and a display name, the chat section shown;
// `dev` is the device id the page derived from its secret.
export async function chatPage(kit, { name, sec = secret(), desktop = true, storage, init = '' } = {}) {
  const p = await kit.open({
    desktop,
    storage: { 'qx.region': 'skipped', ...(name !== undefined ? { 'qx.chatname': name } : {}), ...(storage || {}) },
    init: `window.__qxSecret = ${JSON.stringify(sec)};` + init,
  });
  await showSection(p.page, 'Team chat');
  await p.page.waitForFunction(() => document.getElementById('ch_log').getClientRects().length > 0 ||
    document.getElementById('ch_msg').getClientRects().length > 0);
  return { ...p, sec, dev: await p.page.evaluate(() => BZ.chatCrypto.devId()) };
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

// Joins every page to one group with the internet transport on, connected.
export async function joinAll(pages, group, pass) {
  for (const p of pages) {
    await joinGroup(p.page, group, pass);
    await netOn(p.page);
    await waitStat(p.page, 'Connected · ' + group);
  }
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

// Crashes a chat page's renderer once it has published nothing for 3.3 s
// (a leave within 3 s of a member's last message counts as a reconnect).
// Resolves to the time of the crash.
export async function crashWhenQuiet(p) {
  await p.page.evaluate(() => {
    window.__lastPub = performance.now();
    BZ.chat._state().mqtt.on('packetsend', m => { if (m.cmd === 'publish') window.__lastPub = performance.now(); });
  });
  await p.page.waitForFunction(() => performance.now() - window.__lastPub > 3300, null, { timeout: 20000, polling: 100 });
  const cdp = await p.context.newCDPSession(p.page);
  const t0 = Date.now();
  cdp.send('Page.crash').catch(() => {});
  return t0;
}
