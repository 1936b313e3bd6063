// A GPS track as teammates share it: {name, pts, dist}. A received track is
// saved first in the tracks list as "<name> (from <sender>)" with at most
// MAX_TRACK points, each an array of two numbers in range (others are
// skipped), and a distance only when it is a finite number.
(function (BZ) {
  'use strict';

  var MAX_TRACK = 20000;

  function pack(t) { return { name: t.name, pts: t.pts, dist: t.dist }; }

  function take(tk, sender, ctx) {
    if (!tk || typeof tk !== 'object') return null;
    var tracks = ctx.tracksGet();
    var tname = BZ.shareKinds.text(tk.name, 'Track') + ' (from ' + sender + ')';
    var pts = [];
    if (Array.isArray(tk.pts)) {
      for (var i = 0; i < tk.pts.length && pts.length < MAX_TRACK; i++) {
        if (BZ.validLL(tk.pts[i])) pts.push([tk.pts[i][0], tk.pts[i][1]]);
      }
    }
    var tid = BZ.freshId('t', tracks);
    tracks.unshift({ id: tid, name: tname, pts: pts, dist: BZ.fin(tk.dist) ? tk.dist : 0, created: Date.now() });
    ctx.tracksSet(tracks);
    ctx.renderTracks();
    return '[Track shared: ' + tname + ' — saved to GPS tracks]';
  }

  BZ.shareKinds.register('track', { pack: pack, take: take });
})(globalThis.BZ = globalThis.BZ || {});
