// Shared loading for the coordinate modules' tests.
'use strict';
const { loadPage } = require('../load.js');

const CORE = ['www/js/core/common.js', 'www/js/core/units.js', 'www/js/core/astro.js', 'www/js/core/geo.js', 'www/js/core/mgrs.js'];

// A storage stand-in with BZ.DB's get/set contract (values kept as JSON text).
function memoryDB(initial = {}) {
  const store = new Map(Object.entries(initial).map(([k, v]) => [k, JSON.stringify(v)]));
  return {
    store,
    get: k => (store.has(k) ? JSON.parse(store.get(k)) : null),
    set: (k, v) => { store.set(k, JSON.stringify(v)); },
    del: k => { store.delete(k); },
  };
}

// withProj4: false loads the page as if proj4js had failed to load.
function loadCore({ withProj4 = true, db = memoryDB(), proj4 } = {}) {
  const globals = { BZ: { DB: db } };
  if (withProj4) globals.proj4 = proj4 || require('proj4');
  return loadPage(CORE, globals).BZ;
}

module.exports = { loadCore, memoryDB };
