/*
 * Turns the raw text and counts of a command's arguments into typed ids, paths and accepted sizes,
 * or into an invalid error whose code names the argument. The id parsers share one template, and
 * the two path helpers share one walk over the components between slashes. Nothing here touches
 * the drive or the file system, so the checks can run before the session is taken.
 */
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::handlers {
namespace {

using error::CmdError;

template <class Id>
CmdResult<Id> parse_id(std::string_view text, std::string_view code) {
  auto id = Id::parse(text);
  if (!id) return std::unexpected(CmdError::invalid(code));
  return *id;
}

// Calls `visit` with each component between slashes, empty ones included.
template <class F>
void for_each_component(std::string_view path, F&& visit) {
  std::size_t start = 0;
  // The bound includes path.size(), so a trailing slash still yields its empty last part: "/a/"
  // visits "", "a" and "". An empty path visits one empty part.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    visit(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

CmdResult<contracts::ids::NodeId> parse_node(std::string_view text) {
  return parse_id<contracts::ids::NodeId>(text, "node_id:invalid");
}
CmdResult<contracts::ids::ShareId> parse_share(std::string_view text) {
  return parse_id<contracts::ids::ShareId>(text, "share_id:invalid");
}
CmdResult<contracts::ids::DeviceId> parse_device(std::string_view text) {
  return parse_id<contracts::ids::DeviceId>(text, "device_id:invalid");
}
CmdResult<contracts::ids::VersionId> parse_version(std::string_view text) {
  return parse_id<contracts::ids::VersionId>(text, "version_id:invalid");
}
CmdResult<contracts::ids::ConflictId> parse_conflict(std::string_view text) {
  return parse_id<contracts::ids::ConflictId>(text, "conflict_id:invalid");
}
CmdResult<contracts::ids::ProviderId> parse_provider(std::string_view text) {
  return parse_id<contracts::ids::ProviderId>(text, "provider_id:invalid");
}
CmdResult<contracts::ids::TransferId> parse_transfer(std::string_view text) {
  return parse_id<contracts::ids::TransferId>(text, "transfer_id:invalid");
}

// Stops at the first text that is no id and returns that error without the ids parsed so far.
// Order and duplicates are kept, and an empty span gives an empty list.
CmdResult<std::vector<contracts::ids::NodeId>> parse_node_ids(std::span<const std::string> texts) {
  std::vector<contracts::ids::NodeId> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) ids.push_back(TRY(parse_node(text)));
  return ids;
}

CmdResult<void> check_passphrase(std::string_view passphrase) {
  // Lengths are counted in bytes, not characters, and both limits are themselves accepted.
  if (passphrase.size() < kMinPassphraseBytes) {
    return std::unexpected(CmdError::invalid("passphrase:too_short"));
  }
  if (passphrase.size() > kMaxPassphraseBytes) {
    return std::unexpected(CmdError::invalid("passphrase:too_long"));
  }
  return {};
}

CmdResult<void> check_selection(std::size_t count) {
  if (count == 0) return std::unexpected(CmdError::invalid("selection:empty"));
  if (count > kMaxSelection) return std::unexpected(CmdError::invalid("selection:too_large"));
  return {};
}

CmdResult<std::filesystem::path> require_absolute(std::string_view path, std::string_view code) {
  bool parent_component = false;
  // Compares whole components, so "/a/../b" is refused while "/a/..b" passes.
  for_each_component(path, [&](std::string_view part) { parent_component |= part == ".."; });
  if (path.empty() || path.front() != '/' || parent_component) {
    return std::unexpected(CmdError::invalid(code));
  }
  return std::filesystem::path(path);
}

// The result is a view into `path` and lives no longer than its text. "/a/b/./" gives "b"; "/" and
// "/a/.." give nothing, but "/a/../b" gives "b" because only the last part that counts is tested.
std::optional<std::string_view> last_normal_component(std::string_view path) {
  std::optional<std::string_view> last;
  for_each_component(path, [&](std::string_view part) {
    if (!part.empty() && part != ".") last = part;
  });
  if (last == "..") return std::nullopt;
  return last;
}

}  // namespace tamblorix::app::handlers
