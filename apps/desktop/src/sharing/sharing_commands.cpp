#include "sharing/sharing_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "sync/devices.hpp"
#include "toolbox/session.hpp"
#include "tamblorix/app/dto_trust.hpp"
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/sharing.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/sharing/accept.hpp"
#include "tamblorix/sharing/invitation.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::enums::SharePermission;
using contracts::error::DriveError;
using contracts::error::ErrorKind;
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
  auto taken = co_await handlers::acquire(app);
  auto guard = CO_TRY(std::move(taken));
  CO_TRY(require(guard.drive(), Need::kDrive));
  auto primary = sync_glue::primary_provider(app, *guard.drive());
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
  auto row = TRY(core::db::get_node(drive.catalogue, node));
  if (row) {
    if (auto name = core::nodes::node_name(*drive.session, *row)) return std::move(*name);
  }
  return std::string(fallback);
}

awaitable<CmdResult<Json>> shares_list(Call& call) {
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    auto rows = library::store_rows::list_shares_for_drive(drive.catalogue, drive.id);
    if (!rows) return std::unexpected(sharing::from_share(rows.error()));
    dto::SharesListDto out;
    for (const auto& row : *rows) {
      auto name = TRY(display_name(drive, row.node_id, sharing::kUnreadableName));
      // The owner marker is set only on the rows this drive made.
      auto& list = row.wrapped_metadata_key ? out.by_me : out.with_me;
      list.push_back(sharing::share_dto(row, std::move(name)));
    }
    return dto::to_json(out);
  });
}

awaitable<CmdResult<Json>> share_create(Call& call) {
  state::AppState& app = call.app();
  auto request = CO_TRY(create_request(call.args(), app.now()));
  auto found = co_await primary_of_open_drive(app);
  auto primary = CO_TRY(std::move(found));
  auto written = co_await under_plain_lock(app, [&](state::SessionSlot& slot) {
    return sharing::create_share_blocking(slot, *primary, request);
  });
  auto text = CO_TRY(std::move(written));
  co_return dto::to_json(dto::InvitationDto{std::move(text)});
}

// A pasted invitation as this drive sees it, after the checks acceptance makes of its form,
// signature, sender and expiry.
struct Inspected {
  library::invitation::InvitationSummary summary;
  // Its sender is a trusted device of this drive, whose key the drive already holds; any other
  // sender is known only by the key the invitation carries, which its user must confirm.
  bool from_own_device = false;
  std::optional<std::string> sender_name;
  dto::InvitationState state = dto::InvitationState::kReady;
};

// A sender that is one of this drive's devices must be trusted now, and the invitation signed
// with its recorded key: a revoked device's signature vouches for nothing. An invitation that
// this drive made for someone else, or whose acceptance is recorded already, is named as such;
// one made for another device altogether is refused as acceptance would refuse it.
CmdResult<Inspected> inspect(state::Drive& drive, std::string_view text, std::int64_t now) {
  const auto bytes = base::as_bytes(text);
  auto summary = library::invitation::inspect_invitation(bytes);
  if (!summary) return std::unexpected(sharing::from_share(summary.error()));
  sharing::DriveDeviceKeys devices(drive.catalogue, drive.id);
  bool own_device = false;
  if (summary->sender_device) {
    auto own = devices.is_own_device(*summary->sender_device);
    if (!own) return std::unexpected(sharing::from_share(own.error()));
    own_device = *own;
  }
  const auto offered = own_device ? std::nullopt : std::optional(summary->sender_signing_pub);
  auto expected = library::accept::expected_sender(summary->sender_device, offered, devices);
  if (!expected) return std::unexpected(sharing::from_share(expected.error()));
  if (*expected != summary->sender_signing_pub) {
    return std::unexpected(sharing::from_share(library::error::ShareError::signature()));
  }
  if (summary->expires_at && now >= *summary->expires_at) {
    return std::unexpected(sharing::from_share(library::error::ShareError::expired()));
  }

  Inspected out{.summary = std::move(*summary),
                .from_own_device = own_device,
                .sender_name = std::nullopt,
                .state = dto::InvitationState::kReady};
  const bool for_me = library::invitation::opens_for(bytes, drive.identity->exchange_key());
  auto row = library::store_rows::get_share(drive.catalogue, out.summary.share_id);
  if (!row) return std::unexpected(sharing::from_share(row.error()));
  const bool made_here = *row && (*row)->drive_id == drive.id && (*row)->wrapped_metadata_key;
  library::store_rows::ShareEventLedger ledger(drive.catalogue);
  auto seen = ledger.seen(out.summary.share_id, out.summary.nonce);
  if (!seen) return std::unexpected(sharing::from_share(seen.error()));
  if (made_here && !for_me) {
    out.state = dto::InvitationState::kOwnInvitation;
  } else if (*seen) {
    out.state = dto::InvitationState::kAlreadyAccepted;
  } else if (!for_me) {
    return std::unexpected(sharing::from_share(library::error::ShareError::crypto()));
  }
  if (own_device) {
    auto device = TRY(sync::store_rows::device_by_id(drive.catalogue, *out.summary.sender_device));
    if (device) out.sender_name = device_dto(*drive.session, *device).display_name;
  }
  return out;
}

CmdResult<void> accept_size(std::string_view text) {
  if (text.size() > library::invitation::kMaxInvitationBytes) {
    return std::unexpected(CmdError::invalid("invitation:too_large"));
  }
  return {};
}

// Reads only: what a pasted invitation claims, who signed it, and whether it can be accepted
// here, for its user to judge before share_accept.
awaitable<CmdResult<Json>> share_inspect(Call& call) {
  const auto& text = call.args().get<std::string>("invitationJson");
  CO_TRY(accept_size(text));
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kIdentity, [&](state::Drive& drive) -> CmdResult<Json> {
    auto inspected = TRY(inspect(drive, text, app.now()));
    const auto& summary = inspected.summary;
    return dto::to_json(dto::InvitationPreviewDto{.share_id = summary.share_id,
                                                  .node_type = summary.node_type,
                                                  .permission = summary.permission,
                                                  .expires_at = summary.expires_at,
                                                  .sender_device = summary.sender_device,
                                                  .sender_name = inspected.sender_name,
                                                  .sender_fingerprint = summary.sender_fingerprint,
                                                  .state = inspected.state});
  });
}

// A sender from outside the drive is accepted only on the key whose fingerprint its user
// confirmed (senderFingerprint, as share_inspect showed it); without that confirmation the
// invitation is refused as unconfirmed.
awaitable<CmdResult<Json>> share_accept(Call& call) {
  const auto& text = call.args().get<std::string>("invitationJson");
  const auto confirmed_fingerprint = call.args().get_optional<std::string>("senderFingerprint");
  CO_TRY(accept_size(text));
  auto taken = co_await call.unlocked_session();
  auto guard = CO_TRY(std::move(taken));
  state::Drive& drive = *guard.drive();
  CO_TRY(require(&drive, Need::kIdentity));
  const std::int64_t now = call.app().now();
  auto inspected = CO_TRY(inspect(drive, text, now));
  switch (inspected.state) {
    case dto::InvitationState::kOwnInvitation:
      co_return std::unexpected(
          CmdError(DriveError(ErrorKind::kShareInvalid, "share:own_invitation")));
    case dto::InvitationState::kAlreadyAccepted:
      co_return std::unexpected(
          CmdError(DriveError(ErrorKind::kShareInvalid, "share:already_accepted")));
    case dto::InvitationState::kReady:
      break;
  }
  std::optional<library::accept::Ed25519PublicKey> confirmed;
  if (!inspected.from_own_device && confirmed_fingerprint == inspected.summary.sender_fingerprint) {
    confirmed = inspected.summary.sender_signing_pub;
  }
  sharing::DriveDeviceKeys devices(drive.catalogue, drive.id);
  auto row = library::accept::accept_and_record(
      drive.catalogue, *drive.session, drive.identity->exchange_key(), devices,
      library::accept::AcceptRequest{.invitation_text = base::as_bytes(text),
                                     .confirmed_sender = confirmed,
                                     .actor = drive.identity->device_id(),
                                     .now = now});
  if (!row) co_return std::unexpected(sharing::from_share(row.error()));
  auto name = CO_TRY(display_name(drive, row->node_id, library::accept::kPlaceholderName));
  co_return dto::to_json(sharing::share_dto(*row, std::move(name)));
}

// This device's key for others to share with, and the fingerprint its own invitations show.
awaitable<CmdResult<Json>> sharing_key(Call& call) {
  co_return co_await with_drive(call, Need::kIdentity, [](state::Drive& drive) -> CmdResult<Json> {
    const auto& identity = *drive.identity;
    return dto::to_json(dto::SharingKeyDto{
        .public_key = crypto::b64::encode(identity.exchange_key().public_bytes()),
        .fingerprint =
            library::invitation::sender_fingerprint(identity.signing_key().public_bytes())});
  });
}

awaitable<CmdResult<Json>> share_revoke(Call& call) {
  auto share = CO_TRY(handlers::parse_share(call.args().get<std::string>("shareId")));
  state::AppState& app = call.app();
  auto found = co_await primary_of_open_drive(app);
  auto primary = CO_TRY(std::move(found));
  const std::int64_t now = app.now();
  auto revoked = co_await under_plain_lock(app, [&](state::SessionSlot& slot) {
    return sharing::revoke_share_blocking(slot, *primary, share, now);
  });
  auto outcome = CO_TRY(std::move(revoked));
  co_return dto::to_json(outcome);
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
      {"share_inspect", {{"invitationJson", ArgType::kText}}, SessionRule::kActive, share_inspect});
  rows.push_back({"share_accept",
                  {{"invitationJson", ArgType::kText}, {"senderFingerprint", ArgType::kText, true}},
                  SessionRule::kActive,
                  share_accept});
  rows.push_back(
      {"share_revoke", {{"shareId", ArgType::kText}}, SessionRule::kStepwise, share_revoke});
  rows.push_back({"sharing_key", {}, SessionRule::kActive, sharing_key});
}

}  // namespace tamblorix::app::commands
