// A message of the page's bridge, as the window and the test bridge read it: the bounded parse,
// the call's shape, the event commands' readers, and every command's argument checks. Nothing
// may crash, and a message the parser refuses must leave its text zeroed like any other.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/ipc.hpp"

namespace {

using namespace tamblorix::app;

const auto kTable = commands::table();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto message = ipc::parse_message(text);
  if (!std::ranges::all_of(text, [](char c) { return c == '\0'; })) std::abort();
  if (!message) return 0;
  (void)ipc::read_listen(*message);
  (void)ipc::read_unlisten(*message);
  auto call = ipc::read_call(*message);
  if (!call) return 0;
  for (const auto& spec : kTable) (void)dispatch::extract(spec, call->args);
  return 0;
}
