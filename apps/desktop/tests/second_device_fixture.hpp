#pragma once

// Device A is the open drive of the fixture; device B is a second application state of the same
// drive, made as pairing leaves it: a copy of A's catalogue without the journal and without A's
// identity, unlocked with the same passphrase (which gives B its own identity), then recorded by
// A as a trusted device with a journalled device_added entry.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "open_drive_commands.hpp"
#include "tamblorix/app/commands.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "test_support.hpp"

namespace tamblorix::app::testing {

class SecondDevice : public OpenDriveCommands {
 protected:
  void make_device_b() {
    const auto drive_id =
        contracts::ids::DriveId::parse(query<std::string>("SELECT id FROM drives"));
    ASSERT_TRUE(drive_id);
    const core::paths::DrivePaths paths(b_data_.path());
    ASSERT_TRUE(paths.ensure_drive_dirs(*drive_id));
    execute("VACUUM INTO '" + paths.drive_db(*drive_id).string() + "'");
    {
      auto copy = must(core::db::Db::open(paths.drive_db(*drive_id)), "opening B's catalogue");
      ASSERT_TRUE(
          copy.execute_batch("DELETE FROM sync_journal; UPDATE devices SET is_self = 0;"
                             " DELETE FROM drive_settings WHERE key = 'device_identity'"));
    }
    b_ = std::make_unique<CommandHarness>(b_data_.path(), commands::table());
    const Reply unlocked = b_->call("drive_unlock", {{"passphrase", kDrivePassphrase}});
    ASSERT_TRUE(unlocked.ok()) << unlocked.body;

    b_->with_slot([&](state::SessionSlot& slot) {
      ASSERT_TRUE(slot && slot->identity);
      const auto& id = *slot->identity;
      const auto& signing = id.signing_key().public_bytes();
      const auto exchange = id.exchange_key().public_bytes();
      with_drive([&](state::Drive& a) {
        ASSERT_TRUE(sync::store_rows::upsert_remote_device(
            a.catalogue, a.id, id.device_id(), base::ByteView(signing.data(), signing.size()),
            base::ByteView(exchange.data(), exchange.size()), std::nullopt, true,
            core::now_unix()));
        ASSERT_TRUE(
            sync::engine::journal_local(a.catalogue, *a.session, *a.identity,
                                        sync::engine::LocalChange::device_added(id.device_id())));
      });
    });
  }

  nlohmann::json b_ok(std::string_view name,
                      const nlohmann::json& args = nlohmann::json::object()) {
    const Reply reply = b_->call(name, args);
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.body;
    return reply.body;
  }

  TempDir b_data_;
  std::unique_ptr<CommandHarness> b_;
};

}  // namespace tamblorix::app::testing
