#include "fault.hpp"

#include <utility>

namespace tamblorix::backup::fault {
namespace {

Hook& hook() {
  static Hook installed;
  return installed;
}

WriteCap& cap() {
  static WriteCap installed;
  return installed;
}

}  // namespace

void set_hook(Hook h) { hook() = std::move(h); }
void set_write_cap(WriteCap c) { cap() = std::move(c); }

int at(std::string_view point) { return hook() ? hook()(point) : 0; }

std::size_t write_cap(std::string_view point, std::size_t offered) {
  return cap() ? cap()(point, offered) : offered;
}

}  // namespace tamblorix::backup::fault
