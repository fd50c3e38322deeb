#pragma once

// A seam for tests of file-writing code: named points at which a test can make the next step
// fail with an errno of its choice (a full disk, a denied permission) or stop the process
// outright (a crash between two steps). Without a hook every point lets the step run.

#include <functional>
#include <string_view>

namespace tamblorix::core::fault {

// Returns 0 to let the step at `point` run, or the errno it must fail with. May also end the
// process. Set from one thread while nothing else runs; the seam holds no lock.
using Hook = std::function<int(std::string_view point)>;

// Installs `hook`, or removes it when empty.
void set_hook(Hook hook);

// 0, or the errno the hook chose for `point`.
[[nodiscard]] int at(std::string_view point);

}  // namespace tamblorix::core::fault
