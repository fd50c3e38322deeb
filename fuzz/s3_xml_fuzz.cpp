// The S3 provider's XML readers over untrusted answer bodies, and its completion-list writer.
// No reader may crash; whatever a reader hands out came from a valid UTF-8 body; and a list of
// visible-ASCII ETags written as a completion document reads back as the same parts in order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "s3_xml.hpp"

namespace {

using namespace tamblorix::provider_api;

void check_readers(s3::BodyView body) {
  const bool utf8 = s3::is_valid_utf8(body);
  const auto code = s3::parse_error_code(body);
  const auto page = s3::parse_list_objects_v2(body);
  const auto upload_id = s3::parse_upload_id(body);
  const auto etag = s3::parse_complete_etag(body);
  if (!utf8 && (code || page || upload_id || etag)) std::abort();
  if (upload_id && upload_id->empty()) std::abort();
}

// Lines of printable ASCII become parts; the byte after each line picks its number.
void check_writer(std::string_view text) {
  std::vector<UploadedPart> parts;
  std::size_t start = 0;
  while (start < text.size() && parts.size() < 64) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    for (const char c : line) {
      if (c < 0x20 || c > 0x7E) return;
    }
    const auto number = end + 1 < text.size() ? static_cast<std::uint8_t>(text[end + 1]) : 0u;
    parts.push_back({std::string(line), number});
    start = end + 2;
  }
  const auto document = s3::completion_document(parts);
  if (!document) std::abort();
  pugi::xml_document doc;
  // An ETag of spaces only is text too.
  if (!doc.load_string(document->c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single)) {
    std::abort();
  }
  std::vector<UploadedPart> sorted = parts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  std::size_t i = 0;
  for (const pugi::xml_node part : doc.child("CompleteMultipartUpload").children("Part")) {
    if (i >= sorted.size() || sorted[i].etag != part.child("ETag").text().get() ||
        sorted[i].part_number != part.child("PartNumber").text().as_uint()) {
      std::abort();
    }
    ++i;
  }
  if (i != sorted.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_readers({data, size});
  check_writer({reinterpret_cast<const char*>(data), size});
  return 0;
}
