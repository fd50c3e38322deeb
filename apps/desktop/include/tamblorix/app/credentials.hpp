#pragma once

// CredentialStore: each storage provider's whole configuration, secrets included, kept outside
// the drive's catalogue under an account text (the provider id). The store knows nothing of
// providers: it maps an account to an opaque value text and neither parses nor limits values.
//
// Modes:
// - keychain: the Secret Service of the user's session (libsecret), one item per account in the
//   default collection, with the attributes service = the application identifier and
//   account = the account text. There is no plaintext fallback: without a Secret Service every
//   operation fails with keyring_unavailable.
// - in-memory: a map shared by every copy of the store, for tests and headless harnesses.
//
// Thread use: copies share their map; every operation may run on any thread. Keychain calls are
// synchronous and block the calling thread: call them off the runtime's worker threads.

#include <memory>
#include <string>
#include <string_view>

#include "tamblorix/app/error.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::app::credentials {

using base::SecretBytes;
using error::CmdResult;

class CredentialStore {
 public:
  [[nodiscard]] static CredentialStore keychain();
  [[nodiscard]] static CredentialStore in_memory();

  // The account's value. A Secret Service that cannot be reached is keyring_unavailable
  // "keyring:read". A missing account, and any other keychain failure (a refused or locked
  // keyring, a value that is not UTF-8), is provider_authentication_failed without detail: to
  // callers a missing item reads as rejected credentials.
  [[nodiscard]] CmdResult<SecretBytes> get(std::string_view account) const;

  // Inserts or replaces the account's value. An unreachable Secret Service is keyring_unavailable
  // "keyring:write", other keychain failures internal "keyring:write"; the in-memory mode cannot
  // fail.
  [[nodiscard]] CmdResult<void> set(std::string_view account, std::string_view value) const;

  // Removes the account's value; an account without one counts as deleted. Keychain failures
  // are keyring_unavailable "keyring:open" (no Secret Service to talk to) or internal
  // "keyring:delete".
  [[nodiscard]] CmdResult<void> remove(std::string_view account) const;

  [[nodiscard]] bool is_keychain() const { return memory_ == nullptr; }

 private:
  struct Memory;
  explicit CredentialStore(std::shared_ptr<Memory> memory) : memory_(std::move(memory)) {}

  std::shared_ptr<Memory> memory_;  // null in keychain mode
};

// The value as text, for the code that parses a configuration. The view lives as long as the
// secret and must not be copied into a plain string that outlives it.
[[nodiscard]] std::string_view text_of(const SecretBytes& secret);

}  // namespace tamblorix::app::credentials
