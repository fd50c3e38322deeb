#!/usr/bin/env python3
"""Writes the sealed-value vectors of this folder.

Headers: "key" (hex), the associated data as "aad" (its text) or "aad-hex" (raw bytes, for the
published vector whose associated data is no text), "plaintext" (a text), and "expect": one of
"success", "decryption failure" (the cipher refuses the value) and "too short" (under the 40
bytes of a nonce and a tag, refused before the cipher runs). The payload is the byte form:
nonce (24) || ciphertext || tag (16).
"""

import pathlib
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import vectors  # noqa: E402

here = pathlib.Path(__file__).resolve().parent

# The AEAD test vector of the IETF draft that defines XChaCha20-Poly1305
# (draft-irtf-cfrg-xchacha); its published ciphertext and tag are checked here.
draft_key = bytes.fromhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f")
draft_nonce = bytes.fromhex("404142434445464748494a4b4c4d4e4f5051525354555657")
draft_ad = bytes.fromhex("50515253c0c1c2c3c4c5c6c7")
draft_text = ("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
              "the future, sunscreen would be it.")
draft_sealed = vectors.xchacha_seal(draft_key, draft_nonce, draft_ad, draft_text.encode())
assert draft_sealed.hex() == (
    "404142434445464748494a4b4c4d4e4f5051525354555657"
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4e"
    "da7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2"
    "383565d3fff921f9664c97637da9768812f615c68b13b52e"
    "c0875924c1c7987947deafd8780acf49")
vectors.write(here / "xchacha-draft", [
    ("comment", "the XChaCha20-Poly1305 vector of draft-irtf-cfrg-xchacha, raw associated data"),
    ("key", draft_key.hex()),
    ("aad-hex", draft_ad.hex()),
    ("plaintext", draft_text),
    ("expect", "success"),
], draft_sealed)

# A value sealed under an associated-data text: freezes the prefix that starts every such text.
key = vectors.counting(32)
golden_aad = vectors.aad("golden", ("drive", "00000000-0000-4000-8000-000000000000"))
golden_text = "golden plaintext"
golden = vectors.xchacha_seal(key, vectors.counting(24, 0x40), golden_aad.encode(),
                              golden_text.encode())
common = [("key", key.hex()), ("aad", golden_aad), ("plaintext", golden_text)]
vectors.write(here / "golden-prefix", [
    ("comment", "a short text under the associated-data prefix, nonce 0x40.."),
    *common,
    ("expect", "success"),
], golden)

altered = golden[:-1] + bytes([golden[-1] ^ 0x01])
vectors.write(here / "tag-altered", [
    ("comment", "golden-prefix with the last bit of its tag flipped"),
    *common,
    ("expect", "decryption failure"),
], altered)

vectors.write(here / "too-short", [
    ("comment", "39 bytes: golden-prefix cut one byte short of a nonce and a tag"),
    *common,
    ("expect", "too short"),
], golden[:39])
