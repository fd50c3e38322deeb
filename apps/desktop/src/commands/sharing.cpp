#include "tamblorix/app/commands/sharing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "session.hpp"
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/sharing.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/sharing/accept.hpp"
#include "tamblorix/sharing/invitation.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::enums::SharePermission;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using error::CmdError;
using error::CmdResult;
namespace sharing = handlers::sharing;
namespace library = tamblorix::sharing;

inline constexpr std::size_t kRecipientKeyBytes = 32;

// The arguments of share_create, checked in order before the session is taken.
CmdResult<sharing::CreateShareRequest> create_request(const dispatch::Args& args,
                                                      std::int64_t now) {
  sharing::CreateShareRequest request;
  request.node_id = TRY(handlers::parse_node(args.get<std::string>("nodeId")));
  auto permission =
      contracts::enums::from_str<SharePermission>(args.get<std::string>("permission"));
  if (!permission) return std::unexpected(CmdError::invalid("permission:unknown"));
  request.permission = *permission;
  request.recipient_key_text = args.get<std::string>("recipientPublicKey");
  auto key = crypto::b64::decode(request.recipient_key_text);
  if (!key) return std::unexpected(CmdError::invalid("recipient_key:invalid"));
  if (key->size() != kRecipientKeyBytes) {
    return std::unexpected(CmdError::invalid("recipient_key:length"));
  }
  request.recipient_public_key.assign(key->begin(), key->end());
  request.expires_at = args.get_optional<std::int64_t>("expiresAt");
  if (request.expires_at && *request.expires_at <= now) {
    return std::unexpected(CmdError::invalid("expiry:in_the_past"));
  }
  request.message = args.get_optional<std::string>("message");
  if (request.message && request.message->size() > library::invitation::kMaxMessageBytes) {
    return std::unexpected(CmdError::invalid("message:too_long"));
  }
  request.now = now;
  return request;
}

// Takes the session with activity, checks for an open drive and finds the primary provider
// ("share:no_provider" without one); the session is released on return.
awaitable<CmdResult<provider_api::ProviderHandle>> primary_of_open_drive(state::AppState& app) {
  auto guard = co_await handlers::acquire(app);
  if (!guard) co_return std::unexpected(std::move(guard).error());
  if (auto met = require(guard->drive(), Need::kDrive); !met) {
    co_return std::unexpected(std::move(met).error());
  }
  auto primary = sync_glue::primary_provider(app, *guard->drive());
  if (!primary) co_return std::unexpected(CmdError::invalid("share:no_provider"));
  co_return primary;
}

// Runs `step` on a blocking thread with the drive moved out of the session, under the plain
// lock: other commands may have run since the checks, and the step sees the drive as they left
// it.
template <class Step>
awaitable<std::invoke_result_t<Step&, state::SessionSlot&>> under_plain_lock(state::AppState& app,
                                                                             Step step) {
  auto guard = co_await app.lock_session();
  co_return co_await state::run_blocking(guard, std::move(step));
}

// The node's name, or `fallback` when the node is missing or its name does not open. A failed
// read is the answer.
CmdResult<std::string> display_name(state::Drive& drive, const contracts::ids::NodeId& node,
                                    std::string_view fallback) {
  auto row = core::db::get_node(drive.catalogue, node);
  if (!row) return std::unexpected(CmdError(std::move(row).error()));
  if (*row) {
    if (auto name = core::nodes::node_name(*drive.session, **row)) return std::move(*name);
  }
  return std::string(fallback);
}

awaitable<CmdResult<Json>> shares_list(Call& call) {
  auto guard = co_await call.unlocked_session();
  if (!guard) co_return std::unexpected(std::move(guard).error());
  state::Drive& drive = *guard->drive();
  auto rows = library::store_rows::list_shares_for_drive(drive.catalogue, drive.id);
  if (!rows) co_return std::unexpected(sharing::from_share(rows.error()));
  dto::SharesListDto out;
  for (const auto& row : *rows) {
    auto name = display_name(drive, row.node_id, sharing::kUnreadableName);
    if (!name) co_return std::unexpected(std::move(name).error());
    // The owner marker is set only on the rows this drive made.
    auto& list = row.wrapped_metadata_key ? out.by_me : out.with_me;
    list.push_back(sharing::share_dto(row, std::move(*name)));
  }
  co_return dto::to_json(out);
}

awaitable<CmdResult<Json>> share_create(Call& call) {
  state::AppState& app = call.app();
  auto request = create_request(call.args(), app.now());
  if (!request) co_return std::unexpected(std::move(request).error());
  auto primary = co_await primary_of_open_drive(app);
  if (!primary) co_return std::unexpected(std::move(primary).error());
  auto text = co_await under_plain_lock(app, [&](state::SessionSlot& slot) {
    return sharing::create_share_blocking(slot, **primary, *request);
  });
  if (!text) co_return std::unexpected(std::move(text).error());
  co_return dto::to_json(dto::InvitationDto{std::move(*text)});
}

// A sender that is one of this drive's devices must be trusted now: a revoked device's signature
// vouches for nothing. A sender from outside the drive can only be judged by the person who
// pasted the invitation in; pasting it is their confirmation, and the signature is checked
// against the key the invitation carries.
awaitable<CmdResult<Json>> share_accept(Call& call) {
  const auto& text = call.args().get<std::string>("invitationJson");
  if (text.size() > library::invitation::kMaxInvitationBytes) {
    co_return std::unexpected(CmdError::invalid("invitation:too_large"));
  }
  auto guard = co_await call.unlocked_session();
  if (!guard) co_return std::unexpected(std::move(guard).error());
  state::Drive& drive = *guard->drive();
  if (auto met = require(&drive, Need::kIdentity); !met) {
    co_return std::unexpected(std::move(met).error());
  }
  sharing::DriveDeviceKeys devices(drive.catalogue, drive.id);
  auto summary = library::invitation::inspect_invitation(base::as_bytes(text));
  if (!summary) co_return std::unexpected(sharing::from_share(summary.error()));
  std::optional<library::accept::Ed25519PublicKey> confirmed;
  if (summary->sender_device) {
    auto own = devices.is_own_device(*summary->sender_device);
    if (!own) co_return std::unexpected(sharing::from_share(own.error()));
    if (!*own) confirmed = summary->sender_signing_pub;
  } else {
    confirmed = summary->sender_signing_pub;
  }
  auto row = library::accept::accept_and_record(
      drive.catalogue, *drive.session, drive.identity->exchange_key(), devices,
      library::accept::AcceptRequest{.invitation_text = base::as_bytes(text),
                                     .confirmed_sender = confirmed,
                                     .actor = drive.identity->device_id(),
                                     .now = call.app().now()});
  if (!row) co_return std::unexpected(sharing::from_share(row.error()));
  auto name = display_name(drive, row->node_id, library::accept::kPlaceholderName);
  if (!name) co_return std::unexpected(std::move(name).error());
  co_return dto::to_json(sharing::share_dto(*row, std::move(*name)));
}

awaitable<CmdResult<Json>> share_revoke(Call& call) {
  auto share = handlers::parse_share(call.args().get<std::string>("shareId"));
  if (!share) co_return std::unexpected(std::move(share).error());
  state::AppState& app = call.app();
  auto primary = co_await primary_of_open_drive(app);
  if (!primary) co_return std::unexpected(std::move(primary).error());
  const std::int64_t now = app.now();
  auto outcome = co_await under_plain_lock(app, [&](state::SessionSlot& slot) {
    return sharing::revoke_share_blocking(slot, **primary, *share, now);
  });
  if (!outcome) co_return std::unexpected(std::move(outcome).error());
  co_return dto::to_json(*outcome);
}

}  // namespace

void append_share_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"shares_list", {}, SessionRule::kActive, shares_list});
  rows.push_back({"share_create",
                  {{"nodeId", ArgType::kText},
                   {"recipientPublicKey", ArgType::kText},
                   {"permission", ArgType::kText},
                   {"expiresAt", ArgType::kInt64, true},
                   {"message", ArgType::kText, true}},
                  SessionRule::kStepwise,
                  share_create});
  rows.push_back(
      {"share_accept", {{"invitationJson", ArgType::kText}}, SessionRule::kActive, share_accept});
  rows.push_back(
      {"share_revoke", {{"shareId", ArgType::kText}}, SessionRule::kStepwise, share_revoke});
}

}  // namespace tamblorix::app::commands
