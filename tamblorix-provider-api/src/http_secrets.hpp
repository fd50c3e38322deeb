#pragma once

// Credentials on their way into requests. A credential is kept as base::SecretBytes; the HTTP
// layer still needs it as text for a moment (an Authorization value, a presigned URL), and such
// texts are wiped as soon as the request is done with them.

#include <string>
#include <string_view>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/base/wipe.hpp"

namespace tamblorix::provider_api::http {

// The credential as text, for building an authorisation only; never log or show it.
// REQUIRES: `secret` outlives the view.
[[nodiscard]] inline std::string_view text_of(const base::SecretBytes& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

// Overwrites the characters of `text` and empties it.
inline void wipe_text(std::string& text) noexcept {
  base::wipe(text.data(), text.size());
  text.clear();
}

}  // namespace tamblorix::provider_api::http
