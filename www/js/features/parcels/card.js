// Property lines, the parcel card a tap opens: owner, address, acreage and
// the like picked from whatever columns the source publishes (escaped into
// markup), a search for a richer source when it publishes outlines only, and
// the statewide record of a point in Pennsylvania.
(function (BZ) {
  'use strict';

  var PL = BZ.parcels = BZ.parcels || {};

  var POINT_Q = '/query?f=json&returnGeometry=false&outFields=*&inSR=4326&geometryType=esriGeometryPoint' +
    '&spatialRel=esriSpatialRelIntersects&geometry=';

  function el(id) { return BZ.el(id); }
  function esc(v) { return BZ.esc(v); }

  // ---- parcel card ----

  function present(v) { return v !== null && v !== undefined && v !== ''; }

  // The card's rows from a parcel's columns: [[label, value]], and whether
  // the source publishes outlines only.
  function cardRows(props) {
    var names = Object.keys(props);
    var used = Object.create(null);
    var rows = [];
    function pickN(re, n) {
      var out = [];
      for (var i = 0; i < names.length && out.length < n; i++) {
        var k = names[i];
        if (used[k] || !present(props[k]) || !re.test(k)) continue;
        used[k] = true;
        out.push(String(props[k]));
      }
      return out;
    }
    function pick(re) { var r = pickN(re, 1); return r.length ? r[0] : null; }

    var owner = pick(/OWNER|OWN_?NAME|DEED_?NAME/i);
    if (owner != null) rows.push(['Owner', owner]);

    var house = pick(/HOUSE_?(NO|NUM)|^ST(REET)?_?(NO|NUM)|PROP(ERTY)?_?(NO|NUM)|ADDR_?(NO|NUM)/i);
    var lines = pickN(/^(PROPERTY_?ADDR|SITE_?ADDR|SITUS|ADDR|LOCATION|STREET|MAIL_?ADDR)/i, 2);
    if (house != null && lines.length && !/^\d/.test(lines[0])) lines[0] = house + ' ' + lines[0];
    var city = pick(/CITY|POST_?OFFICE|PO_?NAME/i);
    var zip = pick(/ZIP/i);
    if (lines.length || city != null || zip != null) {
      var cz = [city, zip].filter(function (v) { return v != null; }).join(' ');
      rows.push(['Address', lines.join(', ') + (cz ? (lines.length ? ', ' : '') + cz : '')]);
    }

    var fallback = null;
    var acres = null;
    var anyAcre = false;
    for (var i = 0; i < names.length; i++) {
      var k = names[i];
      if (used[k] || !/ACRE/i.test(k) || !present(props[k])) continue;
      anyAcre = true;
      var n = parseFloat(String(props[k]));
      if (isFinite(n) && n > 0) {
        if (fallback != null) delete used[fallback];
        used[k] = true;
        acres = n;
        break;
      }
      if (fallback == null) { fallback = k; used[k] = true; }
    }
    if (acres != null) rows.push(['Acreage', acres.toFixed(2) + ' ac']);

    var ids = names.filter(function (k) {
      return !used[k] && present(props[k]) && /PARCEL_?ID|^PIN$|UPI|MAP_?(NUM|NO)|TAX_?ID|ACCOUNT|CONTROL/i.test(k);
    });
    var dotted = ids.filter(function (k) { return /[-.]/.test(String(props[k])); });
    ids = dotted.concat(ids.filter(function (k) { return dotted.indexOf(k) < 0; }));
    if (ids.length) { used[ids[0]] = true; rows.push(['Parcel ID', String(props[ids[0]])]); }

    var muni = pick(/MUNI|TOWNSHIP|TWP|BORO/i);
    if (muni != null) rows.push(['Municipality', muni]);
    var county = pick(/COUNTY/i);
    if (county != null) rows.push(['County', county]);
    var use = pick(/LAND_?USE|USE_?DESC|PROP_?CLASS|^CLASS/i);
    if (use != null) rows.push(['Land use', use]);
    var val = pick(/ASSESS|ASMT|MARKET_?VAL|TOTAL_?VAL/i);
    if (val != null) {
      var num = Number(val.replace(/[^0-9.]/g, ''));
      rows.push(['Assessed value', isFinite(num) && num > 0 ? '$' + num.toLocaleString() : val]);
    }
    var tract = pick(/^(SGL|GAMELAND|TRACT)/i);
    if (tract != null) rows.push(['Tract', tract]);

    var hidden = /^(OBJECTID|FID|GlobalID|Shape.*|SHAPE.*|.*_(Length|Area)|ST_?AREA.*|ST_?LENGTH.*)$/i;
    var left = 0;
    for (var j = 0; j < names.length && left < 6; j++) {
      var c = names[j];
      if (used[c] || !present(props[c]) || hidden.test(c)) continue;
      rows.push([c.replace(/_/g, ' '), String(props[c])]);
      left++;
    }
    return { rows: rows, thin: owner == null && !lines.length && !anyAcre, county: county };
  }

  function rowHtml(label, value, id) {
    return '<tr' + (id ? ' id="' + id + '"' : '') + '><td class="ovc-l">' + esc(label) + '</td><td>' + esc(value) + '</td></tr>';
  }

  function hideCard() {
    var c = el('ovCard');
    if (c) c.classList.remove('show');
  }

  function showCard(props, latlng) {
    var body = el('ovCardBody');
    var card = el('ovCard');
    if (!body || !card) return;
    var r = cardRows(props && typeof props === 'object' ? props : {});
    var h = '<div class="ovc-h">Parcel details</div><table class="ovc-t"><tbody>';
    if (!r.rows.length) h += '<tr><td colspan="2">No public attributes for this parcel.</td></tr>';
    r.rows.forEach(function (row) { h += rowHtml(row[0], row[1]); });
    h += '</tbody></table>';
    if (r.thin) {
      h += '<div class="ovc-thin">This source publishes boundary outlines only \u2014 no owner, address, or acreage.</div>' +
        '<button type="button" id="ovc_find">Find a source with owner info</button>';
    }
    h += '<div class="mini">Boundaries: newest published GIS data \u00b7 reference only \u2014 not a survey.</div>';
    body.innerHTML = h;
    card.classList.add('show');
    var find = el('ovc_find');
    if (find) find.addEventListener('click', function () { findRicher(find, r.county); });
    stateRecord(body, latlng);
  }

  function findRicher(btn, county) {
    btn.textContent = 'Searching public GIS\u2026';
    btn.disabled = true;
    var st = PL.sources.userRegion().state || (county != null ? county + ' county' : '');
    PL.requests.ovDiscover(st, PL.sources.viewBox()).then(function (found) {
      if (!found) {
        btn.textContent = 'No richer public source found here';
        btn.disabled = false;
        return;
      }
      PL.dialog.ovUseDiscovered(found);
      hideCard();
      if (PL.overlay.on) PL.drawing.restart();
      PL.drawing.stat('switched to: ' + found.title);
    }, function () {
      btn.textContent = 'Search failed \u2014 tap to try again';
      btn.disabled = false;
    });
  }

  // The statewide record of a tapped point in Pennsylvania, added to the card.
  function stateRecord(body, ll) {
    if (!ll || !PL.sources.PA_HOST || PL.sources.ovUrl().indexOf(PL.sources.PA_HOST) >= 0) return;
    var lat = ll.lat;
    var lng = ll.lng;
    if (!(lat > 39.7 && lat < 42.3 && lng > -80.53 && lng < -74.68)) return;
    var tb = body.querySelector('tbody');
    if (!tb) return;
    tb.insertAdjacentHTML('beforeend', rowHtml('State record', 'checking\u2026', 'ovxref'));
    var row = el('ovxref');
    var pt = encodeURIComponent(JSON.stringify({ x: lng, y: lat, spatialReference: { wkid: 4326 } }));
    PL.requests.getJSON(PL.sources.PA_LAYER + POINT_Q + pt).then(function (j) {
      if (!row.isConnected) return;
      row.remove();
      var f = j && Array.isArray(j.features) ? j.features[0] : null;
      var a = f && f.attributes && typeof f.attributes === 'object' ? f.attributes : null;
      if (!a) return;
      var n = 0;
      Object.keys(a).forEach(function (k) {
        if (n >= 3 || !present(a[k])) return;
        var label = /PARCEL_?ID|^PIN$/i.test(k) ? 'State parcel ID' : /DISTRICT/i.test(k) ? 'District' : /MUNICIP/i.test(k) ? 'Municipality (state)' : null;
        if (!label) return;
        tb.insertAdjacentHTML('beforeend', rowHtml(label, String(a[k])));
        n++;
      });
    }, function () {
      if (row.isConnected) row.remove();
    });
  }

  PL.card = {
    cardRows: cardRows,
    hideCard: hideCard,
    showCard: showCard
  };
})(globalThis.BZ = globalThis.BZ || {});
