// The test bridge: what it changes of the page, which requests it refuses, and its calls and
// events answered over real HTTP by the real dispatcher.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "bridge_server.hpp"
#include "page.hpp"
#include "tamblorix/app/commands.hpp"

namespace tamblorix::app::test_bridge {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The page tests are plain function calls, so nothing has to listen on this port; the server tests
// further down build their own origin from the port they are given.
constexpr std::string_view kOrigin = "http://127.0.0.1:4242";

// widen_policy appends the origin to the sources of connect-src and leaves the other directives as
// they are. A policy without that directive gives nullopt, not a policy with one added, so the
// caller can tell that there was nothing to widen.
TEST(TestBridgePage, WidensOnlyTheConnectSourceOfThePolicy) {
  struct Case {
    std::string_view policy;
    std::optional<std::string> widened;
  };
  // The name must match as a whole directive: xconnect-src contains the text connect-src and is
  // still not taken. The origin goes in before the semicolon when another directive follows, and
  // at the end when none does. After 'none' it is simply appended, since browsers ignore 'none'
  // once another source stands beside it.
  const Case cases[] = {
      {"default-src 'self'; connect-src ipc:; img-src data:",
       "default-src 'self'; connect-src ipc: http://127.0.0.1:4242; img-src data:"},
      {"default-src 'self'; connect-src ipc:",
       "default-src 'self'; connect-src ipc: http://127.0.0.1:4242"},
      {"connect-src 'none'", "connect-src 'none' http://127.0.0.1:4242"},
      {"default-src 'self'; xconnect-src ipc:", std::nullopt},
      {"default-src 'self'", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto widened = widen_policy(c.policy, kOrigin);
    EXPECT_EQ(widened, c.widened) << c.policy;
  }
}

// bridge_page makes two changes, the widened policy and the added script, and gives no page unless
// it finds the places for both.
TEST(TestBridgePage, LoadsTheBridgeBeforeTheMainModuleAndKnowsNoOtherPage) {
  const std::string built =
      "<head>\n    <meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
      "connect-src ipc:\" />\n    <title>Tamblorix Drive</title>\n    <script type=\"module\" "
      "crossorigin src=\"./assets/index-x.js\"></script>\n</head>";
  const auto page = bridge_page(built, kOrigin);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("content=\"default-src 'self'; connect-src ipc: http://127.0.0.1:4242\""),
            std::string::npos);
  const auto bridge = page->find("<script src=\"/__tx/bridge.js\"></script>");
  ASSERT_NE(bridge, std::string::npos);
  // A plain script runs while the page is still being parsed, whereas a module waits until parsing
  // is done. Standing first, the bridge is in place when the main module starts.
  EXPECT_LT(bridge, page->find("<script type=\"module\""));
  // Everything else stays as built.
  EXPECT_NE(page->find("<title>Tamblorix Drive</title>"), std::string::npos);

  // The first input has the module but no policy, the second a policy but no module; each one
  // alone is refused.
  EXPECT_FALSE(bridge_page("<head><script type=\"module\" src=\"a.js\"></script></head>", kOrigin));
  EXPECT_FALSE(bridge_page(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src ipc:\">", kOrigin));
}

TEST(TestBridgePage, AcceptsOnlyItsOwnLoopbackOrigin) {
  struct Case {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    // True for a request that makes a call, false for one that fetches a page or script. A browser
    // may leave Origin out of a plain fetch, so only a call is refused for lacking it.
    bool call;
    bool accepted;
  };
  // Host and Origin are compared whole, port included. The .evil.example row begins with the right
  // origin, so a prefix comparison would let it in, and "null" is what browsers send for a page
  // with an opaque origin, such as a sandboxed frame.
  const Case cases[] = {
      {"127.0.0.1:4242", std::nullopt, false, true},
      {"127.0.0.1:4242", kOrigin, false, true},
      {"127.0.0.1:4242", kOrigin, true, true},
      {"127.0.0.1:4242", std::nullopt, true, false},  // a call must say where it comes from
      {"localhost:4242", kOrigin, false, false},      // rebinding a name onto the loopback
      {"127.0.0.1:4243", kOrigin, false, false},
      {"127.0.0.1", kOrigin, false, false},
      {std::nullopt, kOrigin, false, false},
      {"127.0.0.1:4242", "http://localhost:4242", true, false},
      {"127.0.0.1:4242", "http://127.0.0.1:4242.evil.example", true, false},
      {"127.0.0.1:4242", "null", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own_request(c.host, c.origin, kOrigin, c.call), c.accepted)
        << c.host.value_or("-") << " " << c.origin.value_or("-") << " " << c.call;
  }
}

TEST(TestBridgePage, TakesOnlyItsOwnTokenWhole) {
  const std::string token = "kq3V0b-9x_T2mZ8rW1yNfA4cE7hJ5uL6pD0sG3iO2vQ";
  struct Case {
    std::optional<std::string_view> given;
    bool taken;
  };
  // The near misses are the token without its last character, with one added, and with its first
  // letter in the other case, so neither a common prefix nor a comparison that ignores case is
  // enough.
  const Case cases[] = {
      {token, true},        {std::nullopt, false},
      {"", false},          {std::string_view(token).substr(0, token.size() - 1), false},
      {token + "x", false}, {"Kq3V0b-9x_T2mZ8rW1yNfA4cE7hJ5uL6pD0sG3iO2vQ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_matches(c.given, token), c.taken) << c.given.value_or("(none)");
  }
  // The two strings are equal here, so equality alone would accept them; an empty expected token
  // has to be refused on its own.
  EXPECT_FALSE(token_matches("", "")) << "a bridge without a token lets nothing through";
}

TEST(TestBridgePage, ShapesADialogAnswerAsTheWindowDoes) {
  const base::testing::TempDir folder("tamblorix-dialog-reply");
  const std::string existing = folder / "existing.txt";
  const std::string fresh = folder / "fresh.txt";
  // Only this file is created. The other path is just a name, because the reply to a save depends
  // on whether the chosen file is on disk.
  std::ofstream(existing) << "the user's own file";
  const std::vector<std::string> two{"/tmp/a", "/tmp/b"};
  const nlohmann::json several{{"multiple", true}};
  const nlohmann::json no_replace{{"replace", false}};
  // A save answers with an object of path and replace, whereas an open answers with a bare path or
  // an array of paths.
  const auto saved = [](const std::string& path, bool replace) {
    return nlohmann::json{{"path", path}, {"replace", replace}};
  };
  struct Case {
    std::string_view command;
    nlohmann::json options;
    ScriptedChoice choice;
    nlohmann::json reply;
  };
  // For an open, the option decides the shape, not the number of paths: with multiple set to true
  // even one path comes back as an array, and without it two paths give the first. The string
  // "yes" does not count as true. An empty choice stands for a cancelled dialog and gives null for
  // both commands.
  const Case cases[] = {
      {"plugin:dialog|open", several, {two}, nlohmann::json{"/tmp/a", "/tmp/b"}},
      {"plugin:dialog|open", several, {{"/tmp/a"}}, nlohmann::json::array({"/tmp/a"})},
      {"plugin:dialog|open", several, {}, nullptr},
      {"plugin:dialog|open", {{"multiple", false}}, {two}, "/tmp/a"},
      {"plugin:dialog|open", {{"multiple", "yes"}}, {two}, "/tmp/a"},
      {"plugin:dialog|open", nlohmann::json::object(), {}, nullptr},
      // A save dialog chooses one path, whatever it is asked; it replaces a file only when the
      // file exists, the dialog may ask, and the user said yes.
      {"plugin:dialog|save", several, {two}, saved("/tmp/a", false)},
      {"plugin:dialog|save", {{"defaultPath", "x"}}, {}, nullptr},
      {"plugin:dialog|save", nlohmann::json::object(), {{existing}, true}, saved(existing, true)},
      {"plugin:dialog|save", nlohmann::json::object(), {{existing}, false}, saved(existing, false)},
      {"plugin:dialog|save", nlohmann::json::object(), {{fresh}, true}, saved(fresh, false)},
      {"plugin:dialog|save", no_replace, {{existing}, true}, saved(existing, false)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog_reply(c.command, c.options, c.choice), c.reply) << c.command << c.options;
  }
  // A replace that is left out takes the default of ScriptedChoice. An empty list of paths is
  // valid and equals the default choice, which dialog_reply turns into a cancelled dialog.
  EXPECT_EQ(scripted_choice(ipc::Json{{"paths", {"/a", "/b"}}}), (ScriptedChoice{{"/a", "/b"}}));
  EXPECT_EQ(scripted_choice(ipc::Json{{"paths", {"/a"}}, {"replace", true}}),
            (ScriptedChoice{{"/a"}, true}));
  EXPECT_EQ(scripted_choice(ipc::Json{{"paths", ipc::Json::array()}}), ScriptedChoice{});
  // Refused are paths that are a string, hold a number, are missing or are null, and a replace
  // that is not a boolean. A malformed script thus fails where it is sent instead of passing for a
  // cancelled dialog.
  for (const auto& bad :
       {ipc::Json{{"paths", "/a"}}, ipc::Json{{"paths", {"/a", 1}}}, ipc::Json::object(),
        ipc::Json{{"paths", nullptr}}, ipc::Json{{"paths", {"/a"}}, {"replace", "yes"}}}) {
    EXPECT_FALSE(scripted_choice(bad)) << bad;
  }
}

// What the tests look at in a response; policy is the Content-Security-Policy header, empty when
// the response has none.
struct Exchange {
  unsigned status = 0;
  std::string body;
  std::string policy;
};

// The bridge over a real application state and the real command table, served on a thread of
// its own; requests go out as plain HTTP/1.1, one connection each.
class TestBridgeServer : public ::testing::Test {
 protected:
  static constexpr std::string_view kToken = "bridge-token-of-this-run";

  TestBridgeServer()
      : app_(state::AppState::with_kdf(
            data_.path(),
            events::EventSink::window([this](std::string_view name, std::string_view json)
                                          -> std::expected<void, std::string> {
              // The sink looks server_ up when an event arrives, because the application state is
              // made in the initialiser list and the server only in the constructor's body. No
              // event may be sent before that.
              server_->emit(name, json);
              return {};
            }),
            testing::kQuickKdf, credentials::CredentialStore::in_memory())),
        dispatcher_(runtime_.executor(), app_.get(), commands::table()) {
    server_.emplace(io_, dispatcher_, std::string(kToken));
    // The server starts before the thread does, since run() returns at once on an io_context that
    // has no work.
    server_->start();
    origin_ = loopback_origin(server_->port());
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TestBridgeServer() override {
    // While the server has work pending, run() does not return by itself, so it is stopped before
    // the join. The join must come before the members are destroyed, as the thread uses them, and
    // destroying a thread that is still joinable ends the process.
    io_.stop();
    thread_.join();
  }

  // Calls carry the bridge's token unless `token` says otherwise.
  Exchange send(http::verb method, std::string_view target, std::string_view body = "",
                std::optional<std::string> origin = std::nullopt,
                std::optional<std::string> host = std::nullopt,
                std::optional<std::string> token = std::string(kToken)) {
    // Each request has its own io_context and socket and blocks until the response is read. The
    // calls share no connection, so a second thread can send while a poll is waiting.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, host.value_or(origin_.substr(7)));
    // With nullopt the header is left out altogether, while an empty string sends it empty; the
    // tests need both cases.
    if (origin) request.set(http::field::origin, *origin);
    if (token) request.set("X-Tx-Token", *token);
    request.body() = body;
    // Sets Content-Length from the body, so it has to follow the line that fills it.
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), response.body(),
            std::string(response["Content-Security-Policy"])};
  }

  // Posts a command as the page's script would, with the bridge's own origin and token. The first
  // character of the answer tells its kind: R is followed by the result as JSON, E by an error
  // report as JSON, and T by a plain text message.
  Exchange call(std::string_view page, std::string_view command,
                const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json message{{"page", page}, {"cmd", command}, {"args", args}};
    return send(http::verb::post, kInvokePath, message.dump(), origin_);
  }

  base::testing::TempDir data_{"tamblorix-bridge-test"};
  base::runtime::Runtime runtime_{2, 2};
  asio::io_context io_{1};
  // Declared before app_ and therefore destroyed after it, so an event sent while the application
  // state is torn down still finds the server. It is optional because it can be made only once the
  // dispatcher exists.
  std::optional<BridgeServer> server_;
  std::unique_ptr<state::AppState> app_;
  dispatch::Dispatcher dispatcher_;
  std::string origin_;
  std::thread thread_;
};

TEST_F(TestBridgeServer, ServesThePageWithTheBridgeAndRefusesOtherOrigins) {
  const auto page = send(http::verb::get, "/index.html");
  ASSERT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("<script src=\"/__tx/bridge.js\"></script>"), std::string::npos);
  EXPECT_NE(page.policy.find("connect-src ipc: " + origin_), std::string::npos);
  // Browsers ignore frame-ancestors in a meta element, so it has to come in the response header,
  // which is where policy is read from.
  EXPECT_NE(page.policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(send(http::verb::get, "/__tx/bridge.js").status, 200u);
  EXPECT_EQ(send(http::verb::get, "/missing.js").status, 404u);

  EXPECT_EQ(
      send(http::verb::get, "/index.html", "", std::nullopt, "localhost:" + origin_.substr(17))
          .status,
      403u);
  const std::string status = R"({"page":"p","cmd":"drive_status","args":{}})";
  // The same body is sent without an origin, with a foreign one and with the bridge's own. The
  // last one succeeds, so the two refusals are due to the origin.
  EXPECT_EQ(send(http::verb::post, kInvokePath, status).status, 403u);
  EXPECT_EQ(send(http::verb::post, kInvokePath, status, "http://evil.example").status, 403u);
  EXPECT_EQ(send(http::verb::post, kInvokePath, status, origin_).status, 200u);
  EXPECT_EQ(send(http::verb::get, kInvokePath, "", origin_).status, 405u);
}

// Another user of the machine can reach the port and set Host and Origin at will: without the
// token printed for the run that started the bridge, no call gets through, however it is made.
TEST_F(TestBridgeServer, RefusesEveryCallWithoutItsToken) {
  const std::string status = R"({"page":"p","cmd":"drive_status","args":{}})";
  // This command would leave a trace, which the check after the loops looks for.
  const std::string create =
      R"({"page":"p","cmd":"drive_create","args":{"passphrase":"correct horse battery staple"}})";
  for (const std::optional<std::string>& token :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("bridge-token-of-this-ru"),
        std::optional<std::string>("bridge-token-of-another-run")}) {
    for (const auto& [path, body] :
         {std::pair{kInvokePath, status}, std::pair{kInvokePath, create},
          std::pair{kEventsPath, std::string(R"({"page":"p","after":0})")},
          std::pair{kDialogPath, std::string(R"({"page":"driver","paths":["/etc/shadow"]})")}}) {
      // Host and origin are right in every round, so the token is the one thing left to refuse.
      // The body is compared too, because a wrong origin also gives 403.
      const auto refused = send(http::verb::post, path, body, origin_, std::nullopt, token);
      EXPECT_EQ(refused.status, 403u) << path << " " << token.value_or("(none)");
      EXPECT_EQ(refused.body, "no valid token");
    }
  }
  // Nothing of it happened: no drive, no scripted dialog answer.
  const auto after = call("p", "drive_status");
  ASSERT_EQ(after.body[0], 'R') << after.body;
  EXPECT_FALSE(nlohmann::json::parse(after.body.substr(1))["exists"].get<bool>());
  EXPECT_EQ(call("p", "plugin:dialog|open").body, "Tplugin:dialog|open has no scripted answer");
  // The page itself and its script need no token: they hold nothing.
  EXPECT_EQ(
      send(http::verb::get, "/index.html", "", std::nullopt, std::nullopt, std::nullopt).status,
      200u);
}

TEST_F(TestBridgeServer, AnswersCommandsAsTheWindowDoes) {
  const auto status = call("p", "drive_status");
  ASSERT_EQ(status.body[0], 'R') << status.body;
  EXPECT_FALSE(nlohmann::json::parse(status.body.substr(1))["exists"].get<bool>());

  // The command is known and its arguments are complete, so it runs and fails by itself, which
  // gives an E report. The calls below get a T text instead, as they are turned down before a
  // command has run.
  const auto wrong = call("p", "drive_unlock", {{"passphrase", "no drive here"}});
  ASSERT_EQ(wrong.body[0], 'E') << wrong.body;
  const auto report = nlohmann::json::parse(wrong.body.substr(1));
  EXPECT_EQ(report["code"], "invalid_input");
  EXPECT_EQ(report["detail"], "drive:not_found");
  EXPECT_EQ(report.size(), 7u) << "the whole error report";

  EXPECT_EQ(call("p", "no_such_command").body, "TCommand no_such_command not found");
  // Just the first 13 characters are compared, which leaves the wording of the details free.
  EXPECT_EQ(call("p", "drive_unlock").body.substr(0, 13), "Tinvalid args");
  EXPECT_EQ(call("p", "plugin:opener|open_url").body, "Tplugin:opener|open_url not allowed");
  // The rows are an event name with a space, a handler of 2^32, which is one more than 32 bits can
  // hold, a negative handler, and no handler at all.
  for (const auto& args : {nlohmann::json{{"event", "lock state"}, {"handler", 1}},
                           nlohmann::json{{"event", "lock://state"}, {"handler", 4294967296}},
                           nlohmann::json{{"event", "lock://state"}, {"handler", -1}},
                           nlohmann::json{{"event", "lock://state"}}}) {
    EXPECT_EQ(call("p", "plugin:event|listen", args).body,
              "Tinvalid args for command plugin:event|listen")
        << args;
  }
  EXPECT_EQ(call("p", "plugin:event|unlisten", {{"eventId", "1"}}).body,
            "Tinvalid args for command plugin:event|unlisten");
  // Sent directly because call() puts args into every message, and here it has to be missing.
  EXPECT_EQ(
      send(http::verb::post, kInvokePath, R"({"page":"p","cmd":"drive_status"})", origin_).body,
      "Tmalformed IPC message");
}

TEST_F(TestBridgeServer, AnswersFileDialogsOnlyWithScriptedAnswersInTurn) {
  const nlohmann::json several{{"options", {{"multiple", true}}}};
  EXPECT_EQ(call("p", "plugin:dialog|open", several).body,
            "Tplugin:dialog|open has no scripted answer");
  const auto script = [this](std::string_view body, std::optional<std::string> origin) {
    return send(http::verb::post, kDialogPath, body, std::move(origin)).status;
  };
  EXPECT_EQ(script(R"({"page":"driver","paths":["/a"]})", std::nullopt), 403u);
  EXPECT_EQ(script(R"({"page":"driver","paths":["/a"]})", "http://evil.example"), 403u);
  EXPECT_EQ(script(R"({"page":"driver","paths":"/a"})", origin_), 400u);
  EXPECT_EQ(call("p", "plugin:dialog|save").body, "Tplugin:dialog|save has no scripted answer")
      << "refused answers are not kept";

  // The answers form one queue, used in the order they came and not tied to a page: they are
  // scripted as "driver" and taken by "p". The third, an empty list, is a cancelled dialog and
  // answers null, which differs from the T text of a queue that has run out.
  ASSERT_EQ(script(R"({"page":"driver","paths":["/in/a","/in/b"]})", origin_), 200u);
  ASSERT_EQ(script(R"({"page":"driver","paths":["/out/a"]})", origin_), 200u);
  ASSERT_EQ(script(R"({"page":"driver","paths":[]})", origin_), 200u);
  EXPECT_EQ(call("p", "plugin:dialog|open", several).body, R"(R["/in/a","/in/b"])");
  EXPECT_EQ(call("p", "plugin:dialog|save", {{"options", {{"defaultPath", "a"}}}}).body,
            R"(R{"path":"/out/a","replace":false})");
  EXPECT_EQ(call("p", "plugin:dialog|open").body, "Rnull");
  EXPECT_EQ(call("p", "plugin:dialog|open").body, "Tplugin:dialog|open has no scripted answer");
}

TEST_F(TestBridgeServer, DeliversEventsToTheListenersOfTheirPage) {
  const auto listen =
      call("page-a", "plugin:event|listen",
           {{"event", "lock://state"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  // Listening answers with the listener's id, counted from 1. Unlisten takes this id, not the
  // handler number the page chose, and both come back in the deliveries below.
  ASSERT_EQ(listen.body, "R1");
  // A second listener, ended again: it gets nothing.
  ASSERT_EQ(call("page-a", "plugin:event|listen", {{"event", "lock://state"}, {"handler", 8}}).body,
            "R2");
  ASSERT_EQ(
      call("page-a", "plugin:event|unlisten", {{"event", "lock://state"}, {"eventId", 2}}).body,
      "Rnull");
  ASSERT_EQ(
      call("page-a", "drive_create", {{"passphrase", "correct horse battery staple"}}).body[0],
      'R');
  ASSERT_EQ(call("page-a", "drive_lock").body, "Rnull");

  const auto polled =
      send(http::verb::post, kEventsPath, R"({"page":"page-a","after":0})", origin_);
  ASSERT_EQ(polled.status, 200u);
  const auto batch = nlohmann::json::parse(polled.body);
  ASSERT_FALSE(batch.empty()) << polled.body;
  // Handler 8 had ended before the first event, so one delivery for it would show that unlisten
  // had no effect.
  for (const auto& delivery : batch) EXPECT_EQ(delivery["handler"], 7) << polled.body;
  // The batch may also hold events from creating the drive, so only the last one, from the lock,
  // is compared in full.
  const auto& last = batch.back();
  EXPECT_EQ(
      last["message"],
      (nlohmann::json{{"event", "lock://state"}, {"id", 1}, {"payload", {{"unlocked", false}}}}));

  // Only what came after: an event that arrives while the page waits answers the waiting poll.
  std::thread later([this] { (void)call("page-a", "drive_lock"); });
  // Either order of the two requests works: if the lock comes first, its event already lies after
  // the given number, and otherwise the poll is held until it arrives.
  const auto next = send(http::verb::post, kEventsPath,
                         R"({"page":"page-a","after":)" + last["seq"].dump() + "}", origin_);
  // Joined before the assertions, because a failed ASSERT returns from the test and would destroy
  // a thread that is still joinable.
  later.join();
  const auto fresh = nlohmann::json::parse(next.body);
  // Exactly one delivery, numbered one higher than the last, shows that the earlier ones are not
  // sent again and that none was skipped.
  ASSERT_EQ(fresh.size(), 1u) << next.body;
  EXPECT_EQ(fresh[0]["seq"], last["seq"].get<int>() + 1);
}

}  // namespace
}  // namespace tamblorix::app::test_bridge
