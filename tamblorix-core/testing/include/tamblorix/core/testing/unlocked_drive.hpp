#pragma once

// A drive to test against, for the tests and benchmarks of the core and of the components above
// it: a temporary folder holding a catalogue, a drive in it unlocked into a session, its root
// folder and its object store. And the pieces it is made of: random drive sessions, sealed node
// rows, quick key-derivation costs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/store.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::core::testing {

// The smallest Argon2id costs the allowed range has, so that each derivation stays quick under
// the sanitizers.
inline constexpr crypto::kdf::KdfParams kQuickKdf{.m_cost_kib = 8192, .t_cost = 1, .p_cost = 1};

// The passphrase every created UnlockedDrive has.
inline constexpr std::string_view kPassphrase = "correct horse battery staple";

// `text` as the wiping buffer the lifecycle takes passphrases in.
[[nodiscard]] base::SecretBytes passphrase(std::string_view text = kPassphrase);

// A session of `drive` over fresh random keys, as an unlock would hand one out, but without a
// passphrase or a catalogue. `unlocked_at` in unix seconds.
[[nodiscard]] lifecycle::DriveSession random_session(const contracts::ids::DriveId& drive,
                                                     std::int64_t unlocked_at = 100);

// A node of the session's drive with a fresh id and node key: the key wrapped, the name sealed
// and its search token set, created and updated at `at`. Not inserted.
[[nodiscard]] db::NodeRow sealed_node_row(const lifecycle::DriveSession& session,
                                          std::optional<contracts::ids::NodeId> parent,
                                          contracts::enums::NodeType type, std::string_view name,
                                          std::int64_t at = 100);

// Move-only; used by one thread at a time, as its Db is. Every step of making it must succeed:
// the constructor aborts with a message when one fails, since no test can run without it.
class UnlockedDrive {
 public:
  enum class Keys : std::uint8_t {
    // Created by the lifecycle under kPassphrase with kQuickKdf costs, then unlocked with it:
    // envelope, domain keys, default settings, the root "/", and the "drive_created" and
    // "unlock_succeeded" events, as a user's new drive has them.
    kCreated,
    // random_session keys: a drives row with default settings created at time 100 and a
    // sealed root "/", without envelope, domain keys or events. For tests below the lifecycle.
    kRandom,
  };

  explicit UnlockedDrive(Keys keys = Keys::kCreated);

  // The folder: the catalogue "drive.sqlite3", the store "objects/", room for a test's files.
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] db::Db& db() { return db_; }
  [[nodiscard]] const lifecycle::DriveSession& session() const { return session_; }
  [[nodiscard]] const contracts::ids::DriveId& id() const { return session_.drive_id(); }
  [[nodiscard]] const contracts::ids::NodeId& root() const { return root_; }
  [[nodiscard]] const store::ObjectStore& store() const { return store_; }

  // Inserts sealed_node_row(session(), parent, type, name) and returns its id.
  contracts::ids::NodeId add_node(std::optional<contracts::ids::NodeId> parent,
                                  contracts::enums::NodeType type, std::string_view name);

 private:
  base::testing::TempDir dir_;
  db::Db db_;
  lifecycle::DriveSession session_;
  contracts::ids::NodeId root_;
  store::ObjectStore store_;
};

}  // namespace tamblorix::core::testing
