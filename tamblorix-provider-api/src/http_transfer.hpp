#pragma once

// HttpTransfer: one request of the HTTP client from its first URL to the end of the final
// response body, across the redirects it follows. It owns the curl easy handle of the current
// hop, feeds the request body from its ByteStream on demand and buffers the response body for
// the consumer, pausing the connection when the consumer falls behind.
//
// Every member function runs on the client's strand; curl's callbacks (static members) run
// inside curl calls on that strand and never call back into curl.

#include <curl/curl.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "http_client.hpp"
#include "http_completion.hpp"
#include "http_curl_multi.hpp"
#include "http_rules.hpp"

namespace tamblorix::provider_api::http::detail {

class HttpTransfer final : public CurlTransfer, public std::enable_shared_from_this<HttpTransfer> {
 public:
  HttpTransfer(std::shared_ptr<CurlMulti> multi, HttpClientOptions options, HttpRequest request);
  ~HttpTransfer() override;

  // Sends the request; `done` gets the final response head or the failure.
  void start(CompletionPtr<Result<HttpResponse>> done);
  // The operation waiting for the head was cancelled.
  void cancel_head();

  // The consumer wants the next body item.
  void next_chunk(CompletionPtr<StreamItem> done);
  // The consumer's wait for a body item was cancelled: the transfer ends with an error item.
  void cancel_body();
  // The consumer dropped the body stream.
  void abandon();

  void on_done(CURLcode code) override;

  [[nodiscard]] const CurlMulti::Strand& strand() const { return multi_->strand(); }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_write(char* data, size_t size, size_t count, void* self);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);

  // Returns false when the hop cannot even be tried (the failure has been reported).
  bool start_hop();
  void setup_easy();
  void release_easy();
  void stop_easy();
  bool head_end();
  void follow_redirect();
  void fail_head(ProviderError error);
  void deliver_head();
  void pull_body();
  void update_pause();
  void hand_out_chunks();
  [[nodiscard]] std::string current_host() const;
  void fail_body(ProviderError error);

  // The stall rule (http_client.hpp).
  void arm_stall_timer();
  void on_stall_tick();
  [[nodiscard]] bool waiting_on_caller() const { return receive_paused_ || send_paused_; }
  // Sets one of the two pause flags, keeping the account of time spent waiting on the caller.
  void set_paused(bool& flag, bool paused);
  // The whole request has been handed to curl: from now on the head has one window to come.
  void mark_upload_done();
  // Request body bytes not yet handed to curl; nothing for a stream of unknown length.
  [[nodiscard]] std::optional<std::uint64_t> request_bytes_left() const;
  // Bytes of the body being moved (request, then response) still expected; nothing when unknown.
  [[nodiscard]] std::optional<std::uint64_t> bytes_expected() const;

  std::shared_ptr<CurlMulti> multi_;
  HttpClientOptions options_;
  HttpRequest request_;
  std::vector<boost::urls::url> visited_;  // the URLs requested, the operation's own first

  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;

  // Response head of the current hop.
  HttpHeaders headers_;
  unsigned status_ = 0;
  std::optional<boost::urls::url> redirect_to_;
  std::optional<TransportFailure> failure_;  // decided by us rather than by curl's code
  CompletionPtr<Result<HttpResponse>> head_waiter_;
  bool head_delivered_ = false;

  // Request body, pulled one chunk at a time when curl asks for more.
  std::optional<ByteStream> body_stream_;
  SharedBytes body_chunk_;
  std::size_t body_offset_ = 0;
  std::uint64_t body_sent_ = 0;
  bool body_ended_ = false;
  bool pulling_ = false;
  bool send_paused_ = false;

  // Response body, waiting for the consumer.
  std::deque<Bytes> chunks_;
  std::size_t buffered_ = 0;
  bool receive_paused_ = false;
  bool finished_ = false;
  std::optional<ProviderError> body_error_;
  CompletionPtr<StreamItem> chunk_waiter_;

  // Response body of the final answer: its announced length, and what has arrived of it.
  std::optional<std::uint64_t> announced_body_;
  std::uint64_t received_ = 0;

  // Stall rule: body bytes moved either way since the window began, the time of the window spent
  // waiting on the caller, and what was still expected when it began.
  using Clock = std::chrono::steady_clock;
  boost::asio::steady_timer stall_timer_;
  std::uint64_t moved_ = 0;
  Clock::time_point window_start_{};
  Clock::duration caller_waited_{};
  Clock::time_point caller_wait_since_{};
  std::optional<std::uint64_t> expected_at_window_start_;
  bool upload_done_ = false;
  unsigned interim_answers_ = 0;  // over every hop of the request
};

}  // namespace tamblorix::provider_api::http::detail
