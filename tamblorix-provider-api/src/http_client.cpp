/*
 * Holds the header list, the request body constructors and the client's entry point. Sending hands
 * the request to a shared transfer that runs on the strand of the curl multi, then suspends the
 * caller until a response or an error is completed back to it.
 */
#include "http_client.hpp"

#include "http_completion.hpp"
#include "http_curl_multi.hpp"
#include "http_secrets.hpp"
#include "http_transfer.hpp"

namespace tamblorix::provider_api::http {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Comparing sizes first keeps a prefix from matching and bounds the read, since a string_view
  // need not end in NUL.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::append_to_last(std::string_view more) {
  if (fields_.empty()) return;
  std::string& value = fields_.back().value;
  // "a" joined with "b" gives "a b"; when either side is empty no space is added.
  if (!value.empty() && !more.empty()) value += ' ';
  value += more;
}

std::optional<std::string_view> HttpHeaders::first(std::string_view name) const {
  for (const HttpHeader& field : fields_) {
    if (same_name(field.name, name)) return field.value;
  }
  return std::nullopt;
}

void HttpHeaders::wipe() {
  // Values are overwritten before clear() releases their storage; names are not.
  for (HttpHeader& field : fields_) wipe_text(field.value);
  fields_.clear();
}

RequestBody RequestBody::from_bytes(SharedBytes bytes) {
  // A null pointer becomes an empty buffer, because null bytes() means a stream.
  if (!bytes) bytes = std::make_shared<const Bytes>();
  const std::uint64_t length = bytes->size();
  return RequestBody(std::move(bytes), std::nullopt, length);
}

RequestBody RequestBody::from_stream(ByteStream stream, std::optional<std::uint64_t> length) {
  return RequestBody(nullptr, std::move(stream), length);
}

struct HttpClient::Impl {
  std::shared_ptr<detail::CurlMulti> multi;
  HttpClientOptions options;
};

HttpClient::HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(
          Impl{detail::CurlMulti::make(std::move(executor)), options})) {}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

boost::asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
  auto transfer =
      std::make_shared<detail::HttpTransfer>(impl_->multi, impl_->options, std::move(request));
  const detail::CurlMulti::Strand strand = transfer->strand();
  // Named, not temporaries: g++ 12 destroys lambda temporaries of a co_await expression twice.
  auto start = [transfer](detail::CompletionPtr<Result<HttpResponse>> done) {
    transfer->start(std::move(done));
  };
  // The weak pointer keeps the cancellation handler from holding the transfer alive; once the
  // transfer is gone, cancelling does nothing.
  auto cancel = [weak = std::weak_ptr<detail::HttpTransfer>(transfer)] {
    if (auto t = weak.lock()) t->cancel_head();
  };
  // From here only the start function owns the transfer, and it is moved away below, so this
  // suspended coroutine does not prolong the transfer's life.
  transfer.reset();
  Result<HttpResponse> response =
      co_await detail::await_on<Result<HttpResponse>>(strand, std::move(start), std::move(cancel));
  co_return response;
}

}  // namespace tamblorix::provider_api::http
