#pragma once

// The test bridge's HTTP server: on 127.0.0.1 only, at a port the system picks, it serves the
// page the window embeds (with the bridge script) and answers the script's calls with the
// application's dispatcher, the way the window's bridge does: application commands go to the
// dispatcher, "plugin:event|listen" / "plugin:event|unlisten" are answered here, the file dialogs
// with the answers the test driver scripted beforehand (the page's own origin only), every other
// "plugin:" command is refused. Events reach the page through a long poll.
//
// Test builds only; the window program never links it.

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::test_bridge {

class BridgeServer {
 public:
  // Binds the listening socket; every call must carry `token` (page.hpp, token_matches).
  // REQUIRES: `io` is run by one thread only (the server's state lives on it), and it and
  // `dispatcher` outlive every request; `token` is not empty. Throws when it cannot bind.
  BridgeServer(boost::asio::io_context& io, dispatch::Dispatcher& dispatcher, std::string token);
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;
  ~BridgeServer();

  [[nodiscard]] unsigned short port() const;

  // Starts accepting connections on `io`.
  void start();

  // Queues the event for every page's listeners of its name. Any thread. `json` is the payload
  // as compact JSON text.
  void emit(std::string_view name, std::string_view json);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tamblorix::app::test_bridge
