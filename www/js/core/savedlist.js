// The page's lists of things the user has made (routes, zones, control
// measures, plans, tracks): one builder, so every list empties, shows its
// empty note and lays out its rows alike. Touches the document only when
// called. `fillList` takes rows the caller builds; `fillSavedList` builds the
// plain row of a saved record: its name, a count and buttons.
(function (BZ) {
  'use strict';

  function note(box, empty) {
    if (empty == null) return;
    var d = document.createElement('div');
    d.className = 'mini';
    // A function fills the note itself (a note with markup of our own).
    if (typeof empty === 'function') empty(d); else d.textContent = empty;
    box.appendChild(d);
  }

  // `box` emptied and filled with the note `empty` (text, a function that
  // fills the note, or null for none) when `items` is empty, else with
  // `rowOf(item, i)` for each item; a null row is left out.
  function fillList(box, items, empty, rowOf) {
    box.textContent = '';
    if (!items.length) { note(box, empty); return; }
    items.forEach(function (it, i) {
      var row = rowOf(it, i);
      if (row) box.appendChild(row);
    });
  }

  function button(text, cls, fn) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = text;
    b.addEventListener('click', fn);
    return b;
  }

  // `rowOf(item)` → {name, count, buttons: [[text, classes, onclick], ...]};
  // names are set as text.
  function fillSavedList(box, items, empty, rowOf) {
    fillList(box, items, empty, function (it) {
      var r = rowOf(it);
      var row = document.createElement('div');
      row.className = 'rtrow';
      var nm = document.createElement('span');
      nm.className = 'lsname';
      nm.textContent = r.name == null ? '' : String(r.name);
      nm.title = nm.textContent;   // the row cuts a long name; hover reads it whole
      var cnt = document.createElement('small');
      cnt.className = 'lscount';
      cnt.textContent = r.count;
      row.appendChild(nm);
      row.appendChild(cnt);
      r.buttons.forEach(function (b) { row.appendChild(button(b[0], b[1], b[2])); });
      return row;
    });
  }

  BZ.fillList = fillList;
  BZ.fillSavedList = fillSavedList;
})(globalThis.BZ = globalThis.BZ || {});
