// The registry of shared kinds: which owner takes a teammate's message (the
// fields are read in the order older builds read them, and a field of the
// wrong shape falls through to the next), and the one way to send to the
// open chat. Runs common.js and sharekinds.js alone in a script context.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const load = () => loadPage(['www/js/core/common.js', 'www/js/core/sharekinds.js']).BZ;

// Owners as the page registers them, each taking only its own shape and
// answering the line it would show; pace answers '' as a refused plan does.
function withOwners() {
  const BZ = load();
  const took = [];
  const owner = (kind, fits, line) => BZ.shareKinds.register(kind, {
    take: (data, sender) => {
      if (!fits(data)) return null;
      took.push(kind + ':' + sender);
      return line;
    },
  });
  owner('points', Array.isArray, '[points]');
  owner('route', d => !!d && typeof d === 'object', '[route]');
  owner('track', d => !!d && typeof d === 'object', '[track]');
  owner('plan', d => !!d && typeof d === 'object' && !Array.isArray(d), '[plan]');
  owner('pace', d => !!d, '');
  owner('seclist', d => !!d, '[seclist]');
  return { BZ, took };
}

test('a message goes to the first owner whose field it carries in a shape that owner takes', () => {
  const cases = [
    // [message fields, line answered, owner that took it, why]
    [{ points: [] }, '[points]', 'points', 'points'],
    [{ points: [], route: {} }, '[points]', 'points', 'points come before a route'],
    [{ points: {}, route: {} }, '[route]', 'route', 'points that are not a list fall through'],
    [{ route: 'x', track: {} }, '[track]', 'track', 'a route that is not an object falls through'],
    [{ plan: [], pace: { rows: [] } }, '', 'pace', 'a list is no plan; a refused PACE plan answers its own empty line'],
    [{ pace: 0, seclist: { rows: [] } }, '[seclist]', 'seclist', 'a falsy PACE field is none'],
    [{ x: 'hello' }, null, null, 'plain text is no item'],
    [{ route: null }, null, null, 'a field nobody takes leaves the message as text'],
  ];
  for (const [m, line, who, why] of cases) {
    const { BZ, took } = withOwners();
    assert.equal(BZ.shareKinds.takeFrom(m, 'Ann', {}), line, why);
    assert.deepEqual(took, who ? [who + ':Ann'] : [], why);
    assert.equal(BZ.shareKinds.carries(m), !('x' in m), why);
  }
});

test('without a registered owner a kind is carried but not taken, and packs as itself', () => {
  const BZ = load();
  assert.equal(BZ.shareKinds.carries({ track: {} }), true);
  assert.equal(BZ.shareKinds.takeFrom({ track: {} }, 'Ann', {}), null);
  const t = { name: 'T' };
  assert.equal(BZ.shareKinds.pack('track', t), t);
});

test('send is true only when the chat takes the message', () => {
  const cases = [
    [undefined, false, 'no chat'],
    [{}, false, 'a chat that cannot send'],
    [{ chatSendObj: () => true }, true, 'sent'],
    [{ chatSendObj: () => false }, false, 'refused'],
    [{ chatSendObj: () => { throw new Error('down'); } }, false, 'a failing chat'],
  ];
  for (const [chat, want, why] of cases) {
    const BZ = load();
    BZ.chat = chat;
    assert.equal(BZ.shareKinds.send({ x: 'a' }, 'a'), want, why);
  }
});
