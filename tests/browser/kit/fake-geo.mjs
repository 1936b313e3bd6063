// Init script text for a phone-layout page: a fake geolocation the test
// drives with window.__fix(coords) / window.__geoErr(message), and a record of
// the watches (window.__geo.watches: options of each, cleared ones removed).
export const FAKE_GEO = `(() => {
  const g = { watches: new Map(), next: 1, cleared: 0 };
  window.__geo = g;
  const geo = {
    watchPosition(ok, err, opts) { const id = g.next++; g.watches.set(id, { ok, err, opts }); return id; },
    clearWatch(id) { if (g.watches.delete(id)) g.cleared++; },
    getCurrentPosition(ok) { ok({ coords: { latitude: 0, longitude: 0, accuracy: 10 }, timestamp: Date.now() }); },
  };
  Object.defineProperty(navigator, 'geolocation', { configurable: true, get: () => geo });
  window.__fix = c => { for (const w of [...g.watches.values()]) w.ok({ coords: { ...c }, timestamp: Date.now() }); };
  window.__geoErr = m => { for (const w of [...g.watches.values()]) w.err({ code: 2, message: m }); };
})();`;
