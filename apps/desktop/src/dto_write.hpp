#pragma once

// Helpers for writing data objects: identifiers as hyphenated text, enumerations as their
// texts, empty optionals left out.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <type_traits>

#include "tamblorix/contracts/enums.hpp"

namespace tamblorix::app::dto::detail {

template <class T>
nlohmann::ordered_json wire(const T& value) {
  if constexpr (std::is_enum_v<T>) {
    return contracts::enums::as_str(value);
  } else if constexpr (requires { value.to_string(); }) {
    return value.to_string();
  } else {
    return value;
  }
}

template <class T>
void put(nlohmann::ordered_json& object, std::string_view key, const T& value) {
  object[std::string(key)] = wire(value);
}

template <class T>
void put(nlohmann::ordered_json& object, std::string_view key, const std::optional<T>& value) {
  if (value) put(object, key, *value);
}

}  // namespace tamblorix::app::dto::detail
