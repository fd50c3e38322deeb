#pragma once

// Storage keys of the objects the system keeps on a provider. Keys use "/" as separator and never
// begin with "/". Device and share ids are written in their hyphenated lowercase form.

#include <cstdint>
#include <string>
#include <string_view>

namespace tamblorix::core::keys {

// "journal/<device>/<sequence zero-padded to 12 digits>"; wider sequences are written in full, so
// one device's keys sort by sequence up to 999,999,999,999.
[[nodiscard]] std::string journal_entry(std::string_view device_id, std::uint64_t sequence);
// "journal/<device>/": the prefix under which one device's entries are listed.
[[nodiscard]] std::string journal_prefix(std::string_view device_id);
// "heads/<device>"
[[nodiscard]] std::string journal_head(std::string_view device_id);
// "pairing/<device>"
[[nodiscard]] std::string pairing(std::string_view device_id);
// "shares/<share>"
[[nodiscard]] std::string share_envelope(std::string_view share_id);
// "objects/<first two characters>/<identifier>"; an identifier shorter than two characters is
// its own prefix. The identifier is an object's 32-digit hex storage identifier.
[[nodiscard]] std::string object(std::string_view storage_identifier);

}  // namespace tamblorix::core::keys
