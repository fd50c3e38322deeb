#!/usr/bin/env python3
"""Writes the golden vectors of this folder from the formats themselves, independently of the
C++ code: BLAKE3 digests come from Debian's b3sum, JSON from Python's own writer. Run it only
when a format changes on purpose; every existing drive depends on these values."""
import base64
import json
import pathlib
import struct
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
NONCE_LABEL = b"tamblorix/share/nonce-event/v1"
EVENT_LABEL = b"tamblorix/share/event-chain/v1"
SHARE = "5a1e0000-0000-4000-8000-000000000001"


def b3(data: bytes) -> str:
    return subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True,
                          check=True).stdout.decode().strip()


def prefixed(data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + data


def write(path: pathlib.Path, headers: list, payload: str = "") -> None:
    path.write_text("".join(f"{k}: {v}\n" for k, v in headers) + "\n" + payload)


def event_hash(previous, event_id, event_type, actor, details, created_at) -> str:
    data = bytes.fromhex(previous) if previous else b""
    data += prefixed(EVENT_LABEL) + prefixed(event_id.encode()) + prefixed(SHARE.encode())
    data += prefixed(event_type.encode()) + prefixed((actor or "").encode())
    data += prefixed(bytes.fromhex(details) if details else b"")
    data += struct.pack(">q", created_at)
    return b3(data)


def event_vectors() -> None:
    first = dict(event_id="e0000000-0000-4000-8000-000000000001", event_type="accepted",
                 actor=None, details=None, created_at=1700000000)
    first_hash = event_hash(None, **first)
    second = dict(event_id="e0000000-0000-4000-8000-000000000002", event_type="revoked",
                  actor="de000000-0000-4000-8000-000000000003",
                  details=bytes(range(56)).hex(), created_at=1699999990)
    second_hash = event_hash(first_hash, **second)
    for name, comment, previous, event, digest in [
        ("first", "a share's first event: no previous hash, no actor, no details", None, first,
         first_hash),
        ("second", "the next event of that share, with an actor and 56 bytes of sealed details, "
         "created ten seconds earlier than the first", first_hash, second, second_hash),
    ]:
        write(HERE / "event_hash" / name, [
            ("comment", comment), ("previous", previous or "none"),
            ("event_id", event["event_id"]), ("share_id", SHARE),
            ("event_type", event["event_type"]), ("actor", event["actor"] or "none"),
            ("details", event["details"] or "none"), ("created_at", event["created_at"]),
            ("expect", digest)])


def nonce_vectors() -> None:
    for name, nonce in [("nonce-16", bytes(range(16))), ("nonce-3", b"\xff\x00\x7f")]:
        digest = b3(NONCE_LABEL + SHARE.encode() + prefixed(nonce))[:32]
        text = "-".join([digest[0:8], digest[8:12], digest[12:16], digest[16:20], digest[20:32]])
        write(HERE / "nonce_event_id" / name, [
            ("comment", f"the acceptance event id of a {len(nonce)}-byte invitation nonce"),
            ("share_id", SHARE), ("nonce", nonce.hex()), ("expect", text)])


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def golden_bundle() -> dict:
    root = "f0000000-0000-4000-8000-000000000001"
    child = "f0000000-0000-4000-8000-000000000002"
    version = "70000000-0000-4000-8000-000000000003"
    bundle = {
        "version": 1,
        "driveId": "d0000000-0000-4000-8000-000000000001",
        "shareId": SHARE,
        "rootNodeId": root,
        "rootNodeType": "folder",
        "nodes": [
            {"nodeId": root, "parentId": "f0000000-0000-4000-8000-000000000000",
             "nodeType": "folder", "nameSealed": b64(bytes(range(45))),
             "wrappedMetadataKey": b64(bytes(range(1, 73)))},
            {"nodeId": child, "parentId": root, "nodeType": "file",
             "nameSealed": b64(bytes(range(100, 146))),
             "wrappedMetadataKey": b64(bytes(range(2, 74)))},
        ],
        "versions": [
            {"nodeId": child, "versionId": version, "manifestObjectId": None,
             "fileSize": 18446744073709551615, "binding": "share_child_version",
             "wrappedContentKey": b64(bytes(range(3, 75)))},
        ],
    }
    return bundle


def bundle_vectors() -> None:
    write(HERE / "bundle" / "folder-share", [
        ("comment", "a folder with one file; no manifest object; the largest file size"),
        ("expect", "accept")], compact(golden_bundle()))


def compact(value) -> str:
    return json.dumps(value, separators=(",", ":"))


SIGNING_LABEL = b"tamblorix/share/invite/signature/v1"
FINGERPRINT_LABEL = b"tamblorix/share/sender-fingerprint/v1"


def canonical(inv: dict) -> bytes:
    def b(text):
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    sealed = inv["wrappedShareKey"]
    out = prefixed(SIGNING_LABEL) + prefixed(struct.pack(">H", inv["v"]))
    out += prefixed(inv["shareId"].encode())
    out += prefixed((inv["senderDevice"] or "").encode())
    out += prefixed(b(inv["senderSigningPub"])) + prefixed(b(inv["recipientHint"]))
    out += prefixed(inv["nodeRef"]["nodeId"].encode())
    out += prefixed(inv["nodeRef"]["nodeType"].encode()) + prefixed(inv["permission"].encode())
    expires = inv["expiresAt"]
    out += prefixed(struct.pack(">q", expires) if expires is not None else b"")
    out += prefixed(b(inv["nonce"]))
    out += prefixed(b(sealed["ephemeral_public"])) + prefixed(b(sealed["nonce"]))
    out += prefixed(b(sealed["ciphertext"]))
    out += prefixed(b(inv["message"]) if inv["message"] is not None else b"")
    out += prefixed(struct.pack(">q", inv["createdAt"]))
    out += prefixed(compact(inv["bundle"]).encode())
    return out


def invitation_vectors() -> None:
    full = {
        "v": 1, "shareId": SHARE, "senderDevice": "de000000-0000-4000-8000-000000000003",
        "senderSigningPub": b64(bytes(range(32))), "recipientHint": b64(bytes(range(10, 66))),
        "nodeRef": {"nodeId": "f0000000-0000-4000-8000-000000000001", "nodeType": "folder"},
        "permission": "view_download", "expiresAt": 1700003600, "nonce": b64(bytes(range(16))),
        "wrappedShareKey": {"ephemeral_public": b64(bytes(range(32, 64))),
                            "nonce": b64(bytes(range(64, 88))),
                            "ciphertext": b64(bytes(range(88, 136)))},
        "message": b64(bytes(range(136, 186))), "createdAt": 1700000000,
        "bundle": golden_bundle(), "signature": b64(bytes(range(100, 164))),
    }
    minimal = dict(full, senderDevice=None, expiresAt=None, message=None, createdAt=-1,
                   permission="manager")
    for name, comment, inv in [
        ("full", "every optional member present", full),
        ("minimal", "no sender device, expiry or message; created before 1970", minimal),
    ]:
        write(HERE / "invitation" / name, [("comment", comment),
                                            ("expect", canonical(inv).hex())], compact(inv))
    key = bytes(range(32))
    digest = b3(FINGERPRINT_LABEL + key)[:20].upper()
    write(HERE / "invitation" / "fingerprint", [
        ("comment", "the sender fingerprint of a signing key"), ("key", key.hex()),
        ("expect", " ".join(digest[i:i + 4] for i in range(0, 20, 4)))])


LABELS = [
    ("share_nonce", NONCE_LABEL.decode()), ("share_event_hash", EVENT_LABEL.decode()),
    ("share_event", "share-event"), ("share_content", "share-content"),
    ("share_child", "share-child"), ("share_child_version", "share-child-version"),
    ("invitation_signing", "tamblorix/share/invite/signature/v1"),
    ("share_key_context", "share-key-context"), ("share_key", "share-key"),
    ("share_message", "share-message"), ("recipient_hint", "share-recipient-hint"),
    ("sender_fingerprint", FINGERPRINT_LABEL.decode()),
    ("share_envelope", "share-envelope"), ("share_envelope_key", "share-envelope-key"),
    ("owner_marker", "share-owner-mark"),
]


def label_vectors() -> None:
    write(HERE / "labels" / "texts",
          [("comment", "every fixed text of sharing; changing one breaks what was made with it")]
          + LABELS)
    aad = "tamblorix/aad/v1.0|"
    node = "f0000000-0000-4000-8000-000000000002"
    version = "70000000-0000-4000-8000-000000000003"
    event = "e0000000-0000-4000-8000-000000000001"
    write(HERE / "labels" / "associated-data", [
        ("comment", "associated data of sharing seals, for share " + SHARE + ", node " + node
         + ", version " + version + " and event " + event),
        ("event_details", f"{aad}share-event|share={SHARE}|event={event}"),
        ("share_content", f"{aad}share-content|share={SHARE}|node={node}|version={version}"),
        ("share_content_no_version", f"{aad}share-content|share={SHARE}|node={node}|version="),
        ("share_child", f"{aad}share-child|share={SHARE}|node={node}"),
        ("share_child_version",
         f"{aad}share-child-version|share={SHARE}|node={node}|version={version}"),
    ])


if __name__ == "__main__":
    label_vectors()
    event_vectors()
    nonce_vectors()
    bundle_vectors()
    invitation_vectors()
