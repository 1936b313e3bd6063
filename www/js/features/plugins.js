// Built-in plug-ins: small add-ons the user switches on and off in the
// "Plugins" section, each kept on or off across restarts in `qx.plugins`.
// Only the plug-ins defined here exist: nothing from outside is ever run, and
// what older versions imported (`qx.uplugins`) is dropped at every start.
// A plug-in that fails to start says so in a toast and stays switched on.
(function (BZ) {
  'use strict';

  var REGISTRY = [];
  var pctx = null;
  var ELEV_WAIT_MS = 500;

  function definePlugin(def) {
    def._on = false;
    REGISTRY.push(def);
  }

  function stored() {
    var s = BZ.DB.get('qx.plugins');
    return s && typeof s === 'object' && !Array.isArray(s) ? s : {};
  }

  function enable(def) {
    if (def._on) return;
    def._on = true;
    try {
      def.onEnable.call(def, pctx);
    } catch (e) {
      def._on = false;
      BZ.toast('plugin error: ' + def.name, 'warn');
    }
  }

  function disable(def) {
    if (!def._on) return;
    def._on = false;
    try { def.onDisable.call(def, pctx); } catch (e) { /* it counts as off either way */ }
  }

  function render() {
    var list = BZ.el('pluginList');
    if (!list) return;
    var state = stored();
    list.textContent = '';
    REGISTRY.forEach(function (def) {
      var row = document.createElement('div');
      row.className = 'rtrow';
      row.dataset.id = def.id;
      var text = document.createElement('div');
      text.className = 'pg-text';
      text.innerHTML = '<b>' + BZ.esc(def.name) + '</b><br><span class="mini">' + BZ.esc(def.desc) + '</span>';
      var tog = document.createElement('button');
      tog.type = 'button';
      var on = state[def.id] === true;
      tog.className = 'pgtog' + (on ? ' on' : '');
      tog.textContent = on ? 'On' : 'Off';
      tog.addEventListener('click', function () {
        var now = !tog.classList.contains('on');
        tog.classList.toggle('on', now);
        tog.textContent = now ? 'On' : 'Off';
        var s = stored();
        s[def.id] = now;
        BZ.DB.set('qx.plugins', s);
        if (now) enable(def); else disable(def);
      });
      row.appendChild(text);
      row.appendChild(tog);
      list.appendChild(row);
    });
  }

  // A feature panel in `pluginPanels`, headed by its caption.
  function addPanel(ctx, id, caption) {
    var host = ctx.panel();
    if (!host) return null;
    var p = document.createElement('div');
    p.className = 'pgpanel';
    p.id = id;
    var cap = document.createElement('div');
    cap.className = 'label';
    cap.textContent = caption;
    p.appendChild(cap);
    host.appendChild(p);
    return p;
  }

  function mgrsText(ctx, ll) {
    var t = null;
    try { t = ctx.fmtMGRS(ctx.toMGRS(ll.lat, ll.lng, 5)); } catch (e) { t = null; }
    return t ? String(t) : '';
  }

  function elevationUrl(lat, lng) {
    var base = String((BZ.SETTINGS && BZ.SETTINGS.elevationUrl) || '').replace(/\/+$/, '');
    return base + '/v1/elevation?latitude=' + lat.toFixed(4) + '&longitude=' + lng.toFixed(4);
  }

  // ---- the built-ins, in list order ----

  definePlugin({
    id: 'breadcrumb',
    name: 'Breadcrumb track',
    desc: 'Records your GPS path as a trail.',
    onEnable: function (ctx) {
      var self = this;
      self.pts = [];
      self.line = ctx.L.polyline([], { color: '#ff6b6b', weight: 3, opacity: 0.9 }).addTo(ctx.map);
      var geo = globalThis.navigator && navigator.geolocation;
      if (!geo) {
        self.watch = null;
        ctx.setStat('breadcrumb: GPS unavailable here');
        return;
      }
      self.watch = geo.watchPosition(function (pos) {
        self.pts.push([pos.coords.latitude, pos.coords.longitude]);
        if (self.line) self.line.setLatLngs(self.pts);
      }, function () { /* a lost fix leaves the trail as it is */ },
      { enableHighAccuracy: true, maximumAge: 2000 });
      ctx.setStat('breadcrumb recording');
    },
    onDisable: function (ctx) {
      if (this.watch != null) navigator.geolocation.clearWatch(this.watch);
      this.watch = null;
      if (this.line) ctx.map.removeLayer(this.line);
      this.line = null;
    },
  });

  var NINE_LINE = ['1. LOC: ', '2. FREQ/CALL: ', '3. # PRECEDENCE: ', '4. SPECIAL EQUIP: ', '5. # L/A: ',
    '6. SECURITY: ', '7. MARKING: ', '8. NATIONALITY: ', '9. NBC/TERRAIN: '].join('\n');

  definePlugin({
    id: 'casevac',
    name: 'CASEVAC 9-line',
    desc: 'MEDEVAC form + drop a CASEVAC marker.',
    onEnable: function (ctx) {
      var p = addPanel(ctx, 'pg_casevac', 'CASEVAC 9-line');
      this.panelEl = p;
      if (!p) return;
      var area = document.createElement('textarea');
      area.className = 'cvarea';
      area.id = 'cv9';
      area.value = NINE_LINE;
      var btn = document.createElement('button');
      btn.type = 'button';
      btn.id = 'cvDrop';
      btn.className = 'cv-drop';
      btn.textContent = 'Drop CASEVAC at crosshair';
      btn.addEventListener('click', function () {
        var ll = ctx.reticleLatLng();
        if (!ll) return;
        var m = ctx.addUnitMarker(ll, ctx.postIcon(ctx.textBadge('#e5484d', '9L', 30), 30, 30), 'CASEVAC', true);
        if (m && typeof m.setPopupContent === 'function') {
          m.setPopupContent('<b>CASEVAC</b><br>' + BZ.esc(mgrsText(ctx, ll)) +
            '<div class="cv-pop">' + BZ.esc(area.value) + '</div>');
        }
        ctx.setStat('CASEVAC dropped');
      });
      p.appendChild(area);
      p.appendChild(btn);
    },
    onDisable: function () {
      if (this.panelEl) this.panelEl.remove();
      this.panelEl = null;
    },
  });

  definePlugin({
    id: 'xelev',
    name: 'Crosshair elevation',
    desc: 'Live ground elevation under the crosshair.',
    onEnable: function (ctx) {
      var self = this;
      var p = addPanel(ctx, 'pg_xelev', 'Elevation @ crosshair');
      self.panelEl = p;
      var out = document.createElement('div');
      out.id = 'xelevOut';
      out.className = 'xelev-out';
      out.textContent = 'moving…';
      if (p) p.appendChild(out);
      // Replies are not sequenced: each carries the MGRS of the point it was
      // asked for, so a late answer still reads true for its own point.
      function ask() {
        var ll = ctx.reticleLatLng();
        if (!ll) return;
        var where = mgrsText(ctx, ll);
        var tail = where ? ' · ' + where : '';
        out.textContent = '…';
        fetch(elevationUrl(ll.lat, ll.lng)).then(function (r) {
          if (!r.ok) throw new Error('HTTP ' + r.status);
          return r.json();
        }).then(function (j) {
          var e = j && Array.isArray(j.elevation) ? j.elevation[0] : null;
          var ok = typeof e === 'number' && isFinite(e);
          out.textContent = (ok ? Math.round(e) + ' m ASL' : 'n/a') + tail;
        }).catch(function () {
          out.textContent = 'elevation needs network (works hosted)';
        });
      }
      self.onMove = function () {
        if (self.timer) clearTimeout(self.timer);
        self.timer = setTimeout(function () { self.timer = null; ask(); }, ELEV_WAIT_MS);
      };
      ctx.map.on('moveend', self.onMove);
      // At start the kernel places the crosshair only after the features
      // have started: ask once that has happened.
      self.timer = setTimeout(function () { self.timer = null; ask(); }, 0);
    },
    onDisable: function (ctx) {
      if (this.onMove) ctx.map.off('moveend', this.onMove);
      this.onMove = null;
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      if (this.panelEl) this.panelEl.remove();
      this.panelEl = null;
    },
  });

  function init(ctx) {
    pctx = {
      map: ctx.map,
      L: ctx.L,
      toast: ctx.toast,
      setStat: ctx.setStat,
      el: ctx.el,
      reticleLatLng: ctx.reticleLatLng,
      addUnitMarker: ctx.addUnitMarker,
      dropPin: ctx.dropPin,
      postIcon: ctx.postIcon,
      fmtMGRS: ctx.fmtMGRS,
      toMGRS: ctx.toMGRS,
      // The symbol feature publishes its badge drawing when it starts (before us).
      textBadge: function (c, t, s) {
        return BZ.symbols && typeof BZ.symbols.textBadge === 'function' ? BZ.symbols.textBadge(c, t, s) : BZ.esc(t);
      },
      panel: ctx.panel,
    };
    BZ.DB.del('qx.uplugins');
    render();
    var state = stored();
    REGISTRY.forEach(function (def) { if (state[def.id] === true) enable(def); });
    BZ.plugins.render = render;
    // The click that resets (after the user said yes to it).
    var reset = BZ.el('rst_go');
    if (reset) {
      reset.addEventListener('click', function () {
        REGISTRY.forEach(disable);
        render();
      });
    }
  }

  BZ.plugins = { init: init };
})(globalThis.BZ = globalThis.BZ || {});
