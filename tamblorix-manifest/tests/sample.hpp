/*
 * Builds its values from constants, so tests can compare an opened manifest with a new sample()
 * and look up known texts in its JSON. The ids are parsed by id(), placed into entries by chunk(),
 * and two such entries go through Manifest::build.
 */
#pragma once

// A small valid manifest with fixed identifiers, shared by the tests.

#include <cstdint>
#include <string_view>

#include "hex.hpp"
#include "tamblorix/manifest/format.hpp"

namespace tamblorix::manifest::testing {

using crypto::testing::counting;

inline constexpr std::string_view kDrive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34";
inline constexpr std::string_view kNodeText = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d";
inline constexpr std::string_view kVersionText = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
inline constexpr std::string_view kObject0Text = "0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f";
inline constexpr std::string_view kObject1Text = "9f8e7d6c-5b4a-4938-a726-150f1e2d3c4b";

template <class Id>
Id id(std::string_view text) {
  // The result of parse is dereferenced unchecked, so the text must be a valid id.
  return *Id::parse(text);
}

inline format::ChunkEntry chunk(std::uint64_t index, std::uint64_t plaintext_size,
                                std::uint64_t ciphertext_size) {
  format::ChunkEntry entry;
  entry.index = index;
  // Indexes from 1 up share one object id and one hash.
  entry.object_id = id<format::ObjectId>(index == 0 ? kObject0Text : kObject1Text);
  entry.plaintext_size = plaintext_size;
  entry.ciphertext_size = ciphertext_size;
  entry.ciphertext_hash = counting(32, index == 0 ? 0x00 : 0xE0);
  return entry;
}

// Two chunks of 4 MiB and 5 bytes, as import would write them.
inline format::Manifest sample() {
  // Each ciphertext is 40 bytes longer than its plaintext: 4194344 and 45.
  return format::Manifest::build(id<format::NodeId>(kNodeText), id<format::VersionId>(kVersionText),
                                 {chunk(0, 4194304, 4194344), chunk(1, 5, 45)});
}

}  // namespace tamblorix::manifest::testing
