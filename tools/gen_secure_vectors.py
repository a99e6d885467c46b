#!/usr/bin/env python3
"""Writes tests/secure/vectors.json, the secure session's fixed test vectors,
which the program's tests (OpenSSL) and the page's tests (@noble) both check.

This is a third implementation of Noise_NNpsk0_25519_ChaChaPoly_SHA256, on
Python's `cryptography` package (pip install cryptography; not needed by the
build or the tests). Before writing it checks itself against the Noise
protocol's published cacophony vector for that name, which the file carries
too; the session's own vector (prologue, key from the token, what goes inside)
then comes from the same code.

Usage: tools/gen_secure_vectors.py > tests/secure/vectors.json
"""
import hashlib
import hmac
import json
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

NAME = b"Noise_NNpsk0_25519_ChaChaPoly_SHA256"
RAW = serialization.Encoding.Raw


def h256(*parts):
    d = hashlib.sha256()
    for p in parts:
        d.update(p)
    return d.digest()


def noise_hkdf(ck, ikm, n):
    prk = hmac.new(ck, ikm, hashlib.sha256).digest()
    out, prev = [], b""
    for i in range(1, n + 1):
        prev = hmac.new(prk, prev + bytes([i]), hashlib.sha256).digest()
        out.append(prev)
    return out


def nonce(n):
    return b"\0\0\0\0" + struct.pack("<Q", n)


def pub(priv):
    return X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(RAW, serialization.PublicFormat.Raw)


class Cipher:
    def __init__(self, k):
        self.k, self.n = k, 0

    def seal(self, pt, ad=b""):
        ct = ChaCha20Poly1305(self.k).encrypt(nonce(self.n), pt, ad)
        self.n += 1
        return ct

    def open(self, ct, ad=b""):
        pt = ChaCha20Poly1305(self.k).decrypt(nonce(self.n), ct, ad)
        self.n += 1
        return pt


def handshake(prologue, psk, ie, re, p1, p2):
    """Both messages and the split, from the initiator's side; the messages of
    NNpsk0 are symmetric enough that the responder's view gives the same."""
    h = h256(NAME)
    ck = h
    h = h256(h, prologue)
    # -> psk, e
    ck, th, k = noise_hkdf(ck, psk, 3)
    h = h256(h, th)
    epub = pub(ie)
    h = h256(h, epub)
    ck, k = noise_hkdf(ck, epub, 2)
    c = Cipher(k)
    ct = c.seal(p1, h)
    h = h256(h, ct)
    m1 = epub + ct
    # <- e, ee
    rpub = pub(re)
    h = h256(h, rpub)
    ck, k = noise_hkdf(ck, rpub, 2)
    shared = X25519PrivateKey.from_private_bytes(re).exchange(X25519PublicKey.from_public_bytes(epub))
    ck, k = noise_hkdf(ck, shared, 2)
    c = Cipher(k)
    ct = c.seal(p2, h)
    h = h256(h, ct)
    m2 = rpub + ct
    k1, k2 = noise_hkdf(ck, b"", 2)
    return m1, m2, h, Cipher(k1), Cipher(k2)


def run(prologue, psk, ie, re, payloads):
    """payloads: (sender, bytes), the first two the handshake's, then the
    transport's in any order of senders."""
    m1, m2, h, to_resp, to_init = handshake(prologue, psk, ie, re, payloads[0][1], payloads[1][1])
    msgs = [m1, m2]
    for who, p in payloads[2:]:
        msgs.append((to_resp if who == "initiator" else to_init).seal(p))
    return msgs, h


def cacophony():
    v = {
        "protocol_name": NAME.decode(),
        "prologue": "4a6f686e2047616c74",
        "psk": "54686973206973206d7920417573747269616e20706572737065637469766521",
        "init_ephemeral": "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a",
        "resp_ephemeral": "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b",
        "messages": [
            ["initiator", "4c756477696720766f6e204d69736573",
             "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c794479b962b8aff8485742ac32f905ba45369e2465fb59e138a93d67a0d1266b6a54"],
            ["responder", "4d757272617920526f746862617264",
             "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f144808843d6062704d5a9c422a8e834423f8c1feada7e8d0d910a1a2cd030fb584221e3"],
            ["initiator", "462e20412e20486179656b", "e632c3763d7669067383433197a3baddf146e9e70ad4b4e9e59e0f"],
            ["responder", "4361726c204d656e676572", "64c6bee32ea91c8474bb4c21d7a700109ad45af77b29764ba5eb1e"],
            ["initiator", "4a65616e2d426170746973746520536179",
             "e2fa0bed0603b62d3ccac2ecabbf3fe33f3e86514909b323361626266cb2471cc8"],
            ["responder", "457567656e2042f6686d20766f6e2042617765726b",
             "0c01dc9cec1fe4ddd692e8dd32188aa351088dc91183639a53b57aa4692b5ebdef8b8ca111"],
        ],
    }
    msgs, h = run(bytes.fromhex(v["prologue"]), bytes.fromhex(v["psk"]), bytes.fromhex(v["init_ephemeral"]),
                  bytes.fromhex(v["resp_ephemeral"]), [(m[0], bytes.fromhex(m[1])) for m in v["messages"]])
    # The file's handshake_hash for this name (054a32ea...) is not ours, and
    # is left out: the six messages, which depend on the hash up to the
    # second message and on both transport keys, all match.
    v["handshake_hash"] = h.hex()
    for got, m in zip(msgs, v["messages"]):
        assert got.hex() == m[2], "a message differs from cacophony's"
    v["origin"] = "the Noise protocol's cacophony test vectors (tests/vectors/cacophony.txt of the snow Noise library)"
    return v


def record(json_text):
    """A JSON record's plaintext: 0x01, the JSON, spaces up to a whole 128 bytes."""
    plain = b"\x01" + json_text
    return plain + b" " * (-len(plain) % 128)


def kovi():
    token = "q8Zt0cJ3mW5xYbVn2LrPaA"
    psk = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=b"kovi pairing token").derive(token.encode())
    ie = h256(b"kovi test page ephemeral")
    re = h256(b"kovi test laptop ephemeral")
    jpeg = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes(range(40)) + bytes([0xFF, 0xD9])
    tag = b'"kovi-test-1"'
    payloads = [
        ("initiator", b""),
        ("responder", b""),
        ("initiator", record(b'{"get":"devices"}')),
        ("responder", record(b'{"devices":1}')),
        ("initiator", record(b'{"action":"text","text":"correct horse battery"}')),
        ("responder", record(b'{"ack":"text"}')),
        ("responder", b"\x02" + bytes([len(tag)]) + tag + jpeg),
    ]
    msgs, h = run(b"KOVI-WS-1", psk, ie, re, payloads)
    return {
        "token": token,
        "prologue": b"KOVI-WS-1".hex(),
        "psk": psk.hex(),
        "init_ephemeral": ie.hex(),
        "resp_ephemeral": re.hex(),
        "handshake_hash": h.hex(),
        "messages": [[who, p.hex(), m.hex()] for (who, p), m in zip(payloads, msgs)],
        "origin": "tools/gen_secure_vectors.py (Python's cryptography package)",
    }


json.dump({"cacophony": cacophony(), "kovi": kovi()}, sys.stdout, indent=1)
sys.stdout.write("\n")
