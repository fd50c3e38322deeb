#pragma once

// The golden vectors of the journal, computed from the sample entry and head. The files under
// tests/data/journal/ hold what these gave when the format was fixed; journal_vectors_gen
// writes them again (only ever on purpose: every device depends on these bytes).

#include <vector>

#include "journal_sample.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "vector_file.hpp"

namespace tamblorix::sync::testing {

inline std::vector<Vector> journal_vectors() {
  const auto entry = sample_entry();
  const auto head = sample_head();
  const auto canonical =
      journal::canonical_bytes_v1(entry.format_version, entry.fields(), entry.payload_hash);
  const auto head_bytes = journal::head_signing_bytes(kDrive, kDevice, kSeq, entry.entry_hash);
  const auto aad = journal::payload_aad(kDrive, kDevice, kSeq);
  const auto sealed = must(crypto::aead::seal_with_nonce(
                               journal_key(), aad, base::as_bytes(kPlaintext), payload_nonce()),
                           "seal");
  const std::string sample =
      "the sample entry: version_added of a version, seq 2, signed with "
      "the seed 00..1f";
  return {
      {"entry_canonical.vec",
       {"canonical bytes of " + sample,
        "layout: version (2) | drive id (4 + 36) | device id (4 + 36) | seq (8) | op (4 + 13) "
        "| object type (4 + 7) | object id (4 + 36) | created at (8) | payload hash (32) "
        "| parent hash (32)"},
       Encoding::kHex,
       canonical},
      {"entry_signature.vec",
       {"Ed25519 signature of the canonical bytes of " + sample},
       Encoding::kHex,
       base::Bytes(entry.signature.begin(), entry.signature.end())},
      {"entry_hash.vec",
       {"BLAKE3 of the canonical bytes and the signature of " + sample},
       Encoding::kHex,
       base::Bytes(entry.entry_hash.begin(), entry.entry_hash.end())},
      {"head_signing_bytes.vec",
       {"the bytes the sample head's signature covers: label, drive, device, latest seq 2, the "
        "sample entry's hash"},
       Encoding::kHex,
       head_bytes},
      {"head_signature.vec",
       {"Ed25519 signature of the head-signing bytes, seed 00..1f"},
       Encoding::kHex,
       base::Bytes(head.signature.begin(), head.signature.end())},
      {"payload_aad.vec",
       {"associated data of the payload of the sample entry: " + std::string(aad.text())},
       Encoding::kHex,
       base::Bytes(aad.bytes().begin(), aad.bytes().end())},
      {"payload_sealed.vec",
       {"the sample plaintext sealed under the key 40..5f with the nonce 80..97 and the "
        "payload associated data",
        "plaintext: " + std::string(kPlaintext)},
       Encoding::kHex,
       sealed.to_bytes()},
      {"entry_wire.vec",
       {"transport JSON of " + sample},
       Encoding::kText,
       must(entry.to_transport_json(), "entry JSON")},
      {"head_wire.vec",
       {"transport JSON of the sample head"},
       Encoding::kText,
       must(head.to_transport_json(), "head JSON")},
  };
}

}  // namespace tamblorix::sync::testing
