// The map paints first: its tiles are asked for while the kernel makes it,
// and every other step waits for the first frame. A user who acts before
// those steps have run still finds each control wired: the first tap, click
// or key runs whatever is still waiting before the page sees it.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit } from './kit/page-kit.mjs';

let kit;
before(async () => { kit = await startKit(); });
after(async () => { await kit?.close(); });

// Holds the page's frame callbacks back for its first seconds, so the steps
// that wait for the first frame have not run when the test acts.
const HOLD_FRAMES = `(() => {
  const raf = window.requestAnimationFrame.bind(window);
  const until = Date.now() + 6000;
  window.requestAnimationFrame = cb => {
    const wait = until - Date.now();
    if (wait <= 0) return raf(cb);
    return setTimeout(() => raf(cb), wait);
  };
  // Whether the kernel had finished when the user first acted (seen before its own listeners).
  for (const type of ['pointerdown', 'click']) {
    addEventListener(type, () => {
      if (!('__bootedAtAct' in window)) window.__bootedAtAct = window.BZ && BZ.kernelReport().booted;
    }, true);
  }
  // When the first tile image joined the page, and when the document was parsed.
  document.addEventListener('DOMContentLoaded', () => { window.__parsed = performance.now(); });
  new MutationObserver((list, obs) => {
    if (document.querySelector('img.leaflet-tile')) { window.__firstTile = performance.now(); obs.disconnect(); }
  }).observe(document, { childList: true, subtree: true });
})();`;

// A fake radio channel: with it, the chat's own stand-in would only say
// "Radio off.", while the radio transport asks for a callsign.
const RADIO_CHANNEL = `(() => {
  window.webkit = { messageHandlers: { radio: { postMessage() {} } } };
})();`;

async function openEarly(init = '', stall = null) {
  const { page, context, errors } = await kit.open({ desktop: true, goto: false, init: HOLD_FRAMES + init });
  if (stall) await context.route(stall, () => {});
  await page.goto(kit.site.url + 'index.html', { waitUntil: 'domcontentloaded' });
  return { page, context, errors };
}

test('the tiles are asked for while the map is made, before any later step runs', async () => {
  const { page, context, errors } = await openEarly();
  try {
    await page.waitForFunction(() => window.__firstTile);
    const r = await page.evaluate(() => ({ report: BZ.kernelReport(), first: window.__firstTile, parsed: window.__parsed }));
    assert.equal(r.report.booted, false);
    // Before the page's later scripts (the chat's and symbols' libraries among them) were even read.
    assert.ok(r.first < r.parsed, `first tile at ${r.first}, document parsed at ${r.parsed}`);
    const ran = r.report.steps.filter(s => s.ran).map(s => s.name);
    assert.deepEqual(ran, r.report.steps.filter(s => s.firstFrame).map(s => s.name));
    assert.ok(ran.includes('layers.build'));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// Each control is the user's first act on a page whose later steps have not
// run; `mouse` clicks as a pointer does, `click` sends only the click event
// (a key press on a focused button does the same).
const FIRST_ACTS = [
  {
    name: 'a dock group button opens its group', how: 'mouse', sel: '#catBar [data-c="comms"]',
    done: () => document.body.classList.contains('group-open'),
  },
  {
    name: 'Measure starts measuring', how: 'click', sel: '#btnMeasure',
    done: () => document.getElementById('stat').textContent === 'measuring — tap map to add flags',
  },
  {
    name: 'the chat\'s Radio button reaches the radio transport', how: 'click', sel: '#ch_tx [data-t="radio"]', init: RADIO_CHANNEL,
    done: () => /^Enter your amateur radio callsign first/.test(document.getElementById('ch_rstat').textContent),
  },
  {
    // The weather service never answers, so the asking stays in view.
    name: 'Get weather asks for the crosshair point', how: 'click', sel: '#wxGet', stall: /^https:\/\/127\.0\.0\.1:18445\//,
    done: () => /^Getting weather for /.test(document.getElementById('wxStat').textContent),
  },
];

test('a control used before the later steps have run works at once', async () => {
  for (const act of FIRST_ACTS) {
    const { page, context, errors } = await openEarly(act.init, act.stall);
    try {
      assert.equal(await page.evaluate(() => BZ.kernelReport().booted), false, act.name);
      if (act.how === 'mouse') await page.click(act.sel);
      else await page.$eval(act.sel, b => b.click());
      assert.equal(await page.evaluate(act.done), true, act.name);
      // A pointer waits until the control is shown and still, which can be after the steps.
      if (act.how === 'click') assert.equal(await page.evaluate(() => window.__bootedAtAct), false, `${act.name}: acted before the steps ran`);
      assert.equal(await page.evaluate(() => BZ.kernelReport().booted), true, act.name);
      assert.deepEqual(errors.filter(e => !/ERR_|net::|Failed to load resource/.test(e)), [], act.name);
    } finally {
      await context.close();
    }
  }
});

// The built page keeps what the first frame does not need in one file beside
// it; a user who acts while that file is still on its way waits for it
// rather than finding a control unwired, and its scripts run once.
test('a control used while the later scripts are still on their way works at once, and they run once', async () => {
  const { page, context, errors } = await kit.open({ desktop: true, goto: false });
  try {
    let held = 0;
    await context.route(/\/later\.json$/, async route => {
      held++;
      await new Promise(r => setTimeout(r, 1500));
      await route.continue();
    });
    await page.goto(kit.site.url + 'index.html', { waitUntil: 'domcontentloaded' });
    assert.deepEqual(await page.evaluate(() => [typeof BZ.chat, typeof BZ.units, typeof BZ.mgrs]), ['undefined', 'undefined', 'undefined'],
      'the later scripts, the core modules the first frame does not need among them, have not run yet');
    await page.$eval('#btnMeasure', b => b.click());
    assert.equal(await page.evaluate(() => document.getElementById('stat').textContent), 'measuring — tap map to add flags');
    // The readout, drawn with geodesy and MGRS that came with those scripts.
    assert.match(await page.evaluate(() => document.getElementById('grid').textContent), /^\d{1,2}[C-X] [A-Z]{2} \d{5} \d{5}$/);
    assert.equal(await page.evaluate(() => BZ.kernelReport().booted), true);
    // The first fetch comes in after the user's own; nothing runs twice.
    await page.waitForTimeout(2500);
    assert.ok(held >= 1);
    const runs = () => page.evaluate(() => ['js/features/chat/chat.js', 'vendor/proj4.js', 'js/app/routes.js', 'js/core/mgrs.js',
      'vendor/milsymbol.js', 'vendor/mqtt.min.js'].map(src => document.querySelectorAll(`script[data-src="${src}"]`).length));
    // The symbol library and the relay client run only once something reads them.
    assert.deepEqual(await runs(), [1, 1, 1, 1, 0, 0]);
    assert.deepEqual(await page.evaluate(() => ['ms', 'mqtt'].map(n => typeof Object.getOwnPropertyDescriptor(globalThis, n).get)),
      ['function', 'function']);
    assert.match(await page.evaluate(() => document.getElementById('buildTag').textContent), / · ms$/);
    assert.deepEqual(await page.evaluate(() => [typeof ms.Symbol, typeof globalThis.mqtt.connect, typeof ms.Symbol]),
      ['function', 'function', 'function']);
    assert.deepEqual(await runs(), [1, 1, 1, 1, 1, 1]);
    assert.deepEqual(await page.evaluate(() => BZ.kernelReport().missingSteps), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// Only the map is drawn until its first tiles are in, so nothing else holds
// that frame back; the workspace must then follow whatever the tile server does.
test('the workspace is drawn once the first tiles are in, soon when they never come, and with any notice', async () => {
  const visible = () => ['dock', 'readout', 'crosshair'].map(id => document.getElementById(id).checkVisibility());
  for (const stall of [false, true]) {
    const { page, context, errors } = await kit.open({ desktop: true, goto: false });
    try {
      if (stall) await context.route(/\/tile\//, () => {});   // never answered
      await page.goto(kit.site.url + 'index.html', { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => BZ.kernelReport().booted, null, { timeout: 5000 });
      assert.deepEqual(await page.evaluate(visible), [true, true, true], `tiles stalled: ${stall}`);
      assert.deepEqual(errors.filter(e => !/ERR_|net::|Failed to load resource/.test(e)), [], `tiles stalled: ${stall}`);
    } finally {
      await context.close();
    }
  }
  // Not in the load task itself, where its layout would come before the
  // map's first paint; and never left hidden when no frame comes.
  {
    const atLoad = `addEventListener('load', () => setTimeout(() => {
      window.__wsAtLoad = !document.documentElement.classList.contains('qx-mapfirst');
    }, 0));`;
    const { page, context } = await kit.open({ desktop: true, goto: false, init: HOLD_FRAMES + atLoad });
    try {
      await context.route(/\/tile\//, r => r.abort());
      await page.goto(kit.site.url + 'index.html', { waitUntil: 'load' });
      // Polled by timer: the page's frames are held.
      await page.waitForFunction(() => '__wsAtLoad' in window, null, { polling: 50 });
      assert.equal(await page.evaluate(() => window.__wsAtLoad), false);
      await page.waitForFunction(() => !document.documentElement.classList.contains('qx-mapfirst'), null,
        { polling: 50, timeout: 3000 });
    } finally {
      await context.close();
    }
  }
  // A notice raised while only the map is drawn is seen at once.
  const { page, context } = await kit.open({ desktop: true, goto: false, init: HOLD_FRAMES });
  try {
    await context.route(/\/tile\//, () => {});
    await page.goto(kit.site.url + 'index.html', { waitUntil: 'domcontentloaded' });
    assert.equal(await page.evaluate(() => document.getElementById('dock').checkVisibility()), false);
    await page.evaluate(() => BZ.warn('Storage full'));
    assert.equal(await page.evaluate(() => document.getElementById('warn').checkVisibility()), true);
  } finally {
    await context.close();
  }
});

// The scale bar's place in each frame from the map's first until the
// workspace has settled: it shows only where it stays (no jump and no slide
// once the start mode's layout applies).
const TRACK_SCALE = `(() => {
  window.__scaleSeen = [];
  let after = 0;
  const look = () => {
    const box = document.querySelector('.leaflet-control-scale');
    if (box && box.checkVisibility({ visibilityProperty: true })) {
      const r = box.getBoundingClientRect();
      window.__scaleSeen.push(Math.round(r.left) + ',' + Math.round(r.top));
    }
    if (window.BZ && BZ.kernelReport && BZ.kernelReport().booted) after++;
    if (after < 30) requestAnimationFrame(look);
    else window.__scaleDone = true;
  };
  requestAnimationFrame(look);
})();`;

test('the scale bar first shows where it stays, on the desktop and in a browser, wide and upright', async () => {
  const cases = [
    { desktop: true, viewport: { width: 1440, height: 900 } },
    { desktop: true, viewport: { width: 960, height: 1000 } },
    { desktop: false, viewport: { width: 1440, height: 900 } },
    { desktop: false, viewport: { width: 420, height: 860 } },
  ];
  for (const c of cases) {
    const { page, context, errors } = await kit.open({ ...c, init: TRACK_SCALE });
    try {
      await page.waitForFunction(() => window.__scaleDone, null, { timeout: 10000 });
      const seen = await page.evaluate(() => window.__scaleSeen);
      const label = JSON.stringify(c);
      assert.ok(seen.length > 0, `never shown: ${label}`);
      assert.deepEqual([...new Set(seen)], [seen.at(-1)], `moved after it showed: ${label}`);
      assert.deepEqual(errors, [], label);
    } finally {
      await context.close();
    }
  }
});
