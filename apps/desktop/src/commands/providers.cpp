/*
 * Serves the commands that list, add, test, remove and choose the primary among a drive's storage
 * providers. A provider lives in three places that these handlers keep in step: a catalogue row, a
 * keychain item with its configuration, and the app's map of loaded providers, keyed by the id's
 * text. Adding writes the keychain, then the row, then the map; removing starts with the row.
 * Catalogue work runs under the session guard, while the health probe runs without it. The last
 * function registers the handlers in the command table.
 */
#include "tamblorix/app/commands/providers.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <boost/asio/this_coro.hpp>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/providers.hpp"
#include "tamblorix/app/providers.hpp"
#include "tamblorix/contracts/utf8.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::enums::ProviderType;
using contracts::ids::ProviderId;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using error::CmdError;
using error::CmdResult;
namespace records = handlers::providers;

// Counted in bytes of UTF-8, not characters: exactly 128 bytes pass, which is 64 two-byte
// characters or 32 four-byte ones.
inline constexpr std::size_t kMaxDisplayNameBytes = 128;

// The code points of Unicode's White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// True when nothing but white space is left once both ends are trimmed.
bool blank(std::string_view utf8) {
  // Decodes one code point at a time and stops at the first that is not white space. It does not
  // validate the encoding, so the text must already be known to be valid UTF-8.
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // The lead byte gives the sequence length, and the mask below keeps its payload bits. For e3
    // 80 80 the length is 3 and 0xe3 & 0x0f is 3; two rounds of shifting in six bits give 0xc0 and
    // then 0x3000, the ideographic space.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // Keeps the loop below from reading past the end; a cut-off sequence counts as not blank.
    if (at + length > utf8.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
    }
    if (!white_space(c)) return false;
    at += length;
  }
  // An empty text gets here without entering the loop, so it counts as blank.
  return true;
}

CmdResult<void> check_display_name(std::string_view name) {
  // The order matters: the cheap length test bounds the work, and `blank` runs only on text
  // already found to be valid UTF-8.
  if (name.size() > kMaxDisplayNameBytes || !contracts::utf8::valid(name) || blank(name)) {
    return std::unexpected(CmdError::invalid("provider:display_name_invalid"));
  }
  return {};
}

// A text that held secrets, wiped before it is released.
struct WipedText {
  std::string text;
  // sodium_memzero is used because a plain clear just before the release could be optimised away.
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

// Fetches a provider row only if it belongs to this drive. A row of another drive gets the same
// answer as a missing one, so the caller cannot tell the two apart.
CmdResult<core::db::ProviderRow> owned_row(state::Drive& drive, const ProviderId& id) {
  auto row = core::db::get_provider(drive.catalogue, id);
  if (!row) return std::unexpected(CmdError(std::move(row).error()));
  if (!*row || (*row)->drive_id != drive.id) {
    return std::unexpected(CmdError::invalid("provider:not_found"));
  }
  return std::move(**row);
}

awaitable<CmdResult<Json>> providers_list(Call& call) {
  auto guard = co_await call.unlocked_session();
  if (!guard) co_return std::unexpected(std::move(guard).error());
  state::Drive& drive = *guard->drive();
  auto listed = core::db::list_providers(drive.catalogue, drive.id);
  if (!listed) co_return std::unexpected(CmdError(std::move(listed).error()));
  // Fetched once for the whole drive and keyed by the provider id's text, so the loop does no
  // query per row.
  auto messages = app::providers::health_messages(drive.catalogue, drive.id);
  Json out = Json::array();
  for (const auto& row : *listed) {
    // Takes the entry out of the map so its text can be moved into the DTO; a provider without a
    // message yields an empty handle and is listed with none.
    auto message = messages.extract(row.id.to_string());
    out.push_back(dto::to_json(app::providers::to_dto(
        drive.session->keyring(), row,
        message ? std::optional(std::move(message.mapped())) : std::nullopt)));
  }
  co_return out;
}

// Arguments are checked and the provider is built before the session is taken, so a bad type, name
// or configuration fails with nothing written to the keychain or the catalogue.
awaitable<CmdResult<Json>> providers_add(Call& call) {
  const auto type =
      contracts::enums::from_str<ProviderType>(call.args().get<std::string>("providerType"));
  if (!type) co_return std::unexpected(CmdError::invalid("provider:type_unknown"));
  const auto& name = call.args().get<std::string>("displayName");
  if (auto valid = check_display_name(name); !valid) {
    co_return std::unexpected(std::move(valid).error());
  }
  app::providers::ProviderConfig::Map values;
  for (const auto& [key, value] : call.args().get<dispatch::SecretMap>("config")) {
    values.emplace(key, credentials::text_of(value));
  }
  // From here the configuration wipes its copies of the secrets when it goes.
  const app::providers::ProviderConfig config(std::move(values));
  state::AppState& app = call.app();
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto provider = app::providers::build(*type, config, app.localhost_http(), executor);
  if (!provider) co_return std::unexpected(std::move(provider).error());
  auto encoded = app::providers::encode_config(config);
  if (!encoded) co_return std::unexpected(std::move(encoded).error());
  // Lives to the end of the coroutine, so the encoded configuration is wiped on each later return,
  // failures included.
  const WipedText stored{std::move(*encoded)};

  auto guard = co_await call.unlocked_session();
  if (!guard) co_return std::unexpected(std::move(guard).error());
  state::Drive& drive = *guard->drive();
  const auto& keyring = drive.session->keyring();
  // The id is needed before the row exists: the name is sealed with it, and its text serves as
  // both the keychain account and the key in the loaded map.
  const ProviderId id = ProviderId::generate();
  const std::string account = id.to_string();
  auto sealed = app::providers::seal_name(keyring, id, name);
  if (!sealed) co_return std::unexpected(std::move(sealed).error());
  const std::int64_t now = app.now();
  auto existing = core::db::list_providers(drive.catalogue, drive.id);
  if (!existing) co_return std::unexpected(CmdError(std::move(existing).error()));
  // A drive's first provider becomes its primary. The list is read under the same guard that
  // covers the insert below.
  const bool first = existing->empty();

  core::db::ProviderRow row;
  row.id = id;
  row.drive_id = drive.id;
  row.provider_type = *type;
  row.display_name_encrypted = std::move(*sealed);
  row.credential_reference = account;
  row.is_enabled = true;
  row.is_primary = first;
  row.created_at = now;
  row.updated_at = now;

  // The secret goes first: a row never names an item that was not written.
  if (auto written = app.credentials().set(account, stored.text); !written) {
    co_return std::unexpected(std::move(written).error());
  }
  // `first` and `now` are the values already put in the row, so the transaction and the row agree
  // on them.
  if (auto inserted = records::insert_transaction(drive.catalogue, row, first, now); !inserted) {
    // No row refers to the item: take it back, as far as the keychain lets us.
    if (auto removed = app.credentials().remove(account); !removed) {
      spdlog::warn("provider credential was not removed provider={} code={}", account,
                   removed.error().code());
    }
    co_return std::unexpected(CmdError(std::move(inserted).error()));
  }
  // Loaded only once the row is in, so an add that fails earlier leaves no entry in the map.
  app.with_providers(
      [&](state::ProviderMap& loaded) { loaded.insert_or_assign(account, std::move(*provider)); });
  co_return dto::to_json(app::providers::to_dto(keyring, row));
}

// Works in three stages: find or load the provider under the session, probe it with the session
// released, then take the session again to record the result.
awaitable<CmdResult<Json>> providers_test(Call& call) {
  auto id = handlers::parse_provider(call.args().get<std::string>("id"));
  if (!id) co_return std::unexpected(std::move(id).error());
  state::AppState& app = call.app();
  // Declared outside the block so that the handle outlives the guard, which is released at the
  // closing brace before the probe starts.
  provider_api::ProviderHandle provider;
  {
    auto guard = co_await call.unlocked_session();
    if (!guard) co_return std::unexpected(std::move(guard).error());
    provider = app.with_providers([&](const state::ProviderMap& loaded) {
      const auto found = loaded.find(id->to_string());
      return found == loaded.end() ? nullptr : found->second;
    });
    if (!provider) {
      // Not loaded at unlock (its keychain item could not be read, say with no keyring
      // running): the test loads it now, so the user learns why it failed, or finds it back.
      state::Drive& drive = *guard->drive();
      auto row = owned_row(drive, *id);
      if (!row) co_return std::unexpected(std::move(row).error());
      boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
      auto loaded = app::providers::load_one(*row, app.credentials(), app.localhost_http(),
                                             executor);
      if (!loaded) co_return std::unexpected(std::move(loaded).error());
      // Copied before the move below; the probe uses this handle while the map keeps the other.
      provider = *loaded;
      app.with_providers([&](state::ProviderMap& map) {
        map.insert_or_assign(id->to_string(), std::move(*loaded));
      });
    }
  }
  // Taken before the probe, so the recorded time is when the check began, however long the
  // provider takes to answer.
  const std::int64_t checked_at = app.now();
  // No lock is held while the probe talks to the provider.
  auto outcome = co_await provider->health_check();
  // A failed probe is turned into a health result too, so the command answers with it instead of
  // returning an error.
  const dto::ProviderHealthDto health = records::health_of(outcome, checked_at);
  // The sync passes that follow need to know whether the store refuses a create-only write onto
  // an existing object; a probe that could not tell leaves an earlier answer standing.
  if (outcome && outcome->create_only_atomic) {
    app.note_create_only_atomic(id->to_string(), *outcome->create_only_atomic);
  }

  // Asks for the session without requiring an unlocked drive, since it may have been locked during
  // the probe. With no drive left, the record is skipped and the health is still returned.
  auto guard = co_await call.session();
  if (!guard) co_return std::unexpected(std::move(guard).error());
  // Locked or not, the catalogue is open: the record is kept. It is best effort.
  if (state::Drive* drive = guard->drive()) {
    (void)records::record_health(drive->catalogue, drive->id, *id, health);
  }
  co_return dto::to_json(health);
}

awaitable<CmdResult<Json>> providers_remove(Call& call) {
  auto id = handlers::parse_provider(call.args().get<std::string>("id"));
  if (!id) co_return std::unexpected(std::move(id).error());
  auto guard = co_await call.unlocked_session();
  if (!guard) co_return std::unexpected(std::move(guard).error());
  state::AppState& app = call.app();
  state::Drive& drive = *guard->drive();
  // Besides checking ownership, this supplies the credential reference that the deletion below
  // needs, which is gone once the row is deleted.
  auto row = owned_row(drive, *id);
  if (!row) co_return std::unexpected(std::move(row).error());
  if (auto deleted = records::delete_transaction(drive.catalogue, drive.id, *id,
                                                 row->credential_reference, app.now());
      !deleted) {
    co_return std::unexpected(CmdError(std::move(deleted).error()));
  }
  // Follows the deletion, so a transaction that fails leaves the provider loaded and usable.
  app.with_providers([&](state::ProviderMap& loaded) { loaded.erase(id->to_string()); });
  // The deletion left a note of the keychain item; removing the item clears the note, and an
  // item that cannot be removed now is removed at the next unlock.
  app::providers::remove_leftover_credentials(drive.catalogue, drive.id, app.credentials());
  co_return Json(nullptr);
}

awaitable<CmdResult<Json>> providers_set_primary(Call& call) {
  auto id = handlers::parse_provider(call.args().get<std::string>("id"));
  if (!id) co_return std::unexpected(std::move(id).error());
  auto guard = co_await call.unlocked_session();
  if (!guard) co_return std::unexpected(std::move(guard).error());
  state::Drive& drive = *guard->drive();
  // Only the check matters here: an id that is unknown or from another drive stops before the
  // primary is changed.
  if (auto row = owned_row(drive, *id); !row) co_return std::unexpected(std::move(row).error());
  if (auto set = records::set_primary_transaction(drive.catalogue, drive.id, *id, call.app().now());
      !set) {
    co_return std::unexpected(CmdError(std::move(set).error()));
  }
  co_return Json(nullptr);
}

}  // namespace

// The argument names and kinds must match what each handler reads: providers_add, for instance,
// fetches "config" as a SecretMap, which is declared here as kSecretMap.
void append_provider_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"providers_list", {}, SessionRule::kActive, providers_list});
  rows.push_back({"providers_add",
                  {{"providerType", ArgType::kText},
                   {"displayName", ArgType::kText},
                   {"config", ArgType::kSecretMap}},
                  SessionRule::kActive,
                  providers_add});
  rows.push_back(
      {"providers_test", {{"id", ArgType::kText}}, SessionRule::kActive, providers_test});
  rows.push_back(
      {"providers_remove", {{"id", ArgType::kText}}, SessionRule::kActive, providers_remove});
  rows.push_back({"providers_set_primary",
                  {{"id", ArgType::kText}},
                  SessionRule::kActive,
                  providers_set_primary});
}

}  // namespace tamblorix::app::commands
