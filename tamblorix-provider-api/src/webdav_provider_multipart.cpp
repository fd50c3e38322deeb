#include <span>

#include "http_status.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "webdav_multipart.hpp"
#include "webdav_provider.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

using boost::asio::awaitable;
using http::is_success;
using UploadId = contracts::ids::Id<struct WebdavUploadTag>;

std::span<const std::uint8_t> span_of(const SharedBytes& bytes) {
  if (!bytes) return {};
  return {bytes->data(), bytes->size()};
}

// The parts of a multipart upload one after the other, each read from the server as it is
// needed; a part that cannot be read ends the stream with its error.
class PartsSource final : public ByteStreamSource {
 public:
  PartsSource(std::shared_ptr<WebdavProvider::Core> core, MultipartUpload upload,
              std::vector<std::uint32_t> order)
      : core_(std::move(core)), upload_(std::move(upload)), order_(std::move(order)) {}

  awaitable<StreamItem> next() override {
    while (true) {
      if (failed_) co_return std::nullopt;
      if (!current_) {
        if (index_ == order_.size()) co_return std::nullopt;
        auto opened =
            co_await core_->get_object(part_key(upload_.key, upload_.upload_id, order_[index_]));
        ++index_;
        if (!opened) {
          failed_ = true;
          co_return StreamItem(std::unexpected(std::move(opened).error()));
        }
        current_.emplace(std::move(*opened));
      }
      StreamItem item = co_await current_->next();
      if (!item) {
        current_.reset();
        continue;
      }
      if (!*item) failed_ = true;
      co_return item;
    }
  }

 private:
  std::shared_ptr<WebdavProvider::Core> core_;
  MultipartUpload upload_;
  std::vector<std::uint32_t> order_;
  std::size_t index_ = 0;
  std::optional<ByteStream> current_;
  bool failed_ = false;
};

}  // namespace

Task<MultipartUpload> WebdavProvider::begin_multipart_upload(std::string key) {
  CO_TRY(validate_key(key));
  co_return MultipartUpload{.upload_id = UploadId::generate().to_string(), .key = std::move(key)};
}

Task<UploadedPart> WebdavProvider::upload_part(MultipartUpload upload, std::uint32_t part_number,
                                               SharedBytes bytes) {
  const std::string key = part_key(upload.key, upload.upload_id, part_number);
  std::string url = CO_TRY(core_->object_url(key));
  auto parents = co_await ensure_parent_collections(key);
  CO_TRY(std::move(parents));
  if (!bytes) bytes = std::make_shared<const Bytes>();
  http::HttpRequest request = request_of(kPut, std::move(url));
  request.headers.add("content-md5", content_md5(span_of(bytes)));
  request.body = http::RequestBody::from_bytes(std::move(bytes));
  auto response = co_await core_->send(std::move(request));
  const http::HttpResponse answer = CO_TRY(std::move(response));
  if (!is_success(answer.status)) co_return std::unexpected(status_error(answer, key));
  co_return UploadedPart{.etag = http::visible_header_value(answer.headers.first("ETag")),
                         .part_number = part_number};
}

Task<PutResult> WebdavProvider::complete_multipart_upload(MultipartUpload upload,
                                                          std::vector<UploadedPart> parts) {
  const std::vector<std::uint32_t> order = assembly_order(parts);
  // The assembled object goes out with its length declared: a server may answer 201 to a body
  // of unknown length and store nothing of it. A part that cannot be found leaves all in place.
  std::uint64_t total = 0;
  for (const std::uint32_t number : order) {
    auto part = co_await head_object(part_key(upload.key, upload.upload_id, number));
    const ObjectMeta meta = CO_TRY(std::move(part));
    total += meta.size;
  }
  ByteStream body(std::make_unique<PartsSource>(core_, upload, order));
  auto written = co_await put_object(upload.key, std::move(body), total, {});
  if (written) {
    // The parts are the only other copy of the bytes: they go only once the server holds
    // the whole object.
    auto stored = co_await head_object(upload.key);
    if (!stored) co_return std::unexpected(std::move(stored).error());
    if (stored->size != total) {
      auto removed = co_await delete_object(upload.key);
      (void)removed;
      co_return std::unexpected(ProviderError::internal(
          "webdav server stored " + std::to_string(stored->size) + " of the " +
          std::to_string(total) + " bytes of the assembled parts"));
    }
  }
  // The parts go whatever the outcome of the write: a failed completion is retried from fresh
  // parts.
  for (const std::uint32_t number : order) {
    auto removed = co_await delete_object(part_key(upload.key, upload.upload_id, number));
    (void)removed;
  }
  co_return written;
}

Task<void> WebdavProvider::abort_multipart_upload(MultipartUpload upload) {
  const PartLocation location = part_location(upload.key, upload.upload_id);
  auto listed = co_await propfind_children(location.collection);
  if (!listed) co_return Result<void>{};
  for (std::string& key : part_keys_among(*listed, location)) {
    auto removed = co_await delete_object(std::move(key));
    (void)removed;
  }
  co_return Result<void>{};
}

}  // namespace tamblorix::provider_api::webdav
