#include "tamblorix/app/handlers/content.hpp"

#include <spdlog/spdlog.h>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/sync/engine.hpp"

namespace tamblorix::app::handlers::content {

std::optional<std::string> file_name_of(std::string_view path) {
  const auto name = last_normal_component(path);
  if (!name || !contracts::utf8::valid(*name)) return std::nullopt;
  if (!core::nodes::validate_name(*name)) return std::nullopt;
  return std::string(*name);
}

void journal_import(state::Drive& drive, const contracts::ids::NodeId& node,
                    const contracts::ids::VersionId& version) {
  if (!drive.session || !drive.identity) return;
  auto entries = sync::engine::journal_local_import(drive.catalogue, *drive.session,
                                                    *drive.identity, node, version);
  if (!entries) spdlog::warn("import was not journalled code={}", entries.error().code());
}

core::import::AfterImport journal_import_hook(state::Drive& drive) {
  if (!drive.session || !drive.identity) return {};
  return sync::engine::journal_after_import(*drive.session, &*drive.identity);
}

}  // namespace tamblorix::app::handlers::content
