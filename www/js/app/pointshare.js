// Placed points as teammates share them: each goes as its marker's saved
// form and position ({ser, ll}); a received list is capped, each point with a
// position that is not an array of two numbers in range is skipped, and the
// rest are placed on the map.
(function (BZ) {
  'use strict';

  var MAX_POINTS = 2000;

  function pack(points) {
    return points.map(function (d) { return { ser: d.ser, ll: d.ll }; });
  }

  function take(data, sender, ctx) {
    if (!Array.isArray(data)) return null;
    data.slice(0, MAX_POINTS).forEach(function (p) {
      if (!p || typeof p !== 'object' || !BZ.validLL(p.ll)) return;
      try { ctx.recreateMarker(p.ser && typeof p.ser === 'object' ? p.ser : { k: 'pin' }, [p.ll[0], p.ll[1]]); } catch (e) { /* skip this one */ }
    });
    return '[' + data.length + (data.length > 1 ? ' points' : ' point') + ' shared — added to your map]';
  }

  BZ.shareKinds.register('points', { pack: pack, take: take });
})(globalThis.BZ = globalThis.BZ || {});
