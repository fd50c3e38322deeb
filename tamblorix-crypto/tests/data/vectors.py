"""Shared by the vector generators (generate.py in the folders beside this file and in other
components' tests/data). The primitives are called straight from the system's libsodium and
libargon2, and HKDF is written out from its definition, so the vectors are computed without
the code they check.

A vector file: header lines "<key>: <value>", a blank line, then the payload (lowercase hex in
lines of 64 digits, or a text) and one final line break.
"""

import ctypes
import ctypes.util
import base64
import hashlib
import hmac
import pathlib

_sodium = ctypes.CDLL(ctypes.util.find_library("sodium"))
_argon2 = ctypes.CDLL(ctypes.util.find_library("argon2"))
if _sodium.sodium_init() < 0:
    raise SystemExit("libsodium failed to initialise")

KEY_BYTES = 32
NONCE_BYTES = 24
TAG_BYTES = 16


def counting(n, first=0):
    """first, first + 1, ... (mod 256): the fixed inputs of the vectors."""
    return bytes((first + i) % 256 for i in range(n))


def xchacha_seal(key, nonce, ad, plaintext):
    """The sealed byte form: nonce || ciphertext || tag."""
    assert len(key) == KEY_BYTES and len(nonce) == NONCE_BYTES
    out = ctypes.create_string_buffer(len(plaintext) + TAG_BYTES)
    written = ctypes.c_ulonglong(0)
    rc = _sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(
        out, ctypes.byref(written), plaintext, ctypes.c_ulonglong(len(plaintext)), ad,
        ctypes.c_ulonglong(len(ad)), None, nonce, key)
    assert rc == 0 and written.value == len(out.raw)
    return nonce + out.raw


def argon2id(passphrase, salt, m_cost_kib, t_cost, p_cost, length=32):
    out = ctypes.create_string_buffer(length)
    rc = _argon2.argon2id_hash_raw(
        ctypes.c_uint32(t_cost), ctypes.c_uint32(m_cost_kib), ctypes.c_uint32(p_cost), passphrase,
        ctypes.c_size_t(len(passphrase)), salt, ctypes.c_size_t(len(salt)), out,
        ctypes.c_size_t(length))
    assert rc == 0, rc
    return out.raw


def hkdf_sha256(ikm, salt, info, length):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    okm, block, counter = b"", b"", 1
    while len(okm) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        okm += block
        counter += 1
    return okm[:length]


def b64url(data):
    """Unpadded base64url, the form of byte fields in JSON."""
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def aad(label, *fields):
    """An associated-data text of the labels and fields given (none of them needs escaping)."""
    for text in (label,) + tuple(part for field in fields for part in field):
        assert not any(c in text for c in "%=|"), text
    return "|".join(["tamblorix/aad/v1.0", label] + [f"{name}={value}" for name, value in fields])


def write(path, headers, payload):
    """Writes one vector file. `payload` is bytes (written as hex) or a text (written as is)."""
    lines = [f"{key}: {value}" for key, value in headers]
    if isinstance(payload, bytes):
        hex_text = payload.hex()
        body = "\n".join(hex_text[i:i + 64] for i in range(0, len(hex_text), 64))
    else:
        body = payload
    pathlib.Path(path).write_text("\n".join(lines) + "\n\n" + body + "\n", encoding="utf-8")
