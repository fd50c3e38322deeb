#pragma once

// CurlMulti: one libcurl multi handle driven by Asio. curl tells us which sockets to watch and
// when to wake it (socket and timer callbacks); Asio waits for exactly that and calls back into
// curl. Everything, curl's own callbacks included, runs on one strand, so curl is never entered
// from two threads and no thread ever blocks on the network.

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <unordered_map>

namespace tamblorix::provider_api::http::detail {

// What a transfer sees of the multi handle: told when curl has finished with its easy handle.
class CurlTransfer {
 public:
  virtual ~CurlTransfer() = default;
  virtual void on_done(CURLcode code) = 0;
};

class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // A multi whose network work runs on `executor`, known to the executor's context so that its
  // shutdown frees what the multi still holds.
  [[nodiscard]] static std::shared_ptr<CurlMulti> make(boost::asio::any_io_executor executor);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  [[nodiscard]] const Strand& strand() const { return strand_; }

  // Sets the socket callbacks of `easy` so that its connections are watched by this multi.
  void prepare(CURL* easy);

  // REQUIRES (all three): on the strand, outside curl's callbacks.
  // Starts `easy`; the multi keeps `owner` alive until its on_done or remove().
  void add(CURL* easy, std::shared_ptr<CurlTransfer> owner);
  // Stops `easy` whether it has finished or not; on_done is not called for it.
  void remove(CURL* easy);

  // Takes every transfer out of curl's hands and lets go of it, for the shutdown of the
  // executor's context (see the registry in the source).
  // REQUIRES: no handler of the context runs.
  void drop_transfers();

 private:
  struct Socket;

  explicit CurlMulti(boost::asio::any_io_executor executor);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* self, curl_socket_t fd);

  void watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd);
  void socket_action(curl_socket_t fd, int events);
  void finish_done_transfers();
  void forget_socket(curl_socket_t fd);

  Strand strand_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;  // TLS sessions, reused by every transfer of this multi
  boost::asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> transfers_;
};

}  // namespace tamblorix::provider_api::http::detail
