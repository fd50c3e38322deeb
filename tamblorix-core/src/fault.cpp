/*
 * Keeps one process-wide hook, which set_hook replaces and at consults on every call.
 */
#include "fault.hpp"

#include <utility>

namespace tamblorix::core::fault {
namespace {

Hook& installed() {
  static Hook hook;
  return hook;
}

}  // namespace

void set_hook(Hook hook) { installed() = std::move(hook); }

int at(std::string_view point) {
  const Hook& hook = installed();
  // Calling an empty std::function throws bad_function_call, hence the test first.
  return hook ? hook(point) : 0;
}

}  // namespace tamblorix::core::fault
