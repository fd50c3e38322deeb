#pragma once

// The toolbox every command handler shares: taking the session, turning raw argument texts into
// typed values before any catalogue work (a bad argument is invalid_input with the detail
// "<argument>:<reason>"), and the node data object.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/app/dto.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/nodes.hpp"

namespace tamblorix::app::handlers {

using error::CmdResult;

// --- The session ---

// Waits for the session lock in arrival order, enforces auto-lock on the open drive and records
// activity (also when the check has just locked the drive, and with an empty slot). A failed
// auto-lock releases the lock and is the answer. An auto-lock still returns the guard; the
// command then finds the drive locked.
[[nodiscard]] boost::asio::awaitable<CmdResult<state::SessionGuard>> acquire(state::AppState& app);
// The same without recording activity: for the polls that the interface sends on a timer, so
// that an unattended window still lets the drive lock.
[[nodiscard]] boost::asio::awaitable<CmdResult<state::SessionGuard>> acquire_quiet(
    state::AppState& app);

// --- Identifiers: any standard UUID text form, "<kind>_id:invalid" otherwise ---

[[nodiscard]] CmdResult<contracts::ids::NodeId> parse_node(std::string_view text);
[[nodiscard]] CmdResult<contracts::ids::ShareId> parse_share(std::string_view text);
[[nodiscard]] CmdResult<contracts::ids::DeviceId> parse_device(std::string_view text);
[[nodiscard]] CmdResult<contracts::ids::VersionId> parse_version(std::string_view text);
[[nodiscard]] CmdResult<contracts::ids::ConflictId> parse_conflict(std::string_view text);
[[nodiscard]] CmdResult<contracts::ids::ProviderId> parse_provider(std::string_view text);
[[nodiscard]] CmdResult<contracts::ids::TransferId> parse_transfer(std::string_view text);
// In the given order; the first text that fails is the answer.
[[nodiscard]] CmdResult<std::vector<contracts::ids::NodeId>> parse_node_ids(
    std::span<const std::string> texts);

// --- Other checks ---

inline constexpr std::size_t kMinPassphraseBytes = 8;
inline constexpr std::size_t kMaxPassphraseBytes = 1024;
inline constexpr std::size_t kMaxSelection = 10000;

// 8 to 1,024 bytes of UTF-8 (bytes, not characters): "passphrase:too_short" / "too_long".
[[nodiscard]] CmdResult<void> check_passphrase(std::string_view passphrase);
// 1 to 10,000 entries: "selection:empty" / "selection:too_large". Looks at the count only.
[[nodiscard]] CmdResult<void> check_selection(std::size_t count);
// A path that begins with "/" and has no ".." component ("." components are fine), as given:
// not resolved, not normalised, not checked for existence. Otherwise invalid_input `code`.
[[nodiscard]] CmdResult<std::filesystem::path> require_absolute(std::string_view path,
                                                                std::string_view code);

// --- The node data object ---

// The MIME type guessed from the name's extension (ASCII case-insensitive), or nothing.
[[nodiscard]] std::optional<std::string_view> mime_hint(std::string_view name);
// The object of a listed node, whose name the core has already opened. Cannot fail.
[[nodiscard]] dto::NodeDto node_dto(const core::nodes::NodeEntry& entry);
// The row of a folder listing, the entry's name moved into it. Cannot fail.
[[nodiscard]] dto::ListedNodeDto listed_node_dto(core::nodes::NodeEntry&& entry);

// The last component of `path` read as a path (trailing "/" and "." components ignored), unless
// it is "..", or there is none (the root, an empty text).
[[nodiscard]] std::optional<std::string_view> last_normal_component(std::string_view path);

}  // namespace tamblorix::app::handlers
