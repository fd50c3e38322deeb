#pragma once

#include <span>

namespace tamblorix::provider_api::http {

// The PEM bundle of public root authorities embedded at build time (cmake/CaBundle.cmake): the
// only trust anchors of the HTTP client.
[[nodiscard]] std::span<const unsigned char> ca_bundle();

}  // namespace tamblorix::provider_api::http
