// The map and its seven base layers: the layer table (BASE, ORDER), the
// thumbnail picker, the NAIP region that follows the map centre, the cache key
// of each layer (nativeKey), the switch to the native tile scheme, and the
// offline notice. Pure helpers are on BZ.baseLayers for the tests.
(function (BZ) {
  'use strict';

  var ORDER = ['esat', 'naiptest', 'etopo', 'usat', 'utopo', 'uimtopo', 'ehill'];
  var NAIP = 'naiptest';
  var DEF = {
    esat: { name: 'Esri Imagery', deepest: 19, idle: false, attr: 'Esri, Maxar, Earthstar Geographics' },
    naiptest: { name: 'NAIP', deepest: 17, idle: true, attr: 'NAIP / USDA · self-hosted' },
    etopo: { name: 'Esri Topo', deepest: 19, idle: false, attr: 'Esri, USGS, NOAA' },
    usat: { name: 'USGS Sat', deepest: 16, idle: false, attr: 'USGS The National Map' },
    utopo: { name: 'USGS Topo', deepest: 16, idle: false, attr: 'USGS The National Map' },
    uimtopo: { name: 'USGS Imagery+Topo', deepest: 16, idle: false, attr: 'USGS The National Map' },
    ehill: { name: 'Esri Hillshade', deepest: 16, idle: false, attr: 'Esri' },
  };
  var START = { lat: 39.5, lng: -98.35, zoom: 4 };

  // First matching rule wins; "west" also covers Alaska and Hawaii.
  function naipRegion(lat, lng) {
    if (lng >= -82.7 && lat >= 37.2) return 'northeast';
    if (lng >= -92.5 && lat < 37.2) return 'southeast';
    if (lng >= -104.5 && lat >= 37.2) return 'midwest';
    if (lng >= -115.5 && lat < 38.8) return 'southwest';
    return 'west';
  }

  function naipUrl(tile, region) {
    return (tile && tile.naip && tile.naip.url ? tile.naip.url : '') + region + '_mosaic.json';
  }

  // Screen density decides how deep each layer asks: a high-density screen
  // gets tiles one level deeper, drawn at half size.
  function layerOptions(key, dpr) {
    var d = DEF[key];
    var hd = dpr > 1;
    var offset = hd ? 1 : 0;
    return {
      maxZoom: 20,
      tileSize: hd ? 128 : 256,
      zoomOffset: offset,
      maxNativeZoom: d.deepest - offset,
      updateWhenIdle: d.idle,
      updateWhenZooming: !d.idle,
      updateInterval: d.idle ? 120 : 80,
      keepBuffer: d.idle ? 2 : 6,
      attribution: d.attr,
    };
  }

  // ---- picker drawings ----
  var IMAGERY = '<rect width="54" height="44" fill="#1d3a1c"/>' +
    '<path d="M0 8 L20 4 L26 16 L6 20 Z" fill="#34562a"/><path d="M30 2 L52 6 L48 18 L28 14 Z" fill="#4a6b2f"/>' +
    '<path d="M4 24 L22 22 L24 34 L2 36 Z" fill="#5b6e36"/><path d="M34 22 L54 20 L54 38 L36 40 Z" fill="#2b4a24"/>' +
    '<path d="M-2 30 C12 24 22 30 30 20 S44 8 56 12" fill="none" stroke="#3f6f8f" stroke-width="3"/>';
  var TOPO = '<rect width="54" height="44" fill="#efe8d2"/>' +
    '<path d="M6 30 C10 16 26 10 38 16 S50 34 36 38 S4 42 6 30 Z" fill="none" stroke="#b08a5a" stroke-width="1"/>' +
    '<path d="M14 29 C16 21 26 17 34 21 S42 32 33 34 S13 36 14 29 Z" fill="none" stroke="#b08a5a" stroke-width="1"/>' +
    '<path d="M21 28 C22 24 28 23 31 25 S33 31 28 31 S20 31 21 28 Z" fill="none" stroke="#9c7340" stroke-width="1.2"/>' +
    '<path d="M0 8 C10 12 18 4 28 8 S46 2 54 6" fill="none" stroke="#4f8fc0" stroke-width="1.6"/>';
  var BADGE = {
    esat: ['imagery', 'ESRI', '#1f5b9e', 30, 9],
    naiptest: ['imagery', 'NAIP*', '#8a1f8a', 30, 8],
    etopo: ['topo', 'ESRI', '#1f5b9e', 30, 9],
    usat: ['imagery', 'USGS', '#0b2e52', 27, 9],
    utopo: ['topo', 'USGS', '#0b2e52', 27, 9],
    uimtopo: ['imagery', 'USGS', '#0b2e52', 30, 9],
    ehill: ['topo', 'HILL', '#555', 30, 9],
  };
  function thumb(key) {
    var b = BADGE[key];
    return '<svg viewBox="0 0 54 44" width="54" height="44" aria-hidden="true">' +
      (b[0] === 'imagery' ? IMAGERY : TOPO) +
      '<rect x="2" y="31" width="' + b[3] + '" height="13" rx="3" fill="' + b[2] + '"/>' +
      '<text x="' + (2 + b[3] / 2) + '" y="40.5" text-anchor="middle" font-family="sans-serif" font-weight="700" ' +
      'font-size="' + b[4] + '" fill="#fff">' + b[1] + '</text></svg>';
  }

  BZ.baseLayers = { ORDER: ORDER.slice(), naipRegion: naipRegion, layerOptions: layerOptions };

  // ---- overlap order of markers ----
  // The library stacks markers by a z-index on every icon (screen y plus
  // zIndexOffset). With icons placed by flat translates that made Chromium
  // re-layer the whole marker pane on every frame of a pan over a few
  // thousand points. Here the icons' order among the pane's children is the
  // stacking order, by the rule the z-index gives any two icons near enough
  // to overlap: the higher zIndexOffset on top, then the one further south,
  // then the one placed later. Pans and zooms never change that order, so
  // only an icon that is added or moved takes a new place.

  // -1 when (off, lat) is drawn below the icon, 1 above it, 0 a tie.
  function stackOrder(off, lat, icon) {
    if (off !== icon._bzOff) return off < icon._bzOff ? -1 : 1;
    if (lat !== icon._bzLat) return lat > icon._bzLat ? -1 : 1;
    return 0;
  }

  // First index of the pane's sorted icons drawn above (off, lat): before
  // its ties when `ties` is set, after them otherwise.
  function stackBound(list, off, lat, ties) {
    var lo = 0;
    var hi = list.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      var c = stackOrder(off, lat, list[mid]);
      if (c > 0 || (c === 0 && !ties)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function unstackIcon(icon) {
    var list = icon && icon._bzStack;
    if (!list) return;
    for (var i = stackBound(list, icon._bzOff, icon._bzLat, true); i < list.length; i++) {
      if (list[i] === icon) { list.splice(i, 1); break; }
    }
    icon._bzStack = null;
  }

  function stackIcon(icon, off, lat) {
    var pane = icon.parentNode;
    if (!pane) return;
    var list = pane._bzStack || (pane._bzStack = []);
    if (icon._bzStack === list && icon._bzOff === off && icon._bzLat === lat) return;
    unstackIcon(icon);
    var at = stackBound(list, off, lat, false);
    icon._bzOff = off;
    icon._bzLat = lat;
    icon._bzStack = list;
    list.splice(at, 0, icon);
    var next = list[at + 1] || null;
    if (next && next.parentNode !== pane) {
      // An icon taken out of the pane behind the library's back: forget it.
      var kept = list.filter(function (x) { return x.parentNode === pane; });
      list.length = 0;
      Array.prototype.push.apply(list, kept);
      next = list[list.indexOf(icon) + 1] || null;
    }
    if (icon.nextSibling !== next) pane.insertBefore(icon, next);
  }

  // ---- workspace piece ----
  // What the functions below work on, set once by build: the workspace, the
  // tile settings the shell gave, the NAIP region shown, the shell's tile
  // scheme once it has set one, and the picker's parts.
  var ws = null, map = null, L = null;
  var TILE = {};
  var region = 'northeast';
  var tileScheme = null;
  var pickerBox = null, pickerHead = null, pickerList = null;

  function nativeKey(key, lat, lng) {
    if (key !== NAIP) return key;
    return NAIP + (typeof lat === 'number' ? naipRegion(lat, lng) : region);
  }

  function makeLayers() {
    var templates = TILE.templates || {};
    var dpr = globalThis.devicePixelRatio || 1;
    ORDER.forEach(function (key) {
      var url = key === NAIP ? naipUrl(TILE, region) : templates[key];
      ws.BASE[key] = { layer: L.tileLayer(url, layerOptions(key, dpr)), name: DEF[key].name, thumb: thumb(key), url: url };
    });
    ws.ORDER.push.apply(ws.ORDER, ORDER);
    ws.curBase = 'esat';
  }

  // Markers stand in their pane by a flat translate: a 3-D one makes each
  // marker a compositing layer of its own, and a plan of a few thousand
  // points then took the compositor seconds to draw and tens of seconds to
  // take away. A dragged marker still moves by the library's own means.
  // And they follow zooms through one map listener (in makeMap) instead of
  // two each: the library searches a listener list on every add and remove,
  // which made adding or clearing thousands of markers quadratic.
  // Their overlap order is their order in the pane (stackIcon), not a
  // z-index each; a lone z-index is left only to a marker that rises.
  function flatMarkers() {
    var removeIcon = L.Marker.prototype._removeIcon;
    L.Marker.include({
      getEvents: function () { return {}; },
      _setPos: function (pos) {
        if (this._icon) {
          this._icon._leaflet_pos = pos;
          this._icon.style.transform = 'translate(' + pos.x + 'px,' + pos.y + 'px)';
          stackIcon(this._icon, this.options.zIndexOffset || 0, this._latlng.lat);
        }
        if (this._shadow) L.DomUtil.setPosition(this._shadow, pos);
      },
      _updateZIndex: function (offset) {
        if (this._icon) this._icon.style.zIndex = offset || '';
      },
      _removeIcon: function () {
        unstackIcon(this._icon);
        removeIcon.call(this);
      },
    });
    // A drag moves the icon but leaves its place in the stack to the end.
    L.Marker.addInitHook(function () { this.on('dragend', this.update, this); });
  }

  function makeMap() {
    var m = L.map('map', {
      renderer: L.svg({ padding: 2 }),
      maxZoom: 20,
      fadeAnimation: false,
      markerZoomAnimation: false,
      wheelDebounceTime: 20,
      zoomControl: false,
    }).setView([START.lat, START.lng], START.zoom);
    m.on('zoom viewreset', function () {
      m.eachLayer(function (l) { if (l instanceof L.Marker) l.update(); });
    });
    return m;
  }

  // The tiles are asked for as soon as the map exists, through the
  // desktop's tile scheme when its bridge script left one (the tile shim
  // hands the same scheme over later, which changes nothing).
  function addFirstLayer() {
    var native = globalThis.QXNativeTiles;
    if (native && typeof native.scheme === 'function' && BZ.shell && BZ.shell.has('tiles')) setTileScheme(native.scheme);
    map.addLayer(ws.BASE[ws.curBase].layer);
  }

  // ---- picker ----
  function drawPicker() {
    if (!pickerBox) return;
    var cur = ws.BASE[ws.curBase];
    pickerHead.innerHTML = cur.thumb + '<span class="lc-cap"></span>';
    pickerHead.lastChild.textContent = cur.name;
    pickerHead.title = cur.name;
    Array.prototype.forEach.call(pickerList.children, function (b) {
      b.classList.toggle('on', b.getAttribute('data-k') === ws.curBase);
    });
  }
  function closeList() { if (pickerBox) pickerBox.classList.remove('open'); }

  function pickerOnAdd() {
    var box = pickerBox = L.DomUtil.create('div', 'layerctl');
    var head = pickerHead = L.DomUtil.create('button', 'lc-head', box);
    head.type = 'button';
    head.setAttribute('aria-label', 'Base layer');
    var list = pickerList = L.DomUtil.create('div', 'lc-list', box);
    ORDER.forEach(function (key) {
      var b = L.DomUtil.create('button', 'lc-item', list);
      b.type = 'button';
      b.setAttribute('data-k', key);
      b.innerHTML = ws.BASE[key].thumb + '<span></span>';
      b.lastChild.textContent = ws.BASE[key].name;
      b.addEventListener('click', function () { selectBase(key); });
    });
    head.addEventListener('click', function () { box.classList.toggle('open'); });
    L.DomEvent.disableClickPropagation(box);
    L.DomEvent.disableScrollPropagation(box);
    return box;
  }

  function addPicker() {
    var Picker = L.Control.extend({ options: { position: 'topright' }, onAdd: pickerOnAdd });
    new Picker().addTo(map);
    ws.picker = pickerBox;
    drawPicker();
    map.on('click movestart', closeList);
  }

  function selectBase(key) {
    closeList();
    if (!Object.prototype.hasOwnProperty.call(ws.BASE, key) || key === ws.curBase) return;
    map.removeLayer(ws.BASE[ws.curBase].layer);
    map.addLayer(ws.BASE[key].layer);
    ws.curBase = key;
    drawPicker();
  }

  function setTileScheme(fn) {
    tileScheme = fn;
    try {
      ORDER.forEach(function (key) { ws.BASE[key].layer.setUrl(fn(nativeKey(key))); });
    } catch (e) { /* a shell's scheme that throws leaves the rest as they were */ }
  }

  // The swap follows the centre of the map element, not the crosshair.
  function naipSwap() {
    try {
      var c = map.getCenter();
      var r = naipRegion(c.lat, c.lng);
      if (r === region) return;
      region = r;
      var layer = ws.BASE[NAIP].layer;
      layer.setUrl(tileScheme ? tileScheme(NAIP + r) : naipUrl(TILE, r));
    } catch (e) { /* the old region's tiles stay */ }
  }

  function build(ctx, w) {
    ws = w;
    L = w.L;
    TILE = BZ.TILE || {};
    region = 'northeast';
    tileScheme = null;
    pickerBox = pickerHead = pickerList = null;

    makeLayers();
    flatMarkers();
    map = ws.map = makeMap();
    addFirstLayer();
    L.control.zoom({ position: 'topright' }).addTo(map);
    ws.scale = L.control.scale({ position: 'bottomleft', imperial: true, metric: true }).addTo(map);
    addPicker();

    ws.selectBase = selectBase;
    ws.nativeKey = nativeKey;
    ws.setTileScheme = setTileScheme;
    ws.naipSwap = naipSwap;
    ws.naipRegion = function () { return region; };

    // Placed points, measuring, own position: in this order.
    ws.placedLayer = L.layerGroup().addTo(map);
    ws.measureLayer = L.layerGroup().addTo(map);
    ws.locateLayer = L.layerGroup().addTo(map);
  }

  function naipSwapStep(ctx, ws) {
    ws.map.on('moveend', ws.naipSwap);
    ws.naipSwap();
  }

  function network() {
    // No service worker and no cache of an earlier build may answer tiles.
    try {
      var sw = globalThis.navigator && navigator.serviceWorker;
      if (sw && sw.getRegistrations) {
        sw.getRegistrations().then(function (regs) {
          regs.forEach(function (r) { r.unregister().catch(function () {}); });
        }).catch(function () {});
      }
    } catch (e) { /* nothing registered */ }
    try {
      if (globalThis.caches && caches.keys) {
        caches.keys().then(function (keys) {
          keys.forEach(function (k) { caches.delete(k).catch(function () {}); });
        }).catch(function () {});
      }
    } catch (e) { /* no cache storage */ }
    function offline() { BZ.info('Offline — showing cached map tiles only.'); }
    globalThis.addEventListener('offline', offline);
    // Started with no network at all: no event comes, so say it now.
    if (globalThis.navigator && navigator.onLine === false) offline();
    globalThis.addEventListener('online', function () {
      var node = BZ.el('info');
      if (node) node.style.display = 'none';
    });
  }

  var parts = BZ.wsParts = BZ.wsParts || {};
  parts.layers = { build: build, naipSwap: naipSwapStep, network: network };
})(globalThis.BZ = globalThis.BZ || {});
