#include "http_curl_multi.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "tamblorix/provider_api/http_library.hpp"

namespace tamblorix::provider_api::http::detail {

namespace asio = boost::asio;

struct CurlMulti::Socket {
  explicit Socket(asio::posix::stream_descriptor d, bool opened_by_us)
      : descriptor(std::move(d)), ours(opened_by_us) {}
  asio::posix::stream_descriptor descriptor;
  int what = CURL_POLL_NONE;  // what curl wants to hear about
  bool ours;                  // opened by on_open_socket; closed by on_close_socket
  bool reading = false;       // a read wait is outstanding
  bool writing = false;
  bool gone = false;
};

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// A transfer in curl's hands is owned by its multi (while its head is awaited nothing else may
// hold it) and owns the multi in turn. The cycle is broken on the strand, when the transfer
// ends, is cancelled or its body is abandoned. A body dropped just before the event loop stops
// queues its abandonment on the strand; the context then destroys that handler without running
// it, and the pair would never be freed. So each context keeps a registry of its multis: the
// context shuts its services down before it destroys queued handlers, with no handler running,
// and the registry (made after the strand and timer services the multis use, so shut down
// before them) has every live multi let go of its transfers there.
class MultiRegistry final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit MultiRegistry(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  void add(const std::shared_ptr<CurlMulti>& multi) {
    std::lock_guard lock(mutex_);
    std::erase_if(multis_, [](const std::weak_ptr<CurlMulti>& m) { return m.expired(); });
    multis_.push_back(multi);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<CurlMulti>> multis;
    {
      std::lock_guard lock(mutex_);
      multis.swap(multis_);
    }
    for (const auto& weak : multis) {
      if (auto multi = weak.lock()) multi->drop_transfers();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<CurlMulti>> multis_;
};

}  // namespace

CurlMulti::CurlMulti(asio::any_io_executor executor)
    : strand_(asio::make_strand(std::move(executor))), timer_(strand_) {
  init_http_library();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) fatal("libcurl could not make a multi handle");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Only this strand touches the share, so it needs no lock callbacks.
  share_ = curl_share_init();
  if (share_ == nullptr) fatal("libcurl could not make a share handle");
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlMulti::~CurlMulti() {
  // Transfers hold the multi alive while they run, so none is left; cleaning up closes the
  // pooled connections through on_close_socket.
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
  for (auto& [fd, socket] : sockets_) {
    socket->gone = true;
    socket->descriptor.release();
  }
}

void CurlMulti::prepare(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::on_close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlMulti::add(CURL* easy, std::shared_ptr<CurlTransfer> owner) {
  transfers_.emplace(easy, std::move(owner));
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) fatal("libcurl refused a transfer");
}

void CurlMulti::remove(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  transfers_.erase(easy);
}

void CurlMulti::drop_transfers() {
  auto transfers = std::move(transfers_);
  transfers_.clear();
  for (const auto& [easy, owner] : transfers) curl_multi_remove_handle(multi_, easy);
  // The transfers go here, or with the last queued handler that still holds one.
}

std::shared_ptr<CurlMulti> CurlMulti::make(asio::any_io_executor executor) {
  auto& context = asio::query(executor, asio::execution::context);
  auto multi = std::shared_ptr<CurlMulti>(new CurlMulti(std::move(executor)));
  asio::use_service<MultiRegistry>(context).add(multi);
  return multi;
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* data) {
  auto* self = static_cast<CurlMulti*>(data);
  if (timeout_ms < 0) {
    self->timer_.cancel();
    return 0;
  }
  // curl may not be entered from its own callback: the timer fires on the strand afterwards,
  // also for a timeout of zero.
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait(
      asio::bind_executor(self->strand_, [weak = self->weak_from_this()](auto ec) {
        if (ec) return;  // cancelled or replaced by a newer timeout
        if (auto s = weak.lock()) s->socket_action(CURL_SOCKET_TIMEOUT, 0);
      }));
  return 0;
}

curl_socket_t CurlMulti::on_open_socket(void* data, curlsocktype, curl_sockaddr* address) {
  auto* self = static_cast<CurlMulti*>(data);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  // A descriptor number curl closed behind our back (one it did not open through us) may come
  // back now; its stale watch goes first.
  self->forget_socket(fd);
  try {
    auto socket = std::make_shared<Socket>(asio::posix::stream_descriptor(self->strand_, fd), true);
    self->sockets_.emplace(fd, std::move(socket));
  } catch (const boost::system::system_error&) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int CurlMulti::on_close_socket(void* data, curl_socket_t fd) {
  static_cast<CurlMulti*>(data)->forget_socket(fd);
  return ::close(fd);
}

void CurlMulti::forget_socket(curl_socket_t fd) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  it->second->gone = true;
  it->second->descriptor.release();  // ends outstanding waits without closing the descriptor
  sockets_.erase(it);
}

int CurlMulti::on_socket(CURL*, curl_socket_t fd, int what, void* data, void*) {
  auto* self = static_cast<CurlMulti*>(data);
  auto it = self->sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == self->sockets_.end()) return 0;
    it->second->what = CURL_POLL_NONE;
    // Descriptors curl made without us (its resolver's wake-up pipe) are not closed through
    // on_close_socket: stop watching them now.
    if (!it->second->ours) self->forget_socket(fd);
    return 0;
  }
  if (it == self->sockets_.end()) {
    try {
      auto socket =
          std::make_shared<Socket>(asio::posix::stream_descriptor(self->strand_, fd), false);
      it = self->sockets_.emplace(fd, std::move(socket)).first;
    } catch (const boost::system::system_error&) {
      return -1;
    }
  }
  it->second->what = what;
  self->watch(it->second, fd);
  return 0;
}

void CurlMulti::watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
  auto arm = [&](bool Socket::*pending, int poll_bit, int select_bit,
                 asio::posix::descriptor_base::wait_type type) {
    if ((socket->what & poll_bit) == 0 || (*socket).*pending) return;
    (*socket).*pending = true;
    socket->descriptor.async_wait(
        type, asio::bind_executor(strand_, [weak = weak_from_this(), socket, fd, pending, poll_bit,
                                            select_bit](boost::system::error_code ec) {
          (*socket).*pending = false;
          auto self = weak.lock();
          if (!self || socket->gone) return;
          if (ec == asio::error::operation_aborted) {
            self->watch(socket, fd);
            return;
          }
          if ((socket->what & poll_bit) == 0) return;  // no longer wanted; curl re-asks
          self->socket_action(fd, ec ? CURL_CSELECT_ERR : select_bit);
          if (!socket->gone) self->watch(socket, fd);
        }));
  };
  arm(&Socket::reading, CURL_POLL_IN, CURL_CSELECT_IN, asio::posix::descriptor_base::wait_read);
  arm(&Socket::writing, CURL_POLL_OUT, CURL_CSELECT_OUT, asio::posix::descriptor_base::wait_write);
}

void CurlMulti::socket_action(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  finish_done_transfers();
}

void CurlMulti::finish_done_transfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    std::shared_ptr<CurlTransfer> owner = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    owner->on_done(code);
  }
}

}  // namespace tamblorix::provider_api::http::detail
