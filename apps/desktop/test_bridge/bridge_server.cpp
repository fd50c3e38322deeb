/*
 * Serves the app's page and its IPC over HTTP on the loopback address, so that a browser can stand
 * in for the app's window. Each connection runs its own coroutine, which reads a request, checks
 * origin and token, and routes it to an embedded file, a command, an event poll or the dialog
 * script. Events take the other direction: emit posts them to the io context, deliver queues them
 * per page, and a long poll picks them up. All of this shares one State object, which running
 * coroutines keep alive.
 */
#include "bridge_server.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "page.hpp"
#include "tamblorix/app/assets.hpp"
#include "tamblorix/app/ipc.hpp"

namespace tamblorix::app::test_bridge {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
// Calls carry passphrases: the body, and the connection's read buffer, are zeroed when freed.
using Body = http::basic_string_body<char, std::char_traits<char>, ipc::WipingAllocator<char>>;
using Request = http::request<Body>;
using ReadBuffer = boost::beast::basic_flat_buffer<ipc::WipingAllocator<char>>;
using Response = http::response<http::string_body>;
using AnswerChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, dispatch::Answer)>;

// Makes an awaited operation return its error code as a value instead of throwing, which is why
// the loops below test `ec` after each wait.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A long poll with nothing to deliver is answered empty after this, and the page asks again.
constexpr std::chrono::seconds kPollWait{20};
// Deliveries a page has not fetched yet are kept up to this many, the oldest dropped first.
constexpr std::size_t kKeptDeliveries = 1024;
constexpr std::size_t kMaxPageToken = 64;
constexpr std::string_view kTokenHeader = "X-Tx-Token";

// Tells a missing header (nothing) from an empty one. The view points into `request` and must not
// outlive it.
std::optional<std::string_view> field(const Request& request, http::field name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

Response reply(const Request& request, http::status status, std::string_view type,
               std::string body) {
  Response response(status, request.version());
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::move(body);
  return response;
}

// The page token of a call, or nothing when the body is not a call object with one.
std::optional<std::string> page_token(const ipc::Json& message) {
  auto token = ipc::text_member(message, "page");
  if (!token || token->empty() || token->size() > kMaxPageToken) return std::nullopt;
  return token;
}

}  // namespace

// Connections and posted events use these members without a lock, so the code relies on a single
// thread running `io`.
struct BridgeServer::State : std::enable_shared_from_this<BridgeServer::State> {
  using Listener = ipc::Listen;
  struct Delivery {
    std::uint64_t seq;
    std::uint32_t handler;
    std::string message;  // {"event", "id", "payload"} as compact JSON text
  };
  // What one page load has listened to and not yet fetched.
  struct Page {
    std::map<std::uint32_t, Listener> listeners;
    // Counts up and is not wound back by unlisten, so a late unlisten cannot hit a newer listener.
    std::uint32_t next_listener = 1;
    // Sequence numbers rise from front to back; has_after relies on that.
    std::deque<Delivery> deliveries;
    // Starts at 1, so a poll with `after` 0 gets everything still kept.
    std::uint64_t next_seq = 1;
  };

  State(asio::io_context& io, dispatch::Dispatcher& dispatcher, std::string token)
      : io(io),
        dispatcher(dispatcher),
        acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}),
        token(std::move(token)) {
    // Port 0 lets the system pick a free port, so the origin can be formed only once the acceptor
    // is bound.
    origin = loopback_origin(acceptor.local_endpoint().port());
  }

  asio::io_context& io;
  // Held by reference: it must outlive this State, which open connections can keep alive beyond
  // the BridgeServer.
  dispatch::Dispatcher& dispatcher;
  tcp::acceptor acceptor;
  std::string token;
  std::string origin;
  std::map<std::string, Page> pages;
  // Timers of the polls now waiting, of whichever page; deliver cancels them to wake the polls
  // early.
  std::vector<std::shared_ptr<asio::steady_timer>> waiting_polls;
  // Scripted answers of the next file dialogs, oldest first.
  std::deque<ScriptedChoice> dialog_answers;

  asio::awaitable<void> accept_loop() {
    // Holds the State for as long as the coroutine is suspended, even after the BridgeServer is
    // gone.
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      // Closing the acceptor completes the pending accept with an error, which is how the
      // destructor ends this loop.
      if (ec) co_return;
      // Runs detached, so a connection sitting in a long poll does not hold up the next accept.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto self = shared_from_this();
    // Lives across requests because a read may already have taken in the first bytes of the next
    // one.
    ReadBuffer buffer;
    for (;;) {
      // A parser handles one message only, so each round needs a new one. A body over the limit
      // makes the read fail and ends the connection without a reply.
      http::request_parser<Body> parser;
      parser.body_limit(ipc::kMaxMessageBytes);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, kAwait);
      if (ec) co_return;
      Request request = parser.release();
      Response response = co_await answer(request);
      response.keep_alive(request.keep_alive());
      // Sets the content length from the body, so it has to follow whatever fills the body.
      response.prepare_payload();
      auto [write_ec, written] = co_await http::async_write(socket, response, kAwait);
      if (write_ec || !response.keep_alive()) co_return;
    }
  }

  // The checks run from cheap to costly: origin, then token, then method, and only then is the
  // body parsed.
  asio::awaitable<Response> answer(Request& request) {
    std::string_view target(request.target().data(), request.target().size());
    // "/a?b=1" becomes "/a"; without a question mark find returns npos and the whole target is
    // kept.
    const std::string_view path = target.substr(0, target.find('?'));
    // The bridge script is left out of the calls, so it is fetched with GET and needs no token.
    const bool call = path.starts_with("/__tx/") && path != kScriptPath;
    if (!own_request(field(request, http::field::host), field(request, http::field::origin), origin,
                     call)) {
      spdlog::warn("test bridge refused a request for {} from another origin", path);
      co_return reply(request, http::status::forbidden, "text/plain", "not the bridge's origin");
    }
    if (call) {
      const auto given = request.find(kTokenHeader);
      if (!token_matches(given == request.end() ? std::nullopt
                                                : std::optional<std::string_view>(given->value()),
                         token)) {
        spdlog::warn("test bridge refused a call to {} without its token", path);
        co_return reply(request, http::status::forbidden, "text/plain", "no valid token");
      }
      if (request.method() != http::verb::post) {
        co_return reply(request, http::status::method_not_allowed, "text/plain", "POST only");
      }
      auto& body = request.body();
      // Zeroed once read, whatever it held.
      auto parsed = ipc::parse_message({body.data(), body.size()});
      // A body that does not parse becomes a null value, which has no page token and so ends in
      // the bad request below.
      ipc::Json message = parsed ? std::move(*parsed) : ipc::Json();
      const auto page = page_token(message);
      if (!page) co_return reply(request, http::status::bad_request, "text/plain", "no page token");
      if (path == kInvokePath) co_return co_await invoke(request, *page, message);
      if (path == kEventsPath) co_return co_await poll(request, *page, message);
      if (path == kDialogPath) co_return script_dialog(request, message);
      co_return reply(request, http::status::not_found, "text/plain", "not found");
    }
    if (request.method() != http::verb::get) {
      co_return reply(request, http::status::method_not_allowed, "text/plain", "GET only");
    }
    if (path == kScriptPath) {
      co_return reply(request, http::status::ok, "text/javascript", std::string(bridge_script()));
    }
    co_return asset(request, path);
  }

  // The embedded file; the page with the bridge script and the widened policy.
  Response asset(const Request& request, std::string_view path) {
    auto served = assets::serve(path);
    // Only a page that was found is rewritten; other files and error pages go out as served.
    if (served.status == 200 && served.media_type == "text/html") {
      auto page = bridge_page(served.body, origin);
      if (!page) {
        return reply(request, http::status::internal_server_error, "text/plain",
                     "the page has no policy element or no module script to bridge");
      }
      served.body = std::move(*page);
    }
    Response response = reply(request, static_cast<http::status>(served.status), served.media_type,
                              std::move(served.body));
    // Runs after reply, so a header served with the file replaces the default of the same name. A
    // policy that cannot be widened is sent unchanged.
    for (const auto& [name, value] : served.headers) {
      if (name == "Content-Security-Policy") {
        response.set(name, widen_policy(value, origin).value_or(value));
      } else {
        response.set(name, value);
      }
    }
    return response;
  }

  // Answers with status 200 even when the command fails; the tag in front of the body tells the
  // page which it was.
  asio::awaitable<Response> invoke(const Request& request, const std::string& page,
                                   ipc::Json& message) {
    const auto text = [&request](char tag, std::string_view body) {
      return reply(request, http::status::ok, "text/plain; charset=utf-8", ipc::tagged(tag, body));
    };
    auto call = ipc::read_call(message);
    if (!call) co_return text('T', "malformed IPC message");
    if (call->command.starts_with("plugin:")) {
      const auto [tag, body] = plugin(page, call->command, call->args);
      co_return text(tag, body);
    }
    // Room for one answer lets try_send succeed even if the dispatcher answers before the receive
    // below has started. The callback shares ownership of the channel, so it may also run later or
    // on another thread.
    auto channel = std::make_shared<AnswerChannel>(io, 1);
    dispatcher.invoke(call->command, std::move(call->args), [channel](dispatch::Answer done) {
      channel->try_send(boost::system::error_code{}, std::move(done));
    });
    auto [ec, done] = co_await channel->async_receive(kAwait);
    if (ec) co_return text('T', "the command was not answered");
    co_return text(ipc::reply_tag(done.kind), done.body);
  }

  // The two event commands of the window's bridge, with its checks; the others are refused.
  std::pair<char, std::string> plugin(const std::string& page, const std::string& name,
                                      const ipc::Json& args) {
    if (name == "plugin:event|listen") {
      const auto listen = ipc::read_listen(args);
      if (!listen) return {'T', "invalid args for command " + name};
      // The first listen of a page creates its entry.
      Page& listening = pages[page];
      const std::uint32_t id = listening.next_listener++;
      listening.listeners[id] = *listen;
      return {'R', std::to_string(id)};
    }
    if (name == "plugin:event|unlisten") {
      const auto id = ipc::read_unlisten(args);
      if (!id) return {'T', "invalid args for command " + name};
      const auto found = pages.find(page);
      // The range test comes before the narrowing: 4294967297 would otherwise turn into 1 and
      // remove another listener. An unknown page or id still answers null, as a successful
      // unlisten does.
      if (found != pages.end() && *id <= UINT32_MAX) {
        found->second.listeners.erase(static_cast<std::uint32_t>(*id));
      }
      return {'R', "null"};
    }
    if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
      // No person is there to choose: without a scripted answer the dialog is refused.
      if (dialog_answers.empty()) return {'T', name + " has no scripted answer"};
      const auto options = args.find("options");
      const auto reply =
          dialog_reply(name,
                       options != args.end() && options->is_object() ? nlohmann::json(*options)
                                                                     : nlohmann::json::object(),
                       dialog_answers.front());
      // Each dialog uses up one scripted answer. It is removed only after the reply is built,
      // because dialog_reply is given the front element itself.
      dialog_answers.pop_front();
      return {'R', reply.dump()};
    }
    return {'T', name + " not allowed"};
  }

  Response script_dialog(const Request& request, const ipc::Json& message) {
    auto choice = scripted_choice(message);
    if (!choice) {
      return reply(request, http::status::bad_request, "text/plain",
                   "`paths` must list texts and `replace` be a boolean");
    }
    // The queue is shared by all pages: whichever opens the next dialog takes the oldest answer.
    dialog_answers.push_back(std::move(*choice));
    return reply(request, http::status::ok, "text/plain", "queued");
  }

  // Answers with the page's deliveries after `after`, waiting for some when there are none yet.
  asio::awaitable<Response> poll(const Request& request, const std::string& page,
                                 const ipc::Json& message) {
    const auto after_member = message.find("after");
    if (after_member == message.end() || !after_member->is_number_unsigned()) {
      co_return reply(request, http::status::bad_request, "text/plain", "no `after`");
    }
    const auto after = after_member->get<std::uint64_t>();
    if (!has_after(pages[page], after)) {
      auto timer = std::make_shared<asio::steady_timer>(io, kPollWait);
      // Nothing suspends between the has_after test and the wait, so on one thread no delivery can
      // slip in between and leave this poll asleep.
      waiting_polls.push_back(timer);
      // The outcome is ignored, since timeout and cancellation lead to the same step: sending
      // whatever is queued. A poll woken by another page's event answers an empty list.
      co_await timer->async_wait(kAwait);
      std::erase(waiting_polls, timer);
    }
    std::string batch = "[";
    for (const auto& delivery : pages[page].deliveries) {
      // Deliveries are read, not removed. With 4, 5 and 6 queued, `after` 4 returns 5 and 6, and
      // repeating the same poll returns them again.
      if (delivery.seq <= after) continue;
      if (batch.size() > 1) batch += ',';
      // The message is already JSON text and goes in unquoted, so the page receives an object
      // rather than a string.
      batch += "{\"seq\":" + std::to_string(delivery.seq) +
               ",\"handler\":" + std::to_string(delivery.handler) +
               ",\"message\":" + delivery.message + "}";
    }
    batch += ']';
    co_return reply(request, http::status::ok, "application/json", std::move(batch));
  }

  static bool has_after(const Page& page, std::uint64_t after) {
    return !page.deliveries.empty() && page.deliveries.back().seq > after;
  }

  // Two listeners of one page on the same event get a delivery each, with sequence numbers of
  // their own.
  void deliver(const std::string& name, const std::string& json) {
    for (auto& [token, page] : pages) {
      for (const auto& [id, listener] : page.listeners) {
        if (listener.event != name) continue;
        page.deliveries.push_back(
            Delivery{page.next_seq++, listener.handler, ipc::event_message(name, id, json)});
        // The 1025th unfetched delivery pushes out the first; the numbers are not reused, so the
        // page sees a gap.
        if (page.deliveries.size() > kKeptDeliveries) page.deliveries.pop_front();
      }
    }
    // Cancelling only schedules the waiting polls to resume, so waiting_polls does not change
    // during this loop.
    for (const auto& timer : waiting_polls) timer->cancel();
  }
};

BridgeServer::BridgeServer(asio::io_context& io, dispatch::Dispatcher& dispatcher,
                           std::string token)
    : state_(std::make_shared<State>(io, dispatcher, std::move(token))) {}

// Stops new connections only; those already open run on and hold the State themselves. Passing an
// error code keeps close from throwing.
BridgeServer::~BridgeServer() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

unsigned short BridgeServer::port() const { return state_->acceptor.local_endpoint().port(); }

// The acceptor has been listening since construction, so clients that connect earlier wait in its
// backlog until the loop runs.
void BridgeServer::start() { asio::co_spawn(state_->io, state_->accept_loop(), asio::detached); }

// Copies both texts because the views may be gone by the time the posted handler runs. Posting
// moves the work onto `io`, so the caller can be on another thread.
void BridgeServer::emit(std::string_view name, std::string_view json) {
  asio::post(state_->io, [state = state_, name = std::string(name), json = std::string(json)] {
    state->deliver(name, json);
  });
}

}  // namespace tamblorix::app::test_bridge
