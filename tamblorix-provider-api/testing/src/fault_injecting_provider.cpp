/*
 * Decides for each call whether a configured fault applies, then delays it, fails it, alters its
 * result or passes it to the wrapped provider. An operation first asks `take`, which counts the
 * call and returns a copy of the deciding fault, so nothing after that needs the lock. The copy
 * then goes through `guarded` or `guarded_stream`, which wait and either return the error or await
 * the wrapped call. Errors set to strike after some bytes are left to a stream wrapper instead.
 * The mutex guards the fault list, the counters and the replaced capabilities.
 */
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace tamblorix::provider_api::testing {
namespace {

// Passes chunks on while counting down the bytes still allowed. With a limit of 10 and chunks of 4
// bytes, two pass whole, the third is cut to 2 bytes, and the next pull gives the error.
class BreakingSource final : public ByteStreamSource {
 public:
  BreakingSource(ByteStream inner, std::uint64_t limit, ProviderError error)
      : inner_(std::move(inner)), remaining_(limit), error_(std::move(error)) {}

  boost::asio::awaitable<StreamItem> next() override {
    // Checked before `inner_` is read, so a limit of 0 fails at once and a stream of exactly
    // `limit` bytes ends in the error instead of its normal end. Further pulls return the error
    // again.
    if (remaining_ == 0) co_return StreamItem(std::unexpected(error_));
    StreamItem item = co_await inner_.next();
    // An error or the end of the inner stream before the limit is passed on as it is.
    if (!item || !*item) co_return item;
    const SharedBytes& chunk = **item;
    if (chunk->size() <= remaining_) {
      remaining_ -= chunk->size();
      co_return item;
    }
    // The chunk is shared and const, so its allowed front part is copied into a new one. The cast
    // cannot overflow, as `remaining_` is smaller than the chunk's size here.
    const auto cut = chunk->begin() + static_cast<std::ptrdiff_t>(remaining_);
    remaining_ = 0;
    co_return StreamItem(std::make_shared<const Bytes>(chunk->begin(), cut));
  }

 private:
  ByteStream inner_;
  std::uint64_t remaining_;
  ProviderError error_;
};

// Waits out the fault's delay; then the error that fails the whole call, if it does.
boost::asio::awaitable<std::optional<ProviderError>> apply(const std::optional<Fault>& fault) {
  if (!fault) co_return std::nullopt;
  if (fault->delay.count() > 0) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, fault->delay);
    // as_tuple returns the timer's error code as a value, where plain use_awaitable would throw
    // it.
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // A call cancelled during its delay must not go on to the wrapped provider.
    if (ec) co_return ProviderError::cancelled();
  }
  // With `after_bytes` set the call itself must go through; the error comes later, from the
  // stream.
  if (fault->error && !fault->after_bytes) co_return fault->error;
  co_return std::nullopt;
}

// Takes the fault by value, so that the reference given to `apply` stays valid while the delay is
// awaited. On an error `call` is dropped without being awaited.
template <class T>
Task<T> guarded(std::optional<Fault> fault, Task<T> call) {
  auto error = co_await apply(fault);
  if (error) co_return std::unexpected(std::move(*error));
  co_return co_await std::move(call);
}

bool breaks_stream(const std::optional<Fault>& fault) {
  return fault && fault->error && fault->after_bytes;
}

Task<ByteStream> guarded_stream(std::optional<Fault> fault, Task<ByteStream> call) {
  // A replacement body is used only when the fault has no error; with one, the error decides and
  // `body` is ignored. The delay still applies, and `call` is never awaited.
  if (fault && fault->body && !fault->error) {
    auto error = co_await apply(fault);
    if (error) co_return std::unexpected(std::move(*error));
    co_return stream_from_bytes(*fault->body);
  }
  // Passes a copy of the fault, which is needed again below to break the stream.
  auto result = co_await guarded(fault, std::move(call));
  if (result && breaks_stream(fault)) {
    co_return break_stream_after(std::move(*result), *fault->after_bytes, *fault->error);
  }
  co_return result;
}

}  // namespace

ByteStream break_stream_after(ByteStream inner, std::uint64_t limit, ProviderError error) {
  return ByteStream(std::make_unique<BreakingSource>(std::move(inner), limit, std::move(error)));
}

FaultInjectingProvider::FaultInjectingProvider(ProviderHandle inner)
    : ForwardingProvider(std::move(inner)), calls_(kOperationCount, 0) {}

void FaultInjectingProvider::add_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultInjectingProvider::clear_faults() {
  // The counters are kept, and a call that has already taken its fault goes on with its own copy.
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::size_t FaultInjectingProvider::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<std::size_t>(operation)];
}

std::size_t FaultInjectingProvider::total_calls() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void FaultInjectingProvider::set_capabilities(ProviderCapabilities capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_ = capabilities;
}

ProviderCapabilities FaultInjectingProvider::capabilities() const {
  {
    // The lock ends with this block, so the wrapped provider is not called while it is held.
    std::lock_guard lock(mutex_);
    if (capabilities_) return *capabilities_;
  }
  return inner()->capabilities();
}

std::optional<Fault> FaultInjectingProvider::take(
    Operation operation, std::initializer_list<std::string_view> keys) const {
  std::lock_guard lock(mutex_);
  ++calls_[static_cast<std::size_t>(operation)];
  const std::size_t number = ++total_;
  for (Fault& fault : faults_) {
    if (fault.operation && *fault.operation != operation) continue;
    // A call without keys passes an empty list, so a fault that names a key is skipped.
    if (fault.key && std::find(keys.begin(), keys.end(), *fault.key) == keys.end()) continue;
    if (fault.call_number && *fault.call_number != number) continue;
    // Only calls that passed the filters above use up `skip`. With skip 1 and times 2, the first
    // matching call gets through, the second and third are faulted and the fourth gets through
    // again.
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.times) {
      // A used-up fault stays in the list but no longer hides the ones added after it.
      if (*fault.times == 0) continue;
      --*fault.times;
    }
    return fault;
  }
  return std::nullopt;
}

Result<void> FaultInjectingProvider::validate_configuration() const {
  const auto fault = take(Operation::kValidateConfiguration, {});
  // Does not go through `apply`: the delay is ignored, and the error counts even when
  // `after_bytes` is set.
  if (fault && fault->error) return std::unexpected(*fault->error);
  return inner()->validate_configuration();
}

Task<HealthReport> FaultInjectingProvider::health_check() {
  const auto fault = take(Operation::kHealthCheck, {});
  auto error = co_await apply(fault);
  if (error) co_return HealthReport{false, false, error->to_string()};
  co_return co_await inner()->health_check();
}

Task<ObjectListing> FaultInjectingProvider::list_objects(
    std::string prefix, std::optional<std::string> continuation_token) {
  // `take` must come before the moves below, because it compares against `prefix` through a view.
  // The same order holds in the other methods that pass a key.
  auto fault = take(Operation::kListObjects, {prefix});
  auto page = co_await guarded(
      fault, inner()->list_objects(std::move(prefix), std::move(continuation_token)));
  // A failed page is left alone. Extra keys go at the end, neither sorted in nor checked for
  // duplicates, and a fault without a token keeps the page's own.
  if (page && fault) {
    for (const std::string& key : fault->extra_keys)
      page->objects.push_back(ObjectMeta{.key = key, .etag = std::nullopt, .size = 0});
    if (fault->token) page->continuation_token = fault->token;
  }
  co_return page;
}

Task<ByteStream> FaultInjectingProvider::get_object(std::string key) {
  // This method is not a coroutine, so the fault is taken when it is called, not when the returned
  // task is awaited.
  auto fault = take(Operation::kGetObject, {key});
  return guarded_stream(std::move(fault), inner()->get_object(std::move(key)));
}

Task<ByteStream> FaultInjectingProvider::get_object_range(std::string key, std::uint64_t start,
                                                          std::uint64_t end) {
  auto fault = take(Operation::kGetObjectRange, {key});
  return guarded_stream(std::move(fault), inner()->get_object_range(std::move(key), start, end));
}

Task<PutResult> FaultInjectingProvider::put_object(std::string key, ByteStream body,
                                                   std::optional<std::uint64_t> content_length,
                                                   PutOptions options) {
  auto fault = take(Operation::kPutObject, {key});
  // The body has to be wrapped before it is handed to the wrapped provider, which then meets the
  // error while reading. `guarded` lets such a call through.
  if (breaks_stream(fault)) {
    body = break_stream_after(std::move(body), *fault->after_bytes, *fault->error);
  }
  return guarded(std::move(fault), inner()->put_object(std::move(key), std::move(body),
                                                       content_length, std::move(options)));
}

Task<void> FaultInjectingProvider::delete_object(std::string key) {
  auto fault = take(Operation::kDeleteObject, {key});
  return guarded(std::move(fault), inner()->delete_object(std::move(key)));
}

Task<void> FaultInjectingProvider::copy_object(std::string source_key,
                                               std::string destination_key) {
  // Both keys go into one `take`, so a copy counts as one call and uses up a fault once, whichever
  // key matched.
  auto fault = take(Operation::kCopyObject, {source_key, destination_key});
  return guarded(std::move(fault),
                 inner()->copy_object(std::move(source_key), std::move(destination_key)));
}

Task<ObjectMeta> FaultInjectingProvider::head_object(std::string key) {
  auto fault = take(Operation::kHeadObject, {key});
  return guarded(std::move(fault), inner()->head_object(std::move(key)));
}

Task<MultipartUpload> FaultInjectingProvider::begin_multipart_upload(std::string key) {
  auto fault = take(Operation::kBeginMultipartUpload, {key});
  return guarded(std::move(fault), inner()->begin_multipart_upload(std::move(key)));
}

Task<UploadedPart> FaultInjectingProvider::upload_part(MultipartUpload upload,
                                                       std::uint32_t part_number,
                                                       SharedBytes bytes) {
  // The key is read from `upload` before `upload` is moved into the wrapped call.
  auto fault = take(Operation::kUploadPart, {upload.key});
  return guarded(std::move(fault),
                 inner()->upload_part(std::move(upload), part_number, std::move(bytes)));
}

Task<PutResult> FaultInjectingProvider::complete_multipart_upload(MultipartUpload upload,
                                                                  std::vector<UploadedPart> parts) {
  auto fault = take(Operation::kCompleteMultipartUpload, {upload.key});
  return guarded(std::move(fault),
                 inner()->complete_multipart_upload(std::move(upload), std::move(parts)));
}

Task<void> FaultInjectingProvider::abort_multipart_upload(MultipartUpload upload) {
  auto fault = take(Operation::kAbortMultipartUpload, {upload.key});
  return guarded(std::move(fault), inner()->abort_multipart_upload(std::move(upload)));
}

Task<UsageReport> FaultInjectingProvider::get_usage() {
  // Without a key to match, only faults that name none can apply here.
  auto fault = take(Operation::kGetUsage, {});
  return guarded(std::move(fault), inner()->get_usage());
}

}  // namespace tamblorix::provider_api::testing
