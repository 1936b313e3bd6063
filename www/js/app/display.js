// Display modes (Day, Field, Night, NVG) and the dimmer below the system's
// minimum brightness. A mode only sets `data-mode` on the root element; the
// tokens of the style sheet do the recolouring. Both choices are remembered.
(function (BZ) {
  'use strict';

  var MODES = { day: 'Day', field: 'Field', night: 'Night red', nvg: 'NVG green' };

  function isMode(v) { return typeof v === 'string' && Object.prototype.hasOwnProperty.call(MODES, v); }

  // Slider value -> overlay opacity: 6 masks 94 %, 100 is clear.
  function dimOpacity(v) { return Math.max(0, Math.min(0.94, (100 - v) / 100)); }

  // The chosen mode and dimmer value, set once by setup.
  var mode = 'field';
  var dim = 100;

  function showDim() {
    var label = BZ.el('qxDimVal');
    if (label) label.textContent = dim + '%';
  }

  // The mode and the dimmer as stored, on the first frame: the kernel runs
  // this before the dock's markup is read, so the controls come later.
  function setup(ctx, ws) {
    var DB = BZ.DB;
    var el = BZ.el;
    var stored = DB.get('qx.dispmode');
    mode = isMode(stored) ? stored : 'field';
    var dimStored = DB.get('qx.dispdim');
    dim = typeof dimStored === 'number' && dimStored >= 6 && dimStored <= 100 ? dimStored : 100;

    function applyDim(v) {
      if (v != null) dim = v;
      var node = el('qxDim');
      if (node) node.style.opacity = String(dimOpacity(dim));
      showDim();
      DB.set('qx.dispdim', dim);
    }

    function applyNight(v) {
      if (isMode(v)) mode = v;
      document.documentElement.setAttribute('data-mode', mode);
      applyDim();
    }

    applyNight();
    ws.applyNight = applyNight;
    ws.applyDim = applyDim;
  }

  // The mode buttons and the brightness slider, once the dock exists.
  function controls(ctx, ws) {
    var el = BZ.el;
    var bar = el('nightRef');
    var slider = el('brightVal');

    function mark() {
      if (!bar) return;
      Array.prototype.forEach.call(bar.querySelectorAll('button'), function (b) {
        b.classList.toggle('on', b.getAttribute('data-v') === mode);
      });
    }

    // Setup applied and stored the value; the slider and its label show it.
    if (slider) slider.value = String(dim);
    showDim();
    mark();

    if (bar) {
      bar.addEventListener('click', function (ev) {
        var b = ev.target && ev.target.closest ? ev.target.closest('button') : null;
        if (!b || !bar.contains(b)) return;
        var v = b.getAttribute('data-v');
        if (!isMode(v)) return;
        BZ.DB.set('qx.dispmode', v);
        ws.applyNight(v);
        mark();
        ws.setStat('display: ' + MODES[v]);
      });
    }
    if (slider) {
      slider.addEventListener('input', function () {
        var v = parseInt(slider.value, 10);
        ws.applyDim(isFinite(v) ? v : 100);
      });
    }
  }

  BZ.displayModes = { MODES: MODES, dimOpacity: dimOpacity };
  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.display = { setup: setup, controls: controls };
})(globalThis.BZ = globalThis.BZ || {});
