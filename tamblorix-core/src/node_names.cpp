// Names of the tree: validation, sealing and opening, and the keyed search token.

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::core::nodes {
namespace {

using contracts::error::DriveError;
using base::SecretBytes;

// Each rule has its own reason, so the user is told which one a name breaks.
std::unexpected<DriveError> invalid_name(std::string_view reason) {
  // The rule's tag follows a fixed prefix: an empty name comes back as "name:empty", a slash in it
  // as "name:separator".
  return std::unexpected(DriveError::invalid_input("name:" + std::string(reason)));
}

// Both slashes are refused on every platform, since the same tree can be shown on systems that
// split paths at either one.
bool separator(UChar32 c) { return c == U'/' || c == U'\\'; }
// Covers 0x00 to 0x1f, and 0x7f to 0x9f. U+00A0 lies just past the range and is refused only at
// the ends of a name, as white space.
bool control(UChar32 c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Lets unique_ptr close the case map on each return path of lowercase.
struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The full default lowercase mapping, into wiping memory (it is the name in another form). The
// root locale ("") keeps Turkish or Lithuanian tailoring out, so every device maps alike.
Result<SecretBytes> lowercase(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return std::unexpected(DriveError::internal("node:search_token"));
  const auto length = static_cast<int32_t>(name.size());
  // Lowercasing can grow a name (U+0130 becomes two characters), so measure first.
  const int32_t needed = ucasemap_utf8ToLower(map.get(), nullptr, 0, name.data(), length, &status);
  // With no buffer to write to, ICU reports an overflow along with the length it needs, so that
  // status is the normal outcome here and other failures are real.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return std::unexpected(DriveError::internal("node:search_token"));
  }
  SecretBytes lower(static_cast<std::size_t>(needed));
  // ICU functions return at once when handed a failing status. Without this reset the overflow
  // left by the measuring call would keep the second call from writing anything.
  status = U_ZERO_ERROR;
  ucasemap_utf8ToLower(map.get(), reinterpret_cast<char*>(lower.data()), needed, name.data(),
                       length, &status);
  // The buffer has no room for a terminating NUL. ICU reports that as a warning, which U_FAILURE
  // does not count as an error.
  if (U_FAILURE(status)) return std::unexpected(DriveError::internal("node:search_token"));
  return lower;
}

}  // namespace

// The order matters: the length limit, counted in bytes, comes before the cast to int32_t, and the
// encoding is checked before code points are read.
Result<void> validate_name(std::string_view name) {
  if (name.empty()) return invalid_name("empty");
  if (name.size() > kMaxNameBytes) return invalid_name("too_long");
  if (name == "." || name == "..") return invalid_name("reserved");
  if (!contracts::utf8::valid(name)) return invalid_name("not_utf8");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  UChar32 first = 0;
  UChar32 last = 0;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return invalid_name("not_utf8");
    if (separator(c)) return invalid_name("separator");
    if (control(c)) return invalid_name("control_character");
    // Zero can stand for "not set yet" because U+0000 is a control character and has been refused
    // above.
    if (first == 0) first = c;
    last = c;
  }
  // Inner spaces are fine: "a b" passes, " a" and "a " do not.
  if (u_isUWhiteSpace(first) || u_isUWhiteSpace(last)) return invalid_name("outer_white_space");
  return {};
}

// Hashes the whole lowercased name under the search key, so "Report" and "REPORT" give one token.
// Part of a name gives an unrelated token, which limits search to full names.
Result<SearchToken> search_token(const crypto::hierarchy::DriveKeyring& keyring,
                                 std::string_view name) {
  const SecretBytes& key = TRY(map_error(keyring.domain(crypto::hierarchy::kSearchIndex),
                                         DriveError::drive_corrupt("node:search_domain_key")));
  if (key.size() != crypto::blake3::kKeyBytes) {
    return std::unexpected(DriveError::internal("node:search_token"));
  }
  const SecretBytes lower = TRY(lowercase(name));
  return map_error(crypto::blake3::blake3_keyed_hash(key.span(), lower.span()),
                   DriveError::internal("node:search_token"));
}

// Ties a sealed name to its drive and node: copied into another row, it no longer opens. Sealing
// and opening both build the data here, so changing a label or the field order makes stored names
// unreadable.
crypto::aad::Aad name_aad(std::string_view drive_id, std::string_view node_id) {
  return crypto::aad::Aad(labels::kNodeNamePurpose).field("drive", drive_id).field("node", node_id);
}

crypto::aad::Aad name_aad(const DriveId& drive_id, const NodeId& node_id) {
  return name_aad(drive_id.to_string(), node_id.to_string());
}

// Each call draws a new nonce, so sealing one name twice gives different bytes and the column
// can't be searched by value; search_token fills that gap.
Result<db::Bytes> seal_name_with(const SecretBytes& node_key, const DriveId& drive_id,
                                 const NodeId& node_id, std::string_view name) {
  const auto nonce = crypto::rng::random_array<crypto::aead::kNonceBytes>();
  auto sealed =
      TRY(map_error(crypto::aead::seal_with_nonce(node_key.span(), name_aad(drive_id, node_id),
                                                  crypto::as_bytes(name), nonce),
                    DriveError::internal("node:name_seal")));
  return std::move(sealed).into_bytes();
}

Result<std::string> open_name_with(const SecretBytes& node_key, std::string_view drive_id,
                                   std::string_view node_id, std::span<const std::uint8_t> sealed) {
  const auto corrupt = [&](std::string_view what) {
    return std::unexpected(
        DriveError::drive_corrupt("node:" + std::string(what) + ":" + std::string(node_id)));
  };
  // Opened straight into the name's own text: the name is plain text from here on anyway.
  std::string name(sealed.size() >= crypto::aead::kMinSealedBytes
                       ? sealed.size() - crypto::aead::kMinSealedBytes
                       : 0,
                   '\0');
  // A blob below the minimum size gets an empty buffer, because the unsigned subtraction would
  // otherwise wrap round to a huge length.
  if (!crypto::aead::open_bytes_into(
          node_key.span(), name_aad(drive_id, node_id), sealed,
          std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(name.data()), name.size()))) {
    return corrupt("name_open");
  }
  if (!contracts::utf8::valid(name)) {
    // std::string does not clear its memory when destroyed, so the decrypted bytes are wiped by
    // hand before the error return.
    base::wipe(name.data(), name.size());
    return corrupt("name_utf8");
  }
  return name;
}

Result<std::string> open_name_with(const SecretBytes& node_key, const DriveId& drive_id,
                                   const NodeId& node_id, std::span<const std::uint8_t> sealed) {
  return open_name_with(node_key, drive_id.to_string(), node_id.to_string(), sealed);
}

// The node's id goes into the unwrapping as text, the same form create_folder passes when the key
// is made.
Result<SecretBytes> node_key(const DriveSession& session, const db::NodeRow& row) {
  const std::string id = row.id.to_string();
  return map_error(session.keyring().unwrap_node_key(id, row.metadata_key_wrapped),
                   [&](const auto&) { return DriveError::drive_corrupt("node:key_unwrap:" + id); });
}

// The drive id comes from the session and not from the row, so a name sealed for another drive
// fails to open.
Result<std::string> node_name(const DriveSession& session, const db::NodeRow& row) {
  const SecretBytes key = TRY(node_key(session, row));
  return open_name_with(key, session.drive_id(), row.id, row.name_encrypted);
}

}  // namespace tamblorix::core::nodes
