/*
 * Takes ownership of an unlocked drive's keyring by move, and gives the drive id as text for use
 * as a binding.
 */
#include "tamblorix/core/lifecycle_session.hpp"

#include <utility>

namespace tamblorix::core::lifecycle {

DriveSession::DriveSession(crypto::hierarchy::DriveKeyring keyring,
                           contracts::ids::DriveId drive_id, std::int64_t unlocked_at)
    : keyring_(std::move(keyring)), drive_id_(drive_id), unlocked_at_(unlocked_at) {}

std::string DriveSession::binding() const { return drive_id_.to_string(); }

}  // namespace tamblorix::core::lifecycle
