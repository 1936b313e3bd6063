'use strict';
// Radio link codec. Frame bytes below were assembled by hand (Python), not by
// this code: destination APZBRS/0xE0, source N0CALL-7 last (0x6F), UI, 0xF0.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../load.js');

const load = () => loadPage(['www/js/core/radio.js']);
const { radio } = load().BZ;
const hex = b => Buffer.from(b).toString('hex');
const plain = v => JSON.parse(JSON.stringify(v));

test('callsigns', () => {
  const cases = [
    ['n0call-7', { call: 'N0CALL', ssid: 7, text: 'N0CALL-7' }],
    ['  N0CALL-0 ', { call: 'N0CALL', ssid: 0, text: 'N0CALL' }],
    ['K1A', { call: 'K1A', ssid: 0, text: 'K1A' }],
    ['N0CALL-15', { call: 'N0CALL', ssid: 15, text: 'N0CALL-15' }],
    ['N0CALL-16', null], ['ABCDEF', null], ['123456', null], ['ABCDEFG1', null],
    ['N0CALL-', null], ['N0CALL-123', null], ['N0 CALL', null], ['', null], [null, null],
    [undefined, null], ['<b>1</b>', null],
  ];
  for (const [input, want] of cases) assert.deepEqual(plain(radio.parseCall(input)), want, String(input));
});

test('the 57-byte example frame, both ways', () => {
  const info = '{BZ1,1a2b,mabc123,1,1,0123456789ab:hello!';
  const f = radio.encodeFrame({ src: 'n0call-7', info });
  assert.equal(f.length, 57);
  assert.equal(hex(f),
    '82a0b484a4a6e09c60868298986f03f07b425a312c316132622c6d6162633132332c312c312c30313233' +
    '34353637383961623a68656c6c6f21');
  assert.equal(Buffer.from(f).toString('base64'),
    'gqC0hKSm4JxghoKYmG8D8HtCWjEsMWEyYixtYWJjMTIzLDEsMSwwMTIzNDU2Nzg5YWI6aGVsbG8h');
  assert.ok(f.every(b => b >= 0 && b <= 255));
  assert.deepEqual(plain(radio.decodeFrame(f)), { dest: 'APZBRS', src: 'N0CALL-7', path: [], info });
  assert.deepEqual(plain(radio.decodeFrame(Array.from(f))).src, 'N0CALL-7');
});

test('digipeater path: bad entries dropped, last path address marked last', () => {
  const f = radio.encodeFrame({ src: 'N0CALL', path: ['WIDE1-1', 'bogus', 'WIDE2-2'], info: 'x' });
  assert.equal(hex(f), '82a0b484a4a6e09c608682989860ae92888a624062ae92888a64406503f078');
  assert.deepEqual(plain(radio.decodeFrame(f)),
    { dest: 'APZBRS', src: 'N0CALL', path: ['WIDE1-1', 'WIDE2-2'], info: 'x' });
});

test('encodeFrame refusals', () => {
  assert.throws(() => radio.encodeFrame({ src: 'ABCDEF', info: '' }), { message: 'bad callsign' });
  assert.throws(() => radio.encodeFrame({ src: 'N0CALL', info: 'caf\u00e9' }), { message: 'non-ASCII info' });
  assert.throws(() => radio.encodeFrame({ src: 'N0CALL', info: '\x7f' }), { message: 'non-ASCII info' });
  assert.equal(radio.encodeFrame({ src: 'N0CALL', info: '~\n' }).length, 18);
});

test('decodeFrame refusals and raw info bytes', () => {
  const good = Array.from(radio.encodeFrame({ src: 'N0CALL', info: 'hi' }));
  assert.equal(radio.decodeFrame(good.slice(0, 7)), null);            // one address
  assert.equal(radio.decodeFrame(good.slice(0, 15)), null);           // no room for control + PID
  const notUi = good.slice(); notUi[14] = 0x13;
  assert.equal(radio.decodeFrame(notUi), null);
  const otherPid = good.slice(); otherPid[15] = 0xcf;
  assert.equal(radio.decodeFrame(otherPid), null);
  assert.equal(radio.decodeFrame(null), null);
  const high = good.slice(0, 16).concat([0xff, 0x80]);
  assert.equal(radio.decodeFrame(high).info, '\u00ff\u0080');
});

test('asciiJSON', () => {
  assert.equal(radio.asciiJSON({ t: '\u00e9 \u{1F600}' }), '{"t":"\\u00e9 \\ud83d\\ude00"}');
  assert.equal(radio.asciiJSON({ t: 'a"b\\\n~\x7f' }), '{"t":"a\\"b\\\\\\n~\\u007f"}');
  assert.equal(JSON.parse(radio.asciiJSON({ t: '\u00e9 \u{1F600}' })).t, '\u00e9 \u{1F600}');
});

test('split: sizes, the 60-part limit, headers', () => {
  const sig = '0123456789ab';
  const id = 'abcdefghijkl';
  const full = 'y'.repeat(12840);
  const parts = radio.split(full, '1a2b', id, sig);
  assert.equal(parts.length, 60);
  assert.equal(parts[59].length, 256);
  assert.ok(parts[59].startsWith('{BZ1,1a2b,abcdefghijkl,60,60,0123456789ab:'));
  assert.ok(parts[0].startsWith('{BZ1,1a2b,abcdefghijkl,1,60:'));
  assert.equal(parts.map(p => radio.parseInfo(p).chunk).join(''), full);
  assert.equal(radio.split(full + 'y', '1a2b', id, sig), null);
  assert.deepEqual(plain(radio.split('', '1a2b', 'k', sig)), ['{BZ1,1a2b,k,1,1,0123456789ab:']);
  // Chunk size 214 with this header: 215 characters need two parts.
  const two = radio.split('z'.repeat(215), '1a2b', id, sig);
  assert.equal(two.length, 2);
  assert.equal(radio.parseInfo(two[0]).chunk.length, 214);
});

test('parseInfo', () => {
  const sig = 'abcdef012345';
  const ok = [
    ['{BZ1,00ff,k1,3,3,' + sig + ':line1\nline2', { room: '00ff', id: 'k1', i: 3, n: 3, sig, chunk: 'line1\nline2' }],
    ['{BZ1,00ff,k1,2,3:mid', { room: '00ff', id: 'k1', i: 2, n: 3, sig: '', chunk: 'mid' }],
    ['{BZ1,00ff,k1,60,60,' + sig + ':', { room: '00ff', id: 'k1', i: 60, n: 60, sig, chunk: '' }],
  ];
  for (const [info, want] of ok) assert.deepEqual(plain(radio.parseInfo(info)), want, info);
  const refused = [
    '{BZ1,00ff,k1,2,3,' + sig + ':x',       // signature on a middle part
    '{BZ1,00ff,k1,3,3:x',                   // last part without one
    '{BZ1,00ff,k1,0,3:x', '{BZ1,00ff,k1,4,3,' + sig + ':x',
    '{BZ1,00ff,k1,61,61,' + sig + ':x', '{BZ1,00ff,k1,1,0:x',
    '{BZ1,00FF,k1,1,1,' + sig + ':x',       // upper-case room
    '{BZ1,00ff,K1,1,1,' + sig + ':x',       // upper-case id
    '{BZ1,00ff,abcdefghijklmnopq,1,1,' + sig + ':x',  // 17-character id
    '{BZ1,00ff,k1,001,1,' + sig + ':x',
    '{BZ1,00ff,k1,1,1,' + sig.slice(1) + ':x',
    '{BZ2,00ff,k1,1,1,' + sig + ':x', ' {BZ1,00ff,k1,1,1,' + sig + ':x', '', null,
  ];
  for (const info of refused) assert.equal(radio.parseInfo(info), null, String(info));
});

test('signedData', () => {
  assert.equal(radio.signedData('1a2b', 'k1', 'N0CALL-7', '{"t":"x|y"}'), 'BZ1|1a2b|k1|N0CALL-7|{"t":"x|y"}');
  assert.equal(radio.MAX_PARTS, 60);
});

const part = (i, n, chunk, sig = '') => ({ room: '1a2b', id: 'k1', i, n, sig, chunk });

test('reassembly: order, duplicates, variants and the 16 cap', () => {
  const r = radio.Reassembler();
  assert.equal(r.add('N0CALL', part(2, 2, 'B', 'aaaaaaaaaaaa')), null);
  assert.equal(r.progress('N0CALL', part(1, 2, '')), 0.5);
  assert.deepEqual(plain(r.add('N0CALL', part(1, 2, 'A'))), [{ text: 'AB', sig: 'aaaaaaaaaaaa' }]);
  assert.deepEqual(plain(r.add('N0CALL', part(1, 2, 'A'))).length, 1);   // same chunk adds nothing
  for (const c of ['A2', 'A3', 'A4']) r.add('N0CALL', part(1, 2, c));    // a fourth variant pushes out the oldest
  for (const c of ['B2', 'B3']) r.add('N0CALL', part(2, 2, c));
  const nine = r.add('N0CALL', part(2, 2, 'B3'));
  assert.deepEqual(plain(nine).map(x => x.text),
    ['A4B3', 'A4B2', 'A4B', 'A3B3', 'A3B2', 'A3B', 'A2B3', 'A2B2', 'A2B']);   // newest copies first
  const pairs = r.add('N0CALL', part(2, 2, 'B', 'bbbbbbbbbbbb'));
  assert.equal(pairs.length, 16);
  assert.deepEqual(plain(pairs.slice(0, 3)),
    [{ text: 'A4B3', sig: 'bbbbbbbbbbbb' }, { text: 'A4B3', sig: 'aaaaaaaaaaaa' }, { text: 'A4B2', sig: 'bbbbbbbbbbbb' }]);
  assert.deepEqual(plain(pairs[15]), { text: 'A2B2', sig: 'aaaaaaaaaaaa' });  // 8th text, 2nd sig
  // Signatures too: a fourth pushes out the oldest.
  r.add('N0CALL', part(2, 2, 'B', 'cccccccccccc'));
  const sigs = r.add('N0CALL', part(2, 2, 'B', 'dddddddddddd')).map(p => p.sig);
  assert.deepEqual([...new Set(sigs)], ['dddddddddddd', 'cccccccccccc', 'bbbbbbbbbbbb']);
  r.done('N0CALL', part(2, 2, ''));
  assert.equal(r.progress('N0CALL', part(2, 2, '')), 0);
});

test('forged parts cannot block the genuine message', () => {
  const genuine = { text: 'HELLO', sig: '0123456789ab' };
  const has = list => (list || []).some(c => c.text === genuine.text && c.sig === genuine.sig);
  // Three forged last parts of a one-part message, then the real one.
  const r = radio.Reassembler();
  for (const k of ['1', '2', '3']) r.add('N0CALL', part(1, 1, 'FAKE' + k, ('f' + k).repeat(6)));
  assert.ok(has(r.add('N0CALL', part(1, 1, 'HELLO', genuine.sig))));
  // Forged copies of a middle part and of the last part, before and among the real ones.
  const m = radio.Reassembler();
  for (const k of ['1', '2', '3']) m.add('N0CALL', part(1, 2, 'X' + k));
  m.add('N0CALL', part(1, 2, 'HEL'));
  for (const k of ['1', '2', '3']) m.add('N0CALL', part(2, 2, 'Y' + k, ('e' + k).repeat(6)));
  assert.ok(has(m.add('N0CALL', part(2, 2, 'LO', genuine.sig))));
});

test('reassembly keys: sender and part count keep copies apart; 16 candidate texts at most', () => {
  const r = radio.Reassembler();
  r.add('N0CALL', part(1, 2, 'A'));
  assert.equal(r.add('K1ABC', part(2, 2, 'B', 'aaaaaaaaaaaa')), null);
  assert.equal(r.add('N0CALL', part(1, 1, 'X', 'aaaaaaaaaaaa')).length, 1);
  assert.equal(r.progress('N0CALL', part(1, 2, '')), 0.5);
  const wide = radio.Reassembler();
  for (let i = 1; i <= 3; i++) for (const c of ['a', 'b', 'c']) wide.add('N0CALL', part(i, 3, c + i));
  const got = wide.add('N0CALL', part(3, 3, 'c3', 'aaaaaaaaaaaa'));
  assert.equal(got.length, 16);    // 27 texts, cut to 16
  assert.equal(got[0].text, 'c1c2c3');
  assert.equal(got[15].text, 'b1a2c3');
});

test('reassembly window: 15 minutes by default, restart after silence', () => {
  let now = 1_000_000;
  const ctx = loadPage(['www/js/core/radio.js'], { Date: class extends Date { static now() { return now; } } });
  const r = ctx.BZ.radio.Reassembler(0);
  r.add('N0CALL', part(1, 2, 'A'));
  now += 900_000;                  // exactly the window: still kept
  assert.equal(r.add('N0CALL', part(2, 2, 'B', 'aaaaaaaaaaaa')).length, 1);
  now += 900_001;                  // silence longer than the window
  assert.equal(r.add('N0CALL', part(2, 2, 'B', 'aaaaaaaaaaaa')), null);
  assert.equal(r.progress('N0CALL', part(2, 2, '')), 0.5);
  const short = ctx.BZ.radio.Reassembler(1000);
  short.add('N0CALL', part(1, 2, 'A'));
  now += 1001;
  assert.equal(short.add('N0CALL', part(2, 2, 'B', 'aaaaaaaaaaaa')), null);
});
