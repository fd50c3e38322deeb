#pragma once

// Aad: the associated data of a seal, a text that names what a sealed value is and where it
// belongs, so that a value copied to another place fails to open. Its form:
//
//   <prefix> "|" <label> ( "|" <name> "=" <value> )*
//
// where label, names and values are escaped ("%" -> "%25", "=" -> "%3D", "|" -> "%7C") so no
// part can imitate a separator; every other byte, UTF-8 included, is kept as it is. Field order
// is significant. Build a fresh Aad for every seal and open.

#include <string>
#include <string_view>

#include "tamblorix/crypto/bytes.hpp"

namespace tamblorix::crypto::aad {

class Aad {
 public:
  // The prefix and the escaped purpose label.
  explicit Aad(std::string_view purpose_label);

  // Appends one field. Identifiers go in their hyphenated lowercase form, integers in plain
  // decimal (std::to_string), enumerations in their text form.
  [[nodiscard]] Aad field(std::string_view name, std::string_view value) &&;
  [[nodiscard]] Aad field(std::string_view name, std::string_view value) const&;

  [[nodiscard]] std::string_view text() const { return text_; }
  // The AEAD associated data: the UTF-8 bytes of the text, no terminator, no length prefix.
  [[nodiscard]] ByteView bytes() const { return as_bytes(text_); }

 private:
  std::string text_;
};

}  // namespace tamblorix::crypto::aad
