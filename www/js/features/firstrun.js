// First run and its undoing, part of the offline-maps feature: the safety
// notice with the acceptance of the terms (shown before anything else until
// the current terms version is accepted), the document view for the terms and
// privacy pages, the region question "Where are you?" that leads into the
// area picker, and "Reset all saved data", which empties the stored data and
// the tile store and asks the region question again. Also the one-time notice
// of what the desktop shell had to do at start (`__qxStartNotice`).
(function (BZ) {
  'use strict';

  var TERMS_VERSION = 3;

  // What outlives "Reset all saved data": settings, the accepted terms (so
  // the notice does not return), the device id and the chat's record of
  // messages already seen (digests only, so old messages are not replayed).
  // Every other key of the page goes: a new kind of saved item is removed
  // without being listed here. A new setting must be listed.
  var KEEP = ['qx.terms', 'qx.safety', 'qx.devid', 'qx.chatseen', 'qx.units', 'qx.dispmode', 'qx.dispdim',
    'qx.dockw', 'qx.call'];
  // The checkpoint of a recording is the tracks' own: they drop it unless a
  // recording is still running (renderTracks).
  var LEFT_TO_OWNER = ['qx.trackck'];

  var firstRun = { ctx: null };
  var NOTICE_SEEN = 'qx.startnotice'; // in session storage: this window's life only

  function el(id) { return BZ.el(id); }
  function on(id, fn) {
    var node = el(id);
    if (node) node.addEventListener('click', fn);
  }
  function show(id, yes) {
    var node = el(id);
    if (node) node.classList.toggle('show', !!yes);
  }
  function shown(id) {
    var node = el(id);
    return !!(node && node.classList.contains('show'));
  }

  // The dock hides while the region question, the area picker or a sheet is up.
  function syncModal() {
    var any = shown('regionModal') || shown('areaPanel') || !!document.querySelector('.sheet.show');
    document.body.classList.toggle('modal-open', any);
  }

  // ---- safety notice and terms ----

  function terms() {
    var t = BZ.DB.get('qx.terms');
    return t && typeof t === 'object' ? t : null;
  }

  function showAccepted() {
    var t = terms();
    var line = el('lgAccepted');
    if (!line || !t || !t.at) return;
    var d = new Date(t.at);
    var when = isNaN(d.getTime()) ? String(t.at) : d.toLocaleDateString();
    line.textContent = 'You agreed to version ' + t.v + ' on ' + when + '.';
  }

  function buildGate() {
    var card = document.querySelector('#safetyGate .sg-card');
    if (!card) return;
    card.innerHTML =
      '<div class="sg-title">⚠ Safety Notice</div>' +
      '<p>Brisolan is a mapping and planning aid — <b>not</b> a substitute for professional navigation ' +
      'equipment, training, or emergency services.</p>' +
      '<p>GPS, compass, maps, and messaging can be inaccurate or unavailable. Never rely on this app as your ' +
      'sole means of navigation or emergency communication.</p>' +
      '<p>Always carry a paper map and compass, and contact emergency services directly if you are in danger.</p>' +
      '<p><b>Brisolan does not monitor you and cannot call for help.</b></p>' +
      '<p class="sg-risk">You use Brisolan at your own risk. If you get lost, stranded, or hurt, Kestrune Labs is ' +
      'not liable, and search, rescue, or medical costs are your responsibility.</p>' +
      '<label class="chk sg-chk"><input type="checkbox" id="sg_chk"> <span>I am 18 or older and I have read and ' +
      'agree to the <a href="#" id="sg_terms">Terms of Use &amp; EULA</a>, including the assumption of risk, ' +
      'release of claims, and limitation of liability.</span></label>' +
      '<button type="button" id="sg_ok" disabled>I agree</button>';
    var chk = el('sg_chk');
    var ok = el('sg_ok');
    chk.addEventListener('change', function () { ok.disabled = !chk.checked; });
    ok.addEventListener('click', function () {
      if (!chk.checked) return;
      BZ.DB.set('qx.terms', { v: TERMS_VERSION, at: new Date().toISOString() });
      BZ.DB.set('qx.safety', 1);
      show('safetyGate', false);
      showAccepted();
    });
    el('sg_terms').addEventListener('click', function (ev) {
      ev.preventDefault();
      openDoc('terms.html');
    });
  }

  function safetyGate() {
    // The locale's date form costs tens of milliseconds the first time: the
    // line, deep in a dock section, is written in a task of its own.
    setTimeout(showAccepted, 0);
    var t = terms();
    if (t && Number(t.v) >= TERMS_VERSION) return;
    buildGate();
    show('safetyGate', true);
  }

  function openDoc(page) {
    var frame = el('tv_frame');
    if (frame && frame.getAttribute('src') !== page) frame.setAttribute('src', page);
    show('termsView', true);
  }

  // ---- region question ----

  function regions() { return BZ.geoRegions || {}; }

  function fillSelect(sel, names) {
    sel.innerHTML = names.map(function (n) {
      return '<option value="' + BZ.escAttr(n) + '">' + BZ.esc(n) + '</option>';
    }).join('');
  }

  function buildRegion() {
    var card = document.querySelector('#regionModal .rg-card');
    if (!card || el('regStep1')) return;
    card.innerHTML =
      '<div id="regStep1"><div class="ovm-title">Where are you?</div>' +
      '<div class="mini">Choose your country — next you\'ll pick squares on the map to pre-download for offline use.</div>' +
      '<div class="field"><select id="regCountry"></select></div>' +
      '<div class="ovm-btns"><button type="button" id="regC_skip">Skip</button>' +
      '<button type="button" id="regC_next">Next</button></div></div>' +
      '<div id="regStep2"><div class="ovm-title">Select state / region</div>' +
      '<div class="mini">Pick the state or region you operate in.</div>' +
      '<div class="field"><select id="regState"></select></div>' +
      '<div class="ovm-btns"><button type="button" id="regS_back">Back</button>' +
      '<button type="button" id="regS_next">Choose areas →</button></div></div>';
    on('regC_skip', function () {
      BZ.DB.set('qx.region', 'skipped');
      closeRegion();
    });
    on('regC_next', function () {
      var name = el('regCountry').value;
      var c = Object.prototype.hasOwnProperty.call(regions(), name) ? regions()[name] : null;
      if (!c) return;
      if (c.subs) {
        fillSelect(el('regState'), Object.keys(c.subs));
        step(2);
      } else {
        startPicker(name, c.bbox);
      }
    });
    on('regS_back', function () { step(1); });
    on('regS_next', function () {
      var country = el('regCountry').value;
      var c = Object.prototype.hasOwnProperty.call(regions(), country) ? regions()[country] : null;
      var state = el('regState').value;
      var box = c && c.subs && Object.prototype.hasOwnProperty.call(c.subs, state) ? c.subs[state] : null;
      if (!box) return;
      startPicker(state + ', ' + country, box);
    });
  }

  function step(n) {
    el('regStep1').style.display = n === 1 ? 'block' : 'none';
    el('regStep2').style.display = n === 2 ? 'block' : 'none';
  }

  function startPicker(name, box) {
    var off = BZ.offline;
    if (off && typeof off.startAreaPicker === 'function') off.startAreaPicker(name, box);
    else closeRegion();
  }

  function showRegion() {
    buildRegion();
    fillSelect(el('regCountry'), Object.keys(regions()));
    step(1);
    show('regionModal', true);
    syncModal();
  }

  function closeRegion() {
    show('regionModal', false);
    syncModal();
  }

  // ---- reset ----

  function removeSavedItems() {
    var keys = [];
    try { keys = BZ.DB.keys(); } catch (e) { keys = []; }
    keys.forEach(function (k) {
      if (k.indexOf('qx.') !== 0 || KEEP.indexOf(k) >= 0 || LEFT_TO_OWNER.indexOf(k) >= 0) return;
      BZ.DB.del(k);
    });
  }

  function call(obj, name) {
    if (!obj || typeof obj[name] !== 'function') return;
    try { obj[name](); } catch (e) { setTimeout(function () { throw e; }, 0); }
  }

  function appReset() {
    var off = BZ.offline;
    // Downloads still running would land their tiles in the emptied store
    // and write their records back: they are disowned first.
    call(off, 'disownSaves');
    removeSavedItems();
    var tileShim = globalThis.QXNativeTiles;
    if (tileShim && tileShim.active && typeof tileShim.clear === 'function') {
      try { tileShim.clear().catch(function () {}); } catch (e) { /* the store stays as it is */ }
    }
    // The property lines go back to a first start (overlay off, store closed
    // and deleted) through their own reset; without it the store is closed
    // and deleted here.
    var P = BZ.parcels;
    if (P && typeof P.reset === 'function') {
      try { P.reset(); } catch (e) { setTimeout(function () { throw e; }, 0); }
    } else {
      call(P, 'closeDb');
      try {
        var req = globalThis.indexedDB && globalThis.indexedDB.deleteDatabase('qx-parcels');
        if (req) req.onerror = function () {};
      } catch (e) { /* no database to delete */ }
    }
    call(BZ.chat, 'resetDir');
    call(BZ.comms, 'reset');
    call(BZ.weather, 'reset');
    var ctx = firstRun.ctx;
    if (ctx) {
      ctx.renderPlans();
      ctx.renderTracks();
    }
    call(off, 'renderMaps');
    call(BZ.plugins, 'render');
    call(off, 'closePicker');
    if (ctx) ctx.setStat('all saved data reset');
    showRegion();
  }

  // Nothing is deleted before the user has read what goes and said yes.
  function askReset() {
    show('rstModal', true);
    syncModal();
    var cancel = el('rst_cancel');
    if (cancel) cancel.focus();
  }
  function closeAskReset() {
    show('rstModal', false);
    syncModal();
  }
  function wireAskReset() {
    var sheet = el('rstModal');
    if (!sheet) return;
    on('rst_cancel', closeAskReset);
    on('rst_go', function () {
      closeAskReset();
      appReset();
    });
    sheet.addEventListener('click', function (ev) { if (ev.target === sheet) closeAskReset(); });
    document.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape' && shown('rstModal')) closeAskReset();
    });
  }

  // What the desktop shell had to do at start (a key file it set aside, so
  // saved rooms are gone): told once in the window, not at every reload.
  function startNotice() {
    var text = globalThis.__qxStartNotice;
    if (typeof text !== 'string' || !text) return;
    var seen = null;
    try { seen = globalThis.sessionStorage.getItem(NOTICE_SEEN); } catch (e) { seen = null; }
    if (seen === text) return;
    BZ.warn(text);
    try { globalThis.sessionStorage.setItem(NOTICE_SEEN, text); } catch (e) { /* told again after a reload */ }
  }

  function init(ctx) {
    firstRun.ctx = ctx;
    startNotice();
    safetyGate();
    on('tv_close', function () { show('termsView', false); });
    on('lgTerms', function () { openDoc('terms.html'); });
    on('lgPrivacy', function () { openDoc('privacy.html'); });
    on('regionReset', showRegion);
    on('appReset', askReset);
    wireAskReset();
  }

  var off = BZ.offline = BZ.offline || {};
  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.firstrun = { start: init };
  off.TERMS_VERSION = TERMS_VERSION;
  off.showRegion = showRegion;
  off.closeRegion = closeRegion;
  off.syncModal = syncModal;
  off.appReset = appReset;
})(globalThis.BZ = globalThis.BZ || {});
