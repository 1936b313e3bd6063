'use strict';
// Room cryptography. Every expected value below was computed separately with
// node's crypto module (pbkdf2Sync, createHash, createHmac, aes-256-gcm) or by
// hand in Python from the derivation rules, with the default salt prefixes
// "brisokey:", "brisolantopics:", "brisoradiokeys:" and "brisopubtopic:".
const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { cryptoPage, memoryDB, genSettings, DEFAULT_SALTS } = require('./page-env.js');

const pb = (pass, salt) => nodeCrypto.pbkdf2Sync(Buffer.from(pass), Buffer.from(salt), 150000, 32, 'sha256');
const SECRET = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';   // bytes 00..1f
const SECRET_BYTES = Buffer.from(SECRET, 'base64');

function gcmOpen(key, c) {
  const [iv, body] = c.split('.').map(s => Buffer.from(s, 'base64'));
  const d = nodeCrypto.createDecipheriv('aes-256-gcm', key, iv);
  d.setAuthTag(body.subarray(body.length - 16));
  return Buffer.concat([d.update(body.subarray(0, body.length - 16)), d.final()]).toString('utf8');
}

test('salt prefixes: defaults, and the generator refuses bad ones', () => {
  const { BZ } = cryptoPage();
  assert.deepEqual(JSON.parse(JSON.stringify(BZ.SETTINGS.salts)),
    { roomKey: 'brisokey:', topic: 'brisolantopics:', radioKey: 'brisoradiokeys:', publicTopic: 'brisopubtopic:' });
  const bad = [
    { roomKeySalt: 'brisokey' }, { roomKeySalt: 'brisokeyz:' }, { topicSalt: 'Brisolantopics:' },
    { radioKeySalt: 'brisolantopics:' }, { publicTopicSalt: 'brisopubtopic;' },
  ];
  for (const extra of bad) assert.equal(genSettings({ drop: DEFAULT_SALTS, extra }).status, 1, JSON.stringify(extra));
  assert.equal(genSettings({ extra: { roomKeySalt: 'otherkey:' } }).status, 0);
});

test('rooms: topic, check code and key for a group; two DM rooms share one salt', async () => {
  const { BZ } = cryptoPage();
  const cc = BZ.chatCrypto;
  const cases = [
    ['Alpha Team', 'correct horse', 'qxap/QVNdHDtIf8YsPFv3', 'QVND', '4d52a051ea6ee880b9fa471d7110001bfd3e642f40deb04c53e9377f8de00659'],
    ['Bravo', 'correct horse', 'qxap/QsiVwaGeHg7GJJTG', 'QSIV', '56bc1b4b1aa7f70a5ef654ba93df29c15faa4622ae1ba4917be95c18acefa04a'],
    ['DMC:Bob', 's3cret pässword', 'qxap/Cg8j5LCwjwVOSmix', 'CG8J', '11d1f977e58b83a0d2b5b0ee59e6f4a45eeebf076851b5eb98102c4f0cb72dff'],
    ['DMC:Robert', 's3cret pässword', 'qxap/Cg8j5LCwjwVOSmix', 'CG8J', '11d1f977e58b83a0d2b5b0ee59e6f4a45eeebf076851b5eb98102c4f0cb72dff'],
  ];
  for (const [room, pass, topic, code, keyHex] of cases) {
    assert.equal(await cc.topicFrom(room, pass), topic, room);
    assert.equal(cc.checkCode(topic), code);
    // The room key is not extractable: prove it by opening its envelope with
    // the reference key bytes.
    const [t2, key] = await cc.kdfFor(room, pass);
    assert.equal(t2, topic);
    assert.equal(JSON.parse(gcmOpen(Buffer.from(keyHex, 'hex'), await cc.seal(key, { t: room }))).t, room);
  }
  assert.equal(cc.saltRoom('DMC:anyone'), 'DM');
  assert.equal(cc.saltRoom('DMC'), 'DMC');
  assert.equal(cc.saltRoom('dmc:x'), 'dmc:x');
});

test('a room without passphrase: public topic, no key', async () => {
  const { BZ } = cryptoPage();
  const cc = BZ.chatCrypto;
  assert.equal(await cc.topicFrom('Old Room', ''), 'qxap/uwkSYEeVDc4dhURS');
  assert.equal(await cc.topicFrom('DMC:Carol', undefined), 'qxap/HtZFIJ1rBX8AtZvC');
  assert.equal(await cc.bgDeriveKey('Old Room', ''), null);
  cc.openRoom('Old Room', '');
  assert.equal(await cc.deriveKey(), null);
  assert.equal(await cc.chatTopic(), 'qxap/uwkSYEeVDc4dhURS');
  await assert.rejects(cc.chatEncrypt({ t: 'x' }), /no room key/);
  assert.equal(await cc.prepareRadioKey(), null);
});

test('room tag and radio signature', async () => {
  const { BZ } = cryptoPage();
  const cc = BZ.chatCrypto;
  const text = '{"t":"hi \\u00e9"}';
  for (const [room, pass, tag, sig] of [
    ['Alpha Team', 'correct horse', '67ef', 'fe0bca9aded4'],
    ['DMC:Bob', 's3cret pässword', '71a2', '583ea9590e3d'],
  ]) {
    cc.openRoom(room, pass);
    assert.equal(cc.roomTag(), '');
    const key = await cc.prepareRadioKey();
    assert.ok(key);
    assert.equal(cc.roomTag(), tag);
    assert.equal(await cc.prepareRadioKey(), key);   // cached for the same room and passphrase
    assert.equal(await cc.radioSign(tag, 'mabc123', 'N0CALL-7', text), sig);
  }
  cc.openRoom('Alpha Team', 'correct horse');
  await assert.rejects(cc.radioSign('67ef', 'x', 'N0CALL', ''), /no radio key/);
});

test('derivations that land after a room switch are not kept', async () => {
  const { BZ } = cryptoPage();
  const cc = BZ.chatCrypto;
  cc.openRoom('Alpha Team', 'correct horse');
  const radio = cc.prepareRadioKey();
  const key = cc.deriveKey();
  cc.openRoom('Bravo', 'other');
  assert.equal(await radio, null);
  assert.ok(await key);            // handed to the caller, who sees the switch
  assert.equal(cc.roomTag(), '');
  assert.equal(cc.roomKey(), null);
  await cc.deriveKey();
  assert.ok(cc.roomKey());
});

test('device id: from the secret, else the stored one, else fresh', () => {
  const fromSecret = cryptoPage({ globals: { __qxSecret: SECRET } }).BZ.chatCrypto;
  assert.equal(fromSecret.devId(), 'b39aa25dd9dd');
  assert.equal(fromSecret.myDev(), 'b39aa25d');

  const db = memoryDB({ 'qx.devid': '0123456789ab' });
  assert.equal(cryptoPage({ db }).BZ.chatCrypto.devId(), '0123456789ab');
  assert.equal(cryptoPage({ db: memoryDB({ 'qx.devid': 'x' }), globals: { __qxSecret: SECRET } }).BZ.chatCrypto.devId(),
    'b39aa25dd9dd');
  for (const stored of ['0123456789AB', '0123456789a', null, 12345678901]) {
    const d = memoryDB(stored === null ? {} : { 'qx.devid': stored });
    const id = cryptoPage({ db: d }).BZ.chatCrypto.devId();
    assert.match(id, /^[0-9a-f]{12}$/);
    assert.notEqual(id, stored);
    assert.equal(d.get('qx.devid'), id);
    assert.equal(cryptoPage({ db: d }).BZ.chatCrypto.devId(), id);   // survives a reload
  }
  const secretDb = memoryDB();
  cryptoPage({ db: secretDb, globals: { __qxSecret: SECRET } }).BZ.chatCrypto.devId();
  assert.equal(secretDb.get('qx.devid'), null);   // never written when derived
});

test('padding to 256-byte steps', () => {
  const { BZ } = cryptoPage();
  const len = s => Buffer.byteLength(s, 'utf8');
  // {"t":"…"} is 8 bytes plus the text.
  const cases = [
    [44, 196, 256],  // a 52-byte object: base 60
    [240, 0, 256],   // base exactly 256: empty _p
    [241, 255, 512], // base 257
    [0, 240, 256],
  ];
  for (const [n, xs, total] of cases) {
    const obj = { t: 'a'.repeat(n) };
    assert.equal(len(JSON.stringify(obj)), 8 + n);
    const out = BZ.chatCrypto.padded(obj);
    assert.equal(JSON.parse(out)._p, 'x'.repeat(xs), String(n));
    assert.equal(len(out), total);
    assert.equal(obj._p, undefined);   // the caller's object is untouched
  }
  // Multi-byte characters count as their UTF-8 bytes.
  const wide = BZ.chatCrypto.padded({ t: '\u00e9'.repeat(100) });
  assert.equal(len(wide) % 256, 0);
  assert.equal(BZ.chatCrypto.padded({}), '{"_p":"' + 'x'.repeat(247) + '"}');
  // An old _p is replaced, not stacked.
  assert.equal(len(BZ.chatCrypto.padded({ t: 'a', _p: 'x'.repeat(300) })), 256);
});

test('envelopes: reference AES-GCM both ways, malformed and altered ones refused', async () => {
  const { BZ } = cryptoPage();
  const cc = BZ.chatCrypto;
  const keyBytes = pb('correct horse', 'brisokey:Alpha Team');
  cc.openRoom('Alpha Team', 'correct horse');
  await cc.deriveKey();
  const obj = { t: 'hello \u{1F600}', f: 'N0CALL', n: 3 };
  const c = await cc.chatEncrypt(obj);
  const [iv, body] = c.split('.');
  assert.equal(Buffer.from(iv, 'base64').length, 12);
  assert.equal(Buffer.from(body, 'base64').length, 256 + 16);
  const plain = JSON.parse(gcmOpen(keyBytes, c));
  assert.equal(plain.t, obj.t);
  assert.ok(/^x*$/.test(plain._p));
  assert.notEqual(await cc.chatEncrypt(obj), c);   // fresh IV every time
  assert.deepEqual({ ...(await cc.chatDecrypt(c)), _p: undefined }, { ...obj, _p: undefined });

  // Sealed by node's AES-256-GCM with IV 00..0b, without padding (an older sender).
  const ref = 'AAECAwQFBgcICQoL.pqYAnv6fSdMV9oQVbwY9KFl12hPuIB8YAJyS0QH2dYRA';
  assert.deepEqual({ ...(await cc.chatDecrypt(ref)) }, { t: 'ref', n: 1 });

  const raw = Buffer.from(body, 'base64');
  const flip = i => { const b = Buffer.from(raw); b[i] ^= 1; return iv + '.' + b.toString('base64'); };
  const refused = [c + '.x', iv + '..' + body, 'no-dot', flip(0), flip(raw.length - 1),
    Buffer.from(Buffer.from(iv, 'base64').map((v, i) => (i ? v : v ^ 1))).toString('base64') + '.' + body,
    iv + '.!!!', iv + '.' + body.slice(0, -1), iv + '.' + body + '=', iv + '.' + body.replace(/.$/, '\u00e9'), '',
    // Padding inside the text, or more of it than a group can end with.
    iv + '.' + body.slice(0, 6) + '==' + body.slice(8), iv + '.' + body.slice(0, -4) + 'A===', iv + '.' + body.slice(0, -4) + '====',
    iv.slice(0, -2) + '==.' + body];
  for (const bad of refused) await assert.rejects(cc.chatDecrypt(bad), undefined, bad.slice(0, 30));
  // The wrong room's key fails the tag check.
  const other = await cc.bgDeriveKey('Bravo', 'correct horse');
  await assert.rejects(cc.bgDecrypt(other, c));
  assert.equal((await cc.bgDecrypt(await cc.bgDeriveKey('Alpha Team', 'correct horse'), c)).n, 3);
});

test('Base64: reads and writes what node does, refuses every malformed text', () => {
  const { b64, unb64 } = cryptoPage().BZ.chatCrypto;
  const bytes = n => Buffer.from(Array.from({ length: n }, (_, i) => (i * 151 + n * 7) & 255));
  const valid = [
    ...Array.from({ length: 40 }, (_, n) => bytes(n).toString('base64')),
    Buffer.from(Array.from({ length: 256 }, (_, i) => i)).toString('base64'),
    Buffer.from(Array.from({ length: 256 }, (_, i) => 255 - i)).toString('base64'),
    // Unused bits set in the last group: read as before, like node does.
    'QR==', 'QUJ=', 'AAB/', '////',
  ];
  // All decoded first, then compared: no result may share bytes with another.
  const got = valid.map(text => unb64(text));
  valid.forEach((text, i) => {
    const want = Buffer.from(text, 'base64');
    assert.deepEqual(Buffer.from(got[i]), want, text);
    if (want.toString('base64') === text) assert.equal(b64(want), text);
  });
  // Long texts (beyond any scratch or shared space) read the same.
  const big = Buffer.from(Array.from({ length: 200003 }, (_, i) => (i * 31) & 255)).toString('base64');
  assert.deepEqual(Buffer.from(unb64(big)), Buffer.from(big, 'base64'));
  assert.throws(() => unb64(big.slice(0, 100000) + '\u00e9' + big.slice(100001)), /bad base64/);
  const malformed = [
    'A', 'AA', 'AAA', 'AAAAA', 'AA=', 'A=', '=',                    // not whole groups
    'QUJD\n', ' QUJD', 'QU JD', 'QUJD\t',             // white space
    'QR-_', 'QUJ.', 'QUJ!', 'QUJ\0', 'QUJ@', 'QUJ[', 'QUJ{', '\x7f\x7f\x7f\x7f', // outside the alphabet
    '====', 'A===', 'AA=A', 'A=AA', '=AAA', 'QR==QUJD', 'QUJ=QUJD', 'QR==\u0000\u0000\u0000\u0000', // "=" misplaced
    'QUJ\u00c4', 'QUJ\u0141', '\u0141\u0141==', 'QU\uff2aD', 'QUJ\u{1F600}'.slice(0, 4), // beyond ASCII ("\u0141" & 0xff is "A")
  ];
  for (const text of malformed) assert.throws(() => unb64(text), /bad base64/, JSON.stringify(text));
  // Not a text: read as its text, like every caller passes it.
  assert.deepEqual(Buffer.from(unb64({ toString: () => 'QUJD' })), Buffer.from('ABC'));
});

test('kdfFor derives each room once and forgets failures', async () => {
  const { BZ } = cryptoPage();
  const cc = BZ.chatCrypto;
  const subtle = globalThis.crypto.subtle;
  let derivations = 0;
  const orig = subtle.deriveBits.bind(subtle);
  const origKey = subtle.deriveKey.bind(subtle);
  subtle.deriveBits = (...a) => { derivations++; return orig(...a); };
  subtle.deriveKey = (...a) => { derivations++; return origKey(...a); };
  try {
    const a = cc.kdfFor('Alpha Team', 'correct horse');
    assert.equal(cc.kdfFor('Alpha Team', 'correct horse'), a);
    await a;
    await cc.kdfFor('Alpha Team', 'correct horse');
    assert.equal(derivations, 2);      // topic and key, once
    assert.notEqual(cc.kdfFor('Alpha Team', 'new pass'), a);
    await cc.kdfFor('Alpha Team', 'new pass');
    assert.equal(derivations, 4);
    subtle.deriveBits = () => Promise.reject(new Error('boom'));
    await assert.rejects(cc.kdfFor('Flaky', 'p'));
    subtle.deriveBits = (...a2) => { derivations++; return orig(...a2); };
    const [topic] = await cc.kdfFor('Flaky', 'p');
    assert.match(topic, /^qxap\/[A-Za-z0-9]{16}$/);
  } finally {
    subtle.deriveBits = orig;
    subtle.deriveKey = origKey;
    delete subtle.deriveBits;
    delete subtle.deriveKey;
  }
});

test('kdfFor keeps room and passphrase apart: a NUL in either cannot make two rooms share a key', async () => {
  const { BZ } = cryptoPage();
  const cc = BZ.chatCrypto;
  const one = cc.kdfFor('a\u0000b', 'c');
  const two = cc.kdfFor('a', 'b\u0000c');
  assert.notEqual(one, two);
  const [[t1], [t2]] = await Promise.all([one, two]);
  assert.equal(t1, await cc.topicFrom('a\u0000b', 'c'));
  assert.equal(t2, await cc.topicFrom('a', 'b\u0000c'));
  assert.notEqual(t1, t2);
});

test('missing WebCrypto: open room rejects, background resolves null', async () => {
  const { BZ } = cryptoPage({ globals: { crypto: {} } });
  const cc = BZ.chatCrypto;
  cc.openRoom('Alpha Team', 'correct horse');
  await assert.rejects(cc.deriveKey(), { message: 'secure context required' });
  assert.equal(await cc.bgDeriveKey('Alpha Team', 'correct horse'), null);
  await cc._secStore.init;
  assert.equal(cc._secStore.active(), false);
});

test('message ids', () => {
  const { BZ } = cryptoPage();
  const now = Date.now();
  for (let i = 0; i < 50; i++) {
    const id = BZ.chatCrypto.newMsgId();
    assert.match(id, /^[0-9a-z]{1,16}$/);
    assert.ok(Math.abs(parseInt(id.slice(0, 8), 36) - now) < 60000);
    assert.ok(id.length <= 12);
  }
  assert.match(BZ.chatCrypto.newMsgId(true), /^[0-9a-z]{8}w[0-9a-z]{0,4}$/);
});

test('at-rest store: sealed tokens only, old plain entries migrated, foreign items kept', async () => {
  // Sealed by node under the secret 00..1f with IV 0c..01: the text "old pass".
  const OWN = 'DAsKCQgHBgUEAwIB.c/2HeF4pow4ejDlUSZPF9N+AsJznTUra';
  const FOREIGN = { n: 'From another machine', e: 'AAAAAAAAAAAAAAAA.c/2HeF4pow4ejDlUSZPF9N+AsJznTUra' };
  const db = memoryDB({
    'qx.chatgroups': [{ n: 'Alpha Team', p: 'correct horse' }, { n: 'Sealed', e: OWN }, FOREIGN, { n: 'junk' }, 7,
      { n: 'Bad token', e: 'no dot here' }],
  });
  const { BZ } = cryptoPage({ db, globals: { __qxSecret: SECRET } });
  const cc = BZ.chatCrypto;
  await cc._secStore.init;
  assert.equal(cc._secStore.active(), true);
  const loaded = await cc._loadStore('qx.chatgroups');
  assert.deepEqual(JSON.parse(JSON.stringify(loaded)),
    { entries: [{ n: 'Alpha Team', p: 'correct horse' }, { n: 'Sealed', p: 'old pass' }], migrate: true });

  assert.equal(await cc._saveStore('qx.chatgroups', loaded.entries), true);
  const stored = db.get('qx.chatgroups');
  assert.deepEqual(stored.map(x => Object.keys(x).sort().join()), ['e,n', 'e,n', 'e,n', 'e,n']);
  assert.deepEqual(stored.map(x => x.n), ['Alpha Team', 'Sealed', 'From another machine', 'Bad token']);
  assert.deepEqual(stored[2], FOREIGN);
  assert.ok(!db.raw.get('qx.chatgroups').includes('correct horse'));
  for (const [i, pass] of [[0, 'correct horse'], [1, 'old pass']]) {
    assert.equal(gcmOpen(SECRET_BYTES, stored[i].e), pass);
  }
  // A later launch reads them back; a sealed entry of the same name replaces a locked one.
  const again = cryptoPage({ db, globals: { __qxSecret: SECRET } }).BZ.chatCrypto;
  const l2 = await again._loadStore('qx.chatgroups');
  assert.equal(l2.migrate, false);
  assert.deepEqual(Array.from(l2.entries, e => e.p), ['correct horse', 'old pass']);
  await again._saveStore('qx.chatgroups', [...l2.entries, { n: 'From another machine', p: 'retyped' }]);
  const s2 = db.get('qx.chatgroups');
  assert.deepEqual(s2.map(x => x.n), ['Alpha Team', 'Sealed', 'From another machine', 'Bad token']);
  assert.equal(gcmOpen(SECRET_BYTES, s2[2].e), 'retyped');
});

test('at-rest store without the secret: nothing is written, sealed items stay locked', async () => {
  const before = [{ n: 'Sealed', e: 'DAsKCQgHBgUEAwIB.c/2HeF4pow4ejDlUSZPF9N+AsJznTUra' }, { n: 'Plain', p: 'pw' }];
  const db = memoryDB({ 'qx.chatcontacts': before });
  const { BZ } = cryptoPage({ db });
  const cc = BZ.chatCrypto;
  const l = await cc._loadStore('qx.chatcontacts');
  assert.deepEqual(JSON.parse(JSON.stringify(l.entries)), [{ n: 'Plain', p: 'pw' }]);
  assert.equal(await cc._saveStore('qx.chatcontacts', [{ n: 'New', p: 'never in clear' }]), false);
  assert.deepEqual(db.get('qx.chatcontacts'), before);
  assert.equal(await cc._secStore.enc('x'), null);
  assert.equal(await cc._secStore.dec(before[0].e), null);
  // A secret that is not a usable AES key leaves the store inactive too.
  const odd = cryptoPage({ globals: { __qxSecret: 'AAEC' } }).BZ.chatCrypto;
  await odd._secStore.init;
  assert.equal(odd._secStore.active(), false);
});

test('at-rest tokens: round trip and refusals', async () => {
  const cc = cryptoPage({ globals: { __qxSecret: SECRET } }).BZ.chatCrypto;
  const t = await cc._secStore.enc('pässword');
  assert.equal(gcmOpen(SECRET_BYTES, t), 'pässword');
  assert.equal(await cc._secStore.dec(t), 'pässword');
  // Every Base64 tail (ciphertext of 16 to 21 bytes) reads the same to node.
  for (const text of ['', 'a', 'ab', 'abc', 'abcd', 'abcde']) {
    const tok = await cc._secStore.enc(text);
    assert.equal(gcmOpen(SECRET_BYTES, tok), text);
    assert.equal(tok.split('.')[1], Buffer.from(tok.split('.')[1], 'base64').toString('base64'));
    assert.equal(await cc._secStore.dec(tok), text);
  }
  for (const bad of [null, 5, 'nodot', '!!.!!', t.replace(/.$/, t.endsWith('A') ? 'B' : 'A'), t.split('.')[0] + '.']) {
    assert.equal(await cc._secStore.dec(bad), null, String(bad));
  }
});
