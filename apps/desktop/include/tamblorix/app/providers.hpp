#pragma once

// Storage providers of a drive built from what the drive knows of them: the catalogue row (type,
// sealed display name, flags, health record, the credential reference) and the whole
// configuration, secrets included, kept in the credential store under the provider id. Nothing
// of the configuration is ever written to the catalogue or to a log.

#include <boost/asio/any_io_executor.hpp>
#include <map>
#include <string>
#include <string_view>

#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/dto.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::app::providers {

using error::CmdResult;

// A provider's configuration: text keys to text values, secrets included. Move-only; every value
// is wiped when the configuration is released.
class ProviderConfig {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  ProviderConfig() = default;
  explicit ProviderConfig(Map values) : values_(std::move(values)) {}
  ProviderConfig(ProviderConfig&&) noexcept = default;
  ProviderConfig& operator=(ProviderConfig&& other) noexcept;
  ProviderConfig(const ProviderConfig&) = delete;
  ProviderConfig& operator=(const ProviderConfig&) = delete;
  ~ProviderConfig() { wipe(); }

  [[nodiscard]] const Map& values() const { return values_; }
  // The value of a key that is present (possibly empty), or nothing.
  [[nodiscard]] const std::string* find(std::string_view key) const;

 private:
  void wipe();
  Map values_;
};

// The stored text: a JSON object whose members are all strings; otherwise internal
// "provider:config_decode".
[[nodiscard]] CmdResult<ProviderConfig> parse_config(base::ByteView stored);
// One compact JSON object; internal "provider:config_encode" when it cannot be written.
[[nodiscard]] CmdResult<std::string> encode_config(const ProviderConfig& config);

// The provider of `type` over `config`, after its own validate_configuration accepted it. The
// network providers run their work on `executor`. Failures, in order: invalid_input
// "provider:type_unsupported", "provider:missing_config_field" (the first required key absent
// or empty, followed by ":" and the key, as "provider:missing_config_field:root"),
// "provider:root_not_absolute", "provider:endpoint_invalid", then the provider's refusal mapped
// like any provider failure.
[[nodiscard]] CmdResult<provider_api::ProviderHandle> build(contracts::enums::ProviderType type,
                                                            const ProviderConfig& config,
                                                            bool allow_localhost_http,
                                                            boost::asio::any_io_executor executor);

// The drive_settings key (followed by the provider id) under which a removed provider's keychain
// item waits to be removed; its value_json is the account as a JSON string.
inline constexpr std::string_view kRemovedCredentialPrefix = "removed_provider_credential:";

// Removes the keychain items that removed providers left behind (a crash or a keychain failure
// between the row's deletion and the item's), and their notes. An item still referred to by a
// row is kept. A failure leaves that note for the next time and is logged; none is returned.
void remove_leftover_credentials(core::db::Db& db, const contracts::ids::DriveId& drive,
                                 const credentials::CredentialStore& store);

// The drive_settings key (followed by the provider id) of the words of the provider's last health
// check, so its status shows with its reason; value_json is the words as a JSON string. The words
// are the provider's fixed sentences and status lines: nothing secret, nothing the user typed.
inline constexpr std::string_view kHealthMessagePrefix = "provider_health_message:";

// The words of the last health check of each provider of the drive, by provider id text. A
// failed read gives none: the statuses still show, without their reasons.
[[nodiscard]] std::map<std::string, std::string> health_messages(
    core::db::Db& db, const contracts::ids::DriveId& drive);

// One provider built from its row and its stored configuration: invalid_input
// "provider:not_loaded" for a disabled row or one without a credential reference, the credential
// store's failure (keyring_unavailable when no keyring runs), or build's.
[[nodiscard]] CmdResult<provider_api::ProviderHandle> load_one(
    const core::db::ProviderRow& row, const credentials::CredentialStore& store,
    bool allow_localhost_http, boost::asio::any_io_executor executor);

// Every enabled provider of the drive with a credential reference, built, by provider id text,
// after remove_leftover_credentials. A provider that cannot be built is left out and named in a
// warning (its id and the error code, never its configuration); only the catalogue read itself
// fails the call.
[[nodiscard]] CmdResult<state::ProviderMap> load_all(core::db::Db& db,
                                                     const crypto::hierarchy::DriveKeyring& keyring,
                                                     const credentials::CredentialStore& store,
                                                     bool allow_localhost_http,
                                                     boost::asio::any_io_executor executor);

// The associated data of a provider's sealed display name: bound to the drive and the provider.
[[nodiscard]] crypto::aad::Aad name_aad(std::string_view drive_id,
                                        const contracts::ids::ProviderId& provider);
[[nodiscard]] CmdResult<base::Bytes> seal_name(const crypto::hierarchy::DriveKeyring& keyring,
                                               const contracts::ids::ProviderId& provider,
                                               std::string_view name);
[[nodiscard]] CmdResult<std::string> open_name(const crypto::hierarchy::DriveKeyring& keyring,
                                               const contracts::ids::ProviderId& provider,
                                               base::ByteView sealed);

// The row as the interface shows it; a name that does not open shows as "(unnamed)". The words
// of the last health check show only beside a recorded status.
[[nodiscard]] dto::ProviderDto to_dto(const crypto::hierarchy::DriveKeyring& keyring,
                                      const core::db::ProviderRow& row,
                                      std::optional<std::string> health_message = std::nullopt);

}  // namespace tamblorix::app::providers
