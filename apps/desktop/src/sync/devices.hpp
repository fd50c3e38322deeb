#pragma once

// A device row as the interface shows it, shared by the device list and pairing.

#include "tamblorix/app/dto.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::commands {

// The sealed display name opened ("Unnamed device" when there is none or it does not open) and
// the fingerprint of the row's public keys.
[[nodiscard]] dto::DeviceDto device_dto(const core::lifecycle::DriveSession& session,
                                        const sync::store_rows::DeviceRow& row);

}  // namespace tamblorix::app::commands
