#include "http_transfer.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/url/parse.hpp>
#include <cstring>

#include "http_ca_bundle.hpp"
#include "http_secrets.hpp"
#include "http_status.hpp"

namespace tamblorix::provider_api::http::detail {
namespace {

namespace asio = boost::asio;
namespace urls = boost::urls;

// Response bytes buffered for a consumer that has not asked for them yet. Past the high mark the
// connection is paused (the server then waits on TCP flow control); it resumes once the
// consumer has taken the buffer down to the low mark.
constexpr std::size_t kHighWater = 1 << 20;
constexpr std::size_t kLowWater = 256 << 10;
// Small writes from curl are joined into chunks of about this size.
constexpr std::size_t kChunkTarget = 64 << 10;

constexpr std::string_view kInterrupted = "connection interrupted while streaming object body";

// A request meets at most this many interim (1xx) answers before its final one: a server that
// keeps sending "100 Continue" or "102 Processing" never answers at all.
constexpr unsigned kMaxInterimAnswers = 5;
// TCP keepalive: probe a connection idle this long, then at this interval.
constexpr long kKeepIdleSeconds = 30;
constexpr long kKeepIntervalSeconds = 15;

// CR or LF would start another header line on the wire, and NUL ends curl's copy of the line.
bool breaks_header_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

TransportFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::kTimeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return TransportFailure::kConnection;
    case CURLE_READ_ERROR:
      return TransportFailure::kBody;
    case CURLE_BAD_CONTENT_ENCODING:
      return TransportFailure::kDecode;
    default:
      return TransportFailure::kOther;
  }
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl undoes a compressed transfer coding by itself, which would let a small answer on the
// wire become a body far beyond what the buffers are meant to hold: only chunked is taken.
bool only_chunked_coding(const HttpHeaders& headers) {
  for (const HttpHeader& field : headers.fields()) {
    if (!equal_ignoring_case(field.name, "transfer-encoding")) continue;
    std::string_view codings = field.value;
    for (;;) {
      const std::size_t comma = codings.find(',');
      const std::string_view coding = trim(codings.substr(0, comma));
      if (!coding.empty() && !equal_ignoring_case(coding, "chunked")) return false;
      if (comma == std::string_view::npos) break;
      codings.remove_prefix(comma + 1);
    }
  }
  return true;
}

void wipe_url(urls::url& url) {
  // The url owns its buffer; overwrite it before it is freed (presigned URLs are credentials).
  base::wipe(const_cast<char*>(url.buffer().data()), url.buffer().size());
}

// The response body as the consumer sees it.
class ResponseSource final : public ByteStreamSource {
 public:
  explicit ResponseSource(std::shared_ptr<HttpTransfer> transfer)
      : transfer_(std::move(transfer)) {}

  ~ResponseSource() override {
    const CurlMulti::Strand strand = transfer_->strand();
    asio::post(strand, [t = std::move(transfer_)] { t->abandon(); });
  }

  asio::awaitable<StreamItem> next() override {
    // Named, not temporaries: g++ 12 destroys lambda temporaries of a co_await expression twice.
    auto start = [t = transfer_](CompletionPtr<StreamItem> done) {
      t->next_chunk(std::move(done));
    };
    auto cancel = [weak = std::weak_ptr<HttpTransfer>(transfer_)] {
      if (auto t = weak.lock()) t->cancel_body();
    };
    StreamItem item =
        co_await await_on<StreamItem>(transfer_->strand(), std::move(start), std::move(cancel));
    co_return item;
  }

 private:
  std::shared_ptr<HttpTransfer> transfer_;
};

asio::awaitable<StreamItem> pull_from(ByteStream* stream) { co_return co_await stream->next(); }

}  // namespace

HttpTransfer::HttpTransfer(std::shared_ptr<CurlMulti> multi, HttpClientOptions options,
                           HttpRequest request)
    : multi_(std::move(multi)),
      options_(options),
      request_(std::move(request)),
      stall_timer_(multi_->strand()) {}

HttpTransfer::~HttpTransfer() {
  release_easy();
  wipe_text(request_.url);
  request_.headers.wipe();
  for (urls::url& url : visited_) wipe_url(url);
}

void HttpTransfer::start(CompletionPtr<Result<HttpResponse>> done) {
  head_waiter_ = std::move(done);
  auto parsed = urls::parse_uri(request_.url);
  if (!parsed) {
    fail_head(map_transport_error({TransportFailure::kOther, ""}));
    return;
  }
  visited_.emplace_back(*parsed);
  for (const HttpHeader& field : request_.headers.fields()) {
    if (breaks_header_line(field.name) || breaks_header_line(field.value)) {
      fail_head(map_transport_error({TransportFailure::kOther, current_host()}));
      return;
    }
  }
  if (request_.body) body_stream_ = request_.body->take_stream();
  start_hop();
}

bool HttpTransfer::start_hop() {
  switch (check_scheme(visited_.back(), options_.allow_localhost_http_dev)) {
    case SchemeCheck::kAllowed:
      break;
    case SchemeCheck::kPlainHttpDenied:
      fail_head(ProviderError::network_denied(
          "plain http is allowed only to a loopback host with the development switch on"));
      return false;
    case SchemeCheck::kUnsupported:
      fail_head(ProviderError::network_denied("only http and https urls are supported"));
      return false;
  }
  headers_ = {};
  status_ = 0;
  failure_.reset();
  body_offset_ = 0;
  body_sent_ = 0;
  send_paused_ = false;
  receive_paused_ = false;
  announced_body_.reset();
  received_ = 0;
  upload_done_ = request_bytes_left() == 0;
  setup_easy();
  multi_->add(easy_, shared_from_this());
  arm_stall_timer();
  return true;
}

void HttpTransfer::arm_stall_timer() {
  moved_ = 0;
  window_start_ = Clock::now();
  caller_waited_ = {};
  caller_wait_since_ = window_start_;
  expected_at_window_start_ = bytes_expected();
  stall_timer_.expires_after(options_.stall_limit);
  stall_timer_.async_wait(
      asio::bind_executor(strand(), [weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;  // cancelled: a new hop re-armed it, or the transfer is gone
        if (auto self = weak.lock()) self->on_stall_tick();
      }));
}

void HttpTransfer::on_stall_tick() {
  if (easy_ == nullptr) return;  // the exchange is over
  // Waiting on our own caller (a full receive buffer, a request body not yet produced) is not
  // the server's stall.
  if (waiting_on_caller()) {
    arm_stall_timer();
    return;
  }
  bool stalled = false;
  if (!head_delivered_ && upload_done_) {
    // The window began when the request was out: the head had all of it.
    stalled = true;
  } else {
    const auto active = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - window_start_ - caller_waited_);
    const auto active_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(active.count(), 0));
    std::uint64_t floor = options_.min_bytes_per_second * active_ms / 1000;
    if (expected_at_window_start_) floor = std::min(floor, *expected_at_window_start_);
    stalled = moved_ < floor;
  }
  if (!stalled) {
    arm_stall_timer();
    return;
  }
  const ProviderError timed_out = map_transport_error({TransportFailure::kTimeout, current_host()});
  stop_easy();
  if (!head_delivered_) {
    fail_head(timed_out);
  } else {
    fail_body(timed_out);
  }
}

void HttpTransfer::set_paused(bool& flag, bool paused) {
  const bool was_waiting = waiting_on_caller();
  flag = paused;
  const bool waiting = waiting_on_caller();
  if (waiting == was_waiting) return;
  const Clock::time_point now = Clock::now();
  if (waiting) {
    caller_wait_since_ = now;
  } else {
    caller_waited_ += now - caller_wait_since_;
  }
}

void HttpTransfer::mark_upload_done() {
  if (upload_done_) return;
  upload_done_ = true;
  if (!head_delivered_) arm_stall_timer();
}

std::optional<std::uint64_t> HttpTransfer::request_bytes_left() const {
  if (!request_.body) return 0;
  if (const SharedBytes& bytes = request_.body->bytes()) return bytes->size() - body_offset_;
  if (const auto declared = request_.body->length()) {
    return *declared > body_sent_ ? *declared - body_sent_ : 0;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpTransfer::bytes_expected() const {
  if (!head_delivered_) return request_bytes_left();
  if (!announced_body_) return std::nullopt;
  return *announced_body_ > received_ ? *announced_body_ - received_ : 0;
}

void HttpTransfer::fail_body(ProviderError error) {
  finished_ = true;
  body_error_ = std::move(error);
  if (chunk_waiter_ && chunks_.empty()) {
    std::exchange(chunk_waiter_, nullptr)->complete(StreamItem(std::unexpected(*body_error_)));
  }
}

void HttpTransfer::setup_easy() {
  easy_ = curl_easy_init();
  if (easy_ == nullptr) {
    std::fputs("fatal: libcurl could not make an easy handle\n", stderr);
    std::abort();
  }
  multi_->prepare(easy_);
  const urls::url& url = visited_.back();
  std::string url_text(url.buffer());
  curl_easy_setopt(easy_, CURLOPT_URL, url_text.c_str());  // curl keeps its own copy
  wipe_text(url_text);
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are judged by us
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, kKeepIdleSeconds);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, kKeepIntervalSeconds);
  // Only the embedded bundle is trusted: no compiled-in file or folder, no environment.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
  const std::span<const unsigned char> bundle = ca_bundle();
  curl_blob blob{const_cast<unsigned char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
  // A loopback server is never behind a proxy.
  if (is_loopback_host(url)) curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");

  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

  const std::string& method = request_.method;
  const bool has_body = request_.body.has_value();
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !has_body) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (has_body || method == "PUT" || method == "POST" || method == "PATCH") {
      // curl sends Content-Length for a known size and chunks an unknown one.
      curl_off_t size = 0;
      if (has_body) {
        const auto length = request_.body->length();
        size = length ? static_cast<curl_off_t>(*length) : -1;
      }
      curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, size);
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &HttpTransfer::on_read);
      curl_easy_setopt(easy_, CURLOPT_READDATA, this);
      // A body is handed to curl once and cannot be rewound. On a kept-alive connection that
      // the server has meanwhile closed (servers shed idle connections under load), curl would
      // have to resend it and fails instead; a fresh connection never needs the resend.
      if (has_body) curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    }
  }

  bool has_expect = false;
  for (const HttpHeader& field : request_.headers.fields()) {
    std::string line = field.name;
    // "Name:" would make curl drop the header; "Name;" sends it with an empty value.
    line += field.value.empty() ? ";" : ": ";
    line += field.value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
    wipe_text(line);
    if (field.name.size() == 6 && strncasecmp(field.name.c_str(), "expect", 6) == 0) {
      has_expect = true;
    }
  }
  // curl would add "Expect: 100-continue" to large uploads and wait for an answer first.
  if (!has_expect) header_list_ = curl_slist_append(header_list_, "Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

void HttpTransfer::release_easy() {
  // A wait left pending would keep the runtime busy for a whole stall window after the exchange.
  stall_timer_.cancel();
  if (easy_ != nullptr) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  for (curl_slist* item = header_list_; item != nullptr; item = item->next) {
    base::wipe(item->data, std::strlen(item->data));
  }
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
}

void HttpTransfer::stop_easy() {
  if (easy_ == nullptr) return;
  auto keep = shared_from_this();  // the multi may hold the last reference
  multi_->remove(easy_);
  release_easy();
}

size_t HttpTransfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  const size_t n = size * count;
  // Head bytes are no progress: a server can trickle them, or interim answers, for ever.
  if (read_head_line(std::string_view(data, n), t->headers_) == HeadLine::kEnd) {
    return t->head_end() ? n : 0;
  }
  return n;
}

bool HttpTransfer::head_end() {
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) {
    headers_ = {};  // 100 Continue and friends: the real answer follows
    if (++interim_answers_ > kMaxInterimAnswers) {
      failure_ = TransportFailure::kOther;
      return false;
    }
    return true;
  }
  status_ = static_cast<unsigned>(code);
  if (!only_chunked_coding(headers_)) {
    failure_ = TransportFailure::kDecode;
    return false;
  }
  if (is_redirect(status_)) {
    if (const auto location = headers_.first("location")) {
      auto reference = urls::parse_uri_reference(*location);
      urls::url target;
      if (reference && urls::resolve(visited_.back(), *reference, target)) {
        if (auto verdict = same_origin_redirect_policy(target, visited_); !verdict) {
          failure_ = TransportFailure::kRedirect;
          return false;
        }
        const bool keeps_body = !(status_ == 303 && request_.method != "HEAD") &&
                                !((status_ == 301 || status_ == 302) && request_.method == "POST");
        // A streamed body cannot be sent a second time: the caller gets the redirect itself.
        if (!keeps_body || !request_.body || request_.body->bytes()) {
          redirect_to_ = std::move(target);
          return false;  // ends this hop; on_done starts the next
        }
      }
    }
  }
  deliver_head();
  return true;
}

void HttpTransfer::deliver_head() {
  head_delivered_ = true;
  const bool has_body = request_.method != "HEAD" && status_ != 204 && status_ != 304;
  if (has_body && !headers_.first("transfer-encoding")) {
    if (const auto length = headers_.first("content-length")) {
      announced_body_ = parse_decimal_u64(*length);
    }
  }
  // The head is progress; the body's own window begins.
  if (easy_ != nullptr) arm_stall_timer();
  if (!head_waiter_) return;
  HttpResponse response{status_, std::move(headers_), current_host(),
                        ByteStream(std::make_unique<ResponseSource>(shared_from_this()))};
  std::exchange(head_waiter_, nullptr)->complete(std::move(response));
}

void HttpTransfer::fail_head(ProviderError error) {
  if (head_waiter_) std::exchange(head_waiter_, nullptr)->complete(std::unexpected(error));
}

void HttpTransfer::follow_redirect() {
  urls::url target = std::move(*redirect_to_);
  redirect_to_.reset();
  const bool drops_body = (status_ == 303 && request_.method != "HEAD") ||
                          ((status_ == 301 || status_ == 302) && request_.method == "POST");
  if (drops_body) {
    request_.method = "GET";
    request_.body.reset();
    body_stream_.reset();
  }
  visited_.push_back(std::move(target));
  start_hop();
}

std::string HttpTransfer::current_host() const {
  if (visited_.empty()) return {};
  return std::string(visited_.back().encoded_host());
}

size_t HttpTransfer::on_write(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  const size_t n = size * count;
  if (t->buffered_ >= kHighWater) {
    t->set_paused(t->receive_paused_, true);
    return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again on resume
  }
  if (t->chunks_.empty() || t->chunks_.back().size() >= kChunkTarget) {
    t->chunks_.emplace_back();
    t->chunks_.back().reserve(std::max(n, kChunkTarget));
  }
  t->moved_ += n;
  t->received_ += n;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  t->chunks_.back().insert(t->chunks_.back().end(), bytes, bytes + n);
  t->buffered_ += n;
  t->hand_out_chunks();
  return n;
}

void HttpTransfer::hand_out_chunks() {
  if (!chunk_waiter_ || chunks_.empty()) return;
  Bytes chunk = std::move(chunks_.front());
  chunks_.pop_front();
  buffered_ -= chunk.size();
  std::exchange(chunk_waiter_, nullptr)->complete(std::make_shared<const Bytes>(std::move(chunk)));
}

void HttpTransfer::next_chunk(CompletionPtr<StreamItem> done) {
  chunk_waiter_ = std::move(done);
  if (!chunks_.empty()) {
    hand_out_chunks();
    update_pause();
    return;
  }
  if (finished_) {
    auto waiter = std::exchange(chunk_waiter_, nullptr);
    if (body_error_) {
      waiter->complete(StreamItem(std::unexpected(*body_error_)));
    } else {
      waiter->complete(std::nullopt);
    }
  }
}

void HttpTransfer::update_pause() {
  if (easy_ == nullptr || !receive_paused_ || buffered_ > kLowWater) return;
  set_paused(receive_paused_, false);
  // May call on_write at once with the bytes curl held back.
  curl_easy_pause(easy_, send_paused_ ? CURLPAUSE_SEND : CURLPAUSE_CONT);
}

void HttpTransfer::cancel_head() {
  if (head_delivered_ || !head_waiter_) return;
  stop_easy();
  fail_head(ProviderError::cancelled());
}

void HttpTransfer::cancel_body() {
  if (!chunk_waiter_) return;
  stop_easy();
  finished_ = true;
  chunks_.clear();
  buffered_ = 0;
  body_error_ = ProviderError::cancelled();
  std::exchange(chunk_waiter_, nullptr)->complete(StreamItem(std::unexpected(*body_error_)));
}

void HttpTransfer::abandon() {
  stop_easy();
  finished_ = true;
  chunks_.clear();
  buffered_ = 0;
}

size_t HttpTransfer::on_read(char* buffer, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  const size_t room = size * count;
  if (!t->request_.body) return 0;  // an empty body with Content-Length: 0
  if (const SharedBytes& bytes = t->request_.body->bytes()) {
    const size_t n = std::min(room, bytes->size() - t->body_offset_);
    std::memcpy(buffer, bytes->data() + t->body_offset_, n);
    t->body_offset_ += n;
    t->moved_ += n;
    if (t->body_offset_ == bytes->size()) t->mark_upload_done();
    return n;
  }
  if (t->failure_) return CURL_READFUNC_ABORT;
  const std::optional<std::uint64_t> declared = t->request_.body->length();
  if (t->body_chunk_ && t->body_offset_ < t->body_chunk_->size()) {
    const size_t n = std::min(room, t->body_chunk_->size() - t->body_offset_);
    if (declared && t->body_sent_ + n > *declared) {
      t->failure_ = TransportFailure::kBody;  // longer than announced
      return CURL_READFUNC_ABORT;
    }
    std::memcpy(buffer, t->body_chunk_->data() + t->body_offset_, n);
    t->body_offset_ += n;
    t->body_sent_ += n;
    t->moved_ += n;
    if (declared && t->body_sent_ == *declared) t->mark_upload_done();
    return n;
  }
  t->body_chunk_.reset();
  if (t->body_ended_) {
    if (declared && t->body_sent_ != *declared) {
      t->failure_ = TransportFailure::kBody;  // shorter than announced
      return CURL_READFUNC_ABORT;
    }
    t->mark_upload_done();
    return 0;
  }
  t->pull_body();
  t->set_paused(t->send_paused_, true);
  return CURL_READFUNC_PAUSE;
}

void HttpTransfer::pull_body() {
  if (pulling_ || !body_stream_) return;
  pulling_ = true;
  // Not from inside curl's read callback: the stream may answer at once, and resuming the
  // upload calls into curl.
  asio::post(strand(), [self = shared_from_this()] {
    asio::co_spawn(
        self->strand(), pull_from(&*self->body_stream_),
        asio::bind_executor(self->strand(), [self](std::exception_ptr error, StreamItem item) {
          self->pulling_ = false;
          if (error) {
            self->failure_ = TransportFailure::kBody;
          } else if (!item) {
            self->body_ended_ = true;
          } else if (!*item) {
            self->failure_ = TransportFailure::kBody;
          } else {
            self->body_chunk_ = std::move(**item);
            self->body_offset_ = 0;
          }
          if (self->body_ended_ || self->failure_) self->body_stream_.reset();
          if (self->easy_ != nullptr && self->send_paused_) {
            self->set_paused(self->send_paused_, false);
            curl_easy_pause(self->easy_, self->receive_paused_ ? CURLPAUSE_RECV : CURLPAUSE_CONT);
          }
        }));
  });
}

void HttpTransfer::on_done(CURLcode code) {
  auto keep = shared_from_this();
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  release_easy();
  if (!head_delivered_) {
    if (!head_waiter_) return;
    if (redirect_to_) {
      follow_redirect();
      return;
    }
    if (failure_) {
      fail_head(map_transport_error({*failure_, current_host()}));
      return;
    }
    if (code == CURLE_OK && status >= 200) {
      // The exchange ended without the blank line that closes a head.
      status_ = static_cast<unsigned>(status);
      finished_ = true;
      deliver_head();
      return;
    }
    fail_head(map_transport_error({classify(code), current_host()}));
    return;
  }
  if (code != CURLE_OK) {
    fail_body(ProviderError::unavailable(std::string(kInterrupted)));
    return;
  }
  finished_ = true;
  if (chunk_waiter_ && chunks_.empty()) {
    std::exchange(chunk_waiter_, nullptr)->complete(std::nullopt);
  }
}

}  // namespace tamblorix::provider_api::http::detail
