#!/usr/bin/env python3
"""Writes the manifest vectors of this folder.

The JSON files ("expect: success", no other header) hold the exact text a device writes for the
manifest their comment names, as the payload. The sealed file adds "key" (hex: the version's
content key), "drive", "node", "version" (ids) and "aad" (the associated-data text they decide);
its payload is the stored object: nonce (24) || ciphertext || tag (16), the JSON length + 40.
"""

import json
import pathlib
import sys

sys.dont_write_bytecode = True

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parents[3] / "tamblorix-crypto" / "tests" / "data"))
import vectors  # noqa: E402

drive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
node = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d"
version = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d"
objects = ["0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f", "9f8e7d6c-5b4a-4938-a726-150f1e2d3c4b"]


def compact(value):
    # Members in insertion order, no blanks, UTF-8 kept as it is: the written form.
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def chunk(index, plaintext_size, ciphertext_size, compression="none"):
    return {"index": index, "object_id": objects[index], "plaintext_size": plaintext_size,
            "ciphertext_size": ciphertext_size,
            "ciphertext_hash": vectors.b64url(vectors.counting(32, 0x00 if index == 0 else 0xE0)),
            "compression": compression}


def manifest(chunks, file_size=None, mime_type=None, device=None, parent=None, key_ref=version,
             meta=None):
    if file_size is None:
        file_size = sum(c["plaintext_size"] for c in chunks)
    return {"format_version": 1, "node_id": node, "version_id": version,
            "file_size": file_size, "chunk_count": len(chunks),
            "chunks": chunks, "mime_type": mime_type, "created_by_device": device,
            "parent_version": parent, "content_key_ref": key_ref, "local_meta": meta}


vectors.write(here / "sample-json", [
    ("comment", "two chunks of 4 MiB and 5 bytes, every optional member empty"),
    ("expect", "success"),
], compact(manifest([chunk(0, 4194304, 4194344), chunk(1, 5, 45)])))

# Writing does not validate: the file size stays the sample's. local_meta is kept as a plain
# JSON value, whose members come out in name order.
vectors.write(here / "filled-json", [
    ("comment", "the sample's first chunk alone, deflated, with every optional member filled"),
    ("expect", "success"),
], compact(manifest([chunk(0, 4194304, 4194344, "deflate")], 4194309, mime_type="text/plain",
                    device="11111111-2222-4333-8444-555555555555",
                    parent="66666666-7777-4888-9999-aaaaaaaaaaaa", key_ref='k\u00e9y"',
                    meta={"a": [True, None], "b": 1})))

key = vectors.counting(32, 0x60)
manifest_aad = vectors.aad("file-manifest", ("drive", drive), ("node", node),
                           ("version", version), ("enc_v", "1"))
vectors.write(here / "sealed-empty-file", [
    ("comment", "the manifest of an empty file sealed under nonce 0x40.."),
    ("key", key.hex()),
    ("drive", drive),
    ("node", node),
    ("version", version),
    ("aad", manifest_aad),
    ("expect", "success"),
], vectors.xchacha_seal(key, vectors.counting(24, 0x40), manifest_aad.encode(),
                        compact(manifest([])).encode()))
