// Display modes (Day, Field, Night, NVG) and the dimmer below the system's
// minimum brightness. A mode only sets `data-mode` on the root element; the
// tokens of the style sheet do the recolouring. Both choices are remembered.
(function (BZ) {
  'use strict';

  var MODES = { day: 'Day', field: 'Field', night: 'Night red', nvg: 'NVG green' };

  function isMode(v) { return typeof v === 'string' && Object.prototype.hasOwnProperty.call(MODES, v); }

  // Slider value -> overlay opacity: 6 masks 94 %, 100 is clear.
  function dimOpacity(v) { return Math.max(0, Math.min(0.94, (100 - v) / 100)); }

  function setup(ctx, ws) {
    var DB = BZ.DB;
    var el = BZ.el;
    var bar = el('nightRef');
    var slider = el('brightVal');
    var stored = DB.get('qx.dispmode');
    var mode = isMode(stored) ? stored : 'field';

    function applyDim() {
      var v = slider ? parseInt(slider.value, 10) : NaN;
      if (!isFinite(v)) v = 100;
      var dim = el('qxDim');
      if (dim) dim.style.opacity = String(dimOpacity(v));
      var label = el('qxDimVal');
      if (label) label.textContent = v + '%';
      DB.set('qx.dispdim', v);
    }

    function applyNight() {
      document.documentElement.setAttribute('data-mode', mode);
      applyDim();
    }

    function mark() {
      if (!bar) return;
      Array.prototype.forEach.call(bar.querySelectorAll('button'), function (b) {
        b.classList.toggle('on', b.getAttribute('data-v') === mode);
      });
    }

    var dimStored = DB.get('qx.dispdim');
    if (slider && typeof dimStored === 'number' && dimStored >= 6 && dimStored <= 100) slider.value = String(dimStored);
    mark();
    applyNight();

    if (bar) {
      bar.addEventListener('click', function (ev) {
        var b = ev.target && ev.target.closest ? ev.target.closest('button') : null;
        if (!b || !bar.contains(b)) return;
        var v = b.getAttribute('data-v');
        if (!isMode(v)) return;
        mode = v;
        DB.set('qx.dispmode', mode);
        mark();
        applyNight();
        ws.setStat('display: ' + MODES[mode]);
      });
    }
    if (slider) slider.addEventListener('input', applyDim);

    ws.applyNight = applyNight;
    ws.applyDim = applyDim;
  }

  BZ.displayModes = { MODES: MODES, dimOpacity: dimOpacity };
  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.display = { setup: setup };
})(globalThis.BZ = globalThis.BZ || {});
