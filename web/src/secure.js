// The secure session's cryptography in the page: Noise_NNpsk0_25519_ChaChaPoly_SHA256
// with the key from the pairing token, and the records inside a session
// (docs/ARCHITECTURE.md, "Secure session"). Bundled into the page with the
// audited @noble libraries; the channel loads it (channel.js).
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';

// The page hashes the files it sends with it too.
export { sha256 };

export const protocolName = 'Noise_NNpsk0_25519_ChaChaPoly_SHA256';
export const subprotocol = 'kovi-nnpsk0';
export const prologue = 'KOVI-WS-1';
export const handshakeSize = 48;
const TAG = 16;
const utf8 = new TextEncoder();
const EMPTY = new Uint8Array(0);

function concat(...parts) {
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

const bytesOf = (s) => (typeof s === 'string' ? utf8.encode(s) : s);

export function pskFromToken(token) {
  return hkdf(sha256, utf8.encode(token), undefined, utf8.encode('kovi pairing token'), 32);
}

// A remembered phone's session: the psk from its device key (32 bytes),
// its id in the clear in one more subprotocol, and that id in the prologue.
export const phoneSubprotocol = 'kovi-phone.';
export function pskFromPhoneKey(key) {
  return hkdf(sha256, key, undefined, utf8.encode('kovi remembered phone'), 32);
}
export const phonePrologue = (id) => prologue + ' phone ' + id;

// Noise's HKDF: HMAC-SHA256 with the chaining key, two or three outputs.
function noiseHkdf(ck, ikm, n) {
  const prk = hmac(sha256, ck, ikm);
  const out = [];
  let prev = EMPTY;
  for (let i = 1; i <= n; i++) {
    prev = hmac(sha256, prk, concat(prev, Uint8Array.of(i)));
    out.push(prev);
  }
  return out;
}

function nonceOf(n) {
  const iv = new Uint8Array(12);
  new DataView(iv.buffer).setBigUint64(4, BigInt(n), true);
  return iv;
}

// One direction's key and counter; the nonce of a message is its counter.
// A message that fails to open breaks the state for good.
export class CipherState {
  constructor(key) { this.key = key; this.n = 0; this.broken = false; }

  seal(plaintext, ad = EMPTY) {
    if (this.broken) throw new Error('session broken');
    const out = chacha20poly1305(this.key, nonceOf(this.n), ad).encrypt(bytesOf(plaintext));
    this.n++;
    return out;
  }

  // The plaintext, or null (and the state broken).
  open(message, ad = EMPTY) {
    if (this.broken || message.length < TAG) { this.broken = true; return null; }
    try {
      const out = chacha20poly1305(this.key, nonceOf(this.n), ad).decrypt(message);
      this.n++;
      return out;
    } catch (e) {
      this.broken = true;
      return null;
    }
  }
}

// The two messages of NNpsk0 (-> psk, e; <- e, ee) for one side; `ephemeral`
// fixes the private key (tests).
export class Handshake {
  constructor(role, psk, { prologue: pro = prologue, ephemeral } = {}) {
    this.initiator = role === 'initiator';
    this.psk = psk;
    this.h = sha256(utf8.encode(protocolName));
    this.ck = this.h;
    this.mixHash(bytesOf(pro));
    this.e = ephemeral || x25519.utils.randomSecretKey();
    this.ePub = x25519.getPublicKey(this.e);
    this.step = 0;
    this.failed = false;
    this.cipher = null;
  }

  mixHash(data) { this.h = sha256(concat(this.h, data)); }
  mixKey(ikm) { const [ck, k] = noiseHkdf(this.ck, ikm, 2); this.ck = ck; this.cipher = new CipherState(k); }
  mixKeyAndHash(ikm) {
    const [ck, th, k] = noiseHkdf(this.ck, ikm, 3);
    this.ck = ck;
    this.mixHash(th);
    this.cipher = new CipherState(k);
  }
  myTurn() { return (this.step === 0) === this.initiator; }

  write(payload = EMPTY) {
    if (this.failed || this.step >= 2 || !this.myTurn()) throw new Error('not this side\'s turn');
    if (this.step === 0) this.mixKeyAndHash(this.psk);
    this.mixHash(this.ePub);
    this.mixKey(this.ePub);
    if (this.step === 1) this.mixKey(x25519.getSharedSecret(this.e, this.re));
    const ct = this.cipher.seal(bytesOf(payload), this.h);
    this.mixHash(ct);
    this.step++;
    return concat(this.ePub, ct);
  }

  // The payload, or null when the message does not open (a wrong token, an
  // alteration) or is not of its form.
  read(message) {
    if (this.failed || this.step >= 2 || this.myTurn() || message.length < handshakeSize) {
      this.failed = true;
      return null;
    }
    try {
      if (this.step === 0) this.mixKeyAndHash(this.psk);
      this.re = message.slice(0, 32);
      this.mixHash(this.re);
      this.mixKey(this.re);
      // noble refuses a peer key of small order, whose secret would be zero
      if (this.step === 1) this.mixKey(x25519.getSharedSecret(this.e, this.re));
    } catch (e) {
      this.failed = true;
      return null;
    }
    const ct = message.slice(32);
    const payload = this.cipher.open(ct, this.h);
    if (!payload) { this.failed = true; return null; }
    this.mixHash(ct);
    this.step++;
    return payload;
  }

  // { send, receive, handshakeHash } once both messages passed.
  split() {
    if (this.failed || this.step !== 2) return null;
    const [k1, k2] = noiseHkdf(this.ck, EMPTY, 2);
    this.step = 3;
    return {
      send: new CipherState(this.initiator ? k1 : k2),
      receive: new CipherState(this.initiator ? k2 : k1),
      handshakeHash: this.h,
    };
  }
}

// Plaintexts: 0x01 and a JSON object padded with spaces to a whole number
// of JSON_BLOCK bytes, or 0x02, the tag's length, the tag and a picture's
// JPEG bytes. The padding keeps a listener from reading the typing, the
// moves and the keys from the sizes: each such record is one block.
export const JSON_BLOCK = 128;

export function jsonInner(obj) {
  const json = utf8.encode(typeof obj === 'string' ? obj : JSON.stringify(obj));
  const size = Math.ceil((1 + json.length) / JSON_BLOCK) * JSON_BLOCK;
  const plain = new Uint8Array(size).fill(0x20);
  plain[0] = 1;
  plain.set(json, 1);
  return plain;
}

export function readInner(plain) {
  if (!plain || plain.length === 0) return null;
  if (plain[0] === 1) {
    let end = plain.length;
    while (end > 1 && plain[end - 1] === 0x20) end--;
    try {
      return { kind: 'json', value: JSON.parse(new TextDecoder().decode(plain.subarray(1, end))) };
    } catch (e) {
      return null;
    }
  }
  if (plain[0] === 3 && plain.length >= 13) {
    const view = new DataView(plain.buffer, plain.byteOffset, plain.byteLength);
    return { kind: 'file', id: view.getUint32(1), offset: view.getUint32(5) * 0x100000000 + view.getUint32(9), data: plain.subarray(13) };
  }
  if (plain[0] === 2 && plain.length >= 2 && plain.length >= 2 + plain[1]) {
    const len = plain[1];
    return {
      kind: 'picture',
      tag: new TextDecoder().decode(plain.subarray(2, 2 + len)),
      jpeg: plain.subarray(2 + len),
    };
  }
  return null;
}

// 0x03, the transfer's id (4 bytes), the piece's offset (8) and its bytes,
// big-endian: a piece of a file on its way to the laptop.
export function fileInner(id, offset, bytes) {
  const plain = new Uint8Array(13 + bytes.length);
  const view = new DataView(plain.buffer);
  plain[0] = 3;
  view.setUint32(1, id);
  view.setUint32(5, Math.floor(offset / 0x100000000));
  view.setUint32(9, offset >>> 0);
  plain.set(bytes, 13);
  return plain;
}

// Whether this browser has what the session needs.
export function supported() {
  try {
    return typeof WebSocket === 'function' && 'binaryType' in WebSocket.prototype &&
      typeof ArrayBuffer === 'function' && typeof Uint8Array === 'function' && typeof DataView === 'function' &&
      typeof BigInt === 'function' && typeof TextEncoder === 'function' && typeof TextDecoder === 'function' &&
      !!globalThis.crypto?.getRandomValues && x25519.utils.randomSecretKey().length === 32;
  } catch (e) {
    return false;
  }
}
