#include "pairing/pairing_commands.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <utility>

#include "sync/devices.hpp"
#include "sync/sync_steps.hpp"
#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/dto_trust.hpp"
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/drive.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "toolbox/session.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::enums::TrustState;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using pairing::PairingChallenge;
namespace store_rows = sync::store_rows;

std::unexpected<CmdError> invalid(std::string_view code) {
  return std::unexpected(CmdError::invalid(code));
}

awaitable<CmdResult<Json>> pairing_start(Call& call) {
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kIdentity, [&](state::Drive& drive) -> CmdResult<Json> {
    const auto& identity = *drive.identity;
    const auto exchange = identity.exchange_key().public_bytes();
    auto built = pairing::build_offer(drive.id, identity.device_id(), identity.signing_key(),
                                      exchange, app.now());
    auto text = TRY(pairing::write_offer(built.offer));
    // The replaced challenge's ephemeral secret is wiped as it is destroyed.
    app.with_pairing_challenge([&](std::optional<PairingChallenge>& challenge) {
      challenge = std::move(built.challenge);
    });
    return dto::to_json(dto::PairingOfferDto{.qr_payload = std::move(text),
                                             .phrase = std::move(built.phrase),
                                             .expires_at = built.offer.expires_at});
  });
}

// The joiner as a trusted device of the drive: a new one is inserted whole (its platform
// included), a known one goes through the upsert, which refuses other keys and never un-revokes.
sync::error::Result<void> record_joiner(state::Drive& drive, const pairing::VerifiedJoiner& joiner,
                                        bool known, std::int64_t now) {
  auto sealed = TRY(sync::identity::DeviceIdentity::seal_device_name(
      *drive.session, joiner.device_id, joiner.display_name));
  if (known) {
    return store_rows::upsert_remote_device(drive.catalogue, drive.id, joiner.device_id,
                                            joiner.signing_pub, joiner.exchange_pub,
                                            std::move(sealed), true, now);
  }
  return store_rows::insert_device(
      drive.catalogue, store_rows::DeviceRow{.id = joiner.device_id,
                                             .drive_id = drive.id,
                                             .display_name_encrypted = std::move(sealed),
                                             .platform = joiner.platform,
                                             .public_signing_key = joiner.signing_pub,
                                             .public_exchange_key = joiner.exchange_pub,
                                             .created_at = now,
                                             .approved_at = now,
                                             .trust_state = TrustState::kTrusted});
}

// The current offer's nonce and expiry, when there is one; its ephemeral secret stays behind the
// lock.
std::optional<PairingChallenge> offer_terms(state::AppState& app) {
  return app.with_pairing_challenge(
      [](const std::optional<PairingChallenge>& challenge) -> std::optional<PairingChallenge> {
        if (!challenge) return std::nullopt;
        return PairingChallenge{
            .nonce = challenge->nonce, .expires_at = challenge->expires_at, .ephemeral_secret = {}};
      });
}

// This device, or a device the drive has revoked, is never admitted; the preview says so too.
CmdResult<void> admissible(state::Drive& drive, const pairing::VerifiedJoiner& joiner,
                           std::optional<store_rows::DeviceRow>& known) {
  if (joiner.device_id == drive.identity->device_id()) return invalid("pairing:self");
  auto row = TRY(store_rows::device_by_id(drive.catalogue, joiner.device_id));
  auto revoked = TRY(store_rows::is_device_revoked(drive.catalogue, drive.id, joiner.device_id));
  if (revoked || (row && (row)->trust_state == TrustState::kRevoked)) {
    return invalid("pairing:device_revoked");
  }
  known = std::move(row);
  return {};
}

// Reads only: what the pasted response claims and whether it answers the current offer, so that
// its user can compare the fingerprint with the joining device's before pairing_complete.
awaitable<CmdResult<Json>> pairing_preview(Call& call) {
  const auto& payload = call.args().get<std::string>("payload");
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kIdentity, [&](state::Drive& drive) -> CmdResult<Json> {
    const auto terms = offer_terms(app);
    auto preview =
        TRY(pairing::preview_response(payload, terms ? &*terms : nullptr, drive.id, app.now()));
    std::optional<store_rows::DeviceRow> known;
    TRY(admissible(drive, preview.joiner, known));
    const auto& joiner = preview.joiner;
    dto::PairingPreviewDto out{
        .device_id = joiner.device_id,
        .display_name = joiner.display_name,
        .platform = joiner.platform,
        .fingerprint = pairing::fingerprint(joiner.signing_pub, joiner.exchange_pub),
        .answers_offer = preview.offer_problem.empty()};
    if (!out.answers_offer) out.offer_problem = std::move(preview.offer_problem);
    return dto::to_json(out);
  });
}

// Admits the response whose fingerprint the user compared: the same checks as the preview, and
// nothing is recorded, journalled or published unless the response's fingerprint is the one
// confirmed.
awaitable<CmdResult<Json>> pairing_complete(Call& call) {
  const auto& payload = call.args().get<std::string>("payload");
  const auto& confirmed = call.args().get<std::string>("fingerprint");
  auto taken = co_await call.unlocked_session();
  auto guard = CO_TRY(std::move(taken));
  state::AppState& app = call.app();
  state::Drive& drive = *guard.drive();
  // Admitting a device is journalled for the others: without the identity nothing could be.
  if (!drive.identity) co_return std::unexpected(CmdError::drive_locked());

  auto terms = offer_terms(app);
  if (!terms) co_return invalid("pairing:no_challenge");
  const std::int64_t now = app.now();
  auto joiner = CO_TRY(pairing::verify_response(payload, *terms, drive.id, now));
  if (pairing::fingerprint(joiner.signing_pub, joiner.exchange_pub) != confirmed) {
    co_return invalid("pairing:fingerprint_mismatch");
  }
  std::optional<store_rows::DeviceRow> known;
  CO_TRY(admissible(drive, joiner, known));

  // The transport is sealed and signed before anything is recorded, so that a joiner whose
  // exchange key cannot be sealed to leaves no device behind.
  provider_api::ProviderHandle primary = sync_glue::primary_provider(app, drive);
  std::optional<std::string> transport;
  if (primary) {
    auto built = CO_TRY(pairing::build_transport(
        drive.id, drive.identity->device_id(), joiner, drive.session->keyring().master_key(),
        drive.identity->signing_key(), terms->nonce, terms->expires_at));
    transport = std::move(built);
  }

  CO_TRY(record_joiner(drive, joiner, known.has_value(), now));
  CO_TRY(sync::engine::journal_local(drive.catalogue, *drive.session, *drive.identity,
                                     sync::engine::LocalChange::device_added(joiner.device_id)));

  if (transport) {
    const std::uint64_t size = transport->size();
    base::Bytes body(transport->begin(), transport->end());
    auto stored =
        co_await primary->put_object(core::keys::pairing(joiner.device_id.to_string()),
                                     provider_api::stream_from_bytes(std::move(body)), size, {});
    if (!stored) {
      spdlog::warn("pairing key-transport publish failed; device admitted without keys code={}",
                   error::provider_to_drive(stored.error()).code());
    }
  }
  app.with_pairing_challenge(
      [](std::optional<PairingChallenge>& challenge) { challenge.reset(); });

  auto row = CO_TRY(store_rows::device_by_id(drive.catalogue, joiner.device_id));
  if (!row) co_return std::unexpected(CmdError::internal("pairing:device_missing"));
  co_return dto::to_json(device_dto(*drive.session, *row));
}

// Checks and takes the pending join under the session, fetches and opens the transport without
// it, then installs the key under the plain lock around the blocking step.
awaitable<CmdResult<Json>> pairing_fetch_keys(Call& call) {
  const auto& passphrase = call.args().get<base::SecretBytes>("passphrase");
  CO_TRY(handlers::check_passphrase(credentials::text_of(passphrase)));
  state::AppState& app = call.app();
  std::optional<pairing::PendingJoin> join;
  provider_api::ProviderHandle primary;
  {
    auto taken = co_await handlers::acquire(app);
    auto guard = CO_TRY(std::move(taken));
    // Taken before use: each pending join serves one attempt.
    join = app.with_pending_join(
        [](std::optional<pairing::PendingJoin>& pending) { return std::exchange(pending, {}); });
    if (!join) co_return invalid("pairing:no_join");
    state::Drive* drive = guard.drive();
    if (drive == nullptr) co_return invalid("pairing:drive_not_present");
    if (drive->id != join->drive_id) co_return invalid("pairing:drive_mismatch");
    primary = sync_glue::primary_provider(app, *drive);
    if (!primary) co_return invalid("pairing:no_provider");
  }

  auto stream = co_await primary->get_object(core::keys::pairing(join->joiner_device_id.to_string()));
  std::optional<provider_api::Result<base::Bytes>> fetched;
  if (stream) {
    fetched = co_await provider_api::bytes_from_stream(std::move(*stream),
                                                       pairing::kMaxTransportBytes);
  } else {
    fetched.emplace(std::unexpect, std::move(stream).error());
  }
  if (!*fetched) {
    if (fetched->error().kind() == provider_api::ProviderErrorKind::kObjectNotFound) {
      co_return invalid("pairing:transport_missing");
    }
    co_return std::unexpected(CmdError(error::provider_to_drive(fetched->error())));
  }
  const auto& bytes = **fetched;
  auto master = CO_TRY(pairing::open_transport(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      join->exchange_secret, join->drive_id, join->admitter_device_id, join->admitter_signing_pub,
      join->joiner_device_id, join->nonce, app.now()));

  std::optional<CmdResult<void>> installed;
  {
    auto guard = co_await app.lock_session();
    installed.emplace(co_await state::run_blocking(guard, [&](state::SessionSlot& slot) {
      return handlers::sync::install_master_blocking(slot, std::move(master),
                                                     handlers::drive::secret_of(passphrase),
                                                     join->drive_id, app.kdf());
    }));
  }
  CO_TRY(std::move(*installed));
  app.record_activity();
  co_return Json(nullptr);
}

}  // namespace

void append_pairing_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"pairing_start", {}, SessionRule::kActive, pairing_start});
  rows.push_back(
      {"pairing_preview", {{"payload", ArgType::kText}}, SessionRule::kActive, pairing_preview});
  rows.push_back({"pairing_complete",
                  {{"payload", ArgType::kText}, {"fingerprint", ArgType::kText}},
                  SessionRule::kActive,
                  pairing_complete});
  rows.push_back({"pairing_fetch_keys",
                  {{"passphrase", ArgType::kSecret}},
                  SessionRule::kStepwise,
                  pairing_fetch_keys});
}

}  // namespace tamblorix::app::commands
