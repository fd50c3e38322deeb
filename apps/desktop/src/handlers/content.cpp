/*
 * Takes the last normal component of a path as a file name, giving nothing when it is absent, not
 * valid UTF-8 or refused by the node name check.
 */
#include "tamblorix/app/handlers/content.hpp"

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/nodes.hpp"

namespace tamblorix::app::handlers::content {

std::optional<std::string> file_name_of(std::string_view path) {
  const auto name = last_normal_component(path);
  if (!name || !contracts::utf8::valid(*name)) return std::nullopt;
  if (!core::nodes::validate_name(*name)) return std::nullopt;
  return std::string(*name);
}

}  // namespace tamblorix::app::handlers::content
