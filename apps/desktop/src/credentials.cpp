/*
 * Reads, writes and deletes secrets by account name, either in the platform keychain or in a map
 * held in memory; a non-null `memory_` selects the map. Each method tries the map first and
 * returns from that branch. On the keychain side a failure to open has its own error kind, while
 * other failures read as failed authentication in `get` and as internal errors in `set` and
 * `remove`.
 */
#include "tamblorix/app/credentials.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <mutex>

#include "keychain.hpp"
#include "tamblorix/contracts/utf8.hpp"

namespace tamblorix::app::credentials {

using contracts::error::DriveError;
using contracts::error::ErrorKind;
using error::CmdError;

// The mutex guards `values`. `std::less<>` lets a string_view account be looked up without
// building a std::string.
struct CredentialStore::Memory {
  std::mutex mutex;
  std::map<std::string, SecretBytes, std::less<>> values;
};

namespace {

// The keyring cannot be reached: the user can act on that (start a keyring service), so it has
// its own kind instead of reading as wrong credentials or an internal failure.
CmdError unavailable(std::string_view code, const keychain::Failure& failure) {
  spdlog::warn("keychain unavailable error={}", failure.message);
  return CmdError(DriveError(ErrorKind::kKeyringUnavailable, std::string(code)));
}

}  // namespace

CredentialStore CredentialStore::keychain() { return CredentialStore(nullptr); }

CredentialStore CredentialStore::in_memory() { return CredentialStore(std::make_shared<Memory>()); }

CmdResult<SecretBytes> CredentialStore::get(std::string_view account) const {
  // Called only where it is needed, since building an error logs it.
  const auto rejected = [] {
    return CmdError(DriveError(ErrorKind::kProviderAuthenticationFailed));
  };
  if (memory_) {
    std::lock_guard lock(memory_->mutex);
    const auto found = memory_->values.find(account);
    if (found == memory_->values.end()) return std::unexpected(rejected());
    // A copy, so that the caller's secret stays valid once the lock is released and the entry is
    // replaced or erased.
    return SecretBytes::copy_of(found->second.span());
  }
  auto read = keychain::read(account);
  if (!read && read.error().step == keychain::Failure::Step::kOpen) {
    return std::unexpected(unavailable("keyring:read", read.error()));
  }
  if (!read) {
    spdlog::warn("keychain read failed error={}", read.error().message);
    return std::unexpected(rejected());
  }
  // The read itself worked but holds an empty optional, which the caller sees as rejected
  // credentials too.
  if (!*read) {
    spdlog::warn("keychain read failed error=no item for the account");
    return std::unexpected(rejected());
  }
  // `text_of` hands these bytes out as text, so a stored value that is not UTF-8 is refused here.
  if (!contracts::utf8::valid(text_of(**read))) {
    spdlog::warn("keychain read failed error=the stored value is not UTF-8");
    return std::unexpected(rejected());
  }
  return std::move(**read);
}

CmdResult<void> CredentialStore::set(std::string_view account, std::string_view value) const {
  if (memory_) {
    // Copied before the lock is taken, which keeps the locked stretch down to the map change.
    auto copy = SecretBytes::copy_of(
        base::ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    std::lock_guard lock(memory_->mutex);
    memory_->values.insert_or_assign(std::string(account), std::move(copy));
    return {};
  }
  auto written = keychain::write(account, value);
  if (!written && written.error().step == keychain::Failure::Step::kOpen) {
    return std::unexpected(unavailable("keyring:write", written.error()));
  }
  if (!written) {
    spdlog::warn("keychain write failed error={}", written.error().message);
    return std::unexpected(CmdError::internal("keyring:write"));
  }
  return {};
}

CmdResult<void> CredentialStore::remove(std::string_view account) const {
  if (memory_) {
    std::lock_guard lock(memory_->mutex);
    // An absent account counts as removed, so removing twice succeeds.
    const auto found = memory_->values.find(account);
    if (found != memory_->values.end()) memory_->values.erase(found);
    return {};
  }
  auto erased = keychain::erase(account);
  if (!erased) {
    if (erased.error().step == keychain::Failure::Step::kOpen) {
      return std::unexpected(unavailable("keyring:open", erased.error()));
    }
    spdlog::warn("keychain delete failed error={}", erased.error().message);
    return std::unexpected(CmdError::internal("keyring:delete"));
  }
  return {};
}

// The view borrows the secret's bytes and must not outlive it.
std::string_view text_of(const SecretBytes& secret) {
  return std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size());
}

}  // namespace tamblorix::app::credentials
