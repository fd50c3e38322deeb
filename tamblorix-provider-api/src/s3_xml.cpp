/*
 * Turns the XML bodies of S3 answers into plain values and builds the one XML body sent back. Each
 * reader makes a local Document from the bytes, looks up named children of its root and copies
 * their text out before the tree is destroyed. Failure needs no separate path: a rejected body
 * gives an empty root, and lookups on an empty node end as an absent value. The writer sorts and
 * checks its parts before building a tree.
 */
#include "s3_xml.hpp"

#include <algorithm>
#include <pugixml.hpp>

#include "http_status.hpp"
#include "tamblorix/contracts/utf8.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

// Parses `body` as a UTF-8 document and hands out its root element, or an empty node.
class Document {
 public:
  // Leaves the root empty for an empty body, invalid UTF-8 or a parse error.
  explicit Document(BodyView body) {
    if (body.empty() || !is_valid_utf8(body)) return;
    // Whitespace-only text is kept when it is an element's only content: a key may be " ".
    const auto result =
        doc_.load_buffer(body.data(), body.size(),
                         pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    // After an error pugixml can keep the part of the tree it had already read, so the root is
    // taken only on success.
    if (result) root_ = doc_.document_element();
  }
  [[nodiscard]] pugi::xml_node root() const { return root_; }

 private:
  pugi::xml_document doc_;
  // A handle into the tree that doc_ owns, usable only while this Document lives.
  pugi::xml_node root_;
};

// All character data directly inside `element` (text and CDATA sections, in order), or absent
// when there is no such element.
std::optional<std::string> text_of(pugi::xml_node element) {
  if (!element) return std::nullopt;
  std::string out;
  for (const pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
    }
  }
  // An element without text yields an empty string, which callers can tell from a missing element.
  return out;
}

std::optional<std::string> child_text(pugi::xml_node parent, const char* name) {
  return text_of(parent.child(name));
}

std::string_view trim_xml_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Text of nothing but white space ends here, so the length below is computed from two real
  // positions: " 12\n" gives 1 and 2, hence length 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

bool is_valid_utf8(BodyView bytes) {
  return contracts::utf8::valid({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::optional<ListPage> parse_list_objects_v2(BodyView body) {
  const Document doc(body);
  const pugi::xml_node root = doc.root();
  if (!root || std::string_view(root.name()) != "ListBucketResult") return std::nullopt;
  ListPage page;
  for (const pugi::xml_node contents : root.children("Contents")) {
    auto key = child_text(contents, "Key");
    auto etag = child_text(contents, "ETag");
    const auto size_text = child_text(contents, "Size");
    // One incomplete entry rejects the whole page, so a caller never takes a partial listing for a
    // full one. LastModified is only required to be there; its value is not read.
    if (!key || !etag || !contents.child("LastModified") || !size_text) return std::nullopt;
    const auto size = http::parse_decimal_u64(trim_xml_space(*size_text));
    if (!size) return std::nullopt;
    page.contents.push_back({std::move(*key), std::move(*etag), *size});
  }
  page.next_continuation_token = child_text(root, "NextContinuationToken");
  const auto encoding = child_text(root, "EncodingType");
  page.url_encoded_keys = encoding && trim_xml_space(*encoding) == "url";
  return page;
}

std::optional<std::string> parse_upload_id(BodyView body) {
  const Document doc(body);
  auto id = child_text(doc.root(), "UploadId");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

std::optional<std::string> parse_complete_etag(BodyView body) {
  const Document doc(body);
  return child_text(doc.root(), "ETag");
}

std::optional<std::string> parse_error_code(BodyView body) {
  const Document doc(body);
  return child_text(doc.root(), "Code");
}

Result<std::string> completion_document(std::vector<UploadedPart> parts) {
  std::ranges::stable_sort(parts, {}, &UploadedPart::part_number);
  // The loop below dereferences every etag and relies on this check.
  if (std::ranges::any_of(parts, [](const UploadedPart& p) { return !p.etag.has_value(); })) {
    return std::unexpected(ProviderError::internal(
        "multipart part is missing an ETag required to complete the upload"));
  }
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("CompleteMultipartUpload");
  for (const UploadedPart& part : parts) {
    pugi::xml_node element = root.append_child("Part");
    element.append_child("ETag").text().set(part.etag->c_str());
    // The part's own number: the server pairs each number with the ETag it returned for it.
    element.append_child("PartNumber").text().set(static_cast<unsigned int>(part.part_number));
  }
  // pugixml may deliver its output in several chunks, so each one is appended.
  struct Writer : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
  } writer;
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // A member of a local is not moved implicitly on return, hence the explicit move.
  return std::move(writer.out);
}

}  // namespace tamblorix::provider_api::s3
