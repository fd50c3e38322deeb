#pragma once

// FaultInjectingProvider: wraps any StorageProvider and makes chosen calls fail or wait, so that
// the callers' handling of every ProviderError kind, of a body that breaks midway and of a slow
// provider can be tested against a provider that is otherwise real.
//
// Thread use: safe to call from any number of tasks at once, also while faults are added or
// cleared; the fault list's mutex is never held across an await.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/testing/forwarding_provider.hpp"

namespace tamblorix::provider_api::testing {

enum class Operation : std::uint8_t {
  kValidateConfiguration,
  kHealthCheck,
  kListObjects,
  kGetObject,
  kGetObjectRange,
  kPutObject,
  kDeleteObject,
  kCopyObject,
  kHeadObject,
  kBeginMultipartUpload,
  kUploadPart,
  kCompleteMultipartUpload,
  kAbortMultipartUpload,
  kGetUsage,
};
inline constexpr std::size_t kOperationCount = 14;

// One fault: which calls it applies to, and what happens to them.
struct Fault {
  // The operation it applies to; every operation when absent.
  std::optional<Operation> operation{};
  // The key it applies to; every key when absent. Matched against the call's key: the prefix of
  // a listing, either key of a copy, the upload's key of the multipart calls. Calls without a
  // key (health check, usage, configuration check) never match a fault that names a key.
  std::optional<std::string> key{};
  // Wait this long on a timer before the call goes on (not for validate_configuration, which
  // never waits). A call cancelled during the wait fails with OperationCancelled.
  std::chrono::milliseconds delay{0};
  // The error, if any. Without `after_bytes` the call fails with it without reaching the wrapped
  // provider; a health check reports it instead (reachable and writable false, the error's text
  // as message), since health checks never fail.
  std::optional<ProviderError> error{};
  // With `error`: let the call through, but break its byte stream with one `error` item once
  // exactly this many bytes have passed (a chunk is split if needed). Applies to the stream that
  // get_object and get_object_range return and to the body that put_object passes on; a stream
  // that ends before that many bytes ends normally.
  std::optional<std::uint64_t> after_bytes{};
  // How many matching calls it applies to; every one when absent.
  std::optional<std::size_t> times{};
  // Let this many matching calls through untouched before the fault starts to apply.
  std::size_t skip = 0;
  // Only the call with this number among all calls of the wrapper (from 1, every operation but
  // capabilities() counted; see total_calls): "fail call n" of a longer run.
  std::optional<std::size_t> call_number{};
  // get_object: answer with these bytes instead of the stored object, without asking the wrapped
  // provider (an old copy served again, a read-back altered on its way).
  std::optional<Bytes> body{};
  // list_objects: these keys appended to the page the wrapped provider returned.
  std::vector<std::string> extra_keys{};
  // list_objects: the page's continuation token replaced by this one (a server that repeats a
  // token, or sends one that never ends).
  std::optional<std::string> token{};
};

// Every call but capabilities() can be faulted; capabilities() is the wrapped provider's unless
// set_capabilities replaced it.
class FaultInjectingProvider final : public ForwardingProvider {
 public:
  explicit FaultInjectingProvider(ProviderHandle inner);

  // Faults apply in the order they were added; the first one that matches a call decides it.
  void add_fault(Fault fault);
  void clear_faults();
  // How many times the operation was called, faulted or not.
  [[nodiscard]] std::size_t calls(Operation operation) const;
  // How many calls of any operation (capabilities() aside) were made so far.
  [[nodiscard]] std::size_t total_calls() const;
  // From now on capabilities() answers `capabilities` instead of the wrapped provider's flags;
  // nothing restores them.
  void set_capabilities(ProviderCapabilities capabilities);

  [[nodiscard]] Result<void> validate_configuration() const override;
  Task<HealthReport> health_check() override;
  Task<ObjectListing> list_objects(std::string prefix,
                                   std::optional<std::string> continuation_token) override;
  Task<ByteStream> get_object(std::string key) override;
  Task<ByteStream> get_object_range(std::string key, std::uint64_t start,
                                    std::uint64_t end) override;
  Task<PutResult> put_object(std::string key, ByteStream body,
                             std::optional<std::uint64_t> content_length,
                             PutOptions options) override;
  Task<void> delete_object(std::string key) override;
  Task<void> copy_object(std::string source_key, std::string destination_key) override;
  Task<ObjectMeta> head_object(std::string key) override;
  Task<MultipartUpload> begin_multipart_upload(std::string key) override;
  Task<UploadedPart> upload_part(MultipartUpload upload, std::uint32_t part_number,
                                 SharedBytes bytes) override;
  Task<PutResult> complete_multipart_upload(MultipartUpload upload,
                                            std::vector<UploadedPart> parts) override;
  Task<void> abort_multipart_upload(MultipartUpload upload) override;
  Task<UsageReport> get_usage() override;
  [[nodiscard]] ProviderCapabilities capabilities() const override;

 private:
  // The fault that decides this call, if any; counts the call and uses up one of the fault's
  // `times`. Called before the call's first await, so the order of calls is the order of faults.
  [[nodiscard]] std::optional<Fault> take(Operation operation,
                                          std::initializer_list<std::string_view> keys) const;

  mutable std::mutex mutex_;
  mutable std::vector<Fault> faults_;
  mutable std::vector<std::size_t> calls_;
  mutable std::size_t total_ = 0;
  std::optional<ProviderCapabilities> capabilities_;
};

// A stream that yields the first `limit` bytes of `inner`, then `error`; it ends normally when
// `inner` ends before `limit` bytes.
[[nodiscard]] ByteStream break_stream_after(ByteStream inner, std::uint64_t limit,
                                            ProviderError error);

}  // namespace tamblorix::provider_api::testing
