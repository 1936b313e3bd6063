// Runs in the page: calls `done` once the layout has come to rest, with no
// transition running and the readout, crosshair and panel unchanged for
// `quiet` ms (a fixed pause alone reads mid-move when the machine is slow).
// Shared by the Chromium kit and the real-window tests as source text.
export function atRest(quiet, done) {
  const read = () => JSON.stringify([document.getElementById('grid').textContent,
    document.getElementById('crosshair').style.left, document.getElementById('dock').getBoundingClientRect().width]);
  // Transitions and finite animations still playing (a looping one never ends).
  const moving = () => document.getAnimations().some(a => a.playState === 'running' && a.effect.getComputedTiming().iterations !== Infinity);
  let last = read(), since = performance.now();
  (function tick() {
    requestAnimationFrame(() => {
      const now = read();
      if (now !== last || moving()) { last = now; since = performance.now(); }
      if (performance.now() - since >= quiet) done(true); else setTimeout(tick, 30);
    });
  })();
}
