#!/usr/bin/env python3
"""Writes the key-envelope vectors of this folder: envelopes as a drive stores them, which must
open in every later build.

Headers: "type" (the envelope type text), "drive" (the drive id), "aad" (the associated-data
text, which those two decide), "nonce" (hex), "master" (hex: the master key the envelope opens
to) and "expect": "success". A passphrase envelope adds "passphrase" (a text), "kdf" (the stored
parameter JSON) and "salt" (hex); a raw-key envelope adds "kek" (hex: the key-encryption key)
and "wrapping-key" (hex: HKDF-SHA256 of the kek, salt "tamblorix/envelope/kek/1", info the type
text). The payload is the wrapped key: ciphertext || tag (48 bytes), as the envelope row keeps
it apart from its nonce.
"""

import json
import pathlib
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import vectors  # noqa: E402

here = pathlib.Path(__file__).resolve().parent

drive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
master = vectors.counting(32, 0xA0)
nonce = vectors.counting(24, 0x40)


def envelope_aad(envelope_type):
    return vectors.aad("key-envelope", ("envelope_type", envelope_type), ("drive", drive),
                       ("version", "1"))


def wrapped(wrapping_key, envelope_type):
    sealed = vectors.xchacha_seal(wrapping_key, nonce, envelope_aad(envelope_type).encode(), master)
    return sealed[vectors.NONCE_BYTES:]


# Argon2id at the accepted floor, so the test stays quick.
passphrase = "correct horse battery staple"
params = {"algorithm": "argon2id", "m_cost_kib": 8192, "t_cost": 1, "p_cost": 1}
salt = vectors.counting(32, 0x20)
kek = vectors.argon2id(passphrase.encode(), salt, params["m_cost_kib"], params["t_cost"],
                       params["p_cost"])
vectors.write(here / "passphrase-floor", [
    ("comment", "a passphrase envelope at the floor parameters"),
    ("type", "passphrase"),
    ("drive", drive),
    ("aad", envelope_aad("passphrase")),
    ("passphrase", passphrase),
    ("kdf", json.dumps(params, separators=(",", ":"))),
    ("salt", salt.hex()),
    ("nonce", nonce.hex()),
    ("master", master.hex()),
    ("expect", "success"),
], wrapped(kek, "passphrase"))

raw_kek = vectors.counting(32, 0x10)
wrapping_key = vectors.hkdf_sha256(raw_kek, b"tamblorix/envelope/kek/1", b"recovery_package", 32)
vectors.write(here / "raw-key-recovery-package", [
    ("comment", "a recovery-package envelope under a raw key-encryption key"),
    ("type", "recovery_package"),
    ("drive", drive),
    ("aad", envelope_aad("recovery_package")),
    ("kek", raw_kek.hex()),
    ("wrapping-key", wrapping_key.hex()),
    ("nonce", nonce.hex()),
    ("master", master.hex()),
    ("expect", "success"),
], wrapped(wrapping_key, "recovery_package"))
