// Comms planning: PACE communication plans and security lists. Both are kept
// on this device (`qx.pace`; `qx.seclists` sealed with the per-install
// at-rest key), sent over the open team chat and printed as one-page cards.
// Security-list words come from the secure random source by rejection
// sampling, so every word is equally likely. Received plans and lists are
// checked and capped before they are stored; a refused one stores nothing.
// Starts itself after the kernel; each panel is wired only when it exists.
(function (BZ) {
  'use strict';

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
  var MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
  var NO_CHAT = 'Open a chat conversation first (Comms \u203a Team chat).';
  var SENT = 'Sent to the open chat.';
  var NO_LIST = 'Generate a list first.';
  var YMD = /^\d{4}-\d{2}-\d{2}$/;
  // Bounds on what a teammate's plan or list may bring into storage.
  var MAX_ROWS = 62;
  var MAX_NAME = 120;
  var MAX_FIELD = 300;
  var MAX_NOTES = 4000;
  var MAX_WORD = 40;
  var X = 54;
  var R = 558;

  var WORDS = (
    'AARDVARK ACORN ACROBAT ALMOND ANCHOR ANTEATER ANTELOPE ANTLER ANVIL APPLE ARCHER ARROWHEAD ' +
    'ASTRONAUT AVOCADO BACKPACK BADGE BADGER BALLOON BAMBOO BANNER BARLEY BARREL BASIN BASKET BEAR ' +
    'BEAVER BEETLE BERRY BINOCULARS BIRCH BISON BLADE BLANKET BLIZZARD BLOSSOM BLUEBELL BLUEBERRY ' +
    'BOBCAT BOBSLED BOOMERANG BOULDER BRACKET BRAMBLE BRICK BRIDGE BROOM BUCKET BUFFALO BULLFROG ' +
    'BUMBLEBEE BUTTERCUP BUTTERFLY BUTTON CABBAGE CABIN CACTUS CAMEL CAMPFIRE CAMPGROUND CANDLE CANOE ' +
    'CANYON CARAVAN CARDINAL CARTWHEEL CASTLE CATFISH CATTAIL CEDAR CELLAR CHAIR CHAMOMILE CHAPTER ' +
    'CHERRY CHESTNUT CHIMNEY CHIPMUNK CINNAMON CLIFF CLOUD CLOVER COBALT COCONUT COFFEE COMPASS ' +
    'CONDOR COOKIE COPPER CORAL CORNFIELD COTTON COYOTE CRANE CRATER CRICKET CROCODILE CUPBOARD ' +
    'CURTAIN DAFFODIL DAISY DANDELION DEER DELTA DESERT DOLPHIN DONKEY DRAGON DRAGONFLY DRIFTWOOD ' +
    'DUMPLING DYNAMO EAGLE ELEPHANT EVERGREEN FALCON FATHOM FEATHER FERN FIELD FIREFLY FIREPLACE ' +
    'FIREWORKS FLAMINGO FLANNEL FLASHLIGHT FLINT FOOTPATH FOREST FOSSIL FOXHOLE FREIGHT GALLEON ' +
    'GALLEY GARDEN GARLIC GAZELLE GINGER GIRAFFE GLACIER GOBLET GRANITE GRAPE GRASSHOPPER GRASSLAND ' +
    'GRAVEL GUMDROP HADDOCK HAMMER HAMSTER HARBOR HARPOON HARVEST HAWK HAZEL HEADLAMP HEADLAND ' +
    'HEATHER HEDGEHOG HEDGEROW HELMET HERON HICKORY HIGHLAND HOLLOW HOLSTER HORIZON HORNET HORSE ' +
    'HORSESHOE JACKAL JACKPOT JASMINE JELLYFISH JIGSAW JUNGLE JUNIPER KANGAROO KAYAK KESTREL KETTLE ' +
    'LADDER LAGOON LAKE LANTERN LAWNMOWER LEMON LEOPARD LIGHTHOUSE LIMESTONE LIZARD LLAMA LOBSTER ' +
    'LOCKET MACKEREL MAGNET MAGNOLIA MALLET MANTIS MAPLE MARBLE MARIGOLD MEADOW MEADOWSWEET MINERAL ' +
    'MITTEN MOCCASIN MONGOOSE MONSOON MOOSE MORTAR MOUNTAIN MUDFLAT MULBERRY MUSKRAT MUSTANG ' +
    'NAVIGATOR NECKTIE NEEDLE NIGHTFALL NIGHTJAR NOTEBOOK NUTCRACKER NUTMEG OARLOCK OATMEAL OCTOPUS ' +
    'ORCHARD ORCHID OTTER OVERCOAT OYSTER PADDLE PADLOCK PANTHER PARAKEET PARROT PARSLEY PARSNIP ' +
    'PEACOCK PEARL PEBBLE PELICAN PENGUIN PEPPER PERIWINKLE PICKET PINEAPPLE PINWHEEL PITCHER PLANET ' +
    'PLANK PLATYPUS POCKET POPCORN POPLAR PORCUPINE PORTMANTEAU PRAIRIE PUFFIN PULLEY PUMPKIN QUARTZ ' +
    'RABBIT RACCOON RADISH RAINCOAT RAINDROP RAPIDS RASPBERRY RATCHET RAVEN REINDEER RIBBON RIVER ' +
    'RIVERBED RIVULET ROCKET ROPE SADDLE SALMON SANDBAR SANDSTONE SARDINE SAWMILL SCARECROW ' +
    'SCREWDRIVER SEAGULL SEASHELL SEAWEED SHELL SHOELACE SHOVEL SICKLE SILVER SKILLET SNOWBALL ' +
    'SNOWDROP SNOWFLAKE SPANNER SPARKLER SPARROW SPIDER SPINACH SPRUCE SQUIRREL STAPLER STARFISH ' +
    'STONE STRAWBERRY STREAM SUMMIT SUNBEAM SUNFLOWER SUNRISE TABLET TADPOLE TAILWIND TEAPOT ' +
    'TELESCOPE THICKET THISTLE THRUSH THUNDERHEAD TIMBER TOADSTOOL TOMATO TOOLBOX TORNADO TORTOISE ' +
    'TRACTOR TRELLIS TRILLIUM TRUMPET TUMBLEWEED TUNDRA TURNIP TURTLE TWISTER VALLEY VELVET VOLCANO ' +
    'WALLABY WALNUT WALRUS WARBLER WATERFALL WEASEL WHIRLPOOL WILDFIRE WILLOW WINDOW WIZARD');

  var el = BZ.el;
  var esc = BZ.esc;

  function ymdOf(d) { return d.getFullYear() + '-' + BZ.pad2(d.getMonth() + 1) + '-' + BZ.pad2(d.getDate()); }
  function today() { return ymdOf(new Date()); }
  function noonOf(ymd) {
    var p = String(ymd).split('-');
    return new Date(+p[0], +p[1] - 1, +p[2], 12);
  }
  function dayLabel(ymd) {
    var d = noonOf(ymd);
    if (isNaN(d.getTime())) return String(ymd);
    return BZ.pad2(d.getDate()) + ' ' + MONTHS[d.getMonth()] + ' ' + String(d.getFullYear()).slice(-2);
  }
  function stamp() {
    var d = new Date();
    return dayLabel(today()) + ' ' + BZ.pad2(d.getHours()) + BZ.pad2(d.getMinutes());
  }
  function uid(prefix) {
    return prefix + Date.now().toString(36) + Math.random().toString(36).slice(2, 5).padEnd(3, '0');
  }
  function trimmed(v) { return String(v == null ? '' : v).trim(); }
  function text(v, max) {
    if (typeof v === 'string') return v.slice(0, max);
    if (typeof v === 'number' && isFinite(v)) return String(v).slice(0, max);
    return '';
  }

  // ---- sending ----

  function send(obj, shown) {
    var chat = BZ.chat;
    if (!chat || typeof chat.chatSendObj !== 'function') return false;
    try { return !!chat.chatSendObj(obj, shown); } catch (e) { return false; }
  }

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

  // Both cards open alike: title, the program's name, the item's name.
  function cardHead(d, title, name) {
    d.text(X, 60, title, { size: 20, bold: true });
    d.text(R, 60, 'Brisolan', { size: 10, color: '#666666', align: 'right' });
    d.text(X, 82, name, { size: 14, bold: true });
    return 98;
  }

  function paceDoc(plan) {
    var d = BZ.pdf.doc();
    var y = cardHead(d, 'PACE PLAN', plan.name);
    var meta = [plan.unit, plan.valid ? 'Valid: ' + plan.valid : '', 'Printed ' + stamp()]
      .filter(function (v) { return v; }).join('   \u00b7   ');
    d.text(X, y, meta, { size: 9, color: '#444444' });
    y += 10;
    d.line(X, y, R, y, 1.2);
    y += 14;
    var widths = [118, 118, 108, R - X - 34 - 344];
    var starts = [X + 34];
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
      d.rect(X, y, R - X, h, { stroke: '#333333', lw: 0.8 });
      d.rect(X, y, 30, h, { fill: s.color });
      d.text(X + 15, y + h / 2 + 6, s.k, { size: 18, bold: true, color: '#ffffff', align: 'center' });
      for (var c = 1; c < 4; c++) d.line(starts[c], y, starts[c], y + h, 0.4, '#999999');
      cells.forEach(function (lines, ci) {
        lines.forEach(function (line, li) {
          d.text(starts[ci] + 4, y + 14 + 12 * li, line, { size: 9, bold: ci === 0 });
        });
      });
      y += h;
    });
    y += 22;
    d.text(X, y, 'LOST COMMS / NOTES', { size: 9, bold: true });
    y += 6;
    var notes = d.wrap(plan.notes || '', R - X - 12, { size: 9.5 });
    var bh = Math.max(80, 16 + 12 * notes.length);
    d.rect(X, y, R - X, bh, { stroke: '#333333', lw: 0.8 });
    notes.forEach(function (line, i) { d.text(X + 6, y + 15 + 12 * i, line, { size: 9.5 }); });
    y += bh + 20;
    d.text(X, y, 'Work down the plan in order: P, then A, then C, then E. Return to Primary when it is restored.',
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

  function paceStat(t) { var s = el('pc_stat'); if (s) s.textContent = t; }

  function sendPace(plan) {
    var shown = paceText(plan);
    var ok = send({ f: BZ.myName(), t: Date.now(), x: shown, pace: plan }, shown);
    paceStat(ok ? SENT : NO_CHAT);
    return ok;
  }

  // A teammate's plan: only the four steps and their four texts, each capped.
  function cleanPace(data, sender) {
    var rows = {};
    STEPS.forEach(function (s) {
      var r = data.rows[s.k];
      var o = {};
      FIELDS.forEach(function (f) { o[f.k] = r && typeof r === 'object' ? text(r[f.k], MAX_FIELD) : ''; });
      rows[s.k] = o;
    });
    return {
      id: uid('pace'),
      name: (text(data.name, MAX_NAME) || 'PACE plan') + ' (from ' + text(sender, MAX_NAME) + ')',
      unit: text(data.unit, MAX_NAME),
      valid: text(data.valid, MAX_NAME),
      notes: text(data.notes, MAX_NOTES),
      rows: rows,
      saved: Date.now(),
    };
  }

  var formId = null;

  function paceInput(step, key) {
    var box = el('pc_rows');
    return box ? box.querySelector('input[data-s="' + step + '"][data-f="' + key + '"]') : null;
  }

  function readForm() {
    var rows = {};
    STEPS.forEach(function (s) {
      var o = {};
      FIELDS.forEach(function (f) { var i = paceInput(s.k, f.k); o[f.k] = trimmed(i && i.value); });
      rows[s.k] = o;
    });
    return {
      id: formId || uid('pace'),
      name: trimmed(el('pc_name').value) || 'PACE plan',
      unit: trimmed(el('pc_unit').value),
      valid: trimmed(el('pc_valid').value),
      notes: trimmed(el('pc_notes').value),
      rows: rows,
      saved: Date.now(),
    };
  }

  function fillForm(plan) {
    formId = plan ? plan.id : null;
    var p = plan || {};
    el('pc_name').value = p.name || '';
    el('pc_unit').value = p.unit || '';
    el('pc_valid').value = p.valid || '';
    el('pc_notes').value = p.notes || '';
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

  function rowButton(label, act, cls) {
    return '<button type="button" class="rtbtn' + (cls ? ' ' + cls : '') + '" data-act="' + act + '">' + label + '</button>';
  }

  function renderPaceList() {
    var box = el('pc_list');
    if (!box) return;
    var list = paceList();
    if (!list.length) { box.innerHTML = '<div class="mini">No saved PACE plans yet.</div>'; return; }
    box.innerHTML = list.map(function (p) {
      return '<div class="rtrow' + (p.id === formId ? ' active' : '') + '" data-id="' + BZ.escAttr(p.id) + '">' +
        '<div class="rt-name">' + esc(p.name) + (p.unit ? '<small>' + esc(p.unit) + '</small>' : '') + '</div>' +
        rowButton('Open', 'open') + rowButton('Send', 'send') + rowButton('PDF', 'pdf') + rowButton('Del', 'del', 'del') +
        '</div>';
    }).join('');
  }

  function buildSteps() {
    var box = el('pc_rows');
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
    el('pc_save').addEventListener('click', savePace);
    el('pc_send').addEventListener('click', function () { sendPace(savePace()); });
    el('pc_pdf').addEventListener('click', function () { pacePdf(readForm()); });
    el('pc_new').addEventListener('click', function () {
      fillForm(null);
      renderPaceList();
      paceStat('New PACE plan.');
    });
    el('pc_list').addEventListener('click', function (ev) {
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

  // ==== Security lists ====

  // Uniform below n: values at or above the largest multiple of n that fits
  // in 32 bits are drawn again, so no result is favoured.
  var RND_BUF = new Uint32Array(1);
  function rnd(n) {
    var lim = Math.floor(4294967296 / n) * n;
    var buf = RND_BUF;
    for (;;) {
      globalThis.crypto.getRandomValues(buf);
      if (buf[0] < lim) return buf[0] % n;
    }
  }

  function generate(name, start, days, change) {
    var pool = WORDS.split(' ');
    var draw = function () { return pool.splice(rnd(pool.length), 1)[0]; };
    var first = noonOf(start);
    var rows = [];
    for (var i = 0; i < days; i++) {
      var d = new Date(first.getFullYear(), first.getMonth(), first.getDate() + i, 12);
      var row = { d: ymdOf(d) };
      row.ch = draw();
      row.pw = draw();
      row.run = draw();
      row.num = 5 + rnd(11);
      row.dur = draw();
      rows.push(row);
    }
    return { id: uid('sl'), name: name || 'Security list', change: change || '0600', made: stamp(), rows: rows };
  }

  function slText(rec) {
    var out = '[Security list] ' + rec.name + ' \u00b7 changes ' + rec.change;
    rec.rows.forEach(function (r) {
      out += '\n' + dayLabel(r.d) + ': ' + r.ch + ' / ' + r.pw + ' \u00b7 run ' + r.run + ' \u00b7 # ' + r.num +
        ' \u00b7 duress ' + r.dur;
    });
    return out;
  }

  var SL_COLS = [[0, 'DATE'], [70, 'CHALLENGE'], [170, 'PASSWORD'], [270, 'RUNNING PW'], [370, 'NUMBER'], [420, 'DURESS']];
  var SL_NOTES = [
    'CHALLENGE / PASSWORD: the challenger says the challenge word; the reply is the password.',
    'NUMBER COMBINATION: the challenger says any number lower than the day\'s number; the reply is the number that adds up to it.',
    'RUNNING PASSWORD: said by a friendly element approaching or passing through quickly.',
    'DURESS: worked into a transmission or reply to signal you are under duress. Answer normally, then act.',
  ];

  function slDoc(rec) {
    var d = BZ.pdf.doc();
    var y = cardHead(d, 'SECURITY LIST', rec.name);
    d.text(X, y, 'Changes daily at ' + rec.change + '   \u00b7   Generated ' + rec.made +
      '   \u00b7   Handle as sensitive. Destroy when superseded.', { size: 9, color: '#444444' });
    y += 10;
    d.line(X, y, R, y, 1.2);
    y += 8;
    d.rect(X, y, R - X, 18, { fill: '#222222' });
    SL_COLS.forEach(function (c) { d.text(X + c[0] + 6, y + 12, c[1], { size: 8, bold: true, color: '#ffffff' }); });
    y += 18;
    rec.rows.forEach(function (r, i) {
      if (y > 700) { d.page(); y = 60; }
      if (i % 2 === 1) d.rect(X, y, R - X, 20, { fill: '#efefef' });
      [dayLabel(r.d), r.ch, r.pw, r.run, String(r.num), r.dur].forEach(function (v, ci) {
        d.text(X + SL_COLS[ci][0] + 6, y + 14, v, { size: 10, mono: true, bold: ci === 0 });
      });
      d.line(X, y + 20, R, y + 20, 0.3, '#bbbbbb');
      y += 20;
    });
    y += 20;
    SL_NOTES.forEach(function (n) {
      d.wrap(n, R - X, { size: 8.5 }).forEach(function (line) {
        d.text(X, y, line, { size: 8.5 });
        y += 11;
      });
      y += 3;
    });
    return d;
  }

  function slName(rec) { return BZ.files.safeName(rec.name + ' security list') + '.pdf'; }

  function slStat(t) { var s = el('sl_stat'); if (s) s.textContent = t; }

  function slPdf(rec) {
    return BZ.files.save(slName(rec), 'application/pdf', slDoc(rec).bytes()).then(function (s) {
      slStat(s);
      return s;
    });
  }

  // A teammate's list: the first 62 rows, only those dated year-month-day,
  // every text capped; nothing else of the message is kept.
  function cleanList(data, sender) {
    var rows = data.rows.slice(0, MAX_ROWS).filter(function (r) {
      return r && typeof r === 'object' && typeof r.d === 'string' && YMD.test(r.d);
    }).map(function (r) {
      var n = Number(r.num);
      return { d: r.d, ch: text(r.ch, MAX_WORD), pw: text(r.pw, MAX_WORD), run: text(r.run, MAX_WORD),
        num: isFinite(n) && r.num !== '' && r.num !== null ? Math.trunc(n) : '', dur: text(r.dur, MAX_WORD) };
    });
    if (!rows.length) return null;
    return {
      id: uid('sl'),
      name: (text(data.name, MAX_NAME) || 'Security list') + ' (from ' + text(sender, MAX_NAME) + ')',
      change: text(data.change, 4),
      made: text(data.made, 20),
      rows: rows,
    };
  }

  // Lists live in memory newest first; storage holds each one sealed with the
  // per-install key (never the words in clear). Older plain lists are read
  // and sealed at the first chance.
  var lists = [];
  var shown = null;
  var loaded = null;
  var writes = Promise.resolve();
  var gen = 0; // raised by a reset: a load begun before it adds nothing

  function isList(r) { return r && typeof r === 'object' && Array.isArray(r.rows) && typeof r.id === 'string'; }
  var plainList = function (item) { return isList(item) ? { n: item.id, p: JSON.stringify(item) } : null; };

  function loadLists() {
    if (loaded) return loaded;
    var cc = BZ.chatCrypto;
    var g = gen;
    loaded = (cc ? cc._loadStore('qx.seclists', plainList) : Promise.resolve({ entries: [], migrate: false }))
      .then(function (res) {
        if (g !== gen) return;
        var have = new Set(lists.map(function (r) { return r.id; }));
        res.entries.forEach(function (e) {
          var r = null;
          try { r = JSON.parse(e.p); } catch (err) { r = null; }
          if (isList(r) && !have.has(r.id)) { lists.push(r); have.add(r.id); }
        });
        if (res.migrate) persist();
        renderLists();
      }, function () { renderLists(); });
    return loaded;
  }

  // Writes run one after another, each with the lists as they are then.
  // Resolves true when the lists are stored, false when this device cannot
  // seal them (they stay for this session only).
  function persist() {
    var cc = BZ.chatCrypto;
    var run = function () {
      if (!cc) return false;
      return cc._saveStore('qx.seclists', lists.map(function (r) { return { n: r.id, p: JSON.stringify(r) }; }));
    };
    var p = loadedThen(function () { return writes = writes.then(run, run); });
    return p.then(function (ok) { return !!ok; }, function () { return false; });
  }
  function loadedThen(fn) { return loadLists().then(fn); }

  function renderTable() {
    var box = el('sl_table');
    if (!box) return;
    if (!shown) { box.innerHTML = '<div class="mini">Set the dates and tap Generate.</div>'; return; }
    var rec = shown;
    box.innerHTML = '<div class="sl-head"><b>' + esc(rec.name) + '</b> \u00b7 changes at ' + esc(rec.change) +
      ' \u00b7 made ' + esc(rec.made) + '</div>' + rec.rows.map(function (r) {
      return '<div class="sl-day"><b class="sl-date">' + esc(dayLabel(r.d).slice(0, 6)) + '</b>' +
        '<b class="sl-cp">' + esc(r.ch + ' / ' + r.pw) + '</b>' +
        '<span class="sl-more">' + esc('run ' + r.run + ' \u00b7 no. ' + r.num + ' \u00b7 duress ' + r.dur) + '</span></div>';
    }).join('') + '<div class="mini">Challenge / password, then running password, number combination and duress word.</div>';
  }

  function renderLists() {
    var box = el('sl_list');
    if (!box) return;
    box.innerHTML = lists.map(function (r) {
      var span = r.rows.length ? dayLabel(r.rows[0].d).slice(0, 6) + '\u2013' + dayLabel(r.rows[r.rows.length - 1].d).slice(0, 6) : '';
      return '<div class="rtrow' + (shown && shown.id === r.id ? ' active' : '') + '" data-id="' + BZ.escAttr(r.id) + '">' +
        '<div class="rt-name">' + esc(r.name) + '<small>' + esc(span) + '</small></div>' +
        rowButton('Open', 'open') + rowButton('Del', 'del', 'del') + '</div>';
    }).join('');
  }

  function saveShown() {
    var rec = shown;
    lists = lists.filter(function (r) { return r.id !== rec.id; });
    lists.unshift(rec);
    renderLists();
    return persist().then(function (ok) {
      slStat(ok ? 'Saved.' : 'Kept for this session only: this device cannot seal lists for storage.');
      return ok;
    });
  }

  function sendList(rec) {
    var x = slText(rec);
    var ok = send({ f: BZ.myName(), t: Date.now(), x: x, seclist: rec, noair: 1 }, x);
    slStat(ok ? SENT : NO_CHAT);
    return ok;
  }

  function readDays(v) {
    var n = parseInt(v, 10);
    if (!isFinite(n) || n === 0) n = 7;
    return Math.min(31, Math.max(1, n));
  }
  function readChange(v) { return (String(v == null ? '' : v).replace(/\D/g, '') + '0000').slice(0, 4); }

  function startLists() {
    var start = el('sl_start');
    if (start && !start.value) start.value = today();
    el('sl_gen').addEventListener('click', function () {
      var days = readDays(el('sl_days').value);
      shown = generate(trimmed(el('sl_name').value), trimmed(start.value) || today(), days, readChange(el('sl_change').value));
      renderTable();
      renderLists();
      slStat('New list: ' + days + (days > 1 ? ' days' : ' day') + '. Save it, send it to the team, or make the PDF.');
    });
    el('sl_save').addEventListener('click', function () { if (!shown) slStat(NO_LIST); else saveShown(); });
    el('sl_send').addEventListener('click', function () { if (!shown) slStat(NO_LIST); else sendList(shown); });
    el('sl_pdf').addEventListener('click', function () { if (!shown) slStat(NO_LIST); else slPdf(shown); });
    el('sl_list').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-act]');
      var row = b && b.closest('.rtrow');
      if (!row) return;
      var rec = lists.find(function (r) { return r.id === row.dataset.id; });
      if (!rec) return;
      if (b.dataset.act === 'open') {
        shown = rec;
        renderTable();
        renderLists();
      } else if (b.dataset.act === 'del') {
        lists = lists.filter(function (r) { return r.id !== rec.id; });
        if (shown && shown.id === rec.id) { shown = null; renderTable(); }
        renderLists();
        persist();
      }
    });
    renderTable();
    loadLists();
  }

  // ==== received from the chat ====

  function received(kind, data, sender) {
    if (!data || typeof data !== 'object' || Array.isArray(data)) return '';
    if (kind === 'pace') {
      if (!data.rows || typeof data.rows !== 'object') return '';
      var plan = cleanPace(data, sender);
      var all = paceList();
      all.unshift(plan);
      BZ.DB.set('qx.pace', all);
      renderPaceList();
      return '[PACE plan shared: ' + plan.name + ' \u2014 saved to Comms \u203a PACE plan]';
    }
    if (kind === 'seclist') {
      if (!Array.isArray(data.rows)) return '';
      var rec = cleanList(data, sender);
      if (!rec) return '';
      lists.unshift(rec);
      renderLists();
      persist();
      return '[Security list shared: ' + rec.name + ' \u2014 saved to Comms \u203a Security list]';
    }
    return '';
  }

  // "Reset all saved data": every PACE plan and security list goes, from
  // storage, memory and screen; writes still queued run first, so none of
  // them puts a list back.
  function reset() {
    gen++;
    lists = [];
    shown = null;
    formId = null;
    BZ.DB.del('qx.pace');
    var drop = function () { BZ.DB.del('qx.seclists'); };
    writes = writes.then(drop, drop);
    if (el('pc_rows')) fillForm(null);
    renderPaceList();
    renderTable();
    renderLists();
    return writes;
  }

  BZ.comms = {
    reset: reset,
    received: received,
    paceText: paceText, pacePdf: pacePdf, paceDoc: paceDoc,
    generate: generate, slText: slText, slPdf: slPdf, slDoc: slDoc,
    rnd: rnd, WORDS: WORDS, dayLabel: dayLabel, stamp: stamp, readDays: readDays, readChange: readChange,
    lists: function () { return loadLists().then(function () { return lists.slice(); }); },
  };

  if (el('paceBox') && el('pc_rows')) startPace();
  if (el('slBox') && el('sl_gen')) startLists();
})(globalThis.BZ = globalThis.BZ || {});
