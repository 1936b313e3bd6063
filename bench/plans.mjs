// Saving and loading a plan of 2 000 placed points and a route of 2 000
// waypoints in headless Chromium (desktop layout), against JSON serialisation
// of the same plan data alone (stringify for save, parse for load) measured
// in the same page and run, alternating; medians, ratios and the bytes the
// plan takes in qx.plans. Save is the Save button's work (snapshot, storage
// write, list; all of it synchronous); load is the list's Load button until
// the next painted frame, replacing what the previous run loaded (every
// point, waypoint and leg label drawn, the old ones taken away). For scale,
// the time of two frames with nothing changed on the same map.
//   node bench/plans.mjs [runs]   (build the test preset first)
import { startKit, catchWs } from '../tests/browser/kit/page-kit.mjs';
import { startElevation } from '../tests/browser/kit/fake-elevation.mjs';

const runs = Number(process.argv[2] || 7);
const kit = await startKit();
const elev = await startElevation();
const { page, context } = await kit.open({ desktop: true, init: catchWs('plans') });
await elev.route(context);

const out = await page.evaluate(async (runs) => {
  const ws = __ws;
  const med = a => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  ws.map.setView([38.9, -77], 12, { animate: false });
  for (let i = 0; i < 2000; i++) ws.recreateMarker({ k: 'pin' }, [38.8 + (i % 50) * 0.004, -77.1 + Math.floor(i / 50) * 0.004]);
  ws.makeRoute('Long', '#4ea8de');
  for (let i = 0; i < 2000; i++) ws.addWaypoint(ws.L.latLng(38.85 + i * 0.0001, -77.05 + (i % 2) * 0.001));
  await painted();
  const save = [], load = [], ser = [], par = [], idle = [];
  let bytes = 0;
  for (let r = 0; r < runs; r++) {
    BZ.DB.del('qx.plans');
    ws.renderPlans();
    await painted();
    let t = performance.now();
    await painted();
    idle.push(performance.now() - t);
    t = performance.now();
    document.getElementById('planSave').click();
    save.push(performance.now() - t);
    const raw = localStorage.getItem('qx.plans');
    bytes = new TextEncoder().encode(raw).length;
    const plan = BZ.DB.get('qx.plans')[0];
    t = performance.now();
    const text = JSON.stringify([plan]);
    ser.push(performance.now() - t);
    t = performance.now();
    JSON.parse(text);
    par.push(performance.now() - t);
    await painted();
    t = performance.now();
    document.querySelector('#planList .rtrow .rtbtn').click();
    await Promise.resolve();
    await painted();
    load.push(performance.now() - t);
  }
  return { save: med(save), load: med(load), ser: med(ser), par: med(par), idle: med(idle), bytes,
    check: { markers: ws.placedData().length, wps: ws.routes()[0].wps.length, stat: document.getElementById('stat').textContent,
      drawn: document.querySelectorAll('#map .leaflet-marker-icon').length } };
}, runs);

const f = x => x.toFixed(1).padStart(8);
console.log(`plan of ${out.check.markers} points and ${out.check.wps} waypoints (${out.check.drawn} markers drawn), median of ${runs} runs`);
console.log(`save  ${f(out.save)} ms   JSON.stringify ${f(out.ser)} ms   ratio ${(out.save / out.ser).toFixed(1)}x`);
console.log(`load  ${f(out.load)} ms   JSON.parse     ${f(out.par)} ms   ratio ${(out.load / out.par).toFixed(1)}x`);
console.log(`(two frames with nothing changed on this map: ${out.idle.toFixed(1)} ms)`);
console.log(`storage: ${out.bytes} bytes (${(out.bytes / 1024).toFixed(0)} KiB) in qx.plans`);
if (out.check.stat !== 'loaded plan: Plan 1') console.log('unexpected status: ' + out.check.stat);
await context.close();
await elev.close();
await kit.close();
