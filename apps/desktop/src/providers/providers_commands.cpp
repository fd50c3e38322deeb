#include "providers/providers_commands.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/providers.hpp"
#include "tamblorix/app/providers.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/wipe.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/sync/sync_pass.hpp"
#include "toolbox/session.hpp"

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

inline constexpr std::size_t kMaxDisplayNameBytes = 128;

// The code points of Unicode's White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// True when nothing but white space is left once both ends are trimmed.
bool blank(std::string_view utf8) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (at + length > utf8.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
    }
    if (!white_space(c)) return false;
    at += length;
  }
  return true;
}

CmdResult<void> check_display_name(std::string_view name) {
  if (name.size() > kMaxDisplayNameBytes || !contracts::utf8::valid(name) || blank(name)) {
    return std::unexpected(CmdError::invalid("provider:display_name_invalid"));
  }
  return {};
}

// A text that held secrets, wiped before it is released.
struct WipedText {
  std::string text;
  ~WipedText() { base::wipe(text.data(), text.size()); }
};

// How long adding a provider waits for each of its checks.
constexpr std::chrono::seconds kAddProbeLimit{10};

// `call`'s answer, or none when it has not answered within `limit` (it is then cancelled).
template <class T>
awaitable<std::optional<T>> within(std::chrono::seconds limit, awaitable<T> call) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto ended = co_await (std::move(call) || timer.async_wait(boost::asio::use_awaitable));
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  co_return std::nullopt;
}

CmdResult<core::db::ProviderRow> owned_row(state::Drive& drive, const ProviderId& id) {
  auto row = TRY(core::db::get_provider(drive.catalogue, id));
  if (!row || row->drive_id != drive.id) {
    return std::unexpected(CmdError::invalid("provider:not_found"));
  }
  return std::move(*row);
}

awaitable<CmdResult<Json>> providers_list(Call& call) {
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    auto listed = TRY(core::db::list_providers(drive.catalogue, drive.id));
    auto messages = app::providers::health_messages(drive.catalogue, drive.id);
    Json out = Json::array();
    for (const auto& row : listed) {
      auto message = messages.extract(row.id.to_string());
      dto::ProviderDto provider = app::providers::to_dto(
          drive.session->keyring(), row,
          message ? std::optional(std::move(message.mapped())) : std::nullopt);
      // A verdict that cannot be read is shown as none.
      provider.create_only_atomic =
          records::create_only_atomic(drive.catalogue, drive.id, row.id).value_or(std::nullopt);
      out.push_back(dto::to_json(provider));
    }
    return out;
  });
}

awaitable<CmdResult<Json>> providers_add(Call& call) {
  const auto type =
      contracts::enums::from_str<ProviderType>(call.args().get<std::string>("providerType"));
  if (!type) co_return std::unexpected(CmdError::invalid("provider:type_unknown"));
  const auto& name = call.args().get<std::string>("displayName");
  CO_TRY(check_display_name(name));
  app::providers::ProviderConfig::Map values;
  for (const auto& [key, value] : call.args().get<dispatch::SecretMap>("config")) {
    values.emplace(key, credentials::text_of(value));
  }
  // From here the configuration wipes its copies of the secrets when it goes.
  const app::providers::ProviderConfig config(std::move(values));
  state::AppState& app = call.app();
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto provider = CO_TRY(app::providers::build(*type, config, app.localhost_http(), executor));
  auto encoded = CO_TRY(app::providers::encode_config(config));
  const WipedText stored{std::move(encoded)};

  contracts::ids::DriveId drive_id{};
  {
    auto taken = co_await call.unlocked_session();
    auto guard = CO_TRY(std::move(taken));
    drive_id = guard.drive()->id;
  }
  // The new provider is probed, with no lock held: its health is recorded with it, and a place
  // that already holds another drive's journals is refused before anything is written there, so
  // that two drives never mix their journals and objects. A provider that does not answer in
  // time is added all the same, as unreachable; each sync pass looks for another drive's
  // journals before it writes.
  const std::int64_t checked_at = app.now();
  provider_api::Task<provider_api::HealthReport> probing = provider->health_check();
  auto bounded_probe = within(kAddProbeLimit, std::move(probing));
  auto probe = co_await std::move(bounded_probe);
  const dto::ProviderHealthDto health = records::health_of(
      probe.value_or(std::unexpected(
          provider_api::ProviderError::unavailable("no answer to the health check in time"))),
      checked_at);
  if (health.status == dto::HealthStatus::kHealthy) {
    auto checking = sync::engine::other_drive_on(*provider, drive_id.to_string());
    auto bounded_check = within(kAddProbeLimit, std::move(checking));
    auto other = co_await std::move(bounded_check);
    if (other && *other && **other) {
      spdlog::warn("provider refused: it holds another drive's journals");
      co_return std::unexpected(CmdError::invalid(std::string(sync::engine::kOtherDriveDetail)));
    }
    if (!other || !*other) spdlog::warn("provider added without the check for another drive");
  }

  auto taken = co_await call.unlocked_session();
  auto guard = CO_TRY(std::move(taken));
  // Another drive may have been opened while the provider was probed.
  if (guard.drive()->id != drive_id) co_return std::unexpected(CmdError::drive_locked());
  state::Drive& drive = *guard.drive();
  // The keychain and the catalogue are written on the blocking pool, under the session.
  auto add = [&]() -> CmdResult<Json> {
    const auto& keyring = drive.session->keyring();
    const ProviderId id = ProviderId::generate();
    const std::string account = id.to_string();
    auto sealed = TRY(app::providers::seal_name(keyring, id, name));
    const std::int64_t now = app.now();
    auto existing = TRY(core::db::list_providers(drive.catalogue, drive.id));
    const bool first = existing.empty();

    core::db::ProviderRow row;
    row.id = id;
    row.drive_id = drive.id;
    row.provider_type = *type;
    row.display_name_encrypted = std::move(sealed);
    row.credential_reference = account;
    row.is_enabled = true;
    row.is_primary = first;
    row.created_at = now;
    row.updated_at = now;

    // The secret goes first: a row never names an item that was not written.
    TRY(app.credentials().set(account, stored.text));
    if (auto inserted = records::insert_transaction(drive.catalogue, row, first, now); !inserted) {
      // No row refers to the item: take it back, as far as the keychain lets us.
      if (auto removed = app.credentials().remove(account); !removed) {
        spdlog::warn("provider credential was not removed provider={} code={}", account,
                     removed.error().code());
      }
      TRY(std::move(inserted));
    }
    app.with_providers(
        [&](state::ProviderMap& loaded) { loaded.insert_or_assign(account, std::move(provider)); });
    // The record of the probe is best effort, as a test's is.
    (void)records::record_health(drive.catalogue, drive.id, id, health);
    // A first provider is the new primary: what the drive holds is queued for it.
    sync_glue::queue_missing_uploads(app, drive);
    auto added = core::db::get_provider(drive.catalogue, id);
    if (added && *added) row = std::move(**added);
    dto::ProviderDto out = app::providers::to_dto(keyring, row, health.message);
    out.create_only_atomic = health.create_only_atomic;
    return dto::to_json(out);
  };
  co_return co_await base::runtime::run_blocking(add);
}

awaitable<CmdResult<Json>> providers_test(Call& call) {
  auto id = CO_TRY(handlers::parse_provider(call.args().get<std::string>("id")));
  state::AppState& app = call.app();
  provider_api::ProviderHandle provider;
  {
    auto taken = co_await call.unlocked_session();
    auto guard = CO_TRY(std::move(taken));
    provider = app.with_providers([&](const state::ProviderMap& loaded) {
      const auto found = loaded.find(id.to_string());
      return found == loaded.end() ? nullptr : found->second;
    });
    if (!provider) {
      // Not loaded at unlock (its keychain item could not be read, say with no keyring
      // running): the test loads it now, so the user learns why it failed, or finds it back.
      state::Drive& drive = *guard.drive();
      auto row = CO_TRY(owned_row(drive, id));
      boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
      auto loaded =
          CO_TRY(app::providers::load_one(row, app.credentials(), app.localhost_http(), executor));
      provider = loaded;
      app.with_providers([&](state::ProviderMap& map) {
        map.insert_or_assign(id.to_string(), std::move(loaded));
      });
    }
  }
  const std::int64_t checked_at = app.now();
  // No lock is held while the probe talks to the provider.
  auto outcome = co_await provider->health_check();
  const dto::ProviderHealthDto health = records::health_of(outcome, checked_at);

  auto taken = co_await call.session();
  auto guard = CO_TRY(std::move(taken));
  // Locked or not, the catalogue is open: the record is kept, and with it whether the store
  // refuses a create-only write onto an existing object, which the sync passes that follow need
  // to know (a probe that could not tell leaves an earlier answer standing). It is best effort.
  if (state::Drive* drive = guard.drive()) {
    auto record = [&] { (void)records::record_health(drive->catalogue, drive->id, id, health); };
    co_await base::runtime::run_blocking(record);
  }
  co_return dto::to_json(health);
}

awaitable<CmdResult<Json>> providers_remove(Call& call) {
  auto id = CO_TRY(handlers::parse_provider(call.args().get<std::string>("id")));
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    const core::db::ProviderRow row = TRY(owned_row(drive, id));
    TRY(records::delete_transaction(drive.catalogue, drive.id, id, row.credential_reference,
                                    app.now()));
    app.with_providers([&](state::ProviderMap& loaded) { loaded.erase(id.to_string()); });
    // The deletion left a note of the keychain item; removing the item clears the note, and an
    // item that cannot be removed now is removed at the next unlock.
    app::providers::remove_leftover_credentials(drive.catalogue, drive.id, app.credentials());
    // The removed one may have been the primary: what the drive holds goes to the one now.
    sync_glue::queue_missing_uploads(app, drive);
    return Json(nullptr);
  });
}

awaitable<CmdResult<Json>> providers_set_primary(Call& call) {
  auto id = CO_TRY(handlers::parse_provider(call.args().get<std::string>("id")));
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    TRY(owned_row(drive, id));
    TRY(records::set_primary_transaction(drive.catalogue, drive.id, id, app.now()));
    // What the drive holds goes to the new primary (nothing changes when it already was).
    sync_glue::queue_missing_uploads(app, drive);
    return Json(nullptr);
  });
}

}  // namespace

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
