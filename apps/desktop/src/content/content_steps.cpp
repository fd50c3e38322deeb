/*
 * Supplies the small steps that moving and versioning file contents rest on: naming an import
 * after its path, telling the sync journal about new versions, opening a device's stored name,
 * switching a node's current version and trimming a text. They share no state beyond the drive
 * passed in. The import journalling needs both a session and an identity in that drive and does
 * nothing when either is absent.
 */
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/content.hpp"
#include "tamblorix/app/handlers/nodes.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/version_restore.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::handlers::content {

using contracts::error::DriveError;

contracts::error::Result<std::string> file_name_of(std::string_view path) {
  const auto name = last_normal_component(path);
  if (!name) return std::unexpected(DriveError::invalid_input("import:no_file_name"));
  TRY(core::nodes::validate_name(*name));
  return std::string(*name);
}

void journal_import(state::Drive& drive, const contracts::ids::NodeId& node,
                    const contracts::ids::VersionId& version) {
  if (!drive.session || !drive.identity) return;
  auto entries = sync::engine::journal_local_import(drive.catalogue, *drive.session,
                                                    *drive.identity, node, version);
  // A failed journal entry is only logged, so that it does not turn the import into a failure.
  if (!entries) spdlog::warn("import was not journalled code={}", entries.error().code());
}

core::import::AfterImport journal_import_hook(state::Drive& drive) {
  if (!drive.session || !drive.identity) return {};
  return sync::engine::journal_after_import(*drive.session, &*drive.identity);
}

std::optional<std::string> device_name(state::Drive& drive,
                                       const core::lifecycle::DriveSession& session,
                                       const contracts::ids::DeviceId& device) {
  auto row = sync::store_rows::device_by_id(drive.catalogue, device);
  // A failed query, an unknown device and a device without a stored name all read as no name.
  if (!row || !*row || !(*row)->display_name_encrypted) return std::nullopt;
  auto name = sync::identity::DeviceIdentity::open_device_name(session, device,
                                                               *(*row)->display_name_encrypted);
  if (!name) return std::nullopt;
  return std::move(*name);
}

error::CmdResult<void> set_current_transaction(state::Drive& drive,
                                               const contracts::ids::NodeId& node,
                                               const contracts::ids::VersionId& version,
                                               std::int64_t now) {
  auto tx = TRY(core::db::Transaction::begin(drive.catalogue));
  TRY(core::db::make_version_current(drive.catalogue, node, version, now));
  // Written before the commit, so that the new current version and its journal record belong to
  // one transaction.
  nodes::journal(drive, sync::engine::LocalChange::version_added(node, version));
  TRY(tx.commit());
  return {};
}

// Returns a view into the caller's text, which must outlive it. For U+3000 (three bytes), "a" and
// a space, `begin` moves from 0 to 3 and `end` from 5 to 4, which leaves "a".
std::string_view trim_white_space(std::string_view query) {
  // ICU walks with 32-bit offsets; a text that long is refused for its length anyway.
  if (query.size() > static_cast<std::size_t>(INT32_MAX)) return query;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(query.data());
  auto begin = static_cast<std::int32_t>(0);
  auto end = static_cast<std::int32_t>(query.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, end, c);
    // A negative `c` marks malformed UTF-8: trimming stops there and keeps those bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // In an all-white text `begin` has already met `end`, so this loop is skipped and the result is
  // empty.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return query.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace tamblorix::app::handlers::content
