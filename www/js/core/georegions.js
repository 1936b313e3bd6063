// The region table behind the first-run question "Where are you?": countries
// in the order they are offered, each with its box [south, west, north, east]
// in degrees and, for three of them, the states or provinces in order. A box
// is only a starting frame for the area picker's grid and the property-lines
// source search; boxes may overlap and need not be exact. Read-only.
(function (BZ) {
  'use strict';

  function freeze(o) {
    Object.keys(o).forEach(function (k) {
      var v = o[k];
      if (v && typeof v === 'object') freeze(v);
    });
    return Object.freeze(o);
  }

  BZ.geoRegions = freeze({
    "United States": {
      bbox: [24.4, -125.0, 49.4, -66.9],
      subs: {
        Alabama: [30.1, -88.5, 35.0, -84.9],
        Alaska: [54.0, -169.0, 71.5, -130.0],
        Arizona: [31.3, -114.8, 37.0, -109.0],
        Arkansas: [33.0, -94.6, 36.5, -89.6],
        California: [32.5, -124.5, 42.0, -114.1],
        Colorado: [37.0, -109.1, 41.0, -102.0],
        Connecticut: [40.9, -73.8, 42.1, -71.7],
        Delaware: [38.4, -75.8, 39.9, -74.9],
        "District of Columbia": [38.79, -77.12, 39.0, -76.9],
        Florida: [24.5, -87.7, 31.1, -79.9],
        Georgia: [30.3, -85.7, 35.0, -80.7],
        Hawaii: [18.9, -160.3, 22.3, -154.7],
        Idaho: [42.0, -117.3, 49.0, -111.0],
        Illinois: [36.9, -91.6, 42.6, -87.0],
        Indiana: [37.8, -88.1, 41.8, -84.7],
        Iowa: [40.3, -96.7, 43.6, -90.1],
        Kansas: [36.9, -102.1, 40.0, -94.6],
        Kentucky: [36.5, -89.6, 39.2, -81.9],
        Louisiana: [28.9, -94.1, 33.1, -88.8],
        Maine: [42.9, -71.1, 47.5, -66.9],
        Maryland: [37.9, -79.5, 39.8, -74.9],
        Massachusetts: [41.2, -73.6, 42.9, -69.9],
        Michigan: [41.6, -90.5, 48.3, -82.3],
        Minnesota: [43.4, -97.3, 49.4, -89.4],
        Mississippi: [30.1, -91.7, 35.0, -88.0],
        Missouri: [35.9, -95.8, 40.7, -89.1],
        Montana: [44.3, -116.1, 49.0, -104.0],
        Nebraska: [39.9, -104.1, 43.1, -95.3],
        Nevada: [35.0, -120.1, 42.0, -114.0],
        "New Hampshire": [42.6, -72.6, 45.4, -70.6],
        "New Jersey": [38.9, -75.6, 41.4, -73.9],
        "New Mexico": [31.3, -109.1, 37.0, -103.0],
        "New York": [40.5, -79.8, 45.1, -71.8],
        "North Carolina": [33.8, -84.4, 36.6, -75.4],
        "North Dakota": [45.9, -104.1, 49.0, -96.5],
        Ohio: [38.4, -84.9, 42.0, -80.5],
        Oklahoma: [33.6, -103.1, 37.1, -94.4],
        Oregon: [41.9, -124.6, 46.3, -116.4],
        Pennsylvania: [39.7, -80.6, 42.3, -74.7],
        "Rhode Island": [41.1, -71.9, 42.1, -71.1],
        "South Carolina": [32.0, -83.4, 35.3, -78.5],
        "South Dakota": [42.4, -104.1, 45.9, -96.4],
        Tennessee: [34.9, -90.4, 36.7, -81.6],
        Texas: [25.8, -106.7, 36.6, -93.5],
        Utah: [37.0, -114.1, 42.0, -109.0],
        Vermont: [42.7, -73.5, 45.1, -71.4],
        Virginia: [36.5, -83.7, 39.5, -75.1],
        Washington: [45.5, -124.9, 49.0, -116.9],
        "West Virginia": [37.1, -82.7, 40.7, -77.7],
        Wisconsin: [42.4, -93.0, 47.4, -86.7],
        Wyoming: [40.9, -111.1, 45.1, -104.0],
      },
    },
    Canada: {
      bbox: [41.7, -141.0, 70.0, -52.6],
      subs: {
        Alberta: [49.0, -120.0, 60.0, -110.0],
        "British Columbia": [48.3, -139.1, 60.0, -114.0],
        Manitoba: [49.0, -102.0, 60.0, -89.0],
        "New Brunswick": [44.6, -69.1, 48.1, -63.8],
        "Newfoundland and Labrador": [46.6, -67.8, 60.4, -52.6],
        "Northwest Territories": [60.0, -136.5, 78.8, -102.0],
        "Nova Scotia": [43.4, -66.4, 47.1, -59.7],
        Nunavut: [60.0, -120.0, 83.1, -61.0],
        Ontario: [41.7, -95.2, 56.9, -74.3],
        "Prince Edward Island": [45.9, -64.5, 47.1, -62.0],
        Quebec: [45.0, -79.8, 62.6, -57.1],
        Saskatchewan: [49.0, -110.0, 60.0, -101.4],
        Yukon: [60.0, -141.0, 69.6, -124.0],
      },
    },
    Australia: {
      bbox: [-43.7, 112.9, -10.0, 153.7],
      subs: {
        "New South Wales": [-37.5, 141.0, -28.2, 153.6],
        Victoria: [-39.2, 140.9, -34.0, 150.0],
        Queensland: [-29.2, 138.0, -10.0, 153.6],
        "South Australia": [-38.1, 129.0, -26.0, 141.0],
        "Western Australia": [-35.2, 112.9, -13.7, 129.0],
        Tasmania: [-43.7, 144.5, -39.5, 148.5],
        "Northern Territory": [-26.0, 129.0, -11.0, 138.0],
        "Australian Capital Territory": [-35.9, 148.7, -35.1, 149.4],
      },
    },
    "United Kingdom": { bbox: [49.9, -8.6, 60.9, 1.8] },
    Ireland: { bbox: [51.4, -10.6, 55.4, -6.0] },
    Germany: { bbox: [47.3, 5.9, 55.1, 15.0] },
    France: { bbox: [41.3, -5.1, 51.1, 9.6] },
    Spain: { bbox: [36.0, -9.3, 43.8, 3.3] },
    Italy: { bbox: [36.6, 6.6, 47.1, 18.5] },
    Mexico: { bbox: [14.5, -118.4, 32.7, -86.7] },
    Brazil: { bbox: [-33.8, -73.9, 5.3, -34.8] },
    Japan: { bbox: [24.0, 122.9, 45.6, 153.9] },
    "New Zealand": { bbox: [-47.3, 166.4, -34.1, 178.6] },
    "South Africa": { bbox: [-34.9, 16.4, -22.1, 32.9] },
    India: { bbox: [6.7, 68.1, 35.5, 97.4] },
    "Other / Worldwide": { bbox: [15, -25, 60, 40] },
  });
})(globalThis.BZ = globalThis.BZ || {});
