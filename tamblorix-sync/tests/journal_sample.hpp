#pragma once

// The fixed entry and head behind the golden vectors, the order table and the fuzz corpus: every
// input is fixed (seed, keys, nonce, ids, times), so the bytes they give never change unless the
// format or a label does.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hex.hpp"
#include "journal_detail.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "tamblorix/sync/journal.hpp"

namespace tamblorix::sync::testing {

using crypto::testing::counting;
using journal::Hash;

inline constexpr std::string_view kDrive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34";
inline constexpr std::string_view kOtherDrive = "0d4e8f2a-6b1c-4d3e-a5f6-7081920a3b4c";
inline constexpr std::string_view kDevice = "3b9d2f71-5c4e-4a8b-b6d0-1e2f3a4b5c6d";
inline constexpr std::string_view kOtherDevice = "9e8d7c6b-5a49-4382-b716-05f4e3d2c1b0";
inline constexpr std::string_view kObject = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
inline constexpr std::uint64_t kSeq = 2;
inline constexpr std::uint64_t kCreatedAt = 1'700'000'000;
inline constexpr std::string_view kPlaintext =
    R"({"nodeId":"2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d",)"
    R"("versionId":"7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d"})";

template <std::size_t N>
std::array<std::uint8_t, N> counting_array(std::uint8_t first) {
  std::array<std::uint8_t, N> out;
  const auto bytes = counting(N, first);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The writing device's key pair: the seed 00 01 .. 1f.
inline crypto::sign::Ed25519KeyPair signing_key() {
  return must(crypto::sign::Ed25519KeyPair::from_seed(counting(32, 0x00)), "sample signing key");
}
// Another device's pair: the seed 20 21 .. 3f.
inline crypto::sign::Ed25519KeyPair other_signing_key() {
  return must(crypto::sign::Ed25519KeyPair::from_seed(counting(32, 0x20)), "other signing key");
}
// The drive's sync-journal key: 40 41 .. 5f.
inline base::Bytes journal_key() { return counting(32, 0x40); }
// The payload's nonce: 80 81 .. 97.
inline crypto::aead::Nonce payload_nonce() { return counting_array<24>(0x80); }
// The entry hash of the device's entry 1: a0 a1 .. bf.
inline Hash sample_parent() { return counting_array<32>(0xa0); }

inline journal::EntryFields sample_fields() {
  return journal::EntryFields{
      .drive_id = kDrive,
      .device_id = kDevice,
      .seq = kSeq,
      .operation = journal::OperationType::kVersionAdded,
      .object_type = journal::JournalObjectType::kVersion,
      .object_id = kObject,
      .created_at = kCreatedAt,
      .parent_hash = sample_parent(),
  };
}

// An entry of the sample device with `fields`, sealed with the fixed key and nonce.
inline journal::SignedEntry entry_with(const journal::EntryFields& fields) {
  return must(journal::detail::build_entry_with_nonce(signing_key(), journal_key(), fields,
                                                      base::as_bytes(kPlaintext), payload_nonce()),
              "sample entry");
}

inline journal::SignedEntry sample_entry() { return entry_with(sample_fields()); }

// The device's head naming the sample entry.
inline journal::HeadObject sample_head() {
  return journal::build_head(signing_key(), kDrive, kDevice, kSeq, sample_entry().entry_hash);
}

inline std::string text_of(const base::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

template <class Record>
std::string transport_text(const Record& record) {
  return text_of(must(record.to_transport_json(), "transport JSON"));
}

}  // namespace tamblorix::sync::testing
