// Weather and light for the crosshair point: forecast, hourly outlook and
// active alerts from the National Weather Service (base URL a build
// setting), sun and moon times computed here by BZ.astro. The last result is
// kept in `qx.wx`, shown at the next start and refreshed every 30 minutes.
// Started by the kernel's `weather.start`; without the element `wxBox` it does nothing.
// Service failures become a status text; service text enters markup escaped.
(function (BZ) {
  'use strict';

  var KEY = 'qx.wx';
  var REFRESH_MS = 1800000;
  var START_DELAY_MS = 4000;
  var NOT_COVERED = 'NWS forecasts cover the US and its territories only; sun and moon times are below.';
  var UNREACHABLE = 'Couldn\'t reach the weather service';
  var IDLE = 'Updates every 30 minutes while Brisolan is open. Times are this device\u2019s.';
  var NO_CHAT = 'Open a chat conversation first (Comms \u203a Team chat).';
  // The service's alerts are shown, stored and sent as they come; a flood of
  // them, or an endless headline, must not bury the forecast.
  var MAX_ALERTS = 10;
  var MAX_EVENT = 80;
  var MAX_HEAD = 300;
  var MAX_FIELD = 200;

  var cur = null;
  var seen = new Set();
  var busy = false;
  var timer = null;
  var gen = 0; // raised by a reset: an answer for an older one is dropped

  var el = BZ.el;
  var esc = BZ.esc;

  function base() {
    return String((BZ.SETTINGS && BZ.SETTINGS.weatherUrl) || 'https://api.weather.gov').replace(/\/+$/, '');
  }
  function origin(u) {
    try { return new URL(u).origin; } catch (e) { return null; }
  }

  // Local hours and minutes as four digits; "—" for no time.
  function hhmm(t) {
    if (t == null || t === '') return '\u2014';
    var d = new Date(t);
    if (isNaN(d.getTime())) return '\u2014';
    return BZ.pad2(d.getHours()) + BZ.pad2(d.getMinutes());
  }
  function dateTime(t) {
    var d = new Date(t);
    if (isNaN(d.getTime())) return '\u2014';
    return d.getFullYear() + '-' + BZ.pad2(d.getMonth() + 1) + '-' + BZ.pad2(d.getDate()) + ' ' +
      BZ.pad2(d.getHours()) + ':' + BZ.pad2(d.getMinutes());
  }

  function coordText(lat, lng) {
    return BZ.units.fmtCoord(lat, lng).main;
  }
  function temp(f) { return BZ.units.fmtTemp(f); }

  // The first "<n> [to <m>] mph" of the speed text in the chosen units.
  function wind(dir, speed) {
    var s = String(speed == null ? '' : speed).replace(/(\d+(?:\.\d+)?)\s*(?:to\s*(\d+(?:\.\d+)?)\s*)?mph/i,
      function (m, a, b) {
        if (b == null) return BZ.units.fmtSpeed(Number(a));
        return BZ.units.fmtSpeed(Number(a)).replace(/\s.*$/, '') + '\u2013' + BZ.units.fmtSpeed(Number(b));
      });
    return ((dir == null ? '' : String(dir)) + ' ' + s).trim();
  }

  function ageText(at, now) {
    var age = Math.round((now - at) / 60000);
    if (!(age > 5)) return '';
    return age < 120 ? ' (' + age + ' min ago)' : ' (' + Math.round(age / 60) + ' h ago)';
  }

  function light(r, now) {
    var A = BZ.astro;
    var s = A.sunTimes(now, r.lat, r.lng);
    var today = A.moonTimes(now, r.lat, r.lng);
    var tomorrow = A.moonTimes(now + 86400000, r.lat, r.lng);
    function next(k) {
      var t = [today[k], tomorrow[k]].find(function (v) { return v != null && +v > now; });
      return t == null ? null : t;
    }
    var ill = A.moonIllum(now);
    return {
      bmnt: s.bmnt, sunrise: s.sunrise, sunset: s.sunset, eent: s.eent,
      moonrise: next('rise'), moonset: next('set'),
      illum: Math.round(ill.fraction * 100), phase: A.phaseName(ill.phase),
    };
  }

  function str(v) { return v == null ? '' : String(v); }
  function cut(v, n) {
    var t = str(v);
    return t.length > n ? t.slice(0, n - 1) + '\u2026' : t;
  }
  function alertOf(a) {
    return { id: str(a.id).slice(0, MAX_FIELD), ev: cut(a.ev, MAX_EVENT), sev: cut(a.sev, MAX_FIELD),
      head: cut(a.head, MAX_HEAD), ends: str(a.ends).slice(0, MAX_FIELD) };
  }
  function num(v) { return typeof v === 'number' && isFinite(v) ? v : null; }

  function readStored() {
    var r = BZ.DB.get(KEY);
    if (!r || typeof r !== 'object' || !isFinite(r.lat) || !isFinite(r.lng) || !isFinite(r.at)) return null;
    return {
      lat: +r.lat, lng: +r.lng, where: str(r.where), at: +r.at, place: str(r.place),
      hours: Array.isArray(r.hours) ? r.hours.slice(0, 12) : [],
      days: Array.isArray(r.days) ? r.days.slice(0, 6) : [],
      alerts: Array.isArray(r.alerts) ? r.alerts.slice(0, MAX_ALERTS).filter(function (a) { return a && typeof a === 'object'; }).map(alertOf) : [],
      err: str(r.err),
    };
  }

  function status(text) {
    var s = el('wxStat');
    if (s) s.textContent = text;
  }

  // ---- service ----

  function httpError(status) {
    var e = new Error('HTTP ' + status);
    e.status = status;
    return e;
  }
  function getJson(url) {
    return fetch(url, { headers: { Accept: 'application/geo+json' } }).then(function (r) {
      if (!r.ok) throw httpError(r.status);
      return r.json();
    });
  }
  // The point names its forecast URLs; only the configured host is followed,
  // so a tampered answer cannot send the page (and the point) elsewhere.
  function forecastUrl(u) {
    if (typeof u !== 'string' || origin(u) === null || origin(u) !== origin(base())) {
      throw new Error('forecast URL outside the weather service');
    }
    return u;
  }
  function periods(j) {
    var p = j && j.properties && j.properties.periods;
    return Array.isArray(p) ? p : [];
  }

  function fetchAll(r, q) {
    return getJson(base() + '/points/' + q).then(function (pt) {
      var props = (pt && pt.properties) || {};
      var rel = props.relativeLocation && props.relativeLocation.properties;
      if (rel) r.place = str(rel.city) + ', ' + str(rel.state);
      var hourlyUrl = forecastUrl(props.forecastHourly);
      var dailyUrl = forecastUrl(props.forecast);
      return Promise.all([
        getJson(hourlyUrl),
        getJson(dailyUrl),
        getJson(base() + '/alerts/active?point=' + q).catch(function () { return null; }),
      ]);
    }).then(function (res) {
      r.hours = periods(res[0]).slice(0, 12).map(function (p) {
        var pop = p.probabilityOfPrecipitation && num(p.probabilityOfPrecipitation.value);
        return { t: str(p.startTime), f: num(p.temperature), wd: str(p.windDirection), ws: str(p.windSpeed),
          pop: pop == null ? null : pop, sky: str(p.shortForecast) };
      });
      r.days = periods(res[1]).slice(0, 6).map(function (p) {
        return { n: str(p.name), f: num(p.temperature), wd: str(p.windDirection), ws: str(p.windSpeed),
          sky: str(p.shortForecast), txt: str(p.detailedForecast) };
      });
      var feats = res[2] && Array.isArray(res[2].features) ? res[2].features : [];
      r.alerts = feats.slice(0, MAX_ALERTS).map(function (f) {
        var p = (f && f.properties) || {};
        return alertOf({ id: p.id || (f && f.id), ev: p.event, sev: p.severity, head: p.headline, ends: p.ends || p.expires });
      });
    });
  }

  function load(lat, lng, quiet) {
    if (busy) return Promise.resolve();
    busy = true;
    var where = coordText(lat, lng);
    status('Getting weather for ' + where + '\u2026');
    var prev = cur;
    var r = { lat: lat, lng: lng, where: where, at: Date.now(), place: '', hours: [], days: [], alerts: [], err: '' };
    var q = lat.toFixed(2) + ',' + lng.toFixed(2);
    var g = gen;
    return fetchAll(r, q).catch(function (e) {
      r.hours = []; r.days = []; r.alerts = [];
      if (e && e.status === 404) {
        r.err = NOT_COVERED;
        return;
      }
      var kept = prev && prev.hours && prev.hours.length;
      r.err = UNREACHABLE + (kept ? ' \u2014 showing the last forecast.' : '.');
      if (kept) {
        r.hours = prev.hours; r.days = prev.days; r.alerts = prev.alerts; r.at = prev.at; r.place = prev.place;
      }
    }).then(function () {
      busy = false;
      if (g !== gen) return;
      var fresh = r.alerts.filter(function (a) {
        if (seen.has(a.id)) return false;
        seen.add(a.id);
        return true;
      });
      // One notice per refresh, however many alerts it brought.
      if (quiet && fresh.length) {
        BZ.toast('Weather alert: ' + fresh[0].ev + (fresh.length > 1 ? ' (+' + (fresh.length - 1) + ' more)' : ''), 'warn');
      }
      cur = r;
      BZ.DB.set(KEY, r);
      render();
      restartTimer();
    });
  }

  function restartTimer() {
    if (timer) clearInterval(timer);
    timer = setInterval(function () {
      if (cur) load(cur.lat, cur.lng, true);
    }, REFRESH_MS);
  }

  // ---- render ----

  function cell(cap, val) {
    return '<div class="wx-cell"><div class="wx-cap">' + esc(cap) + '</div><div class="wx-val">' + esc(val) + '</div></div>';
  }

  function render() {
    var body = el('wxBody');
    if (!cur) {
      if (body) body.hidden = true;
      status('Move the crosshair to your area and tap Weather at crosshair.');
      return;
    }
    if (body) body.hidden = false;
    var r = cur;
    var now = Date.now();
    var w = el('wxWhere');
    if (w) {
      w.innerHTML = '<b>' + esc(r.place || 'Crosshair') + '</b> \u00b7 ' + esc(coordText(r.lat, r.lng)) +
        '<br>as of ' + esc(hhmm(r.at)) + esc(ageText(r.at, now));
    }
    var al = el('wxAlerts');
    if (al) {
      al.innerHTML = r.alerts.map(function (a) {
        return '<div class="wx-alert"><b>' + esc(a.ev) + '</b>' + (a.ends ? ' until ' + esc(hhmm(a.ends)) : '') +
          '<br>' + esc(a.head) + '</div>';
      }).join('');
    }
    var lt = light(r, now);
    var lg = el('wxLight');
    if (lg) {
      lg.innerHTML = cell('BMNT', hhmm(lt.bmnt)) + cell('Sunrise', hhmm(lt.sunrise)) + cell('Sunset', hhmm(lt.sunset)) +
        cell('EENT', hhmm(lt.eent)) + cell('Moonrise', hhmm(lt.moonrise)) + cell('Moonset', hhmm(lt.moonset)) +
        cell('Moon', lt.illum + '% lit') + cell('Phase', lt.phase);
    }
    var hr = el('wxHours');
    if (hr) {
      hr.innerHTML = r.hours.length ? r.hours.map(function (h) {
        return '<div class="wx-hour"><span class="wx-t">' + esc(hhmm(h.t)) + '</span><b>' + esc(temp(h.f)) + '</b><span>' +
          esc(wind(h.wd, h.ws)) + '</span><span>' + (h.pop != null ? esc(h.pop + '%') : '') + '</span>' +
          '<div class="wx-sky">' + esc(h.sky) + '</div></div>';
      }).join('') : '<div class="mini">No hourly forecast.</div>';
    }
    var dy = el('wxDays');
    if (dy) {
      dy.innerHTML = r.days.map(function (d) {
        return '<div class="wx-day"><b>' + esc(d.n) + '</b> ' + esc(temp(d.f) + ' \u00b7 ' + wind(d.wd, d.ws)) +
          '<div class="wx-sky">' + esc(d.sky) + '</div></div>';
      }).join('');
    }
    status(r.err || IDLE);
  }

  // ---- summary and brief ----

  function summary() {
    var r = cur;
    if (!r) return '';
    var lt = light(r, Date.now());
    var out = ['[Weather] ' + (r.place ? r.place + ' ' : '') + coordText(r.lat, r.lng) + ', as of ' + hhmm(r.at)];
    if (r.alerts.length) out.push('ALERT: ' + r.alerts.map(function (a) { return a.ev; }).join('; '));
    var h = r.hours[0];
    if (h) {
      out.push('Now ' + temp(h.f) + ', ' + wind(h.wd, h.ws) + ', ' + h.sky + (h.pop != null ? ', precip ' + h.pop + '%' : ''));
    }
    var d = r.days[0];
    if (d) out.push(d.n + ': ' + d.sky + ', ' + temp(d.f));
    out.push('BMNT ' + hhmm(lt.bmnt) + '  SR ' + hhmm(lt.sunrise) + '  SS ' + hhmm(lt.sunset) + '  EENT ' + hhmm(lt.eent));
    out.push('Moon ' + lt.illum + '% (' + lt.phase.toLowerCase() + '), rises ' + hhmm(lt.moonrise) + ', sets ' + hhmm(lt.moonset));
    return out.join('\n');
  }

  var LEFT = 54;
  var RIGHT = 558;
  var BOTTOM = 740;

  function briefDoc() {
    var r = cur;
    var d = BZ.pdf.doc();
    var lt = light(r, Date.now());
    var y = 60;
    d.text(LEFT, y, 'WEATHER & LIGHT BRIEF', { size: 18, bold: true });
    d.text(RIGHT, y, 'Brisolan', { size: 10, color: '#666666', align: 'right' });
    y += 18;
    d.text(LEFT, y, (r.place ? r.place + '  \u00b7  ' : '') + coordText(r.lat, r.lng) + '  \u00b7  as of ' + dateTime(r.at), { size: 10 });
    y += 10;
    d.line(LEFT, y, RIGHT, y, 1);
    y += 20;
    r.alerts.forEach(function (a) {
      d.rect(LEFT, y - 12, RIGHT - LEFT, 30, { fill: '#fde2e1', stroke: '#c62828' });
      d.text(LEFT + 8, y, a.ev.toUpperCase(), { size: 10, bold: true, color: '#b71c1c' });
      d.text(LEFT + 8, y + 12, a.head.slice(0, 110), { size: 8 });
      y += 38;
    });
    d.text(LEFT, y, 'LIGHT DATA', { size: 11, bold: true });
    y += 16;
    [['BMNT', lt.bmnt], ['Sunrise', lt.sunrise], ['Sunset', lt.sunset], ['EENT', lt.eent],
      ['Moonrise', lt.moonrise], ['Moonset', lt.moonset]].forEach(function (c, i) {
      d.text(LEFT + i * 84, y, c[0], { size: 8, color: '#555555' });
      d.text(LEFT + i * 84, y + 14, hhmm(c[1]), { size: 13, bold: true, mono: true });
    });
    y += 32;
    d.text(LEFT, y, 'Moon ' + lt.illum + '% illuminated, ' + lt.phase.toLowerCase() +
      '.  Times are local to the device that made this brief.', { size: 9 });
    y += 24;
    d.text(LEFT, y, 'NEXT 12 HOURS', { size: 11, bold: true });
    y += 14;
    [['Time', 0], ['Temp', 52], ['Wind', 110], ['Precip', 230], ['Sky', 280]].forEach(function (c) {
      d.text(LEFT + c[1], y, c[0], { size: 8, bold: true, color: '#555555' });
    });
    y += 4;
    d.line(LEFT, y, RIGHT, y, 0.5, '#999999');
    y += 12;
    r.hours.forEach(function (h) {
      d.text(LEFT, y, hhmm(h.t), { size: 9, mono: true });
      d.text(LEFT + 52, y, temp(h.f), { size: 9 });
      d.text(LEFT + 110, y, wind(h.wd, h.ws), { size: 9 });
      d.text(LEFT + 230, y, h.pop != null ? h.pop + '%' : '', { size: 9 });
      d.text(LEFT + 280, y, h.sky, { size: 9 });
      y += 14;
    });
    y += 12;
    d.text(LEFT, y, 'FORECAST', { size: 11, bold: true });
    y += 16;
    var foot = 'Source: National Weather Service (' + (new URL(base()).host) + '). Sun and moon computed by Brisolan.';
    // Long forecasts run on to a further page rather than off the bottom.
    function room(need) {
      if (y + need <= BOTTOM) return;
      d.text(LEFT, 760, foot, { size: 7, color: '#777777' });
      d.page();
      y = 60;
    }
    r.days.forEach(function (p) {
      room(12);
      d.text(LEFT, y, p.n, { size: 9, bold: true });
      y += 12;
      d.wrap(p.txt || p.sky, RIGHT - LEFT - 12, { size: 9 }).forEach(function (line) {
        room(0);
        d.text(LEFT + 12, y, line, { size: 9 });
        y += 11;
      });
      y += 5;
    });
    d.text(LEFT, 760, foot, { size: 7, color: '#777777' });
    return d;
  }

  function briefName() {
    return BZ.files.safeName('Weather ' + (cur.place || 'brief') + ' ' + hhmm(cur.at)) + '.pdf';
  }

  function brief() {
    var d = briefDoc();
    return BZ.files.save(briefName(), 'application/pdf', d.bytes()).then(function (s) { status(s); return s; });
  }

  // ---- wiring ----

  function wire() {
    var get = el('wxGet');
    if (get) {
      get.addEventListener('click', function () {
        var ll = BZ.view && typeof BZ.view.center === 'function' ? BZ.view.center() : null;
        if (!ll) { status('Map not ready.'); return; }
        load(ll.lat, ll.lng, false);
      });
    }
    var share = el('wxShare');
    if (share) {
      share.addEventListener('click', function () {
        if (!cur) { status('Get the weather first.'); return; }
        var text = summary();
        var ok = BZ.shareKinds.send({ f: BZ.myName(), t: Date.now(), x: text }, text);
        status(ok ? 'Weather sent to the open chat.' : NO_CHAT);
      });
    }
    var pdf = el('wxPdf');
    if (pdf) {
      pdf.addEventListener('click', function () {
        if (!cur) { status('Get the weather first.'); return; }
        brief();
      });
    }
    BZ.units.onChange(render);
  }

  function start() {
    if (!BZ.el('wxBox')) return;
    cur = readStored();
    wire();
    render();
    if (cur) {
      if (Date.now() - cur.at > REFRESH_MS) {
        var p = cur;
        setTimeout(function () { load(p.lat, p.lng, true); }, START_DELAY_MS);
      } else {
        restartTimer();
      }
    }
    BZ.weather = { summary: summary, reset: reset };
  }

  // "Reset all saved data": the last forecast goes, from storage and screen.
  function reset() {
    gen++;
    cur = null;
    seen.clear();
    if (timer) clearInterval(timer);
    timer = null;
    BZ.DB.del(KEY);
    render();
  }

  BZ.wsParts = BZ.wsParts || {};
  BZ.wsParts.weather = { start: start };
})(globalThis.BZ = globalThis.BZ || {});
