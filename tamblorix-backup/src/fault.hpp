#pragma once

// A seam for tests of the archive and package writers and of the restore: named points at which
// a test can make the next step fail with an errno of its choice, cut writes short, or stop the
// process outright (a crash between two steps). Without hooks every point lets its step run.

#include <cstddef>
#include <functional>
#include <string_view>

namespace tamblorix::backup::fault {

// Returns 0 to let the step at `point` run, or the errno it must fail with. May end the process.
using Hook = std::function<int(std::string_view point)>;

// The most bytes the next write at `point` may take (the rest is left to a later write), or
// nothing to leave it whole.
using WriteCap = std::function<std::size_t(std::string_view point, std::size_t offered)>;

// Each installs its hook, or removes it when empty. Set from one thread while nothing else runs.
void set_hook(Hook hook);
void set_write_cap(WriteCap cap);

// 0, or the errno the hook chose for `point`.
[[nodiscard]] int at(std::string_view point);
// How many of `offered` bytes the write at `point` may take.
[[nodiscard]] std::size_t write_cap(std::string_view point, std::size_t offered);

}  // namespace tamblorix::backup::fault
