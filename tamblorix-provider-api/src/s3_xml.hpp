#pragma once

// The XML documents the S3 provider reads (ListBucketResult, InitiateMultipartUploadResult,
// CompleteMultipartUploadResult, the Error document) and the one it writes (the multipart
// completion list). Pure functions over bytes; no I/O. A body is only read as XML when it is
// valid UTF-8, so every text handed out is valid UTF-8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api::s3 {

using BodyView = std::span<const std::uint8_t>;

// Whether a body is well-formed UTF-8 (contracts::utf8::valid over its bytes).
[[nodiscard]] bool is_valid_utf8(BodyView bytes);

// One "Contents" element of a ListObjectsV2 page, the key as listed (still URL-encoded when the
// server honoured encoding-type=url).
struct ListedObject {
  std::string key;
  std::string etag;  // exactly as listed, quotes included
  std::uint64_t size = 0;
  friend bool operator==(const ListedObject&, const ListedObject&) = default;
};

struct ListPage {
  std::vector<ListedObject> contents;
  std::optional<std::string> next_continuation_token;
  // The result's "EncodingType" says "url": the keys are percent-encoded. A server that ignores
  // the encoding-type asked for sends keys as they are, and says nothing.
  bool url_encoded_keys = false;
};

// A ListObjectsV2 result: the root must be "ListBucketResult"; every "Contents" needs "Key",
// "ETag", "LastModified" and a decimal "Size". Absent on any failure.
[[nodiscard]] std::optional<ListPage> parse_list_objects_v2(BodyView body);

// The "UploadId" of a CreateMultipartUpload result; absent when the body does not parse or has
// no (or an empty) UploadId.
[[nodiscard]] std::optional<std::string> parse_upload_id(BodyView body);

// The "ETag" child of the root of a CompleteMultipartUpload result (root name not checked).
[[nodiscard]] std::optional<std::string> parse_complete_etag(BodyView body);

// The "Code" child of the root of an error document (root name not checked); absent for an
// empty body, a body that is not UTF-8, does not parse or has no Code. S3 reports some
// failures this way in the body of a 200 answer, so success bodies are checked with it too.
[[nodiscard]] std::optional<std::string> parse_error_code(BodyView body);

// The completion document: the parts sorted by part number (stable), each written with its own
// number: <CompleteMultipartUpload><Part><ETag>..</ETag><PartNumber>n</PartNumber></Part>...
// with no declaration, namespace or white space. A part without an etag fails with
// ProviderInternalError "multipart part is missing an ETag required to complete the upload".
[[nodiscard]] Result<std::string> completion_document(std::vector<UploadedPart> parts);

}  // namespace tamblorix::provider_api::s3
