/*
 * Turns the settings stored for a drive's storage providers into live provider handles, and seals
 * and opens the providers' display names. Loading first clears credentials left behind by deleted
 * providers, then takes each enabled row's secret bytes from the credential store, parses them
 * into a ProviderConfig, constructs the matching provider and validates it. A provider that fails
 * is logged and skipped so that the rest of the drive still loads. Names are encrypted under a key
 * from the drive keyring and bound to the drive and provider ids.
 */
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "tamblorix/app/labels.hpp"
#include "tamblorix/app/providers.hpp"
#include "tamblorix/base/wipe.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/setting_records.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "tamblorix/provider_api/s3_provider.hpp"
#include "tamblorix/provider_api/webdav_provider.hpp"

namespace tamblorix::app::providers {
namespace {

using contracts::enums::ProviderType;
using error::CmdError;

// Names the key, so the window can point at the field that is empty.
CmdError missing_field(std::string_view key) {
  return CmdError::invalid("provider:missing_config_field:" + std::string(key));
}

// A required key: present and not empty.
CmdResult<std::string_view> required(const ProviderConfig& config, std::string_view key) {
  const std::string* value = config.find(key);
  if (value == nullptr || value->empty()) return std::unexpected(missing_field(key));
  // The view points into the config's own string, so it must not be used after the config is
  // changed, wiped or destroyed. construct copies what it keeps.
  return std::string_view(*value);
}

// An optional key: used as given when present, even empty.
std::string optional(const ProviderConfig& config, std::string_view key,
                     std::string_view fallback) {
  const std::string* value = config.find(key);
  return std::string(value ? std::string_view(*value) : fallback);
}

CmdResult<boost::urls::url> url_of(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(CmdError::invalid("provider:endpoint_invalid"));
  // The parse result only refers to the given text; building a url makes an owning copy that can
  // be moved into a provider config. The text must carry a scheme, so example.com/dav is refused.
  return boost::urls::url(*parsed);
}

base::SecretBytes secret_of(std::string_view text) {
  return base::SecretBytes::copy_of(base::as_bytes(text));
}

CmdResult<provider_api::ProviderHandle> construct(ProviderType type, const ProviderConfig& config,
                                                  bool allow_localhost_http,
                                                  boost::asio::any_io_executor executor) {
  // Keys are checked one after another and the first failure returns, so a config lacking both
  // bucket and secretKey reports only bucket.
  switch (type) {
    case ProviderType::kLocalFolder: {
      auto root = TRY(required(config, "root"));
      // A relative path would depend on the working directory of the process, so the same stored
      // config could point at different folders.
      if (!root.starts_with('/')) {
        return std::unexpected(CmdError::invalid("provider:root_not_absolute"));
      }
      return provider_api::local_folder::make_provider({std::filesystem::path(root), false});
    }
    case ProviderType::kWebdav: {
      auto base_text = TRY(required(config, "baseUrl"));
      auto base_url = TRY(url_of(base_text));
      auto username = TRY(required(config, "username"));
      auto password = TRY(required(config, "password"));
      provider_api::webdav::WebdavConfig built{
          std::move(base_url), std::string(username), secret_of(password),
          optional(config, "rootPath", "/"), allow_localhost_http};
      return provider_api::webdav::make_provider(std::move(built), std::move(executor));
    }
    case ProviderType::kS3Compatible: {
      auto endpoint_text = TRY(required(config, "endpoint"));
      auto endpoint = TRY(url_of(endpoint_text));
      std::string region = optional(config, "region", "us-east-1");
      auto bucket = TRY(required(config, "bucket"));
      std::string prefix = optional(config, "prefix", "");
      auto access_key = TRY(required(config, "accessKey"));
      auto secret_key = TRY(required(config, "secretKey"));
      // Only the exact text true turns path style on. A missing key falls back to true, while
      // False, 1 or True all give false.
      const bool path_style = optional(config, "pathStyle", "true") == "true";
      provider_api::s3::S3Config built{
          std::move(endpoint), std::move(region),       std::string(bucket),
          std::move(prefix),   std::string(access_key), secret_of(secret_key),
          path_style,          allow_localhost_http};
      return provider_api::s3::make_provider(std::move(built), std::move(executor));
    }
    // Named instead of covered by a default, so a compiler that checks enum switches can point out
    // a newly added type. Both end in the unsupported error below.
    case ProviderType::kTamblorixCompatible:
    case ProviderType::kTestMemory:
      break;
  }
  return std::unexpected(CmdError::invalid("provider:type_unsupported"));
}

// Hands the key out by reference, without copying the secret, so callers use it while the keyring
// is alive. seal_name and open_name both go through here and therefore share one key.
CmdResult<std::reference_wrapper<const base::SecretBytes>> name_key(
    const crypto::hierarchy::DriveKeyring& keyring) {
  auto key = keyring.domain(crypto::hierarchy::kNodeMetadata);
  if (!key) return std::unexpected(CmdError::internal("provider:domain_key"));
  return *key;
}

// The drive settings whose key starts with `prefix`, as (key, JSON text) pairs.
contracts::error::Result<std::vector<std::pair<std::string, std::string>>> settings_with_prefix(
    core::db::Db& db, const contracts::ids::DriveId& drive, std::string_view prefix) {
  auto rows = TRY(core::db::list_settings_with_prefix(db, drive, prefix));
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(rows.size());
  for (auto& row : rows) pairs.emplace_back(std::move(row.key), row.value_json.value_or(""));
  return pairs;
}

}  // namespace

ProviderConfig& ProviderConfig::operator=(ProviderConfig&& other) noexcept {
  // Without this test, assigning a config to itself would wipe the very values it is meant to
  // keep.
  if (this != &other) {
    // The old values are overwritten before the map is replaced, since the move alone would free
    // their memory with the text still in it.
    wipe();
    values_ = std::move(other.values_);
  }
  return *this;
}

// The pointer goes into the map and ends with the entry, for instance at the next wipe. Null means
// the key is absent, which differs from a key with an empty value.
const std::string* ProviderConfig::find(std::string_view key) const {
  const auto found = values_.find(key);
  return found == values_.end() ? nullptr : &found->second;
}

void ProviderConfig::wipe() {
  // Clearing alone would release the strings without overwriting them. Keys are left as they are;
  // only values can hold secrets.
  for (auto& [key, value] : values_) base::wipe(value.data(), value.size());
  values_.clear();
}

// Reads the stored form written by encode_config: one flat JSON object whose values are all
// strings. A single number, null or nested value fails the whole config, and the error does not
// say which key was at fault.
CmdResult<ProviderConfig> parse_config(base::ByteView stored) {
  const auto failed = [] { return std::unexpected(CmdError::internal("provider:config_decode")); };
  nlohmann::json parsed = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return failed();
  ProviderConfig::Map values;
  for (auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return failed();
    // The map takes a copy here, so the JSON tree still holds the same text. It is overwritten
    // just below, and only after the copy, or the map would receive the wiped bytes.
    values.emplace(key, value.get_ref<std::string&>());
    auto& text = value.get_ref<std::string&>();
    base::wipe(text.data(), text.size());
  }
  return ProviderConfig(std::move(values));
}

// The result contains the config values in clear, passwords included, so the caller has to treat
// the text itself as a secret.
CmdResult<std::string> encode_config(const ProviderConfig& config) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : config.values()) object[key] = value;
  try {
    std::string text = object.dump();
    // The JSON object made its own copy of each value; these are overwritten once the text exists
    // and before the object is freed.
    for (auto& [key, value] : object.items()) {
      auto& copy = value.get_ref<std::string&>();
      base::wipe(copy.data(), copy.size());
    }
    return text;
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 cannot be written as JSON.
    return std::unexpected(CmdError::internal("provider:config_encode"));
  }
}

CmdResult<provider_api::ProviderHandle> build(ProviderType type, const ProviderConfig& config,
                                              bool allow_localhost_http,
                                              boost::asio::any_io_executor executor) {
  auto provider = TRY(construct(type, config, allow_localhost_http, std::move(executor)));
  // Validation comes before the handle is returned, so a caller of build does not receive a
  // provider that failed its own configuration check.
  TRY(provider->validate_configuration());
  return provider;
}

// Works through the notes that delete_transaction leaves for removed providers: each holds a
// credential reference as a JSON string. Nothing is returned, because a failure is only logged and
// its note stays in the database, to be tried again on the next run.
void remove_leftover_credentials(core::db::Db& db, const contracts::ids::DriveId& drive,
                                 const credentials::CredentialStore& store) {
  const auto failed = [](std::string_view note, std::string_view code) {
    spdlog::warn("provider credential was not removed note={} code={}", note, code);
  };
  auto notes = settings_with_prefix(db, drive, kRemovedCredentialPrefix);
  if (!notes) return failed("", notes.error().detail());
  if (notes->empty()) return;
  // The rows are needed to tell whether a credential is still in use, so without them nothing is
  // removed.
  auto rows = core::db::list_providers(db, drive);
  if (!rows) return failed("", rows.error().detail());
  for (const auto& [key, value] : *notes) {
    const nlohmann::json account = nlohmann::json::parse(value, nullptr, false);
    if (!account.is_string()) {
      failed(key, "provider:credential_note");
      continue;
    }
    const auto& text = account.get_ref<const std::string&>();
    // Disabled providers count as users too, since the rows are not filtered. A row without a
    // reference never matches. If the credential is in use, it is kept and only the note goes.
    const bool in_use = std::any_of(rows->begin(), rows->end(), [&](const auto& row) {
      return row.credential_reference == text;
    });
    if (!in_use) {
      // The credential goes first and the note last. In the other order, a failed removal would
      // leave a credential that no note points to.
      if (auto removed = store.remove(text); !removed) {
        failed(key, removed.error().detail());
        continue;
      }
    }
    if (auto cleared = core::db::delete_setting(db, drive, key); !cleared) {
      failed(key, cleared.error().detail());
    }
  }
}

CmdResult<provider_api::ProviderHandle> load_one(const core::db::ProviderRow& row,
                                                 const credentials::CredentialStore& store,
                                                 bool allow_localhost_http,
                                                 boost::asio::any_io_executor executor) {
  // load_all filters out the same rows beforehand, so this refusal serves callers that ask for one
  // particular provider.
  if (!row.is_enabled || !row.credential_reference) {
    return std::unexpected(CmdError::invalid("provider:not_loaded"));
  }
  auto stored = TRY(store.get(*row.credential_reference));
  auto config = TRY(parse_config(stored.span()));
  return build(row.provider_type, config, allow_localhost_http, std::move(executor));
}

// Gives the last health message by provider id, for use with to_dto. Messages are extras: if the
// settings cannot be read the map is empty, and an entry that is not a JSON string is passed over.
std::map<std::string, std::string> health_messages(core::db::Db& db,
                                                   const contracts::ids::DriveId& drive) {
  std::map<std::string, std::string> out;
  auto notes = settings_with_prefix(db, drive, kHealthMessagePrefix);
  if (!notes) return out;
  for (auto& [key, value] : *notes) {
    const nlohmann::json message = nlohmann::json::parse(value, nullptr, false);
    if (!message.is_string()) continue;
    // The lookup selected keys by this prefix, so cutting off its length leaves exactly the
    // provider id that health_message_key appended.
    out.emplace(key.substr(kHealthMessagePrefix.size()), message.get<std::string>());
  }
  return out;
}

CmdResult<state::ProviderMap> load_all(core::db::Db& db,
                                       const crypto::hierarchy::DriveKeyring& keyring,
                                       const credentials::CredentialStore& store,
                                       bool allow_localhost_http,
                                       boost::asio::any_io_executor executor) {
  auto drive_id = contracts::ids::DriveId::parse(keyring.drive_id());
  if (!drive_id) return std::unexpected(CmdError::internal("provider:drive_id"));
  // Failures in this cleanup are logged inside it and do not stop the loading.
  remove_leftover_credentials(db, *drive_id, store);
  // Unlike a single broken provider, an unreadable list fails the whole load, as an empty map
  // would look like a drive without providers.
  auto rows = TRY(core::db::list_providers(db, *drive_id));
  state::ProviderMap loaded;
  for (const auto& row : rows) {
    // Skipped here so that a provider that is merely switched off does not produce a warning.
    if (!row.is_enabled || !row.credential_reference) continue;
    // The executor is copied for each row, not moved, because the next one needs it again.
    auto provider = load_one(row, store, allow_localhost_http, executor);
    if (!provider) {
      spdlog::warn("provider could not be reconstructed; skipping provider={} code={}",
                   row.id.to_string(), provider.error().code());
      continue;
    }
    loaded.insert_or_assign(row.id.to_string(), std::move(*provider));
  }
  return loaded;
}

// Binds a sealed name to its place: bytes copied to another provider or drive no longer open.
// Sealing and opening must build identical data, so changing a label or the field order makes
// names already stored unreadable.
crypto::aad::Aad name_aad(std::string_view drive_id, const contracts::ids::ProviderId& provider) {
  return crypto::aad::Aad(labels::kProviderNamePurpose)
      .field(labels::kProviderNameDriveField, drive_id)
      .field(labels::kProviderNameProviderField, provider.to_string());
}

CmdResult<base::Bytes> seal_name(const crypto::hierarchy::DriveKeyring& keyring,
                                 const contracts::ids::ProviderId& provider,
                                 std::string_view name) {
  auto key = TRY(name_key(keyring));
  auto sealed = crypto::aead::seal(key.get().span(), name_aad(keyring.drive_id(), provider),
                                   base::as_bytes(name));
  if (!sealed) return std::unexpected(CmdError::internal("provider:name_seal"));
  return std::move(*sealed).into_bytes();
}

CmdResult<std::string> open_name(const crypto::hierarchy::DriveKeyring& keyring,
                                 const contracts::ids::ProviderId& provider,
                                 base::ByteView sealed) {
  auto key = TRY(name_key(keyring));
  auto opened =
      crypto::aead::open_bytes(key.get().span(), name_aad(keyring.drive_id(), provider), sealed);
  if (!opened) return std::unexpected(CmdError::internal("provider:name_open"));
  const std::string_view text(reinterpret_cast<const char*>(opened->data()), opened->size());
  // Decryption proves the bytes are those that were sealed, not that they are text, and seal_name
  // does not check its input.
  if (!contracts::utf8::valid(text)) {
    base::wipe(opened->data(), opened->size());
    return std::unexpected(CmdError::internal("provider:name_utf8"));
  }
  std::string name(text);
  // The decrypted buffer is overwritten once the name has been copied out; the failure branch
  // above does the same.
  base::wipe(opened->data(), opened->size());
  return name;
}

// Never fails as a whole: a name that is missing or cannot be opened shows as (unnamed), and a
// health status the enum does not know is left unset, so one bad row cannot hide the provider.
dto::ProviderDto to_dto(const crypto::hierarchy::DriveKeyring& keyring,
                        const core::db::ProviderRow& row,
                        std::optional<std::string> health_message) {
  dto::ProviderDto out;
  out.id = row.id;
  out.provider_type = row.provider_type;
  out.display_name = "(unnamed)";
  if (row.display_name_encrypted) {
    if (auto name = open_name(keyring, row.id, *row.display_name_encrypted)) {
      out.display_name = std::move(*name);
    }
  }
  out.is_enabled = row.is_enabled;
  out.is_primary = row.is_primary;
  if (row.last_health_status) {
    if (auto status = contracts::enums::from_str<dto::HealthStatus>(*row.last_health_status)) {
      out.last_health_status = *status;
    }
  }
  out.last_health_check_at = row.last_health_check_at;
  // A message is passed on only beside a status that was understood; without one it would explain
  // nothing.
  if (out.last_health_status && health_message && !health_message->empty()) {
    out.last_health_message = std::move(health_message);
  }
  return out;
}

}  // namespace tamblorix::app::providers
