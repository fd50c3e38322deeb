/*
 * Runs an S3 multipart upload in separate calls: begin obtains the upload id, upload_part sends
 * one part under it, and complete or abort ends it. The MultipartUpload value carries the id and
 * the caller's key from call to call. The provider itself keeps only the part sizes, in uploads_,
 * which upload_part fills and a successful completion turns into the object's size. Each operation
 * builds the address and path anew, sends one request and maps a refused answer to a
 * ProviderError.
 */
#include "http_status.hpp"
#include "s3_provider.hpp"
#include "s3_status.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

using http::is_success;
using http::visible_header_value;

// Both values are given unencoded and in no special order, because presign encodes and sorts the
// parameters itself.
std::vector<NameValue> part_query(std::uint32_t part_number, const std::string& upload_id) {
  return {{"partNumber", std::to_string(part_number)}, {"uploadId", upload_id}};
}

}  // namespace

Task<MultipartUpload> S3Provider::begin_multipart_upload(std::string key) {
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, key));
  // The "uploads" parameter has an empty value, which presign still writes with its equals sign,
  // as "uploads=".
  Request request{
      .method = kPost, .address = &address, .path = std::move(path), .query = one("uploads", "")};
  auto response = co_await send_expecting_success(std::move(request), key);
  http::HttpResponse answer = CO_TRY(std::move(response));
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  const Bytes bytes = CO_TRY(std::move(body));
  auto upload_id = parse_upload_id(view_of(bytes));
  if (!upload_id) {
    co_return std::unexpected(
        ProviderError::internal("failed to parse s3 create-multipart-upload response"));
  }
  // This must come before the return below, which moves the id out of upload_id.
  uploads_.begin(*upload_id);
  co_return MultipartUpload{.upload_id = std::move(*upload_id), .key = std::move(key)};
}

Task<UploadedPart> S3Provider::upload_part(MultipartUpload upload, std::uint32_t part_number,
                                           SharedBytes bytes) {
  if (part_number > kMaxPartNumber) {
    co_return std::unexpected(
        ProviderError::unsupported("part_number exceeds s3's multipart limit of 65535"));
  }
  // A null buffer counts as an empty part, so the size below is 0 instead of a null dereference.
  if (!bytes) bytes = std::make_shared<const Bytes>();
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, upload.key));
  // The size is read here because the request takes over `bytes` a few lines down.
  const std::uint64_t size = bytes->size();
  Request request{.method = kPut,
                  .address = &address,
                  .path = std::move(path),
                  .query = part_query(part_number, upload.upload_id),
                  .body = http::RequestBody::from_bytes(std::move(bytes))};
  auto response = co_await send_expecting_success(std::move(request), upload.key);
  http::HttpResponse answer = CO_TRY(std::move(response));
  // Only a part the server accepted is recorded. Sending the same number again replaces its size,
  // so a retried part isn't counted twice.
  uploads_.record(upload.upload_id, part_number, size);
  co_return UploadedPart{.etag = visible_header_value(answer.headers.first("ETag")),
                         .part_number = part_number,
                         .size = size};
}

Task<PutResult> S3Provider::complete_multipart_upload(MultipartUpload upload,
                                                      std::vector<UploadedPart> parts) {
  // The document is built from the caller's list before anything is sent. If that fails, the
  // recorded sizes are dropped with no request made, and a total taken later for this id covers
  // only parts recorded after that.
  auto document = completion_document(std::move(parts));
  if (!document) {
    uploads_.forget(upload.upload_id);
    co_return std::unexpected(std::move(document).error());
  }
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, upload.key));
  auto bytes = std::make_shared<const Bytes>(document->begin(), document->end());
  Request request{.method = kPost,
                  .address = &address,
                  .path = std::move(path),
                  .query = one("uploadId", upload.upload_id),
                  .unsigned_headers = one("content-type", "application/xml"),
                  .body = http::RequestBody::from_bytes(std::move(bytes))};
  // Plain send is used, not send_expecting_success, because a refused answer must also drop the
  // recorded sizes. When send itself fails, CO_TRY returns before any forget, so the sizes are
  // still there for another attempt at completing.
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (!is_success(answer.status)) {
    ProviderError error = co_await unaccepted(std::move(answer), upload.key);
    uploads_.forget(upload.upload_id);
    co_return std::unexpected(std::move(error));
  }
  // The server may fail the assembly after its 200: the error then is the body.
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  // A body that can't be read ends the call with that error and leaves the recorded sizes in
  // place.
  const Bytes result = CO_TRY(std::move(body));
  if (const auto code = parse_error_code(view_of(result))) {
    uploads_.forget(upload.upload_id);
    co_return std::unexpected(complete_late_error(*code));
  }
  // The size is the sum of what upload_part recorded and isn't taken from `parts` or from the
  // answer. take_total also removes the entry, so this is the last use of the id here.
  co_return PutResult{.etag = parse_complete_etag(view_of(result)),
                      .size = uploads_.take_total(upload.upload_id)};
}

Task<void> S3Provider::abort_multipart_upload(MultipartUpload upload) {
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, upload.key));
  Request request{.method = kDelete,
                  .address = &address,
                  .path = std::move(path),
                  .query = one("uploadId", upload.upload_id)};
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  // The sizes are dropped as soon as any answer arrives, even one that is then reported as an
  // error. A request that got no answer has already returned above and keeps them.
  uploads_.forget(upload.upload_id);
  // 404: the server no longer knows the upload, which is what aborting asks for.
  if (answer.status == 404 || is_success(answer.status)) co_return Result<void>{};
  ProviderError error = co_await unaccepted(std::move(answer), upload.key);
  co_return std::unexpected(std::move(error));
}

}  // namespace tamblorix::provider_api::s3
