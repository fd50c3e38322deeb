#pragma once

// The PROPFIND request the WebDAV provider sends, and the reading of its multistatus answer.
//
// The answer is read as a stream: markup outside the <response> elements is checked and
// dropped as it arrives, and each <response> element is collected on its own (bounded in size)
// and parsed with pugixml. So a listing of tens of thousands of entries never needs the whole
// body in memory, and a hostile server can make us hold no more than the bounds below.
//
// Elements are recognised by their local name alone (after the last ":", ASCII case ignored), so
// namespace prefixes play no part. What counts, per <response>: the text of <href>, its own
// <status>, and from each <propstat> whose <status> is empty or a 2xx line, its
// <getcontentlength> and whether it holds a <collection>. Everything else is ignored.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api::webdav {

// Asks for the resource type and the content length only; no entity tag and no date are read.
inline constexpr std::string_view kPropfindBody =
    R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop>)"
    R"(<D:resourcetype/><D:getcontentlength/></D:prop></D:propfind>)";
static_assert(kPropfindBody.size() == 133);
inline constexpr std::string_view kPropfindContentType = "application/xml; charset=utf-8";
// Depth header values: a collection and its direct children, or the resource alone. "infinity"
// is never sent.
inline constexpr std::string_view kDepthChildren = "1";
inline constexpr std::string_view kDepthSelf = "0";

// One <response> element of a multistatus answer.
struct DavEntry {
  std::optional<std::string> href;              // joined when it came in several pieces
  std::optional<std::uint64_t> content_length;  // from a successful <propstat>
  bool is_collection = false;                   // a successful <propstat> held <collection>
  // The code of the response's own <status> (outside every <propstat>), as answers to COPY and
  // other methods carry it for each resource; 0 for a line that cannot be read.
  std::optional<unsigned> status{};
  friend bool operator==(const DavEntry&, const DavEntry&) = default;
};

struct MultistatusLimits {
  // The whole answer. Well above what 100,000 entries of a real server take.
  std::uint64_t max_body_bytes = 64u << 20;
  // One <response> element, or one piece of markup outside them.
  std::size_t max_entry_bytes = 64u << 10;
  std::size_t max_entries = 100'000;
};

// Reads one multistatus answer fed in pieces of any size.
//
// Failures, all ProviderInternalError: "webdav response was not valid utf-8" (checked over the
// whole body first), "failed to parse webdav multistatus xml" (malformed markup, a mismatched or
// missing end tag), and the three bounds. After a failure every call returns it again.
class MultistatusReader {
 public:
  explicit MultistatusReader(MultistatusLimits limits = {});
  ~MultistatusReader();
  MultistatusReader(const MultistatusReader&) = delete;
  MultistatusReader& operator=(const MultistatusReader&) = delete;

  [[nodiscard]] Result<void> feed(std::string_view bytes);
  // The entries in document order, once the whole body has been fed.
  [[nodiscard]] Result<std::vector<DavEntry>> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

[[nodiscard]] Result<std::vector<DavEntry>> parse_multistatus(std::string_view body,
                                                              MultistatusLimits limits = {});

// Reads a response body stream to its end; an error item of the stream is returned as it is.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<DavEntry>>> read_multistatus(
    ByteStream body, MultistatusLimits limits = {});

}  // namespace tamblorix::provider_api::webdav
