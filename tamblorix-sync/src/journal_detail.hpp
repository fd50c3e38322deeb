#pragma once

// What the journal's writer and its verifiers share, and the seam that lets tests and vector
// generators seal with a fixed nonce.

#include <array>
#include <string_view>

#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/sync/journal.hpp"

namespace tamblorix::sync::journal::detail {

// The transport members, in the order the writer puts them.
namespace entry_member {
inline constexpr std::string_view kV = "v";
inline constexpr std::string_view kDriveId = "driveId";
inline constexpr std::string_view kDeviceId = "deviceId";
inline constexpr std::string_view kSeq = "seq";
inline constexpr std::string_view kOp = "op";
inline constexpr std::string_view kObjectType = "objectType";
inline constexpr std::string_view kObjectId = "objectId";
inline constexpr std::string_view kCreatedAt = "createdAt";
inline constexpr std::string_view kPayload = "payload";
inline constexpr std::string_view kPayloadHash = "payloadHash";
inline constexpr std::string_view kParentHash = "parentHash";
inline constexpr std::string_view kSignature = "signature";
inline constexpr std::string_view kEntryHash = "entryHash";
inline constexpr std::array kAll = {kV,          kDriveId,   kDeviceId,  kSeq,     kOp,
                                    kObjectType, kObjectId,  kCreatedAt, kPayload, kPayloadHash,
                                    kParentHash, kSignature, kEntryHash};
}  // namespace entry_member

namespace head_member {
inline constexpr std::string_view kV = "v";
inline constexpr std::string_view kDeviceId = "deviceId";
inline constexpr std::string_view kLatestSeq = "latestSeq";
inline constexpr std::string_view kLatestEntryHash = "latestEntryHash";
inline constexpr std::string_view kSignature = "signature";
inline constexpr std::array kAll = {kV, kDeviceId, kLatestSeq, kLatestEntryHash, kSignature};
}  // namespace head_member

// build_entry with the nonce given instead of drawn. Only for fixed test vectors: a nonce must
// never be used twice under one key.
[[nodiscard]] Result<SignedEntry> build_entry_with_nonce(
    const crypto::sign::Ed25519KeyPair& signing_key, ByteView journal_key,
    const EntryFields& fields, ByteView plaintext, const crypto::aead::Nonce& nonce);

}  // namespace tamblorix::sync::journal::detail
