// Revocation: the envelope off the provider first, then the row and its event together.
#include "tamblorix/sharing/revoke.hpp"

#include <nlohmann/json.hpp>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/sharing/store_rows.hpp"

namespace tamblorix::sharing::revoke {
namespace {

using contracts::error::DriveError;
using error::ShareError;

// A failure inside the transaction reaches the caller as the drive error it stands for.
ShareError through_drive_error(const DriveError& failure) {
  return ShareError::from_drive(failure);
}

}  // namespace

// The deletion cannot be rolled back, so the order matters: if the transaction fails afterwards, a
// second call finds the object gone, carries on and completes the revocation. Revoking a revoked
// share also succeeds and appends one more event.
Result<RevocationOutcome> revoke_share(core::db::Db& db,
                                       const core::lifecycle::DriveSession& session,
                                       provider_api::StorageProvider& provider,
                                       const ShareId& share, std::int64_t now) {
  const auto row = TRY(store_rows::get_share(db, share));
  // A share of another drive is answered as if it did not exist.
  if (!row || row->drive_id != session.drive_id()) {
    return std::unexpected(ShareError::not_found());
  }
  bool envelope_removed = true;
  auto deleted = base::runtime::block_on(
      provider.delete_object(core::keys::share_envelope(share.to_string())));
  if (!deleted) {
    // An envelope that is already gone does not stop the revocation and is only noted in the
    // event. Any other provider error returns before the database is changed, so the share keeps
    // its status.
    if (deleted.error().kind() != provider_api::ProviderErrorKind::kObjectNotFound) {
      return std::unexpected(ShareError::from_provider(deleted.error()));
    }
    envelope_removed = false;
  }
  nlohmann::json details = {
      {"share_type", contracts::enums::as_str(row->share_type)},
      {"permission", contracts::enums::as_str(row->permission)},
      {"previous_status", contracts::enums::as_str(row->status)},
      {"remote_envelope_removed", envelope_removed},
  };
  const store_rows::NewShareEvent revoked{.details = std::move(details),
                                          .actor = std::nullopt,
                                          .event_type = store_rows::ShareEventType::kRevoked};
  // The transaction body must return drive errors, so share errors are converted on the way out of
  // it and turned back by through_drive_error.
  auto to_drive = [](const ShareError& failure) { return failure.to_drive_error(); };
  TRY(map_error(core::db::with_transaction(
                    db,
                    [&]() -> contracts::error::Result<void> {
                      // The row update and the event share one transaction, so a revoked status is
                      // not stored without its event.
                      TRY(map_error(store_rows::revoke_share_row(db, share, now), to_drive));
                      TRY(map_error(
                          store_rows::append_event(db, share, &session.keyring(), revoked, now),
                          to_drive));
                      return {};
                    }),
                through_drive_error));
  // Only reports that a shared folder calls for rotation; no key is rotated here.
  return RevocationOutcome{
      .share_id = share,
      .rotation_required = row->share_type == contracts::enums::ShareType::kSharedFolder};
}

}  // namespace tamblorix::sharing::revoke
