/*
 * Builds rows that pair an input text with the error, or the accepted record, that a verifier must
 * give for it. The rows start from the transport text of one good sample entry and one good sample
 * head; changed() edits members of the parsed JSON, and replaced() edits the text where JSON
 * editing cannot produce the wanted bytes. Edits do not sign or hash anything again, so changing a
 * signed member also spoils the signature. Where a row needs a good signature over other values,
 * the record is built anew from the sample fields. verify_cases() gathers all rows, entries first
 * and then heads.
 */
#pragma once

// The order table of the two verifiers. Most rows break two checks and expect the earlier one,
// so a check run out of order shows as a wrong error. The fuzz corpus is written from the same
// rows (those that verify with the sample's drive, key and parent), so mutations start from
// inputs that reach every check.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "journal_sample.hpp"
#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::sync::testing {

using error::SyncError;
using nlohmann::ordered_json;

enum class Record { kEntry, kHead };

// One input with its expected result. The optional members replace a verification argument, and
// one left empty means the sample's own.
struct VerifyCase {
  // Keep it unique and usable as a file name: the corpus writer truncates an existing file, so a
  // second row of the same name would replace the first one's seed.
  std::string name;  // also the name of the seed file
  Record record = Record::kEntry;
  // Raw bytes, not necessarily valid JSON or UTF-8.
  std::string input;
  // The error, or the transport text of the record that must come back.
  std::variant<SyncError, std::string> outcome;
  // Verification arguments other than the sample's (kDrive, the sample key, sample_parent()).
  std::optional<std::string> drive_id = std::nullopt;
  // Bytes of any length, so that a row can pass a key that is too short.
  std::optional<base::Bytes> public_key = std::nullopt;
  // Hash{} and nullopt differ: Hash{} asks for the all-zero parent that a first entry has, nullopt
  // for sample_parent().
  std::optional<Hash> parent = std::nullopt;

  // True when no argument is replaced; the corpus writer skips the other rows.
  [[nodiscard]] bool uses_sample_arguments() const { return !drive_id && !public_key && !parent; }
};

// A member value written as this literal text instead of a JSON value, for number forms the
// writer would not produce (1e2, 2^64).
inline ordered_json raw(std::string_view literal) { return "\x7fraw:" + std::string(literal); }

// Turns the marked strings in dumped JSON into bare literals. For raw("1e2") the dump holds a
// quoted string of the marker and 1e2; everything from its opening to its closing quote is
// replaced by 1e2. The marker is found because dump() by default writes the byte 0x7f unescaped.
inline std::string expand_raw(std::string text) {
  const std::string open = "\"\x7fraw:";
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    // The next quote is taken as the end of the string, so a raw literal must not contain a quote.
    const auto close = text.find('"', at + open.size());
    text.replace(at, close + 1 - at, text.substr(at + open.size(), close - at - open.size()));
  }
  return text;
}

// Other spellings of an id.
inline std::string upper(std::string text) {
  // Only a to f are changed, the letters a hexadecimal id can contain; digits and hyphens stay.
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}
// The id without hyphens: 36 characters become 32.
inline std::string simple(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

// Member changes: a value replaces the member (or adds it at the end); nothing removes it.
using Changes = std::vector<std::pair<std::string, std::optional<ordered_json>>>;

// Changes are applied in the order given, and ordered_json keeps the other members where they
// were. Removing "seq" and adding "Seq" therefore keeps the member count at 13, so a check of the
// count alone would not notice.
inline std::string changed(const std::string& transport, const Changes& changes) {
  auto doc = ordered_json::parse(transport);
  for (const auto& [name, value] : changes) {
    // A JSON null is a value here: {"payload", nullptr} writes null, and std::nullopt is what
    // removes the member.
    if (value) {
      doc[name] = *value;
    } else {
      doc.erase(name);
    }
  }
  return expand_raw(doc.dump());
}

// Changes the first match only. `from` must occur in the text, otherwise replace() throws
// std::out_of_range. Two kinds of row need this instead of changed(): a repeated member, which a
// parsed object cannot hold, and bytes that are not UTF-8, which dump() refuses to write.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

inline std::string b64_of(const base::Bytes& bytes) { return crypto::b64::encode(bytes); }
// Base64url of n bytes (none of them zero, so no hash made of them is the zero parent).
inline std::string b64_len(std::size_t n) { return b64_of(base::Bytes(n, 0x5a)); }

// Returned as Bytes so that verify_cases() can drop the last byte for its short key.
inline base::Bytes public_key_of(const crypto::sign::Ed25519KeyPair& pair) {
  return {pair.public_bytes().begin(), pair.public_bytes().end()};
}

// The base64url text with one byte of the decoded value changed.
inline std::string flipped(std::string_view b64, std::size_t at) {
  // Decoding first keeps the length and encoding valid, so the row gets past those checks and
  // fails on the value. Changing the last character of the text could touch just its spare bits:
  // 43 characters carry 258 bits for a 256-bit hash.
  auto bytes = must(crypto::b64::decode(b64), "decode");
  bytes.at(at) ^= 0x01;
  return b64_of(bytes);
}

// The base64url text with its first character replaced.
inline std::string first_char(std::string b64, char c) {
  // The text must not be empty. Rows pass '+' and '/', which belong to the standard base64
  // alphabet but not to base64url, so the length stays right and the character is the fault.
  b64[0] = c;
  return b64;
}

// Values that a seq, created at or latest seq must not take, each with a tag for its row name:
// past what the catalogue stores, negative, a fraction, an exponent form, a string.
inline std::vector<std::pair<std::string, ordered_json>> not_stored_integers() {
  // The first value is one more than the largest accepted, 2^63 - 1. Both 1.0 and 1e2 are whole
  // numbers in value, so these rows are about how a number is written.
  return {{"2p63", raw("9223372036854775808")},
          {"2p64", raw("18446744073709551616")},
          {"minus-1", raw("-1")},
          {"fraction", raw("1.0")},
          {"exponent", raw("1e2")},
          {"string", "2"}};
}

// The table is built anew on each call. Its inputs are fixed, so the rows come out the same each
// time.
inline std::vector<VerifyCase> verify_cases() {
  const std::string entry = transport_text(sample_entry());
  const std::string head = transport_text(sample_head());
  const auto doc = ordered_json::parse(entry);
  const auto head_doc = ordered_json::parse(head);
  // Good values of single members, from which rows make almost good ones, such as a hash with
  // padding added.
  const std::string payload = doc["payload"];
  const std::string signature = doc["signature"];
  const std::string entry_hash = doc["entryHash"];
  const std::string payload_hash = doc["payloadHash"];
  const std::string head_hash = head_doc["latestEntryHash"];
  const std::string head_signature = head_doc["signature"];
  const std::string drive(kDrive);
  const std::string device(kDevice);
  const auto malformed = [](std::string code) { return SyncError::malformed(std::move(code)); };
  // 31 bytes instead of the 32 of an Ed25519 public key. Rows expect an ordinary signature error
  // from it, not an error of its own.
  base::Bytes short_key = public_key_of(signing_key());
  short_key.pop_back();
  // Shorthands for one edit of the good entry or head. Each call starts from the unchanged text,
  // so edits do not carry over between rows.
  const auto e = [&](const Changes& changes) { return changed(entry, changes); };
  const auto h = [&](const Changes& changes) { return changed(head, changes); };

  // Rows follow the checks: JSON limits, members, value types, version, seq, drive, device,
  // operation, object type, encodings and lengths, then chain, signature and hashes. A row with v
  // 2 and seq 0 expects the version error, which fixes the order of those two. Depth counts the
  // entry object itself: 7 arrays in payload make 8 and parse, failing on shape, while 8 arrays
  // make 9 and fail as JSON. Likewise v 70000 is a shape error, but v 2 a version error.
  std::vector<VerifyCase> cases = {
      {"entry-json-repeated-member", Record::kEntry, replaced(entry, "{", R"({"v":1,)"),
       malformed("entry:json")},
      {"entry-json-not-utf8", Record::kEntry, replaced(entry, kObject, "\xff\xfe"),
       malformed("entry:json")},
      {"entry-json-too-deep", Record::kEntry, e({{"payload", raw("[[[[[[[[1]]]]]]]]")}}),
       malformed("entry:json")},
      {"entry-json-too-large", Record::kEntry, e({{"payload", std::string(1 << 20, 'A')}}),
       malformed("entry:json")},
      {"entry-fields-14-members", Record::kEntry, e({{"note", "x"}, {"v", 2}}),
       malformed("entry:fields")},
      {"entry-fields-12-members", Record::kEntry, e({{"entryHash", std::nullopt}, {"v", "1"}}),
       malformed("entry:fields")},
      {"entry-fields-renamed-member", Record::kEntry,
       e({{"seq", std::nullopt}, {"Seq", 2}, {"v", 2}}), malformed("entry:fields")},
      {"entry-fields-not-an-object", Record::kEntry, "[" + entry + "]", malformed("entry:fields")},
      {"entry-shape-depth-8", Record::kEntry, e({{"payload", raw("[[[[[[[1]]]]]]]")}, {"v", 2}}),
       malformed("entry:shape")},
      {"entry-shape-v-70000", Record::kEntry, e({{"v", 70000}, {"seq", 0}}),
       malformed("entry:shape")},
      {"entry-shape-v-string", Record::kEntry, e({{"v", "1"}, {"driveId", kOtherDrive}}),
       malformed("entry:shape")},
      {"entry-shape-object-id-number", Record::kEntry, e({{"objectId", 7}, {"op", "x"}}),
       malformed("entry:shape")},
      {"entry-shape-payload-null", Record::kEntry, e({{"payload", nullptr}, {"v", 2}}),
       malformed("entry:shape")},
      {"entry-format-version-2", Record::kEntry, e({{"v", 2}, {"seq", 0}}),
       malformed("entry:format_version")},
      {"entry-format-version-0", Record::kEntry, e({{"v", 0}, {"driveId", kOtherDrive}}),
       malformed("entry:format_version")},
      {"entry-seq-zero", Record::kEntry, e({{"seq", 0}, {"driveId", kOtherDrive}}),
       malformed("entry:seq_zero")},
      {"entry-foreign-drive", Record::kEntry, e({{"driveId", kOtherDrive}, {"op", "x"}}),
       malformed("entry:foreign_drive")},
      {"entry-foreign-drive-uppercase", Record::kEntry,
       e({{"driveId", "6F1C2A4E-8D3B-4F7A-9E21-5B0C7D9A1E34"}}), malformed("entry:foreign_drive")},
      // The device id is signed as written; only its canonical text is a device's.
      {"entry-device-id-uppercase", Record::kEntry,
       e({{"deviceId", upper(std::string(kDevice))}, {"op", "x"}}), malformed("entry:device_id")},
      {"entry-device-id-braced", Record::kEntry,
       e({{"deviceId", "{" + std::string(kDevice) + "}"}, {"objectType", "blob"}}),
       malformed("entry:device_id")},
      {"entry-unknown-operation", Record::kEntry,
       e({{"op", "node_exploded"}, {"objectType", "blob"}}),
       SyncError::unknown_operation(device, kSeq)},
      {"entry-unknown-operation-case", Record::kEntry, e({{"op", "Version_added"}}),
       SyncError::unknown_operation(device, kSeq)},
      {"entry-object-type", Record::kEntry,
       e({{"objectType", "Version"}, {"payload", payload + "="}}), malformed("entry:object_type")},
      {"entry-payload-b64-padding", Record::kEntry,
       e({{"payload", payload + "="}, {"payloadHash", b64_len(31)}}),
       malformed("entry:payload_b64")},
      {"entry-payload-b64-line-break", Record::kEntry,
       e({{"payload", replaced(payload, payload.substr(0, 40), payload.substr(0, 40) + "\n")},
          {"parentHash", b64_len(33)}}),
       malformed("entry:payload_b64")},
      {"entry-payload-b64-plus", Record::kEntry,
       e({{"payload", first_char(payload, '+')}, {"entryHash", b64_len(31)}}),
       malformed("entry:payload_b64")},
      {"entry-payload-b64-slash", Record::kEntry,
       e({{"payload", first_char(payload, '/')}, {"signature", b64_len(63)}}),
       malformed("entry:payload_b64")},
      {"entry-payload-hash-31", Record::kEntry,
       e({{"payloadHash", b64_len(31)}, {"parentHash", b64_len(31)}}),
       malformed("entry:payload_hash_b64")},
      {"entry-payload-hash-33", Record::kEntry,
       e({{"payloadHash", b64_len(33)}, {"entryHash", b64_len(33)}}),
       malformed("entry:payload_hash_b64")},
      {"entry-payload-hash-padding", Record::kEntry,
       e({{"payloadHash", payload_hash + "="}, {"signature", b64_len(65)}}),
       malformed("entry:payload_hash_b64")},
      {"entry-parent-hash-33", Record::kEntry,
       e({{"parentHash", b64_len(33)}, {"entryHash", b64_len(31)}}),
       malformed("entry:parent_hash_b64")},
      {"entry-parent-hash-31", Record::kEntry,
       e({{"parentHash", b64_len(31)}, {"signature", signature + "=="}}),
       malformed("entry:parent_hash_b64")},
      {"entry-entry-hash-31", Record::kEntry,
       e({{"entryHash", b64_len(31)}, {"signature", b64_len(63)}}),
       malformed("entry:entry_hash_b64")},
      {"entry-entry-hash-33", Record::kEntry,
       e({{"entryHash", b64_len(33)}, {"signature", first_char(signature, '+')}}),
       malformed("entry:entry_hash_b64")},
      {"entry-signature-b64-padding", Record::kEntry,
       e({{"signature", signature + "=="}, {"seq", 1}}), malformed("entry:signature_b64")},
      {"entry-signature-b64-slash", Record::kEntry,
       e({{"signature", first_char(signature, '/')}, {"seq", 1}}),
       malformed("entry:signature_b64")},
      {"entry-signature-63", Record::kEntry, e({{"signature", b64_len(63)}, {"seq", 1}}),
       malformed("entry:signature_length")},
      {"entry-signature-65", Record::kEntry, e({{"signature", b64_len(65)}, {"seq", 1}}),
       malformed("entry:signature_length")},
      // Changing seq also spoils the signature; the parent test comes first.
      {"entry-chain-broken-seq-1", Record::kEntry, e({{"seq", 1}}),
       SyncError::chain_broken(device, 1)},
      // The entry hash covers the signature, so it no longer matches either.
      {"entry-signature-invalid", Record::kEntry, e({{"signature", flipped(signature, 5)}}),
       SyncError::signature_invalid(device, kSeq)},
      {"entry-signature-other-key", Record::kEntry, entry,
       SyncError::signature_invalid(device, kSeq), std::nullopt,
       public_key_of(other_signing_key())},
      {"entry-signature-short-key", Record::kEntry, entry,
       SyncError::signature_invalid(device, kSeq), std::nullopt, short_key},
      {"entry-entry-hash-mismatch", Record::kEntry,
       e({{"entryHash", flipped(entry_hash, 0)}, {"payload", flipped(payload, 30)}}),
       SyncError::entry_hash_mismatch(device, kSeq)},
      {"entry-chain-broken-parent", Record::kEntry,
       changed(transport_text(entry_with([] {
                 auto fields = sample_fields();
                 // Gives c0 .. df where a0 .. bf is expected. The entry is signed over this
                 // parent, so its signature and entry hash hold, and the chain test is the first
                 // to fail. The payload flipped afterwards must not be reported in its place.
                 fields.parent_hash = counting_array<32>(0xc0);
                 return fields;
               }())),
               {{"payload", flipped(payload, 30)}}),
       SyncError::chain_broken(device, kSeq)},
      {"entry-chain-broken-expected-parent", Record::kEntry, entry,
       SyncError::chain_broken(device, kSeq), std::nullopt, std::nullopt, Hash{}},
      {"entry-payload-hash-mismatch", Record::kEntry, e({{"payload", flipped(payload, 30)}}),
       SyncError::payload_hash_mismatch(device, kSeq)},
      {"entry-accepted", Record::kEntry, entry, entry},
  };

  // seq and createdAt stop at 2^63 - 1; "v" is spoilt too and must not be the one reported.
  for (const char* member : {"seq", "createdAt"}) {
    // Two members with six values each give 12 rows, named like entry-shape-seq-2p63.
    for (const auto& [tag, value] : not_stored_integers()) {
      cases.push_back({std::string("entry-shape-") + member + "-" + tag, Record::kEntry,
                       e({{member, value}, {"v", 2}}), malformed("entry:shape")});
    }
  }
  // The counterpart of the 2p63 rows: 2^63 - 1 in both members must still be accepted. The parent
  // stays the sample's, so no argument has to be replaced.
  const std::string largest = transport_text(entry_with([] {
    auto fields = sample_fields();
    fields.seq = fields.created_at = 9223372036854775807u;
    return fields;
  }()));
  cases.push_back({"entry-accepted-largest-seq", Record::kEntry, largest, largest});

  // Member order, white space and escapes in names do not matter: only decoded values are
  // signed.
  ordered_json reversed = ordered_json::object();
  // ordered_json keeps the order of insertion, which makes the reversal last; a plain json object
  // would sort the names again.
  for (auto it = doc.crbegin(); it != doc.crend(); ++it) reversed[it.key()] = it.value();
  cases.push_back({"entry-accepted-reordered", Record::kEntry,
                   replaced(reversed.dump(1), R"("v")", R"("\u0076")"), entry});

  // A first entry has no predecessor, so it carries the zero hash as its parent. Setting seq to 1
  // with any other parent is the chain error of the entry-chain-broken-seq-1 row.
  const std::string first = transport_text(entry_with([] {
    auto fields = sample_fields();
    fields.seq = 1;
    fields.parent_hash = Hash{};
    return fields;
  }()));
  // The expected parent has to be zero as well, so this row replaces an argument and gets no seed
  // file.
  cases.push_back(
      {"entry-accepted-seq-1", Record::kEntry, first, first, std::nullopt, std::nullopt, Hash{}});

  // A head has 5 members and no driveId. The drive comes from the argument and is still covered by
  // the signature: the untouched head fails when verified for kOtherDrive. A wrong signature, key,
  // drive, seq or device all give head_invalid, which names the device written in the head, as the
  // kOtherDevice row shows.
  const std::vector<VerifyCase> heads = {
      {"head-json-repeated-member", Record::kHead, replaced(head, "{", R"({"v":1,)"),
       malformed("head:json")},
      {"head-json-too-large", Record::kHead, h({{"deviceId", std::string(1 << 16, 'a')}}),
       malformed("head:json")},
      {"head-fields-6-members", Record::kHead, h({{"driveId", kDrive}, {"v", 2}}),
       malformed("head:fields")},
      {"head-fields-4-members", Record::kHead, h({{"signature", std::nullopt}, {"v", "1"}}),
       malformed("head:fields")},
      {"head-shape-v-string", Record::kHead, h({{"v", "1"}, {"latestEntryHash", b64_len(31)}}),
       malformed("head:shape")},
      {"head-shape-device-number", Record::kHead, h({{"deviceId", 5}, {"v", 2}}),
       malformed("head:shape")},
      {"head-format-version-2", Record::kHead, h({{"v", 2}, {"latestEntryHash", b64_len(31)}}),
       malformed("head:format_version")},
      {"head-device-id-uppercase", Record::kHead,
       h({{"deviceId", upper(std::string(kDevice))}, {"latestEntryHash", b64_len(31)}}),
       malformed("head:device_id")},
      {"head-device-id-simple", Record::kHead,
       h({{"deviceId", simple(std::string(kDevice))}, {"signature", b64_len(63)}}),
       malformed("head:device_id")},
      {"head-hash-31", Record::kHead,
       h({{"latestEntryHash", b64_len(31)}, {"signature", head_signature + "=="}}),
       malformed("head:hash_b64")},
      {"head-hash-33", Record::kHead,
       h({{"latestEntryHash", b64_len(33)}, {"signature", b64_len(63)}}),
       malformed("head:hash_b64")},
      {"head-hash-padding", Record::kHead,
       h({{"latestEntryHash", head_hash + "="}, {"latestSeq", 3}}), malformed("head:hash_b64")},
      {"head-signature-b64-padding", Record::kHead,
       h({{"signature", head_signature + "=="}, {"latestSeq", 3}}),
       malformed("head:signature_b64")},
      {"head-signature-63", Record::kHead, h({{"signature", b64_len(63)}, {"latestSeq", 3}}),
       malformed("head:signature_length")},
      {"head-signature-65", Record::kHead, h({{"signature", b64_len(65)}, {"latestSeq", 3}}),
       malformed("head:signature_length")},
      {"head-invalid-other-drive", Record::kHead, head, SyncError::head_invalid(device),
       std::string(kOtherDrive)},
      {"head-invalid-latest-seq", Record::kHead, h({{"latestSeq", 3}}),
       SyncError::head_invalid(device)},
      {"head-invalid-device", Record::kHead, h({{"deviceId", kOtherDevice}}),
       SyncError::head_invalid(std::string(kOtherDevice))},
      {"head-invalid-short-key", Record::kHead, head, SyncError::head_invalid(device), std::nullopt,
       short_key},
      {"head-accepted", Record::kHead, head, head},
  };
  cases.insert(cases.end(), heads.begin(), heads.end());
  // The same six values as for entries, here for latestSeq. The version is spoilt too, so a
  // version check made before the shape check would show up.
  for (const auto& [tag, value] : not_stored_integers()) {
    cases.push_back({std::string("head-shape-latestSeq-") + tag, Record::kHead,
                     h({{"latestSeq", value}, {"v", 2}}), malformed("head:shape")});
  }
  // The hash belongs to the sample entry, whose seq is 2, and the head is still accepted with 2^63
  // - 1: a head is verified by itself, without comparing it to the entry it names.
  const std::string largest_head = transport_text(journal::build_head(
      signing_key(), kDrive, kDevice, 9223372036854775807u, sample_entry().entry_hash));
  cases.push_back({"head-accepted-largest-seq", Record::kHead, largest_head, largest_head});
  return cases;
}

}  // namespace tamblorix::sync::testing
