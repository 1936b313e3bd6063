// The page during a 20 000-tile save: a stand-in tiles channel answers
// "progress" for every 12th tile as fast as the page takes them (as the
// shell's evaluations would arrive), then "done". Reports the longest task
// the page ran meanwhile (goal: none over 50 ms from progress handling) and
// how long handling all events took.
//   node bench/offline/progress_page.mjs [tiles]
import { startKit } from '../../tests/browser/kit/page-kit.mjs';

const TILES = Number(process.argv[2] || 20000);
const kit = await startKit();
try {
  const { page, context } = await kit.open({
    desktop: true,
    // page-kit hands init scripts no argument: the count goes in as text.
    init: `(${(total => {
      window.__bench = { longest: 0, tasks: 0 };
      new PerformanceObserver(list => {
        for (const e of list.getEntries()) {
          window.__bench.tasks++;
          window.__bench.longest = Math.max(window.__bench.longest, e.duration);
        }
      }).observe({ type: 'longtask', buffered: false });
      window.webkit = { messageHandlers: { tiles: { postMessage(m) {
        if (m.op !== 'cache') return;
        const n = total;
        window.__bench.t0 = performance.now();
        let done = 0;
        // One evaluation per event, each its own task, as the shell's are.
        const step = () => {
          done = Math.min(n, done + 12);
          window.__tileEvent(m.reqId, 'progress', { done, total: n, failed: 0 });
          if (done < n) setTimeout(step, 0);
          else setTimeout(() => { window.__tileEvent(m.reqId, 'done', { saved: n, failed: 0, noImagery: 0 }); window.__bench.t1 = performance.now(); }, 0);
        };
        setTimeout(step, 0);
      } } } };
    }).toString()})(${TILES})`,
  });
  // The initial page load's long tasks are not the save's.
  await page.evaluate(() => new Promise(r => setTimeout(r, 500)));
  const coords = Array.from({ length: TILES }, (_, i) => `16/${i % 200}/${Math.floor(i / 200)}`);
  await page.evaluate(() => { window.__bench.longest = 0; window.__bench.tasks = 0; });
  await page.evaluate(c => {
    const stat = document.getElementById('dlStat');
    return QXNativeTiles.cache('esat', c, p => { stat.textContent = 'Saving · ' + p.done + '/' + p.total + '…'; });
  }, coords);
  const b = await page.evaluate(() => window.__bench);
  console.log(`${TILES} tiles, ${Math.ceil(TILES / 12)} progress events handled in ${(b.t1 - b.t0).toFixed(0)} ms; ` +
    `long tasks meanwhile: ${b.tasks}, longest ${b.longest.toFixed(1)} ms (goal: none over 50 ms)`);
  await context.close();
} finally {
  await kit.close();
}
