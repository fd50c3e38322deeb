// The desktop application: logging, the application context, the window with the embedded page,
// the set-up of the application state, the background loop, then the GTK main loop until the
// window closes. `--self-test` checks the window end to end and exits 0 only if every check held.

#include <gtk/gtk.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "self_test.hpp"
#include "shell.hpp"
#include "tamblorix/app/assets.hpp"
#include "tamblorix/app/background.hpp"
#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/context.hpp"
#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/lib.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/secret.hpp"

namespace {

using namespace tamblorix;

struct Options {
  bool self_test = false;
  bool dev_server = false;
  std::filesystem::path screenshot;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--self-test") {
      options.self_test = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      options.screenshot = argv[++i];
#ifdef TAMBLORIX_DEV_SERVER
    } else if (arg == "--dev-server") {
      options.dev_server = true;
#endif
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Where the page comes from and which origin may call the bridge.
struct PageSource {
  std::string origin;
  std::string start_uri;
};

PageSource page_source(const Options& options) {
  if (options.dev_server) {
    const std::string origin(app::context::kDevServerOrigin);
    return {origin, origin + "/index.html"};
  }
  const std::string origin(app::assets::kOrigin);
  return {origin, origin + std::string(app::assets::kStartPath)};
}

// Builds the page source on a thread of its own with an 8 MiB stack, as the rest of start-up
// expects of the context. Ends the process when the thread cannot be made.
PageSource build_context(const Options& options) {
  struct Job {
    const Options* options;
    PageSource result;
  } job{&options, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        job->result = page_source(*job->options);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace

int main(int argc, char** argv) {
  base::disable_core_dumps();
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--self-test] [--screenshot FILE.png]\n", argv[0]);
    return 2;
  }
  app::lib::install_logging(app::lib::log_settings(
      std::getenv("NO_COLOR"), std::getenv(app::lib::kLogLevelVariable.data()), STDOUT_FILENO));
  const PageSource source = build_context(*options);

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr,
                 "Tamblorix Drive needs a graphical display: none could be opened (DISPLAY and "
                 "WAYLAND_DISPLAY name none that answers).\n");
    return 1;
  }
  const auto folder = app::lib::data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!folder) {
    std::fprintf(stderr, "Failed to set up the application: %s\n", folder.error().c_str());
    return 1;
  }

  const auto workers = std::max(2u, std::thread::hardware_concurrency());
  base::runtime::Runtime runtime(workers, 4);
  app::window::register_scheme();

  // The window exists before the state, as the event sink hands events to its bridge; the page
  // loads only after set-up, so no command arrives before the state.
  app::window::Shell* shell = nullptr;
  auto sink = app::events::EventSink::window(
      [&shell](std::string_view name, std::string_view json) -> std::expected<void, std::string> {
        if (shell == nullptr) return std::unexpected(std::string("no window"));
        shell->bridge().emit(name, json);
        return {};
      });
  auto state = app::lib::setup(*folder, sink);
  if (!state) {
    std::fprintf(stderr, "Failed to set up the application: %s\n", state.error().c_str());
    return 1;
  }
  app::dispatch::Dispatcher dispatcher(runtime.executor(), state->get(), app::commands::table());
  app::window::Shell window(dispatcher, source.origin, source.start_uri, options->dev_server);
  shell = &window;

  // Runs for the life of the process; nothing waits for it.
  [[maybe_unused]] auto background = runtime.spawn(app::background::background_loop(**state));

  bool passed = false;
  if (options->self_test) {
    app::window::start_self_test(
        window,
        [&runtime, &state] {
          boost::asio::post(runtime.executor(), [&state] { (*state)->events().lock_state(false); });
        },
        options->screenshot, passed);
  }
  window.load();
  gtk_main();
  // Closing the window ends the process with no step of its own: the drive is not locked and
  // nothing is saved. Tasks still running on the runtime end with it, without tearing down state
  // they may be using.
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  std::_Exit(options->self_test && !passed ? 1 : 0);
}
