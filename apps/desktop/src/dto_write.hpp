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

// put for objects written many thousand times (the children of a listing): the member goes
// straight onto the end of the object, without the lookup of its key that put makes first.
// REQUIRES: `key` is not among `members` yet.
template <class T>
void append(nlohmann::ordered_json::object_t& members, std::string_view key, const T& value) {
  members.emplace_back(std::string(key), wire(value));
}

template <class T>
void append(nlohmann::ordered_json::object_t& members, std::string_view key,
            const std::optional<T>& value) {
  if (value) append(members, key, *value);
}

}  // namespace tamblorix::app::dto::detail
