// PACE plans: the four steps (primary, alternate, contingency, emergency),
// each a method, a frequency or channel, call signs and when to move on;
// kept newest first under `qx.pace`, sent to the open chat and printed as a
// one-page card. A teammate's plan keeps only the four steps' texts, capped.
(function (BZ) {
  'use strict';

  var CM = BZ.comms = BZ.comms || {};

  var STEPS = [
    { k: 'P', name: 'Primary', color: '#2e7d32' },
    { k: 'A', name: 'Alternate', color: '#1565c0' },
    { k: 'C', name: 'Contingency', color: '#e09b00' },
    { k: 'E', name: 'Emergency', color: '#c62828' },
  ];
  var FIELDS = [
    { k: 'm', label: 'Method', ex: 'Brisolan chat', short: 'Method' },
    { k: 'd', label: 'Frequency / channel / ID', ex: '146.520 MHz', short: 'Freq / ch' },
    { k: 'c', label: 'Call signs', ex: 'NCS RAVEN 6', short: 'Call signs' },
    { k: 'w', label: 'Switch to next when', ex: 'no reply, 10 min', short: 'Switch when' },
  ];
  var MAX_FIELD = 300;
  var MAX_NOTES = 4000;

  // ==== PACE plans ====

  function paceList() {
    var v = BZ.DB.get('qx.pace');
    return Array.isArray(v) ? v.filter(function (p) { return p && typeof p === 'object'; }) : [];
  }

  function paceText(plan) {
    var out = '[PACE] ' + plan.name;
    if (plan.unit) out += ' \u00b7 ' + plan.unit;
    if (plan.valid) out += ' \u00b7 valid ' + plan.valid;
    var rows = plan.rows || {};
    STEPS.forEach(function (s) {
      var r = rows[s.k] || {};
      var vals = [r.m, r.d, r.c].filter(function (v) { return v; });
      out += '\n' + s.k + ': ' + vals.join(' \u00b7 ') + (r.w ? ' (next when: ' + r.w + ')' : '');
    });
    if (plan.notes) out += '\nNotes: ' + plan.notes;
    return out;
  }

  function paceDoc(plan) {
    var LEFT = CM.shared.LEFT, RIGHT = CM.shared.RIGHT;
    var d = BZ.pdf.doc();
    var y = CM.shared.cardHead(d, 'PACE PLAN', plan.name);
    var meta = [plan.unit, plan.valid ? 'Valid: ' + plan.valid : '', 'Printed ' + CM.shared.stamp()]
      .filter(function (v) { return v; }).join('   \u00b7   ');
    d.text(LEFT, y, meta, { size: 9, color: '#444444' });
    y += 10;
    d.line(LEFT, y, RIGHT, y, 1.2);
    y += 14;
    var widths = [118, 118, 108, RIGHT - LEFT - 34 - 344];
    var starts = [LEFT + 34];
    for (var i = 1; i < 4; i++) starts.push(starts[i - 1] + widths[i - 1]);
    FIELDS.forEach(function (f, i) {
      d.text(starts[i] + 4, y, f.label.toUpperCase(), { size: 7, bold: true, color: '#555555' });
    });
    y += 6;
    var rows = plan.rows || {};
    STEPS.forEach(function (s) {
      var r = rows[s.k] || {};
      var cells = FIELDS.map(function (f, i) {
        return d.wrap(r[f.k] || '', widths[i] - 8, { size: 9, bold: i === 0 });
      });
      var most = Math.max.apply(null, cells.map(function (c) { return c.length; }));
      var h = Math.max(46, 14 + 12 * most);
      d.rect(LEFT, y, RIGHT - LEFT, h, { stroke: '#333333', lw: 0.8 });
      d.rect(LEFT, y, 30, h, { fill: s.color });
      d.text(LEFT + 15, y + h / 2 + 6, s.k, { size: 18, bold: true, color: '#ffffff', align: 'center' });
      for (var c = 1; c < 4; c++) d.line(starts[c], y, starts[c], y + h, 0.4, '#999999');
      cells.forEach(function (lines, ci) {
        lines.forEach(function (line, li) {
          d.text(starts[ci] + 4, y + 14 + 12 * li, line, { size: 9, bold: ci === 0 });
        });
      });
      y += h;
    });
    y += 22;
    d.text(LEFT, y, 'LOST COMMS / NOTES', { size: 9, bold: true });
    y += 6;
    var notes = d.wrap(plan.notes || '', RIGHT - LEFT - 12, { size: 9.5 });
    var bh = Math.max(80, 16 + 12 * notes.length);
    d.rect(LEFT, y, RIGHT - LEFT, bh, { stroke: '#333333', lw: 0.8 });
    notes.forEach(function (line, i) { d.text(LEFT + 6, y + 15 + 12 * i, line, { size: 9.5 }); });
    y += bh + 20;
    d.text(LEFT, y, 'Work down the plan in order: P, then A, then C, then E. Return to Primary when it is restored.',
      { size: 8, color: '#555555' });
    return d;
  }

  function paceName(plan) { return BZ.files.safeName(plan.name + ' PACE') + '.pdf'; }

  function pacePdf(plan) {
    return BZ.files.save(paceName(plan), 'application/pdf', paceDoc(plan).bytes()).then(function (s) {
      paceStat(s);
      return s;
    });
  }

  function paceStat(t) { var s = BZ.el('pc_stat'); if (s) s.textContent = t; }

  function sendPace(plan) {
    var shown = paceText(plan);
    var ok = CM.shared.send({ f: BZ.myName(), t: Date.now(), x: shown, pace: plan }, shown);
    paceStat(ok ? CM.shared.SENT : CM.shared.NO_CHAT);
    return ok;
  }

  // A teammate's plan: only the four steps and their four texts, each capped.
  function cleanPace(data, sender) {
    var rows = {};
    STEPS.forEach(function (s) {
      var r = data.rows[s.k];
      var o = {};
      FIELDS.forEach(function (f) { o[f.k] = r && typeof r === 'object' ? CM.shared.text(r[f.k], MAX_FIELD) : ''; });
      rows[s.k] = o;
    });
    return {
      id: CM.shared.uid('pace'),
      name: (CM.shared.text(data.name, CM.shared.MAX_NAME) || 'PACE plan') + ' (from ' + CM.shared.text(sender, CM.shared.MAX_NAME) + ')',
      unit: CM.shared.text(data.unit, CM.shared.MAX_NAME),
      valid: CM.shared.text(data.valid, CM.shared.MAX_NAME),
      notes: CM.shared.text(data.notes, MAX_NOTES),
      rows: rows,
      saved: Date.now(),
    };
  }

  var formId = null;

  function paceInput(step, key) {
    var box = BZ.el('pc_rows');
    return box ? box.querySelector('input[data-s="' + step + '"][data-f="' + key + '"]') : null;
  }

  function readForm() {
    var rows = {};
    STEPS.forEach(function (s) {
      var o = {};
      FIELDS.forEach(function (f) { var i = paceInput(s.k, f.k); o[f.k] = CM.shared.trimmed(i && i.value); });
      rows[s.k] = o;
    });
    return {
      id: formId || CM.shared.uid('pace'),
      name: CM.shared.trimmed(BZ.el('pc_name').value) || 'PACE plan',
      unit: CM.shared.trimmed(BZ.el('pc_unit').value),
      valid: CM.shared.trimmed(BZ.el('pc_valid').value),
      notes: CM.shared.trimmed(BZ.el('pc_notes').value),
      rows: rows,
      saved: Date.now(),
    };
  }

  function fillForm(plan) {
    formId = plan ? plan.id : null;
    var p = plan || {};
    BZ.el('pc_name').value = p.name || '';
    BZ.el('pc_unit').value = p.unit || '';
    BZ.el('pc_valid').value = p.valid || '';
    BZ.el('pc_notes').value = p.notes || '';
    var rows = p.rows || {};
    STEPS.forEach(function (s) {
      FIELDS.forEach(function (f) {
        var i = paceInput(s.k, f.k);
        if (i) i.value = (rows[s.k] && rows[s.k][f.k]) || '';
      });
    });
  }

  function savePace() {
    var plan = readForm();
    var list = paceList().filter(function (p) { return p.id !== plan.id; });
    list.unshift(plan);
    BZ.DB.set('qx.pace', list);
    formId = plan.id;
    renderPaceList();
    paceStat('Saved ' + plan.name + '.');
    return plan;
  }

  function renderPaceList() {
    var box = BZ.el('pc_list');
    if (!box) return;
    var list = paceList();
    if (!list.length) { box.innerHTML = '<div class="mini">No saved PACE plans yet.</div>'; return; }
    box.innerHTML = list.map(function (p) {
      return '<div class="rtrow' + (p.id === formId ? ' active' : '') + '" data-id="' + BZ.escAttr(p.id) + '">' +
        '<div class="rt-name">' + BZ.esc(p.name) + (p.unit ? '<small>' + BZ.esc(p.unit) + '</small>' : '') + '</div>' +
        CM.shared.rowButton('Open', 'open') + CM.shared.rowButton('Send', 'send') + CM.shared.rowButton('PDF', 'pdf') + CM.shared.rowButton('Del', 'del', 'del') +
        '</div>';
    }).join('');
  }

  function buildSteps() {
    var box = BZ.el('pc_rows');
    box.innerHTML = STEPS.map(function (s) {
      return '<div class="pace-row"><div class="pace-h"><span class="pace-l pace-' + s.k + '">' +
        s.k + '</span>' + s.name + '</div>' + FIELDS.map(function (f) {
        var ph = s.k === 'P' ? f.short + ': ' + f.ex : f.label;
        return '<input data-s="' + s.k + '" data-f="' + f.k + '" placeholder="' + BZ.escAttr(ph) + '" title="' +
          BZ.escAttr(f.label) + '" autocomplete="off">';
      }).join('') + '</div>';
    }).join('');
  }

  function startPace() {
    buildSteps();
    BZ.el('pc_save').addEventListener('click', savePace);
    BZ.el('pc_send').addEventListener('click', function () { sendPace(savePace()); });
    BZ.el('pc_pdf').addEventListener('click', function () { pacePdf(readForm()); });
    BZ.el('pc_new').addEventListener('click', function () {
      fillForm(null);
      renderPaceList();
      paceStat('New PACE plan.');
    });
    BZ.el('pc_list').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-act]');
      var row = b && b.closest('.rtrow');
      if (!row) return;
      var plan = paceList().find(function (p) { return p.id === row.dataset.id; });
      if (!plan) return;
      var act = b.dataset.act;
      if (act === 'open') { fillForm(plan); renderPaceList(); paceStat('Opened ' + plan.name + '.'); }
      else if (act === 'send') sendPace(plan);
      else if (act === 'pdf') pacePdf(plan);
      else if (act === 'del') {
        BZ.DB.set('qx.pace', paceList().filter(function (p) { return p.id !== plan.id; }));
        if (formId === plan.id) formId = null;
        renderPaceList();
      }
    });
    renderPaceList();
  }

  // A received plan, already known to be an object: stored first in the
  // list; the line to show, or '' when it has no rows.
  function receivePace(data, sender) {
    if (!data.rows || typeof data.rows !== 'object') return '';
    var plan = cleanPace(data, sender);
    var all = paceList();
    all.unshift(plan);
    BZ.DB.set('qx.pace', all);
    renderPaceList();
    return '[PACE plan shared: ' + plan.name + ' \u2014 saved to Comms \u203a PACE plan]';
  }

  function resetPace() {
    formId = null;
    BZ.DB.del('qx.pace');
    if (BZ.el('pc_rows')) fillForm(null);
    renderPaceList();
  }

  CM.pace = {
    start: startPace, receive: receivePace, reset: resetPace,
    paceText: paceText, pacePdf: pacePdf, paceDoc: paceDoc,
  };
})(globalThis.BZ = globalThis.BZ || {});
