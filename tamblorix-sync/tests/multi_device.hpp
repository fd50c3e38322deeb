#pragma once

// The shared drive of the sync testing library, with what only tests need.

#include <gtest/gtest.h>

#include "tamblorix/sync/testing/shared_drive.hpp"

namespace tamblorix::sync::testing {

// A pass that must succeed; its counters.
inline SyncReport synced(Device& device, provider_api::StorageProvider& provider) {
  auto report = device.sync(provider);
  EXPECT_TRUE(report.has_value()) << device.name() << ": " << report.error();
  return report ? report->counts : SyncReport{};
}

}  // namespace tamblorix::sync::testing
