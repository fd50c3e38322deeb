/*
 * Hands each provider call straight to the provider held in inner_ and returns that provider's own
 * task or result. No method here is a coroutine, so the inner method is called at once and the
 * caller awaits the inner task itself. Arguments taken by value are moved on rather than copied.
 * inner_ is dereferenced without a check, so it must be set before the first call.
 */
#include "tamblorix/provider_api/testing/forwarding_provider.hpp"

#include <utility>

namespace tamblorix::provider_api::testing {

Result<void> ForwardingProvider::validate_configuration() const {
  return inner_->validate_configuration();
}

Task<HealthReport> ForwardingProvider::health_check() { return inner_->health_check(); }

// Prefix and token go on unchanged, so paging follows the inner provider's rules and its tokens
// come back as they are.
Task<ObjectListing> ForwardingProvider::list_objects(
    std::string prefix, std::optional<std::string> continuation_token) {
  return inner_->list_objects(std::move(prefix), std::move(continuation_token));
}

Task<ByteStream> ForwardingProvider::get_object(std::string key) {
  return inner_->get_object(std::move(key));
}

Task<ByteStream> ForwardingProvider::get_object_range(std::string key, std::uint64_t start,
                                                      std::uint64_t end) {
  return inner_->get_object_range(std::move(key), start, end);
}

// Nothing is read from the body here: the stream moves on whole, and the inner provider is the one
// that consumes it. The length and the options are neither checked nor changed.
Task<PutResult> ForwardingProvider::put_object(std::string key, ByteStream body,
                                               std::optional<std::uint64_t> content_length,
                                               PutOptions options) {
  return inner_->put_object(std::move(key), std::move(body), content_length, std::move(options));
}

Task<void> ForwardingProvider::delete_object(std::string key) {
  return inner_->delete_object(std::move(key));
}

Task<void> ForwardingProvider::copy_object(std::string source_key, std::string destination_key) {
  return inner_->copy_object(std::move(source_key), std::move(destination_key));
}

Task<ObjectMeta> ForwardingProvider::head_object(std::string key) {
  return inner_->head_object(std::move(key));
}

Task<MultipartUpload> ForwardingProvider::begin_multipart_upload(std::string key) {
  return inner_->begin_multipart_upload(std::move(key));
}

// Moving the shared handle passes on the same buffer, so the part's bytes are not copied.
Task<UploadedPart> ForwardingProvider::upload_part(MultipartUpload upload,
                                                   std::uint32_t part_number, SharedBytes bytes) {
  return inner_->upload_part(std::move(upload), part_number, std::move(bytes));
}

Task<PutResult> ForwardingProvider::complete_multipart_upload(MultipartUpload upload,
                                                              std::vector<UploadedPart> parts) {
  return inner_->complete_multipart_upload(std::move(upload), std::move(parts));
}

Task<void> ForwardingProvider::abort_multipart_upload(MultipartUpload upload) {
  return inner_->abort_multipart_upload(std::move(upload));
}

Task<UsageReport> ForwardingProvider::get_usage() { return inner_->get_usage(); }

ProviderCapabilities ForwardingProvider::capabilities() const { return inner_->capabilities(); }

}  // namespace tamblorix::provider_api::testing
