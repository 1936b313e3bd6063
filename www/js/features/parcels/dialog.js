// Property lines, the source dialog: the services offered for the user's
// state, a custom URL, a search of the public catalogue for this area and the
// saved plans to load; Show turns the overlay on with the chosen source.
// A search answer that comes after the dialog closed or changed is dropped.
(function (BZ) {
  'use strict';

  var PL = BZ.parcels = BZ.parcels || {};

  var ctx = null;
  var map = null;
  var dlg = { open: false, sel: null, seq: 0 };

  function el(id) { return BZ.el(id); }
  function DB() { return BZ.DB; }

  function attach(c) { ctx = c; map = c.map; }

  function ovUseDiscovered(found) {
    DB().set('qx.ovsrc', 'custom');
    var u = el('ov_url');
    if (u) u.value = found.url;
    DB().set('qx.ovurl', found.url);
    PL.drawing.fillList();
    if (dlg.open) { dlg.sel = 'custom'; drawRows(); }
  }

  // ---- source dialog ----

  function dialogEl() { return el('ovModal'); }

  function drawRows() {
    var list = el('ovm_list');
    if (list) {
      list.textContent = '';
      PL.sources.ovSources().forEach(function (s) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'ovm-row' + (s.id === dlg.sel ? ' on' : '');
        b.textContent = s.n;
        b.addEventListener('click', function () { dlg.sel = s.id; drawRows(); });
        list.appendChild(b);
      });
    }
    var u = el('ovm_url');
    if (u && u.parentNode) u.parentNode.style.display = dlg.sel === 'custom' ? '' : 'none';
    var f = el('ovm_find');
    var st = PL.sources.userRegion().state;
    if (f) f.textContent = st ? 'Find property-line sources for ' + st : 'Find sources for my area (any state)';
  }

  function drawPlans() {
    var box = el('ovm_plans');
    if (!box) return;
    var plans = [];
    try { plans = ctx.plansGet(); } catch (e) { plans = []; }
    if (!Array.isArray(plans)) plans = [];
    BZ.fillList(box, plans, 'No saved plans yet \u2014 save one in Plans & data.', function (p) {
      if (!p || typeof p !== 'object') return null;
      var name = p.name == null ? '' : String(p.name);
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'ovm-row';
      b.textContent = name;
      b.addEventListener('click', function () {
        ctx.loadPlanData(p);
        closeDialog();
        PL.drawing.stat('plan loaded: ' + name);
      });
      return b;
    });
  }

  function note(t) { var n = el('ovm_note'); if (n) n.textContent = t; }

  function runSearch() {
    var my = ++dlg.seq;
    var u = el('ovm_url');
    var start = u ? u.value : '';
    var st = PL.sources.userRegion().state;
    note('Searching public GIS services for ' + (st || 'this area') + '\u2026');
    function current() { return my === dlg.seq && dlg.open && (u ? u.value : '') === start; }
    PL.requests.ovDiscover(st, PL.sources.ovTestBounds()).then(function (found) {
      if (!current()) return;
      if (!found) {
        note('No public parcel service found covering this view \u2014 pan to your area first, or paste a county ArcGIS URL below.');
        return;
      }
      ovUseDiscovered(found);
      dlg.sel = 'custom';
      drawRows();
      if (u) u.value = found.url;
      note('Found: ' + found.title + ' \u2014 selected. Tap Show property lines.');
    }, function () {
      if (current()) note('Search failed \u2014 check your connection.');
    });
  }

  function openDialog() {
    PL.drawing.fillList();
    dlg.sel = PL.sources.ovSavedId();
    var u = el('ovm_url');
    var du = el('ov_url');
    if (u) u.value = du ? du.value : '';
    note('');
    dlg.open = true;
    drawRows();
    drawPlans();
    var d = dialogEl();
    if (d) d.classList.add('show');
    document.body.classList.add('modal-open');
    var st = PL.sources.userRegion().state;
    var builtIn = PL.sources.ovSources().some(function (s) { return s.id !== 'custom'; });
    if (st && !builtIn && u && !u.value.trim()) runSearch();
  }

  function closeDialog() {
    dlg.open = false;
    dlg.seq++;
    var d = dialogEl();
    if (d) d.classList.remove('show');
    if (!document.querySelector('.sheet.show')) document.body.classList.remove('modal-open');
  }

  function showFromDialog() {
    var id = dlg.sel || PL.sources.ovSavedId();
    DB().set('qx.ovsrc', id);
    if (id === 'custom') {
      var v = (el('ovm_url') || { value: '' }).value.trim();
      var du = el('ov_url');
      if (du) du.value = v;
      DB().set('qx.ovurl', v);
    }
    PL.drawing.fillList();
    closeDialog();
    PL.drawing.dropParcels();
    PL.drawing.ovSet(true);
    if (map.getZoom() < PL.overlay.MIN) PL.drawing.stat(PL.drawing.TEXT.onZoom);
  }

  PL.dialog = {
    attach: attach,
    ovUseDiscovered: ovUseDiscovered,
    openDialog: openDialog,
    closeDialog: closeDialog,
    showFromDialog: showFromDialog,
    runSearch: runSearch
  };
})(globalThis.BZ = globalThis.BZ || {});
