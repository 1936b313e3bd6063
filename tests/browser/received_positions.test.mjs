// Every receiver of a peer's or a stored position refuses one that is not an
// array of two numbers in range: plan routes, placed points, control-measure
// lines, range circles, teammates' positions and tracks, in Chromium.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './page-kit.mjs';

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
