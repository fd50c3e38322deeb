// tamblorix-test-bridge: the page the window embeds, served on loopback to an ordinary browser,
// with the application's real dispatcher behind its bridge, for the browser runs against the
// real core. A fresh temporary data folder, the in-memory credential store and the lowest
// key-derivation costs the core accepts; the background loop runs as in the window. With
// TAMBLORIX_TEST_BRIDGE_KEYCHAIN=1 the credential store is the Secret Service of the session, as
// in the window, so a run can show what the window shows without one.
//
// Prints "tamblorix-test-bridge: http://127.0.0.1:<port>/index.html?token=<token>" once it
// listens (the page at that address passes the token on with every call), then runs
// until SIGINT or SIGTERM, or until the process that started it ends. The data folder goes with
// it. Test builds only: never installed, never part of the application.

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "bridge_server.hpp"
#include "tamblorix/app/background.hpp"
#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/lib.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/kdf.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace {

using namespace tamblorix;

// The floor of the accepted range: a drive made here unlocks in milliseconds.
constexpr crypto::kdf::KdfParams kFloorKdf{crypto::kdf::KdfAlgorithm::kArgon2id,
                                           crypto::kdf::kMinMemoryKib, 1, 1};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
  // A test run that dies must not leave the bridge behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;

  app::lib::install_logging(app::lib::log_settings(
      std::getenv("NO_COLOR"), std::getenv(app::lib::kLogLevelVariable.data()), STDOUT_FILENO));
  std::optional<base::testing::TempDir> data(std::in_place, "tamblorix-test-bridge");
  base::runtime::Runtime runtime(2, 2);
  boost::asio::io_context io(1);

  std::atomic<app::test_bridge::BridgeServer*> server{nullptr};
  auto sink = app::events::EventSink::window(
      [&server](std::string_view name, std::string_view json) -> std::expected<void, std::string> {
        auto* bridge = server.load();
        if (bridge == nullptr) return std::unexpected(std::string("no bridge yet"));
        bridge->emit(name, json);
        return {};
      });
  const char* keychain = std::getenv("TAMBLORIX_TEST_BRIDGE_KEYCHAIN");
  auto state =
      app::state::AppState::with_kdf(data->path(), sink, kFloorKdf,
                                     keychain != nullptr && std::string_view(keychain) == "1"
                                         ? app::credentials::CredentialStore::keychain()
                                         : app::credentials::CredentialStore::in_memory());
  app::dispatch::Dispatcher dispatcher(runtime.executor(), state.get(), app::commands::table());
  // Every call must carry this; only whoever reads the line printed below learns it.
  const std::string token = crypto::b64::encode(crypto::rng::random_bytes(32));
  app::test_bridge::BridgeServer bridge(io, dispatcher, token);
  server = &bridge;
  // Runs for the life of the process; nothing waits for it.
  [[maybe_unused]] auto background = runtime.spawn(app::background::background_loop(*state));

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  bridge.start();
  std::printf("tamblorix-test-bridge: http://127.0.0.1:%u/index.html?token=%s\n", bridge.port(),
              token.c_str());
  std::fflush(stdout);
  io.run();

  // As the window: commands still running end with the process, without teardown of the state
  // they may be using. Only the data folder is cleaned up.
  data.reset();
  std::fflush(stdout);
  std::_Exit(0);
}
