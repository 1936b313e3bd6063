// Going to a place: the MGRS boxes and the lat,lon field of the map
// section, and the go card the readout pill opens (its own MGRS boxes, the
// reference under the crosshair, Copy). A go centres the point under the
// crosshair at street zoom and drops a pin there; text that names no place
// is quoted back in a warning and moves nothing. The rules that read typed
// text are BZ.reticleRules, tested in node.
(function (BZ) {
  'use strict';

  // Go-to lands this far (metres) inside the typed square, so the readout,
  // which cuts its digits, reads back what was typed at any precision.
  var INSIDE_M = 0.001;

  function el(id) { return BZ.el(id); }
  function rules() { return BZ.reticleRules; }

  var SECTION_BOXES = ['gz', 'sq', 'ge', 'gn'];
  var CARD_BOXES = ['rc_gz', 'rc_sq', 'rc_ge', 'rc_gn'];
  var BOX_LOOK = [[3, '17T'], [2, 'PE'], [5, '38230'], [5, '62090']];

  function mgrsFromBoxes(ids) {
    var r = rules().joinBoxes(ids.map(function (id) { var n = el(id); return n ? n.value : ''; }));
    if (r.error) BZ.warn(r.error);
    return r.text;
  }

  function buildCard(card) {
    if (!card || el('gc_cur')) return;
    function node(tag, attrs, text) {
      var n = document.createElement(tag);
      for (var k in attrs) n.setAttribute(k, attrs[k]);
      if (text) n.textContent = text;
      return n;
    }
    var top = node('div', { class: 'gc-top' });
    top.appendChild(node('div', { id: 'gc_cur' }, '———'));
    top.appendChild(node('button', { type: 'button', id: 'gc_copy' }, 'Copy'));
    top.appendChild(node('button', { type: 'button', id: 'gc_close', title: 'Close' }, '✕'));
    card.appendChild(top);
    card.appendChild(node('div', { class: 'label' }, 'Go to grid'));
    var boxes = node('div', { class: 'mgrsBoxes' });
    CARD_BOXES.forEach(function (id, i) {
      var attrs = { id: id, maxlength: String(BOX_LOOK[i][0]), placeholder: BOX_LOOK[i][1], autocomplete: 'off', spellcheck: 'false' };
      if (i >= 2) attrs.inputmode = 'numeric';
      boxes.appendChild(node('input', attrs));
    });
    boxes.appendChild(node('button', { type: 'button', id: 'rc_go', class: 'mgrs-go' }, 'GO'));
    card.appendChild(boxes);
  }

  function setup(ctx, ws) {
    buildCard(el('goCard'));

    function goToLL(p) {
      var w = el('warn');
      if (w) w.style.display = 'none';
      var point = ws.L.latLng(p[0], p[1]);
      ws.viewAtReticle(point, 16);
      ws.dropPin(point);
      ws.setStat('moved to point');
    }

    function goMGRS(ids, fromCard) {
      var text = mgrsFromBoxes(ids);
      if (text === '') return;
      if (text === null) { ws.setStat('fill in all four grid boxes'); return; }
      var p = BZ.mgrs ? BZ.mgrs.fromMGRS(text, INSIDE_M) : null;
      if (!p) {
        var hint = !fromCard && !(BZ.mgrs && BZ.mgrs.proj4ok()) ? ' (Projection library not loaded.)' : '';
        BZ.warn('Could not read ' + rules().quote(text) + ' as MGRS.' + hint);
        return;
      }
      if (fromCard) showCard(ws, false);
      goToLL(p);
    }

    function goLatLng() {
      var input = el('gotoInput');
      var r = rules().parseLatLng(input ? input.value : '');
      if (r.empty) return;
      if (r.error) { BZ.warn(r.error); return; }
      goToLL(r.point);
    }

    // A full box hands the focus to the next one. Someone who types Tab
    // after each part anyway must not skip a box: the first Tab in a box the
    // focus was just handed to, before anything is typed there, only
    // confirms the move.
    function wireBoxes(ids, go) {
      var handed = null;
      ids.forEach(function (id, i) {
        var box = el(id);
        if (!box) return;
        box.addEventListener('input', function () {
          if (handed === box) handed = null;
          var up = box.value.toUpperCase();
          if (up !== box.value) box.value = up;
          var max = box.maxLength > 0 ? box.maxLength : Infinity;
          if (box.value.length >= max && i < ids.length - 1) {
            var next = el(ids[i + 1]);
            if (next) {
              handed = next;
              next.focus();
            }
          }
        });
        box.addEventListener('keydown', function (ev) {
          if (ev.key === 'Enter') { ev.preventDefault(); go(); return; }
          if (ev.key === 'Tab' && !ev.shiftKey && !ev.altKey && !ev.ctrlKey && !ev.metaKey && handed === box) {
            handed = null;
            ev.preventDefault();
          }
        });
        box.addEventListener('blur', function () { if (handed === box) handed = null; });
      });
    }

    wireBoxes(SECTION_BOXES, function () { goMGRS(SECTION_BOXES, false); });
    wireBoxes(CARD_BOXES, function () { goMGRS(CARD_BOXES, true); });
    var b = el('gotoBtn');
    if (b) b.addEventListener('click', function () { goMGRS(SECTION_BOXES, false); });
    b = el('rc_go');
    if (b) b.addEventListener('click', function () { goMGRS(CARD_BOXES, true); });
    b = el('gotoLL');
    if (b) b.addEventListener('click', goLatLng);
    b = el('gotoInput');
    if (b) b.addEventListener('keydown', function (ev) { if (ev.key === 'Enter') { ev.preventDefault(); goLatLng(); } });

    ws.goToLL = goToLL;
    ws.mgrsFromBoxes = mgrsFromBoxes;
  }

  // The go card shows or hides; the notices make room below it.
  function showCard(ws, on) {
    var card = el('goCard');
    if (!card) return;
    card.classList.toggle('show', on);
    ws.placeNotices();
  }

  // The readout pill opens and closes the go card; the card copies its text.
  function readout(ctx, ws) {
    var pill = document.querySelector('#readout .ro-pill');
    var card = el('goCard');
    if (pill && card) {
      pill.addEventListener('click', function () {
        if (card.classList.contains('show')) { showCard(ws, false); return; }
        var cur = el('gc_cur'), grid = el('grid');
        if (cur && grid) cur.textContent = grid.textContent;
        showCard(ws, true);
      });
    }
    var close = el('gc_close');
    if (close && card) close.addEventListener('click', function () { showCard(ws, false); });
    var copy = el('gc_copy');
    if (copy) {
      copy.addEventListener('click', function () {
        var cur = el('gc_cur');
        var text = cur ? cur.textContent.replace(/\s+/g, ' ').trim() : '';
        if (!rules().copyable(text)) return;
        ws.copyText(text);
      });
    }
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.goto = { setup: setup, readout: readout };
})(globalThis.BZ = globalThis.BZ || {});
