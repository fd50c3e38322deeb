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
  void arm_stall_timer();
  void on_stall_tick();
  void fail_body(ProviderError error);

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

  // Stall rule: bytes moved (head, body, upload) since the last tick of the stall window.
  boost::asio::steady_timer stall_timer_;
  std::uint64_t moved_ = 0;
};

}  // namespace tamblorix::provider_api::http::detail
