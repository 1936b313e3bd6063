// Start-up page until the map workspace lands: proves the libraries load.
(function (BZ) {
  'use strict';
  BZ.APP_BUILD = BZ.SETTINGS ? BZ.SETTINGS.version : '';
  BZ.libs = {
    L: typeof L !== 'undefined', proj4: typeof proj4 !== 'undefined',
    mqtt: typeof mqtt !== 'undefined', ms: typeof ms !== 'undefined',
  };
})(globalThis.BZ = globalThis.BZ || {});
