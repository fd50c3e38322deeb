/*
 * Pairs the name of each golden vector with bytes computed from the sample entry and head. The
 * names are also the file names the vector tests read, so renaming one here needs the stored file
 * renamed too.
 */
#pragma once

// What the code computes today for each golden vector of tests/data/journal/, whose files were
// computed without it (generate.py there).

#include <string>
#include <utility>
#include <vector>

#include "journal_sample.hpp"

namespace tamblorix::sync::testing {

inline std::vector<std::pair<std::string, base::Bytes>> journal_vectors() {
  const auto entry = sample_entry();
  const auto head = sample_head();
  const auto aad = journal::payload_aad(kDrive, kDevice, kSeq);
  // Copies by iterators, so fixed-size arrays and the associated data's view both become Bytes.
  const auto bytes = [](const auto& array) { return base::Bytes(array.begin(), array.end()); };
  // Names ending in "-wire" are stored as plain text, the others as hex.
  return {
      {"entry-canonical",
       journal::canonical_bytes_v1(entry.format_version, entry.fields(), entry.payload_hash)},
      {"entry-signature", bytes(entry.signature)},
      {"entry-hash", bytes(entry.entry_hash)},
      {"head-signing-bytes", journal::head_signing_bytes(kDrive, kDevice, kSeq, entry.entry_hash)},
      {"head-signature", bytes(head.signature)},
      {"payload-aad", bytes(aad.bytes())},
      {"payload-sealed", entry.payload},
      {"entry-wire", must(entry.to_transport_json(), "entry JSON")},
      {"head-wire", must(head.to_transport_json(), "head JSON")},
  };
}

}  // namespace tamblorix::sync::testing
