// Security lists: a challenge, password, running password, number and
// duress word per day, the words drawn from the secure random source by
// rejection sampling so every word is equally likely; kept sealed with the
// per-install at-rest key under `qx.seclists` (never in clear), sent to the
// open chat but never by radio, and printed as a one-page card. A teammate's
// list keeps at most its first 62 rows, each dated year-month-day.
(function (BZ) {
  'use strict';

  var CM = BZ.comms = BZ.comms || {};

  var NO_LIST = 'Generate a list first.';
  var YMD = /^\d{4}-\d{2}-\d{2}$/;
  var MAX_ROWS = 62;
  var MAX_WORD = 40;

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
    var first = CM.shared.noonOf(start);
    var rows = [];
    for (var i = 0; i < days; i++) {
      var d = new Date(first.getFullYear(), first.getMonth(), first.getDate() + i, 12);
      var row = { d: CM.shared.ymdOf(d) };
      row.ch = draw();
      row.pw = draw();
      row.run = draw();
      row.num = 5 + rnd(11);
      row.dur = draw();
      rows.push(row);
    }
    return { id: CM.shared.uid('sl'), name: name || 'Security list', change: change || '0600', made: CM.shared.stamp(), rows: rows };
  }

  function slText(rec) {
    var out = '[Security list] ' + rec.name + ' \u00b7 changes ' + rec.change;
    rec.rows.forEach(function (r) {
      out += '\n' + CM.shared.dayLabel(r.d) + ': ' + r.ch + ' / ' + r.pw + ' \u00b7 run ' + r.run + ' \u00b7 # ' + r.num +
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
    var LEFT = CM.shared.LEFT, RIGHT = CM.shared.RIGHT;
    var d = BZ.pdf.doc();
    var y = CM.shared.cardHead(d, 'SECURITY LIST', rec.name);
    d.text(LEFT, y, 'Changes daily at ' + rec.change + '   \u00b7   Generated ' + rec.made +
      '   \u00b7   Handle as sensitive. Destroy when superseded.', { size: 9, color: '#444444' });
    y += 10;
    d.line(LEFT, y, RIGHT, y, 1.2);
    y += 8;
    d.rect(LEFT, y, RIGHT - LEFT, 18, { fill: '#222222' });
    SL_COLS.forEach(function (c) { d.text(LEFT + c[0] + 6, y + 12, c[1], { size: 8, bold: true, color: '#ffffff' }); });
    y += 18;
    rec.rows.forEach(function (r, i) {
      if (y > 700) { d.page(); y = 60; }
      if (i % 2 === 1) d.rect(LEFT, y, RIGHT - LEFT, 20, { fill: '#efefef' });
      [CM.shared.dayLabel(r.d), r.ch, r.pw, r.run, String(r.num), r.dur].forEach(function (v, ci) {
        d.text(LEFT + SL_COLS[ci][0] + 6, y + 14, v, { size: 10, mono: true, bold: ci === 0 });
      });
      d.line(LEFT, y + 20, RIGHT, y + 20, 0.3, '#bbbbbb');
      y += 20;
    });
    y += 20;
    SL_NOTES.forEach(function (n) {
      d.wrap(n, RIGHT - LEFT, { size: 8.5 }).forEach(function (line) {
        d.text(LEFT, y, line, { size: 8.5 });
        y += 11;
      });
      y += 3;
    });
    return d;
  }

  function slName(rec) { return BZ.files.safeName(rec.name + ' security list') + '.pdf'; }

  function slStat(t) { var s = BZ.el('sl_stat'); if (s) s.textContent = t; }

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
      return { d: r.d, ch: CM.shared.text(r.ch, MAX_WORD), pw: CM.shared.text(r.pw, MAX_WORD), run: CM.shared.text(r.run, MAX_WORD),
        num: isFinite(n) && r.num !== '' && r.num !== null ? Math.trunc(n) : '', dur: CM.shared.text(r.dur, MAX_WORD) };
    });
    if (!rows.length) return null;
    return {
      id: CM.shared.uid('sl'),
      name: (CM.shared.text(data.name, CM.shared.MAX_NAME) || 'Security list') + ' (from ' + CM.shared.text(sender, CM.shared.MAX_NAME) + ')',
      change: CM.shared.text(data.change, 4),
      made: CM.shared.text(data.made, 20),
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
    var box = BZ.el('sl_table');
    if (!box) return;
    if (!shown) { box.innerHTML = '<div class="mini">Set the dates and tap Generate.</div>'; return; }
    var rec = shown;
    box.innerHTML = '<div class="sl-head"><b>' + BZ.esc(rec.name) + '</b> \u00b7 changes at ' + BZ.esc(rec.change) +
      ' \u00b7 made ' + BZ.esc(rec.made) + '</div>' + rec.rows.map(function (r) {
      return '<div class="sl-day"><b class="sl-date">' + BZ.esc(CM.shared.dayLabel(r.d).slice(0, 6)) + '</b>' +
        '<b class="sl-cp">' + BZ.esc(r.ch + ' / ' + r.pw) + '</b>' +
        '<span class="sl-more">' + BZ.esc('run ' + r.run + ' \u00b7 no. ' + r.num + ' \u00b7 duress ' + r.dur) + '</span></div>';
    }).join('') + '<div class="mini">Challenge / password, then running password, number combination and duress word.</div>';
  }

  function renderLists() {
    var box = BZ.el('sl_list');
    if (!box) return;
    box.innerHTML = lists.map(function (r) {
      var span = r.rows.length ? CM.shared.dayLabel(r.rows[0].d).slice(0, 6) + '\u2013' + CM.shared.dayLabel(r.rows[r.rows.length - 1].d).slice(0, 6) : '';
      return '<div class="rtrow' + (shown && shown.id === r.id ? ' active' : '') + '" data-id="' + BZ.escAttr(r.id) + '">' +
        '<div class="rt-name">' + BZ.esc(r.name) + '<small>' + BZ.esc(span) + '</small></div>' +
        CM.shared.rowButton('Open', 'open') + CM.shared.rowButton('Del', 'del', 'del') + '</div>';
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
    var ok = CM.shared.send({ f: BZ.myName(), t: Date.now(), x: x, seclist: rec, noair: 1 }, x);
    slStat(ok ? CM.shared.SENT : CM.shared.NO_CHAT);
    return ok;
  }

  function readDays(v) {
    var n = parseInt(v, 10);
    if (!isFinite(n) || n === 0) n = 7;
    return Math.min(31, Math.max(1, n));
  }
  function readChange(v) { return (String(v == null ? '' : v).replace(/\D/g, '') + '0000').slice(0, 4); }

  function startLists() {
    var start = BZ.el('sl_start');
    if (start && !start.value) start.value = CM.shared.today();
    BZ.el('sl_gen').addEventListener('click', function () {
      var days = readDays(BZ.el('sl_days').value);
      shown = generate(CM.shared.trimmed(BZ.el('sl_name').value), CM.shared.trimmed(start.value) || CM.shared.today(), days, readChange(BZ.el('sl_change').value));
      renderTable();
      renderLists();
      slStat('New list: ' + days + (days > 1 ? ' days' : ' day') + '. Save it, send it to the team, or make the PDF.');
    });
    BZ.el('sl_save').addEventListener('click', function () { if (!shown) slStat(NO_LIST); else saveShown(); });
    BZ.el('sl_send').addEventListener('click', function () { if (!shown) slStat(NO_LIST); else sendList(shown); });
    BZ.el('sl_pdf').addEventListener('click', function () { if (!shown) slStat(NO_LIST); else slPdf(shown); });
    BZ.el('sl_list').addEventListener('click', function (ev) {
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

  // A received list, already known to be an object: first in the list and
  // stored; the line to show, or '' when it is refused.
  function receiveList(data, sender) {
    if (!Array.isArray(data.rows)) return '';
    var rec = cleanList(data, sender);
    if (!rec) return '';
    lists.unshift(rec);
    renderLists();
    persist();
    return '[Security list shared: ' + rec.name + ' \u2014 saved to Comms \u203a Security list]';
  }

  // Writes still queued run first, so none of them puts a list back.
  function resetLists() {
    gen++;
    lists = [];
    shown = null;
    var drop = function () { BZ.DB.del('qx.seclists'); };
    writes = writes.then(drop, drop);
    renderTable();
    renderLists();
    return writes;
  }

  CM.seclists = {
    start: startLists, receive: receiveList, reset: resetLists,
    generate: generate, slText: slText, slPdf: slPdf, slDoc: slDoc,
    rnd: rnd, WORDS: WORDS, readDays: readDays, readChange: readChange,
    lists: function () { return loadLists().then(function () { return lists.slice(); }); },
  };
})(globalThis.BZ = globalThis.BZ || {});
