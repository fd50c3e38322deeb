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

// What reading the parts found wrong, for the completion to report in place of the PUT's own
// failure (which only says that the body failed).
struct AssemblyState {
  std::optional<ProviderError> error;
};

// The parts of a multipart upload one after the other, each read from the server as it is
// needed. A part that cannot be read, or that holds other than the bytes upload_part wrote (when
// its size is known), ends the stream with that error.
class PartsSource final : public ByteStreamSource {
 public:
  PartsSource(std::shared_ptr<WebdavProvider::Core> core, MultipartUpload upload,
              std::vector<UploadedPart> order, std::shared_ptr<AssemblyState> state)
      : core_(std::move(core)),
        upload_(std::move(upload)),
        order_(std::move(order)),
        state_(std::move(state)) {}

  awaitable<StreamItem> next() override {
    while (true) {
      if (!current_) {
        if (index_ == order_.size()) co_return std::nullopt;
        auto opened = co_await core_->get_object(
            part_key(upload_.key, upload_.upload_id, order_[index_].part_number));
        if (!opened) co_return fail(std::move(opened).error());
        current_.emplace(std::move(*opened));
        read_ = 0;
      }
      const UploadedPart& part = order_[index_];
      StreamItem item = co_await current_->next();
      if (!item) {
        if (part.size && read_ != *part.size) co_return fail(wrong_size(part));
        current_.reset();
        ++index_;
        continue;
      }
      if (!*item) co_return fail(item->error());
      read_ += (**item)->size();
      if (part.size && read_ > *part.size) co_return fail(wrong_size(part));
      co_return item;
    }
  }

 private:
  StreamItem fail(ProviderError error) {
    state_->error = error;
    return StreamItem(std::unexpected(std::move(error)));
  }

  ProviderError wrong_size(const UploadedPart& part) const {
    return ProviderError::internal("webdav multipart part " + std::to_string(part.part_number) +
                                   " does not hold the " + std::to_string(*part.size) +
                                   " bytes uploaded");
  }

  std::shared_ptr<WebdavProvider::Core> core_;
  MultipartUpload upload_;
  std::vector<UploadedPart> order_;
  std::shared_ptr<AssemblyState> state_;
  std::size_t index_ = 0;
  std::optional<ByteStream> current_;
  std::uint64_t read_ = 0;  // of the current part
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
  const std::uint64_t size = bytes->size();
  http::HttpRequest request = request_of(kPut, std::move(url));
  request.headers.add("content-md5", content_md5(span_of(bytes)));
  request.body = http::RequestBody::from_bytes(std::move(bytes));
  auto response = co_await core_->send(std::move(request));
  const http::HttpResponse answer = CO_TRY(std::move(response));
  if (!is_success(answer.status)) co_return std::unexpected(status_error(answer, key));
  co_return UploadedPart{.etag = http::visible_header_value(answer.headers.first("ETag")),
                         .part_number = part_number,
                         .size = size};
}

Task<PutResult> WebdavProvider::complete_multipart_upload(MultipartUpload upload,
                                                          std::vector<UploadedPart> parts) {
  CO_TRY(validate_key(upload.key));
  std::vector<UploadedPart> order = assembly_order(std::move(parts));
  // The length comes from what upload_part wrote, never from what the server says of its parts
  // (some answer every HEAD with a length of 0). Parts of unknown size go out chunked.
  const std::optional<std::uint64_t> length = assembled_length(order);
  const auto state = std::make_shared<AssemblyState>();
  ByteStream body(std::make_unique<PartsSource>(core_, upload, order, state));
  auto put = co_await send_put(upload.key, std::move(body), length, false);
  if (!put) co_return std::unexpected(state->error ? *state->error : std::move(put).error());
  // The parts are the only other copy of the bytes: they go only once the server is proven to
  // hold the whole object. Until then a failed completion can be tried again, or aborted.
  auto confirmed = co_await confirm_stored(upload.key, put->count, put->digest, Writer::kSole);
  CO_TRY(std::move(confirmed));
  for (const UploadedPart& part : order) {
    auto removed = co_await delete_object(part_key(upload.key, upload.upload_id, part.part_number));
    (void)removed;
  }
  co_return PutResult{.etag = put->etag, .size = put->count};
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
