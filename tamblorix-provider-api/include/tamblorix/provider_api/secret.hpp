#pragma once

// Secret: one credential of a remote provider (the WebDAV password, the S3 secret key).
// It hands its text out only to the code that builds a request's authorisation and has no
// stream or format output. Every copy overwrites its bytes with '0' before its storage is freed,
// and so does a moved-from secret.

#include <string>
#include <string_view>

namespace tamblorix::provider_api::webdav {

class Secret {
 public:
  Secret() = default;
  // Copies `text`; the caller wipes its own buffer.
  explicit Secret(std::string_view text) : text_(text) {}
  Secret(const Secret& other) : text_(other.text_) {}
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  // For building an authorisation only; never log or show it.
  [[nodiscard]] std::string_view expose() const { return text_; }
  [[nodiscard]] bool empty() const { return text_.empty(); }

 private:
  void wipe() noexcept;
  std::string text_;
};

// Overwrites the bytes of `text` with '0' in a way the optimiser keeps, then empties it.
void wipe_string(std::string& text) noexcept;

}  // namespace tamblorix::provider_api::webdav
