// Every receiver of a peer's or a stored position refuses one that is not an
// array of two numbers in range: plan routes, placed points, control-measure
// lines, range circles, teammates' positions and tracks, loaded from storage
// or taken from a teammate's chat message, in Chromium.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { chatPage, joinGroup } from './kit/chat-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

// Positions a peer could send that look like one but are not arrays, or are
// not two numbers.
const BAD = {
  'numeric-key object': { 0: 38.9, 1: -77 },
  'lat/lng object': { lat: 38.9, lng: -77 },
  text: '38.9,-77',
  'numbers as text': ['38.9', '-77'],
};

test('a received position that is not an array of two numbers is refused by every receiver', async () => {
  const { page, context, errors } = await kit.open({ init: catchWs('plans') });
  try {
    for (const [what, bad] of Object.entries(BAD)) {
      const got = await page.evaluate(b => {
        const ws = window.__ws;
        const a = [38.9, -77], c = [38.91, -77.01];
        ws.loadPlanData({
          name: 'p',
          routes: [{ name: 'R', color: '#ff0000', wps: [b, a, c] }],
          markers: [{ ll: b, ser: { k: 'pin' } }, { ll: a, ser: { k: 'pin' } }],
          // A line keeps two points: with the bad one refused, none is left.
          lines: [{ t: 'PL', n: '1', pts: [b, a] }],
          // A circle entry is [lat, lng, radius] itself.
          circles: [Array.isArray(b) ? [b[0], b[1], 500] : Object.assign({ 2: 500 }, b), [38.9, -77, 500]],
        });
        const snap = ws.snapshotPlan('s', []);
        ws.teamLocUpdate('bad', { loc: b, t: Date.now() });
        BZ.DB.set('qx.tracks', [{ id: 't1', name: 'T', pts: [b, b], dist: 0 }]);
        ws.renderTracks();
        document.querySelector('#tk_list .rtbtn:not(.del)').click();
        return {
          wps: snap.routes.map(r => r.wps.length),
          markers: snap.markers.length,
          linePts: (snap.lines || []).map(l => l.pts.length),
          circles: (snap.circles || []).length,
          team: document.querySelectorAll('.teamarrow').length,
          track: document.getElementById('stat').textContent,
        };
      }, bad);
      assert.deepEqual(got, { wps: [2], markers: 1, linePts: [], circles: 1, team: 0, track: 'this track has no points' }, what);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// What a teammate's message may carry in place of a position.
const BAD_SHARED = {
  'numeric-key object': { 0: 38.9, 1: -77 },
  text: '38.9,-77',
  number: 38.9,
  nested: [[38.9, -77], [38.91, -77.01]],
  'numbers as text': ['38.9', '-77'],
};

test('a shared item with a position that is not an array of two numbers is refused by every chat receiver', async () => {
  const { page, context, errors } = await chatPage(kit, { name: 'Bee', init: catchWs('plans') });
  try {
    await joinGroup(page, 'Ridge', 'pw ridge');
    for (const [what, bad] of Object.entries(BAD_SHARED)) {
      const got = await page.evaluate(async b => {
        const ws = window.__ws;
        const a = [38.9, -77], c = [38.91, -77.01];
        const take = async (from, item) => {
          const m = { f: from, t: Date.now(), x: 'item', ...item };
          const sealed = await BZ.chatCrypto.seal(BZ.chatCrypto.roomKey(), m);
          BZ.chat._internal.handleMsg(m, 'm' + Math.random().toString(36).slice(2, 10), sealed, 'net');
        };
        const placed = ws.placedData().length;
        const routes = ws.routes().length;
        await take('Alice', { points: [{ ser: { k: 'pin' }, ll: b }, { ser: { k: 'pin' }, ll: a }] });
        await take('Alice', { route: { name: 'R', color: '#ff0000', hw: 0, wps: [b, a, c] } });
        await take('Alice', { track: { name: 'T', pts: [b, a, c], dist: 10 } });
        await take('Alice', { plan: { name: 'P', routes: [{ name: 'R', wps: [b, a, c] }],
          markers: [{ ser: { k: 'pin' }, ll: b }, { ser: { k: 'pin' }, ll: a }],
          circles: [Array.isArray(b) ? [b[0], b[1], 500] : b, [38.9, -77, 500]] } });
        // A live position from one teammate is bad, from another good.
        const arrows = () => document.querySelectorAll('.teamarrow').length;
        const before = arrows();
        const tag = Math.random().toString(36).slice(2, 8);
        await take('Carol' + tag, { loc: b, hdg: 0 });
        const afterBad = arrows();
        await take('Dave' + tag, { loc: a, hdg: 0 });
        const track = BZ.DB.get('qx.tracks')[0];
        const plan = BZ.DB.get('qx.plans')[0];
        return {
          points: ws.placedData().length - placed,
          route: ws.routes().slice(routes).map(r => r.wps.length),
          track: track.pts,
          plan: { wps: plan.routes.map(r => r.wps.length), markers: plan.markers.length, circles: plan.circles.length },
          positions: [afterBad - before, arrows() - before],
          taken: [...document.querySelectorAll('#ch_log .chtext')].slice(-4).map(x => x.textContent.split(':')[0]),
        };
      }, bad);
      assert.deepEqual(got, {
        points: 1,
        route: [2],
        track: [[38.9, -77], [38.91, -77.01]],
        plan: { wps: [2], markers: 1, circles: 1 },
        positions: [0, 1],
        taken: ['[2 points shared — added to your map]', '[Route shared', '[Track shared', '[Plan shared'],
      }, what);
    }
    // No script error; what the page fails to fetch with no server behind it is not this test's.
    assert.deepEqual(errors.filter(e => !e.includes('Failed to load resource')), []);
  } finally {
    await context.close();
  }
});
