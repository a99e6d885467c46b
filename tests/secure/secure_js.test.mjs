// The page's secure session (web/src/secure.js with @noble, as bundled into the
// served page) against the same fixed vectors as the program's OpenSSL side
// (noise_test.cpp): equal bytes on both sides for both vectors.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const vectors = JSON.parse(readFileSync(join(here, 'vectors.json'), 'utf8'));

// The page's one inline script, run outside a page, gives its session library.
function loadFromPage(path) {
  const html = readFileSync(path, 'utf8');
  const m = html.match(/<script>([\s\S]*?)<\/script>/);
  assert.ok(m, 'the built page has an inline script');
  // eslint-disable-next-line no-new-func
  const s = new Function(m[1] + '\n;return koviPage.loadSecure();')();
  assert.equal(typeof s.Handshake, 'function', 'the script holds the secure session');
  return s;
}
const S = loadFromPage(process.env.KOVI_BUILT_PAGE);

const unhex = (h) => Uint8Array.from(h.match(/../g) || [], (b) => parseInt(b, 16));
const hex = (b) => Buffer.from(b).toString('hex');

function checkVector(v) {
  const psk = v.token ? S.pskFromToken(v.token) : unhex(v.psk);
  assert.equal(hex(psk), v.psk);
  const prologue = unhex(v.prologue);
  const init = new S.Handshake('initiator', psk, { prologue, ephemeral: unhex(v.init_ephemeral) });
  const resp = new S.Handshake('responder', psk, { prologue, ephemeral: unhex(v.resp_ephemeral) });
  let ti, tr;
  v.messages.forEach(([who, payloadHex, wireHex], i) => {
    const payload = unhex(payloadHex);
    const fromInit = who === 'initiator';
    let written, opened;
    if (i < 2) {
      written = (fromInit ? init : resp).write(payload);
      opened = (fromInit ? resp : init).read(unhex(wireHex));
      if (i === 1) {
        ti = init.split();
        tr = resp.split();
        assert.equal(hex(ti.handshakeHash), v.handshake_hash);
        assert.equal(hex(tr.handshakeHash), v.handshake_hash);
      }
    } else {
      written = (fromInit ? ti : tr).send.seal(payload);
      opened = (fromInit ? tr : ti).receive.open(unhex(wireHex));
    }
    assert.equal(hex(written), wireHex, `message ${i} on the wire`);
    assert.ok(opened, `message ${i} opens`);
    assert.equal(hex(opened), payloadHex, `message ${i} opened`);
  });
}

test('the Noise protocol\'s cacophony vector, byte for byte', () => {
  assert.equal(vectors.cacophony.protocol_name, S.protocolName);
  checkVector(vectors.cacophony);
});

test('the session\'s own vector, byte for byte, and what its records say', () => {
  const v = vectors.kovi;
  assert.equal(new TextDecoder().decode(unhex(v.prologue)), S.prologue);
  checkVector(v);
  const records = v.messages.slice(2).map(([, p]) => S.readInner(unhex(p)));
  assert.deepEqual(records[0], { kind: 'json', value: { get: 'devices' } });
  assert.equal(hex(S.jsonInner({ get: 'devices' })), v.messages[2][1]);
  const pic = records[4];
  assert.equal(pic.kind, 'picture');
  assert.equal(pic.tag, '"kovi-test-1"');
  assert.deepEqual([...pic.jpeg.subarray(0, 2)], [0xff, 0xd8]);
});

test('a JSON record fills whole 128-byte blocks of its UTF-8 bytes, and reads back without them', () => {
  const cases = [
    { rec: { a: 1 }, size: 128 },
    { rec: { action: 'type', text: 'x'.repeat(127 - 27) }, size: 128 },  // 127 bytes of JSON and the kind byte
    { rec: { action: 'type', text: 'x'.repeat(128 - 27) }, size: 256 },
    { rec: { action: 'type', text: 'é'.repeat(60) }, size: 256 },  // 60 characters, 120 bytes
    { rec: '{"get":"devices"}', size: 128 },
  ];
  for (const { rec, size } of cases) {
    const plain = S.jsonInner(rec);
    const json = typeof rec === 'string' ? rec : JSON.stringify(rec);
    assert.equal(plain.length, size, json);
    assert.equal(plain[0], 1);
    assert.ok(plain.subarray(1 + Buffer.byteLength(json)).every((b) => b === 0x20), `${json}: spaces after it`);
    assert.deepEqual(S.readInner(plain), { kind: 'json', value: JSON.parse(json) });
  }
  // Unpadded, as an older program sent it, a record reads the same.
  assert.deepEqual(S.readInner(Uint8Array.of(1, ...Buffer.from('{"ack":"key"}'))), { kind: 'json', value: { ack: 'key' } });
});

function connect(pageToken, laptopToken) {
  const init = new S.Handshake('initiator', S.pskFromToken(pageToken));
  const resp = new S.Handshake('responder', S.pskFromToken(laptopToken));
  if (!resp.read(init.write())) return null;
  if (!init.read(resp.write())) return null;
  return { page: init.split(), laptop: resp.split() };
}

test('a remembered phone\'s psk and prologue, as the laptop makes them', () => {
  assert.equal(hex(S.pskFromPhoneKey(new Uint8Array(32).fill(0xab))),
    '7bfb4c9233af1c88b6d834e95dd3b4894f1291901a3190885d252af73d774809');
  assert.equal(S.phonePrologue('AAAAAAAAAAA'), 'KOVI-WS-1 phone AAAAAAAAAAA');
  assert.equal(S.phoneSubprotocol, 'kovi-phone.');
});

test('a wrong token fails at the first message; fresh keys each session', () => {
  assert.equal(connect('one', 'two'), null);
  const a = connect('tok', 'tok');
  const b = connect('tok', 'tok');
  assert.notEqual(hex(a.page.send.seal('same')), hex(b.page.send.seal('same')));
});

test('a replayed, reordered, cut or altered message breaks the session', () => {
  const harms = {
    replay: (m, s) => { assert.ok(s.open(m[0])); return m[0]; },
    reorder: (m) => m[1],
    cut: (m) => m[0].slice(0, -1),
    alterBody: (m) => { const x = m[0].slice(); x[0] ^= 0x80; return x; },
    alterTag: (m) => { const x = m[0].slice(); x[x.length - 1] ^= 1; return x; },
  };
  for (const [name, harm] of Object.entries(harms)) {
    const p = connect('tok', 'tok');
    const m = [p.page.send.seal('first'), p.page.send.seal('second')];
    const rx = p.laptop.receive;
    assert.equal(rx.open(harm(m, rx)), null, name);
    assert.equal(rx.open(name === 'replay' ? m[1] : m[0]), null, `${name}: nothing after it`);
  }
});
