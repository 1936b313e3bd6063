// The symbol feature: draws military symbols (milsymbol when it is loaded,
// the built-in frames otherwise), responder and label badges and custom
// graphics; and builds the palettes, the point wheel, point information with
// elevation, the symbol picker and the store of imported graphics.
// Every received or stored text reaches markup escaped; a colour reaches a
// style only as "#" and 3-8 hex digits; an image only as a data:image/ URL.
(function (BZ) {
  'use strict';

  var COLOUR_RE = /^#[0-9a-f]{3,8}$/i;
  var IMAGE_RE = /^data:image\//i;
  var AFFS = ['F', 'H', 'N', 'U'];
  var GRAPHIC_MAX = 40;
  var GRAPHIC_SIDE = 64;
  var NAME_MAX = 14;
  var ELEV_TIMEOUT_MS = 12000;
  var STORE = 'qx.symbols';

  function catalog() { return BZ.symData; }
  function esc(v) { return BZ.esc(v); }
  function escAttr(v) { return BZ.escAttr(v); }

  // ---- drawing ----
  var msCache = new Map();

  // milsymbol's drawing scaled to `size`, or null (no library, no code, or
  // nothing usable came back).
  function msDraw(key, aff, size) {
    var lib = globalThis.ms;
    if (!lib || typeof lib.Symbol !== 'function') return null;
    var sidc = catalog().msSIDC(key, aff);
    if (!sidc) return null;
    var ck = sidc + '/' + size;
    if (msCache.has(ck)) return msCache.get(ck);
    var out = null;
    try {
      var sym = new lib.Symbol(sidc, { size: 26 });
      var sz = sym.getSize();
      var svg = sym.asSVG();
      if (sz && sz.width > 0 && sz.height > 0 && typeof svg === 'string' && svg.indexOf('<svg') >= 0) {
        var open = svg.slice(svg.indexOf('<svg'), svg.indexOf('>', svg.indexOf('<svg')) + 1);
        if (!/\sviewBox=/.test(open)) {
          svg = svg.replace('<svg', '<svg viewBox="0 0 ' + sz.width + ' ' + sz.height + '"');
        }
        var h = Math.round(size * 0.92);
        var w = Math.round(sz.width * h / sz.height);
        out = svg.replace(/\swidth="[^"]*"/, ' width="' + w + '"').replace(/\sheight="[^"]*"/, ' height="' + h + '"');
      }
    } catch (e) { out = null; }
    msCache.set(ck, out);
    return out;
  }

  function symbolSVG(key, aff, size) {
    var s = size > 0 ? size : 34;
    var drawn = msDraw(key, aff, s);
    if (drawn) return drawn;
    return '<svg xmlns="http://www.w3.org/2000/svg" width="' + s + '" height="' + Math.round(s * 0.85) +
      '" viewBox="0 0 40 34">' + catalog().frame(aff) + catalog().icon(key) + '</svg>';
  }

  // A drawing as one image element: a placed symbol is then a single node
  // (markers share the decoded drawing) instead of a subtree of SVG nodes
  // that every pan restyles and every frame walks, thousands of times over.
  function svgImage(svg, w, h) {
    var open = svg.slice(0, svg.indexOf('>') + 1);
    var doc = /\sxmlns="/.test(open) ? svg : svg.replace('<svg', '<svg xmlns="http://www.w3.org/2000/svg"');
    return '<img alt="" draggable="false" width="' + w + '" height="' + h +
      '" src="data:image/svg+xml;charset=utf-8,' + encodeURIComponent(doc) + '">';
  }

  // One icon per symbol and affiliation: markers share it.
  var milIcons = new Map();
  function milIcon(key, aff) {
    var ck = key + '/' + aff;
    if (milIcons.has(ck)) return milIcons.get(ck);
    var icon = null;
    var svg = msDraw(key, aff, 34);
    if (svg) {
      var open = svg.slice(0, svg.indexOf('>') + 1);
      var w = /\swidth="([\d.]+)"/.exec(open), h = /\sheight="([\d.]+)"/.exec(open);
      var gw = w ? +w[1] : 34, gh = h ? +h[1] : 31;
      icon = featureCtx.postIcon(svgImage(svg, gw, gh), gw, gh, 'milsym');
    } else {
      icon = featureCtx.postIcon(svgImage(symbolSVG(key, aff, 36), 36, 31), 36, 31, 'milsym');
    }
    milIcons.set(ck, icon);
    return icon;
  }

  // Whether `text` surely fits `width` px at `font` px: a printable ASCII
  // character is at most 0.7 em wide in the monospaced badge font, anything
  // else (symbols, emoji, other scripts) is taken as 1.5 em.
  function badgeFits(text, font, width) {
    var w = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xDC00 && c <= 0xDFFF) continue;
      w += (c >= 0x20 && c < 0x7F ? 0.7 : 1.5) * font;
    }
    return w <= width;
  }

  // Characters as the badge counts them: one outside the basic plane counts two.
  // Only a badge whose text may not fit clips it: a clip on each of a few
  // hundred placed badges made every frame of a pan over them several times
  // slower in Chromium's compositing update.
  function textBadge(colour, text, size, width) {
    var t = text == null ? '' : String(text);
    var s = size > 0 ? size : 28;
    var w = width > 0 ? width : s;
    var font = t.length <= 2 ? 13 : 9;
    var bg = COLOUR_RE.test(String(colour)) ? 'background:' + colour + ';' : '';
    var cls = badgeFits(t, font, w) ? 'tbadge' : 'tbadge tb-clip';
    return '<div class="' + cls + '" style="width:' + w + 'px;height:' + s + 'px;font-size:' + font + 'px;' + bg + '">' +
      esc(t) + '</div>';
  }

  function csymSrc(d) { return typeof d === 'string' && IMAGE_RE.test(d) ? d : ''; }

  function csymIcon(d) {
    return featureCtx.postIcon('<img class="csimg" alt="" draggable="false" src="' + escAttr(csymSrc(d)) + '">', 36, 31);
  }

  // ---- the feature ----
  var featureCtx = null; // the feature context
  var symbolPick = { aff: 'F', wheelAt: null, pickAt: null, pickAff: 'F', infoSeq: 0 };

  function each(list, fn) { Array.prototype.forEach.call(list || [], fn); }

  function node(tag, attrs, text) {
    var n = document.createElement(tag);
    for (var k in attrs) n.setAttribute(k, attrs[k]);
    if (text != null) n.textContent = text;
    return n;
  }

  function placeSymbol(p, t, aff, nm) {
    var m = featureCtx.addUnitMarker(p, milIcon(t, aff), nm, true);
    m._ser = { k: 'sym', t: t, a: aff, nm: nm };
    return m;
  }

  // ---- palettes ----
  // Drawing every glyph takes tens of milliseconds, and the first drawing
  // makes the symbol library build its tables (about 20 MB held from then
  // on): the glyphs are drawn once the palette is first on screen, a few at
  // a time; a change of affiliation redraws them all at once. Its buttons
  // work before that. A newer drawing stops an older one.
  var paletteGen = 0;
  var paletteSeen = false;
  function drawPalette(later) {
    if (!paletteSeen) return;
    var gen = ++paletteGen;
    var list = document.querySelectorAll('#palette button[data-t]');
    var i = 0;
    function some() {
      if (gen !== paletteGen) return;
      var until = later ? Date.now() + 6 : Infinity;
      while (i < list.length && Date.now() < until) {
        var b = list[i++];
        b.firstChild.innerHTML = symbolSVG(b.getAttribute('data-t'), symbolPick.aff, 30);
      }
      if (i < list.length) setTimeout(some, 0);
    }
    if (later) setTimeout(some, 0);
    else some();
  }

  // `fn` once `node` is first on screen (at once where that cannot be told).
  function whenSeen(node, fn) {
    if (typeof globalThis.IntersectionObserver !== 'function') { fn(); return; }
    var io = new IntersectionObserver(function (entries) {
      if (!entries.some(function (e) { return e.isIntersecting; })) return;
      io.disconnect();
      fn();
    });
    io.observe(node);
  }

  function buildPalettes() {
    var pal = featureCtx.el('palette');
    if (pal) {
      catalog().MIL.forEach(function (it) {
        var b = node('button', { type: 'button', 'data-t': it.t, title: it.nm });
        b.appendChild(node('span', { class: 'pal-g' }));
        b.appendChild(node('span', { class: 'pal-c' }, it.nm));
        b.addEventListener('click', function () {
          featureCtx.armPlacer(function (p) { placeSymbol(p, it.t, symbolPick.aff, it.nm); }, b, it.nm);
        });
        pal.appendChild(b);
      });
      whenSeen(pal, function () {
        paletteSeen = true;
        drawPalette(true);
      });
    }
    var affil = featureCtx.el('affil');
    if (affil) {
      affil.addEventListener('click', function (ev) {
        var b = ev.target.closest ? ev.target.closest('button[data-a]') : null;
        if (!b || AFFS.indexOf(b.getAttribute('data-a')) < 0) return;
        symbolPick.aff = b.getAttribute('data-a');
        each(affil.querySelectorAll('button[data-a]'), function (x) { x.classList.toggle('on', x === b); });
        drawPalette();
      });
    }
    var resp = featureCtx.el('responders');
    if (resp) {
      catalog().RESP.forEach(function (r) {
        var b = node('button', { type: 'button', title: r.nm });
        b.innerHTML = textBadge(r.c, r.t, 26);
        b.appendChild(node('span', { class: 'pal-c' }, r.nm));
        b.addEventListener('click', function () {
          featureCtx.armPlacer(function (p) {
            var m = featureCtx.addUnitMarker(p, featureCtx.postIcon(textBadge(r.c, r.t, 28), 28, 28), r.nm, true);
            m._ser = { k: 'resp', c: r.c, tt: r.t, nm: r.nm };
          }, b, r.nm);
        });
        resp.appendChild(b);
      });
    }
  }

  // ---- point wheel ----
  function hideCards() {
    var w = featureCtx.el('ptWheel'), i = featureCtx.el('ptInfo'), s = featureCtx.el('ptSym');
    if (w) w.style.display = 'none';
    if (i) i.style.display = 'none';
    if (s) s.style.display = 'none';
  }

  // Where the wheel's centre goes for a tap at (x, y) in a window W × H: its
  // buttons must all stay on screen.
  function wheelSpot(x, y, W, H) {
    return { x: Math.min(Math.max(x, 96), W - 96), y: Math.min(Math.max(y, 150), H - 110) };
  }

  function showWheel(e) {
    var wheel = featureCtx.el('ptWheel');
    if (!wheel || !e || !e.latlng) return;
    symbolPick.wheelAt = e.latlng;
    var info = featureCtx.el('ptInfo');
    if (info) info.style.display = 'none';
    var cp = e.containerPoint || featureCtx.map.latLngToContainerPoint(e.latlng);
    var r = featureCtx.map.getContainer().getBoundingClientRect();
    var at = wheelSpot(cp.x + r.left, cp.y + r.top, innerWidth, innerHeight);
    wheel.style.left = at.x + 'px';
    wheel.style.top = at.y + 'px';
    wheel.style.display = 'block';
  }

  function wheelTap(ev) {
    var b = ev.target.closest ? ev.target.closest('button[data-a]') : null;
    if (!b) return;
    var p = symbolPick.wheelAt;
    var wheel = featureCtx.el('ptWheel');
    if (wheel) wheel.style.display = 'none';
    if (!p) return;
    switch (b.getAttribute('data-a')) {
      case 'wp': featureCtx.addWaypoint(p); featureCtx.setStat('waypoint added'); break;
      case 'sym': openPicker(p); break;
      case 'pin': featureCtx.dropPin(p, true); featureCtx.setStat('pin dropped'); break;
      case 'info': showInfo(p); break;
      default: break;
    }
  }

  // ---- point information ----
  function infoLines(p) {
    var ref = featureCtx.fmtMGRS(featureCtx.toMGRS(p.lat, p.lng, 5));
    var lines = ['MGRS  ' + (ref || p.lat.toFixed(5) + ', ' + p.lng.toFixed(5))];
    var u = featureCtx.userLatLng;
    if (u) {
      var brg = featureCtx.dispBearing(featureCtx.bearing(u, p), p.lat, p.lng);
      lines.push('AZ    ' + BZ.units.fmtBrg(brg) + featureCtx.northTag() + ' · ' + featureCtx.fmtLen(u.distanceTo(p)) + ' from you');
    } else {
      // The desktop has no Locate control to point at.
      lines.push(globalThis.__qxDesktop ? 'AZ    your position is not known yet' : 'AZ    turn on Locate for azimuth/range');
    }
    lines.push('ELEV  …');
    return lines;
  }

  function drawInfo(lines) {
    var body = featureCtx.el('ptInfoBody');
    if (body) body.innerHTML = lines.map(esc).join('<br>');
  }

  function elevText(j) {
    var list = j && Array.isArray(j.elevation) ? j.elevation : null;
    var h = list ? list[0] : undefined;
    if (typeof h === 'number' && isFinite(h)) return 'ELEV  ' + Math.round(h) + ' m ASL';
    return 'ELEV  n/a';
  }

  function elevationBase() {
    var s = BZ.SETTINGS && BZ.SETTINGS.elevationUrl;
    return typeof s === 'string' ? s.replace(/\/+$/, '') : '';
  }

  function showInfo(p) {
    var card = featureCtx.el('ptInfo');
    if (!card) return;
    var lines = infoLines(p);
    drawInfo(lines);
    card.style.display = 'block';
    var seq = ++symbolPick.infoSeq;
    function done(last) {
      if (seq !== symbolPick.infoSeq) return; // the card now shows a later point
      lines[lines.length - 1] = last;
      drawInfo(lines);
    }
    var url = elevationBase() + '/v1/elevation?latitude=' + p.lat.toFixed(4) + '&longitude=' + p.lng.toFixed(4);
    var ctl = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = setTimeout(function () { if (ctl) ctl.abort(); }, ELEV_TIMEOUT_MS);
    var req;
    try { req = fetch(url, ctl ? { signal: ctl.signal } : {}); } catch (e) { req = Promise.reject(e); }
    req.then(function (r) {
      if (!r.ok) throw new Error('status ' + r.status);
      return r.json();
    }).then(function (j) { done(elevText(j)); }, function () { done('ELEV  needs network'); })
      .then(function () { clearTimeout(timer); });
  }

  // ---- symbol picker and custom graphics ----
  function graphics() {
    var v = featureCtx.DB.get(STORE);
    return Array.isArray(v) ? v.filter(function (g) { return g && typeof g === 'object'; }) : [];
  }

  function buildPicker() {
    var card = featureCtx.el('ptSym');
    if (!card || featureCtx.el('ps_grid')) return;
    var aff = node('div', { class: 'affil', id: 'ps_aff' });
    [['F', 'FRD'], ['H', 'HOS'], ['N', 'NEU'], ['U', 'UNK']].forEach(function (a) {
      aff.appendChild(node('button', { type: 'button', 'data-a': a[0] }, a[1]));
    });
    card.appendChild(aff);
    card.appendChild(node('div', { id: 'ps_grid' }));
    card.appendChild(node('div', { class: 'label' }, 'My graphics'));
    card.appendChild(node('div', { id: 'ps_custom' }));
    card.appendChild(node('button', { type: 'button', id: 'csAdd' }, 'Import graphic — Photos or Files…'));
    var file = node('input', { type: 'file', id: 'csFile', accept: 'image/*', hidden: '' });
    card.appendChild(file);
    card.appendChild(node('button', { type: 'button', id: 'ps_close' }, 'Cancel'));

    aff.addEventListener('click', function (ev) {
      var b = ev.target.closest ? ev.target.closest('button[data-a]') : null;
      if (!b) return;
      symbolPick.pickAff = b.getAttribute('data-a');
      drawPickerGrid();
    });
    featureCtx.el('ps_grid').addEventListener('click', function (ev) {
      var b = ev.target.closest ? ev.target.closest('button[data-t]') : null;
      if (!b || !symbolPick.pickAt) return;
      var t = b.getAttribute('data-t'), nm = catalog().caption(t);
      placeSymbol(symbolPick.pickAt, t, symbolPick.pickAff, nm);
      card.style.display = 'none';
      featureCtx.setStat(nm + ' placed');
    });
    featureCtx.el('ps_custom').addEventListener('click', function (ev) {
      var del = ev.target.closest ? ev.target.closest('.cs-del') : null;
      var tile = ev.target.closest ? ev.target.closest('.cs-tile') : null;
      if (!tile) return;
      var id = tile.getAttribute('data-id');
      if (del) {
        featureCtx.DB.set(STORE, graphics().filter(function (g) { return String(g.id) !== id; }));
        drawCustom();
        return;
      }
      if (!symbolPick.pickAt) return;
      var g = graphics().filter(function (x) { return String(x.id) === id; })[0];
      if (!g) return;
      var name = String(g.name == null ? '' : g.name);
      var m = featureCtx.addUnitMarker(symbolPick.pickAt, csymIcon(g.d), name, true);
      m._ser = { k: 'csym', d: g.d, nm: name };
      card.style.display = 'none';
      featureCtx.setStat('placed: ' + name);
    });
    featureCtx.el('csAdd').addEventListener('click', function () { file.click(); });
    file.addEventListener('change', function () {
      var f = file.files && file.files[0];
      file.value = '';
      if (f) importGraphic(f);
    });
    featureCtx.el('ps_close').addEventListener('click', function () { card.style.display = 'none'; });
  }

  function drawPickerGrid() {
    var grid = featureCtx.el('ps_grid');
    if (!grid) return;
    each(document.querySelectorAll('#ps_aff button'), function (b) {
      b.classList.toggle('on', b.getAttribute('data-a') === symbolPick.pickAff);
    });
    grid.innerHTML = catalog().MIL.map(function (it) {
      return '<button type="button" data-t="' + escAttr(it.t) + '" title="' + escAttr(it.nm) + '">' +
        symbolSVG(it.t, symbolPick.pickAff, 30) + '<span>' + esc(it.nm) + '</span></button>';
    }).join('');
  }

  function drawCustom() {
    var box = featureCtx.el('ps_custom');
    if (!box) return;
    var list = graphics();
    if (!list.length) {
      box.innerHTML = '<div class="cs-empty">Import PNG/JPG graphics to use as symbols.</div>';
      return;
    }
    box.innerHTML = list.map(function (g) {
      var name = g.name == null ? '' : String(g.name);
      return '<div class="cs-tile" role="button" data-id="' + escAttr(g.id) + '" title="' + escAttr(name) + '">' +
        '<img alt="" draggable="false" src="' + escAttr(csymSrc(g.d)) + '"><span>' + esc(name) + '</span>' +
        '<button type="button" class="cs-del" title="Delete">×</button></div>';
    }).join('');
  }

  function openPicker(p) {
    symbolPick.pickAt = p;
    symbolPick.pickAff = symbolPick.aff;
    drawPickerGrid();
    drawCustom();
    var card = featureCtx.el('ptSym');
    if (card) card.style.display = 'block';
  }

  function graphicName(fileName) {
    var n = String(fileName == null ? '' : fileName);
    var dot = n.lastIndexOf('.');
    if (dot > 0) n = n.slice(0, dot);
    return Array.from(n).slice(0, NAME_MAX).join('');
  }

  function graphicSize(w, h) {
    var f = Math.min(1, GRAPHIC_SIDE / Math.max(w, h, 1));
    return { w: Math.max(1, Math.round(w * f)), h: Math.max(1, Math.round(h * f)) };
  }

  function importGraphic(f) {
    if (graphics().length >= GRAPHIC_MAX) {
      featureCtx.setStat('graphic limit reached (' + GRAPHIC_MAX + ') — delete some first');
      return;
    }
    var fail = function () { featureCtx.setStat('could not read that image'); };
    var rd = new FileReader();
    rd.onerror = fail;
    rd.onload = function () {
      var img = new Image();
      img.onerror = fail;
      img.onload = function () {
        var sz = graphicSize(img.naturalWidth || img.width, img.naturalHeight || img.height);
        var cv = document.createElement('canvas');
        cv.width = sz.w; cv.height = sz.h;
        var d;
        try {
          cv.getContext('2d').drawImage(img, 0, 0, sz.w, sz.h);
          d = cv.toDataURL('image/png');
        } catch (e) { fail(); return; }
        var list = graphics();
        if (list.length >= GRAPHIC_MAX) { featureCtx.setStat('graphic limit reached (' + GRAPHIC_MAX + ') — delete some first'); return; }
        list.push({ id: 's' + Date.now(), name: graphicName(f.name), d: d });
        featureCtx.DB.set(STORE, list);
        drawCustom();
        featureCtx.setStat('graphic imported — tap it to place');
      };
      img.src = String(rd.result);
    };
    rd.readAsDataURL(f);
  }

  function init(ctx) {
    featureCtx = ctx;
    symbolPick.aff = 'F';
    BZ.symbols.milIcon = milIcon;
    BZ.symbols.textBadge = textBadge;
    BZ.symbols.csymIcon = csymIcon;
    BZ.symbols.symbolSVG = symbolSVG;
    BZ.symbols.showWheel = showWheel;
    if (typeof document === 'undefined') return;
    buildPalettes();
    buildPicker();
    var wheel = featureCtx.el('ptWheel');
    if (wheel) wheel.addEventListener('click', wheelTap);
    var close = featureCtx.el('pi_close');
    if (!close && featureCtx.el('ptInfo')) {
      close = node('button', { type: 'button', id: 'pi_close' }, 'Close');
      featureCtx.el('ptInfo').appendChild(close);
    }
    if (close) close.addEventListener('click', function () { featureCtx.el('ptInfo').style.display = 'none'; });
    if (featureCtx.map) featureCtx.map.on('movestart zoomstart', hideCards);
  }

  BZ.symbols = { init: init, rules: { wheelSpot: wheelSpot, graphicName: graphicName, graphicSize: graphicSize, elevText: elevText } };
})(globalThis.BZ = globalThis.BZ || {});
