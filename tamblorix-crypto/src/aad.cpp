/*
 * Builds the associated-data text from left to right: prefix, purpose label, then fields in call
 * order, so sealing and opening must add the same fields in the same order.
 */
#include "tamblorix/crypto/aad.hpp"

#include <utility>

#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::crypto::aad {
namespace {

// Escaping keeps the separators unambiguous: the field "node" with value "a|b" becomes
// "|node=a%7Cb". The percent sign is escaped too, so a literal "%7C" becomes "%257C" and cannot
// match it.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '=':
        out += "%3D";
        break;
      case '|':
        out += "%7C";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

Aad::Aad(std::string_view purpose_label) {
  text_.reserve(labels::kAadPrefix.size() + 1 + purpose_label.size());
  text_ += labels::kAadPrefix;
  text_ += '|';
  append_escaped(text_, purpose_label);
}

Aad Aad::field(std::string_view name, std::string_view value) && {
  text_ += '|';
  append_escaped(text_, name);
  text_ += '=';
  append_escaped(text_, value);
  return std::move(*this);
}

Aad Aad::field(std::string_view name, std::string_view value) const& {
  Aad copy = *this;
  return std::move(copy).field(name, value);
}

}  // namespace tamblorix::crypto::aad
