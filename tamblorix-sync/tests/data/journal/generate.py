#!/usr/bin/env python3
"""Writes the journal vectors of this folder, computed from the byte layouts themselves: Ed25519
and XChaCha20-Poly1305 straight from the system's libsodium, BLAKE3 from Debian's b3sum, so the
code they check takes no part.

The sample entry: version_added of a version, seq 2, written by the device whose Ed25519 seed is
00 01 .. 1f, its payload (the text below) sealed under the sync-journal key 40 41 .. 5f with the
nonce 80 81 .. 97, its parent the hash a0 a1 .. bf. The sample head names it as the device's
latest entry. Every file is "expect: success" and holds, as payload, the exact bytes (hex) or
text that a device computes; "payload-sealed" also gives its inputs as "key", "nonce", "aad" and
"plaintext".
"""

import ctypes
import ctypes.util
import json
import pathlib
import struct
import subprocess
import sys

sys.dont_write_bytecode = True

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parents[3] / "tamblorix-crypto" / "tests" / "data"))
import vectors  # noqa: E402

# The two labels every device uses; changing either breaks every journal already written.
HEAD_SIGNING_LABEL = b"txjhead/v1"
ENTRY_PURPOSE_LABEL = "journal-entry"

drive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
device = "3b9d2f71-5c4e-4a8b-b6d0-1e2f3a4b5c6d"
object_id = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d"
seq = 2
created_at = 1700000000
operation = "version_added"
object_type = "version"
plaintext = ('{"nodeId":"2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d",'
             '"versionId":"7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d"}')
seed = vectors.counting(32, 0x00)
journal_key = vectors.counting(32, 0x40)
nonce = vectors.counting(24, 0x80)
parent = vectors.counting(32, 0xA0)

_sodium = ctypes.CDLL(ctypes.util.find_library("sodium"))
if _sodium.sodium_init() < 0:
    raise SystemExit("libsodium failed to initialise")


def ed25519_sign(seed_bytes, message):
    public = ctypes.create_string_buffer(32)
    secret = ctypes.create_string_buffer(64)
    assert _sodium.crypto_sign_seed_keypair(public, secret, seed_bytes) == 0
    signature = ctypes.create_string_buffer(64)
    assert _sodium.crypto_sign_detached(signature, None, message,
                                        ctypes.c_ulonglong(len(message)), secret) == 0
    return signature.raw


def blake3(data):
    out = subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True, check=True)
    return bytes.fromhex(out.stdout.decode().strip())


def text(value):
    """A text in signed bytes: its UTF-8 length as 4 bytes big-endian, then the bytes."""
    raw = value.encode()
    return struct.pack(">I", len(raw)) + raw


def compact(members):
    return json.dumps(dict(members), separators=(",", ":"), ensure_ascii=False)


aad = vectors.aad(ENTRY_PURPOSE_LABEL, ("drive", drive), ("device", device), ("seq", str(seq)))
payload = vectors.xchacha_seal(journal_key, nonce, aad.encode(), plaintext.encode())
payload_hash = blake3(payload)
canonical = (struct.pack(">H", 1) + text(drive) + text(device) + struct.pack(">Q", seq) +
             text(operation) + text(object_type) + text(object_id) +
             struct.pack(">Q", created_at) + payload_hash + parent)
signature = ed25519_sign(seed, canonical)
entry_hash = blake3(canonical + signature)
head_bytes = (HEAD_SIGNING_LABEL + text(drive) + text(device) + struct.pack(">Q", seq) +
              entry_hash)
head_signature = ed25519_sign(seed, head_bytes)

entry_wire = compact([
    ("v", 1), ("driveId", drive), ("deviceId", device), ("seq", seq), ("op", operation),
    ("objectType", object_type), ("objectId", object_id), ("createdAt", created_at),
    ("payload", vectors.b64url(payload)), ("payloadHash", vectors.b64url(payload_hash)),
    ("parentHash", vectors.b64url(parent)), ("signature", vectors.b64url(signature)),
    ("entryHash", vectors.b64url(entry_hash)),
])
head_wire = compact([
    ("v", 1), ("deviceId", device), ("latestSeq", seq),
    ("latestEntryHash", vectors.b64url(entry_hash)), ("signature", vectors.b64url(head_signature)),
])

success = ("expect", "success")
vectors.write(here / "entry-canonical", [
    ("comment", "the sample entry's canonical bytes: version (2), drive, device, seq (8), op, "
                "object type, object id, created at (8), payload hash, parent hash"),
    success], canonical)
vectors.write(here / "entry-signature", [
    ("comment", "Ed25519 signature of the sample entry's canonical bytes"), success], signature)
vectors.write(here / "entry-hash", [
    ("comment", "BLAKE3 of the sample entry's canonical bytes and signature"), success],
    entry_hash)
vectors.write(here / "head-signing-bytes", [
    ("comment", "what the sample head's signature covers: label, drive, device, latest seq, "
                "latest entry hash"),
    success], head_bytes)
vectors.write(here / "head-signature", [
    ("comment", "Ed25519 signature of the sample head's signing bytes"), success],
    head_signature)
vectors.write(here / "payload-aad", [
    ("comment", "associated data of the sample entry's payload: " + aad), success],
    aad.encode())
vectors.write(here / "payload-sealed", [
    ("comment", "the sample entry's payload as sealed under the fixed key and nonce"),
    ("key", journal_key.hex()), ("nonce", nonce.hex()), ("aad", aad), ("plaintext", plaintext),
    success], payload)
vectors.write(here / "entry-wire", [
    ("comment", "transport JSON of the sample entry"), success], entry_wire)
vectors.write(here / "head-wire", [
    ("comment", "transport JSON of the sample head"), success], head_wire)
