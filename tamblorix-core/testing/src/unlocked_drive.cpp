/*
 * Builds a working drive for tests: a catalogue in a temporary folder, a session whose keys fit
 * the drive, its root folder and its object store. The constructor chains the steps, with
 * make_drive choosing between the real lifecycle and random keys. The random path and add_node
 * share sealed_node_row, so their nodes are sealed under the session's own keyring.
 */
#include "tamblorix/core/testing/unlocked_drive.hpp"

#include <utility>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::core::testing {
namespace {

using contracts::enums::NodeType;
using contracts::ids::DriveId;

db::Db open_catalogue(const std::filesystem::path& dir) {
  return must(db::Db::open(dir / "drive.sqlite3"), "opening the test catalogue");
}

// Both paths return a session that belongs to the rows just written. On the random path the
// session is made before the root, because the root's key and name are sealed with its keyring; a
// second random_session would have other keys.
lifecycle::DriveSession make_drive(db::Db& db, UnlockedDrive::Keys keys) {
  const DriveId id = DriveId::generate();
  if (keys == UnlockedDrive::Keys::kCreated) {
    must(lifecycle::create_drive_with_id(db, id, passphrase(), std::nullopt, kQuickKdf),
         "creating the test drive");
    return must(lifecycle::DriveManager(db).unlock(id, passphrase()), "unlocking the test drive");
  }
  must(db::insert_drive(db, db::DriveRow{.id = id, .created_at = 100, .updated_at = 100}),
       "adding the test drive's row");
  auto session = random_session(id);
  must(db::insert_node(db, sealed_node_row(session, std::nullopt, NodeType::kFolder, "/")),
       "adding the test drive's root");
  return session;
}

}  // namespace

base::SecretBytes passphrase(std::string_view text) {
  return base::SecretBytes::copy_of(base::as_bytes(text));
}

// The domain keys are made under the same master key and drive id that the keyring is then
// unlocked with. The master is moved away only in that last use.
lifecycle::DriveSession random_session(const DriveId& drive, std::int64_t unlocked_at) {
  auto master = crypto::rng::random_secret(32);
  const auto pairs =
      must(crypto::hierarchy::new_domain_keys(master, drive.to_string()), "making domain keys");
  auto keyring =
      must(crypto::hierarchy::DriveKeyring::unlock(std::move(master), drive.to_string(), pairs),
           "opening fresh domain keys");
  return lifecycle::DriveSession(std::move(keyring), drive, unlocked_at);
}

// The id comes first because both the node key and the sealed name are made for it. The wrapped
// key is moved out last, after key.key has sealed the name.
db::NodeRow sealed_node_row(const lifecycle::DriveSession& session,
                            std::optional<contracts::ids::NodeId> parent, NodeType type,
                            std::string_view name, std::int64_t at) {
  const auto id = contracts::ids::NodeId::generate();
  auto key = must(session.keyring().new_node_key(id.to_string()), "making a node key");
  const auto token = must(nodes::search_token(session.keyring(), name), "hashing a name");
  return db::NodeRow{
      .id = id,
      .drive_id = session.drive_id(),
      .parent_id = parent,
      .node_type = type,
      .name_encrypted =
          must(nodes::seal_name_with(key.key, session.drive_id(), id, name), "sealing a name"),
      .name_search_token = db::Bytes(token.begin(), token.end()),
      .created_at = at,
      .updated_at = at,
      .metadata_key_wrapped = std::move(key.wrapped)};
}

// The members are built in the order the class declares them, and each needs an earlier one: the
// catalogue needs the folder, the root needs the session's drive id. They are destroyed in
// reverse, so the folder goes last.
UnlockedDrive::UnlockedDrive(Keys keys)
    : dir_("tamblorix-drive"),
      db_(open_catalogue(dir_.path())),
      session_(make_drive(db_, keys)),
      root_(must(db::root_node_id(db_, session_.drive_id()), "finding the test drive's root")),
      store_(must(store::ObjectStore::open(dir_ / "objects"), "opening the test store")) {}

contracts::ids::NodeId UnlockedDrive::add_node(std::optional<contracts::ids::NodeId> parent,
                                               NodeType type, std::string_view name) {
  const auto row = sealed_node_row(session_, parent, type, name);
  must(db::insert_node(db_, row), "adding a node");
  return row.id;
}

}  // namespace tamblorix::core::testing
