// Property lines kept for offline use: the parcels of area-download squares
// in IndexedDB (`qx-parcels`, one record per square). `closeDb` raises the
// generation, so writes started before it store nothing more; `deleteDb`
// resolves to whether the database went.
(function (BZ) {
  'use strict';

  var PL = BZ.parcels = BZ.parcels || {};

  var DB_NAME = 'qx-parcels';
  var STORE = 'sq';
  var dbp = null;
  // Raised by closeDb: square saves started before it write nothing more.
  var dbGen = 0;

  // ---- offline store ----

  function sqKey(b) {
    return 'c:' + [b.s, b.w, b.n, b.e].map(function (v) { return Number(v).toFixed(4); }).join(',');
  }

  function openDb() {
    if (dbp) return dbp;
    var gen = dbGen;
    var p = new Promise(function (resolve, reject) {
      var idb = globalThis.indexedDB;
      if (!idb) { reject(new Error('no IndexedDB')); return; }
      var rq;
      try { rq = idb.open(DB_NAME, 1); } catch (e) { reject(e); return; }
      rq.onupgradeneeded = function () {
        var db = rq.result;
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
      };
      rq.onsuccess = function () {
        var db = rq.result;
        if (gen !== dbGen) { db.close(); reject(new Error('closed')); return; }
        // Whoever deletes the database (the reset) is never blocked by us.
        db.onversionchange = function () { db.close(); if (dbp === p) dbp = null; };
        resolve(db);
      };
      rq.onerror = function () { reject(rq.error || new Error('open failed')); };
    });
    dbp = p;
    p.catch(function () { if (dbp === p) dbp = null; });
    return p;
  }

  function putSquare(b, features, src) {
    return openDb().then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction(STORE, 'readwrite');
        tx.objectStore(STORE).put({ b: { s: b.s, w: b.w, n: b.n, e: b.e }, gj: { type: 'FeatureCollection', features: features },
          src: src, t: Date.now() }, sqKey(b));
        tx.oncomplete = function () { resolve(); };
        tx.onerror = tx.onabort = function () { reject(tx.error || new Error('write failed')); };
      });
    });
  }

  function allSquares() {
    return openDb().then(function (db) {
      return new Promise(function (resolve, reject) {
        var rq = db.transaction(STORE, 'readonly').objectStore(STORE).getAll();
        rq.onsuccess = function () { resolve(rq.result || []); };
        rq.onerror = function () { reject(rq.error || new Error('read failed')); };
      });
    });
  }

  function closeDb() {
    dbGen++;
    var p = dbp;
    dbp = null;
    if (p) p.then(function (db) { db.close(); }, function () {});
  }

  function gen() { return dbGen; }

  function deleteDb() {
    return new Promise(function (resolve) {
      var idb = globalThis.indexedDB;
      if (!idb) { resolve(false); return; }
      var rq;
      try { rq = idb.deleteDatabase(DB_NAME); } catch (e) { resolve(false); return; }
      rq.onsuccess = function () { resolve(true); };
      rq.onerror = function () { resolve(false); };
    });
  }

  PL.store = {
    sqKey: sqKey,
    putSquare: putSquare,
    allSquares: allSquares,
    closeDb: closeDb,
    deleteDb: deleteDb,
    gen: gen
  };
})(globalThis.BZ = globalThis.BZ || {});
