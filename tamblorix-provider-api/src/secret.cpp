#include "tamblorix/provider_api/secret.hpp"

namespace tamblorix::provider_api::webdav {

void wipe_string(std::string& text) noexcept {
  // Through a volatile pointer so the stores survive although the string dies right after.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = '0';
  text.clear();
}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipe();
    text_ = other.text_;
  }
  return *this;
}

// A moved std::string may leave its bytes in the source's inline buffer, so a move copies and
// then wipes the source.
Secret::Secret(Secret&& other) noexcept : text_(other.text_) { other.wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = other.text_;
    other.wipe();
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() noexcept { wipe_string(text_); }

}  // namespace tamblorix::provider_api::webdav
