// A plan's round trip through the real relay (mosquitto on the fixed relay
// port): saved on one page, sent from its plan list, stored by the other page
// and loaded there into the same routes, points and view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, catchWs } from './kit/page-kit.mjs';
import { startRelay } from './kit/relay.mjs';
import { chatPage, joinGroup, netOn, waitStat } from './kit/chat-kit.mjs';

let kit, relay;
before(async () => { relay = await startRelay(); kit = await startKit(); });
after(async () => { await kit?.close(); await relay?.close(); });

test('a plan sent from one page arrives in the other, is stored and loads identically', async () => {
  const A = await chatPage(kit, { name: 'Alice', init: catchWs('plans') });
  const B = await chatPage(kit, { name: 'Bee', init: catchWs('plans') });
  try {
    for (const p of [A, B]) { await joinGroup(p.page, 'Plans', 'pw plans'); await netOn(p.page); await waitStat(p.page, 'Connected · Plans'); }
    await A.page.evaluate(() => {
      __ws.map.setView([38.9, -77], 13, { animate: false });
      __ws.makeRoute('Ridge', '#e5484d');
      __ws.addWaypoint(__ws.L.latLng(38.9, -77));
      const m = __ws.addWaypoint(__ws.L.latLng(38.91, -77.01));
      m._nm = 'Gap';
      __ws.recreateMarker({ k: 'pin' }, [38.95, -77.05]);
      document.getElementById('planName').value = 'Op <Dawn>';
      document.getElementById('planSave').click();
      document.querySelector('#planList .send').click();
    });
    assert.equal(await A.page.evaluate(() => document.getElementById('stat').textContent), 'plan sent via chat');
    const sent = await A.page.evaluate(() => BZ.DB.get('qx.plans')[0]);
    await B.page.waitForFunction(() => (BZ.DB.get('qx.plans') || []).length === 1, null, { timeout: 20000 });
    const got = await B.page.evaluate(() => JSON.parse(localStorage.getItem('qx.plans'))[0]);
    assert.equal(got.name, 'Op <Dawn> (from Alice)');
    assert.deepEqual({ ...got, id: 0, name: 0 }, { ...sent, id: 0, name: 0 });
    assert.equal(await B.page.evaluate(() => document.querySelector('#planList .lsname').textContent), 'Op <Dawn> (from Alice)');
    // Loaded on B, a new snapshot there holds the same map work as A's plan.
    const again = await B.page.evaluate(() => {
      __ws.map.setView([10, 10], 5, { animate: false });
      document.querySelector('#planList .rtbtn').click();
      return __ws.snapshotPlan('x');
    });
    assert.deepEqual(again.routes, sent.routes);
    assert.deepEqual(again.markers, sent.markers);
    assert.equal(again.view.zoom, sent.view.zoom);
    assert.equal(again.view.base, sent.view.base);
    assert.deepEqual([again.view.lat.toFixed(4), again.view.lng.toFixed(4)], [sent.view.lat.toFixed(4), sent.view.lng.toFixed(4)]);
    assert.equal(await B.page.evaluate(() => document.getElementById('stat').textContent), 'loaded plan: Op <Dawn> (from Alice)');
  } finally {
    await A.context.close();
    await B.context.close();
  }
});
