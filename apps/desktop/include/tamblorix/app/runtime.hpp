#pragma once

// The shared asynchronous runtime (worker threads, blocking pool, run_blocking, block_on) as
// the application names it.

#include "tamblorix/provider_api/runtime.hpp"

namespace tamblorix::app {
namespace runtime = provider_api::runtime;
}  // namespace tamblorix::app
