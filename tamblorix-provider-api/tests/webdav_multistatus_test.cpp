/*
 * Feeds multistatus XML to the WebDAV answer parser and compares the entries or the exact error
 * that come back. Most tests call parse_multistatus on a complete text; the later ones push the
 * same text through MultistatusReader in pieces (feed until the input ends, then finish once) and
 * through read_multistatus from an asynchronous stream, and expect the same entries. Small
 * builders wrap response fragments in a valid document, so that a row shows just the part that
 * matters. The tests also fix what is refused, what is merely ignored, and where the size bounds
 * lie.
 */
#include "webdav_multistatus.hpp"

#include <gtest/gtest.h>

#include "stream_helpers.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

using Entries = std::vector<DavEntry>;

// Wraps the fragments in a declaration and a root that binds the prefix D, so they must use D:
// names and close their own elements. An empty argument still gives a well-formed document with no
// entries.
std::string multistatus(std::string_view responses) {
  return R"(<?xml version="1.0" encoding="utf-8"?>)"
         "\n<D:multistatus xmlns:D=\"DAV:\">" +
         std::string(responses) + "</D:multistatus>\n";
}

DavEntry file(std::string href, std::uint64_t length) { return {std::move(href), length, false}; }
DavEntry folder(std::string href) { return {std::move(href), std::nullopt, true}; }

// As Apache's mod_dav_fs answers our PROPFIND of depth 1.
constexpr std::string_view kApache = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:">
<D:href>/dav/a/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
<D:propstat>
<D:prop>
<ns0:getcontentlength/>
</D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:">
<D:href>/dav/a/x</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype/>
<lp1:getcontentlength>3</lp1:getcontentlength>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";

TEST(WebdavMultistatus, ReadsARealServersAnswer) {
  // The collection's 404 block names getcontentlength, but as an empty element under a failed
  // status, so the folder keeps no size. The file's two properties share one 200 block.
  EXPECT_EQ(parse_multistatus(kApache), (Entries{folder("/dav/a/"), file("/dav/a/x", 3)}));
}

// A response's own status (as a COPY or DELETE answer carries one per resource) is kept apart
// from the statuses of its property blocks.
TEST(WebdavMultistatus, ReadsEachResponsesOwnStatus) {
  // Extra blanks around and inside the status line do not matter: the second response still reads
  // as 201. A status that cannot be read becomes 0, which stays distinct from the absent status of
  // /d, whose 200 belongs to its propstat.
  const auto parsed = parse_multistatus(multistatus(
      "<D:response><D:href>/a</D:href><D:status>HTTP/1.1 423 Locked</D:status></D:response>"
      "<D:response><D:href>/b</D:href><D:status> HTTP/1.1  201 Created </D:status></D:response>"
      "<D:response><D:href>/c</D:href><D:status>garbled</D:status></D:response>"
      "<D:response><D:href>/d</D:href><D:propstat><D:prop><D:getcontentlength>4"
      "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
      "</D:response>"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), 4u);
  EXPECT_EQ((*parsed)[0].status, 423u);
  EXPECT_EQ((*parsed)[1].status, 201u);
  EXPECT_EQ((*parsed)[2].status, 0u);
  EXPECT_EQ((*parsed)[3].status, std::nullopt);
  EXPECT_EQ((*parsed)[3].content_length, 4u);
}

TEST(WebdavMultistatus, ElementsAreKnownByLocalNameAlone) {
  // The same entry is written with another prefix, in other letter cases, with a default namespace
  // and with namespaces that are not DAV: at all. All of them must read as /x with 7 bytes, so
  // neither the prefix nor the namespace URI may decide what an element is.
  const std::string_view bodies[] = {
      R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/x</D:href><D:propstat><D:prop><D:getcontentlength>7</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>)",
      R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/x</d:href><d:propstat><d:prop><d:getcontentlength>7</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>)",
      R"(<D:MULTISTATUS xmlns:D="DAV:"><D:RESPONSE><D:HREF>/x</D:HREF><D:PROPSTAT><D:PROP><D:GetContentLength>7</D:GetContentLength></D:PROP><D:STATUS>HTTP/1.1 200 OK</D:STATUS></D:PROPSTAT></D:RESPONSE></D:MULTISTATUS>)",
      R"(<multistatus xmlns="DAV:"><response><href>/x</href><propstat><prop><getcontentlength>7</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)",
      R"(<a:multistatus xmlns:a="urn:not-dav"><b:response xmlns:b="urn:x"><a:href>/x</a:href><a:propstat><a:prop><c:getcontentlength xmlns:c="urn:y">7</c:getcontentlength></a:prop></a:propstat></b:response></a:multistatus>)",
  };
  for (std::string_view body : bodies) {
    EXPECT_EQ(parse_multistatus(body), (Entries{file("/x", 7)})) << body;
  }
}

TEST(WebdavMultistatus, OnlySuccessfulPropstatsCount) {
  // Beyond the commented rows, these fix how numbers are read. Blanks and a plus sign are
  // accepted, so " +12 " is 12, but a trailing unit spoils the number. 184467440737095516160 is
  // ten times 2^64 and must give no size instead of a wrapped one. Any 2xx status counts, as the
  // 207 row shows, while the unreadable code 2xx does not.
  const struct {
    std::string_view response;
    DavEntry entry;
  } rows[] = {
      // Properties under a 404 propstat are ignored.
      {"<D:href>/a</D:href><D:propstat><D:prop><D:getcontentlength>4</D:getcontentlength>"
       "<D:resourcetype><D:collection/></D:resourcetype></D:prop>"
       "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>",
       {"/a", std::nullopt, false}},
      // A propstat without status counts.
      {"<D:href>/a</D:href><D:propstat><D:prop><D:getcontentlength>4</D:getcontentlength>"
       "</D:prop></D:propstat>",
       file("/a", 4)},
      // No content length in a successful propstat: no size.
      {"<D:href>/a</D:href><D:propstat><D:prop><D:resourcetype/></D:prop>"
       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>",
       {"/a", std::nullopt, false}},
      {"<D:href>/a</D:href><D:propstat><D:prop><D:getcontentlength> +12 </D:getcontentlength>"
       "</D:prop><D:status>HTTP/1.1 207 Multi</D:status></D:propstat>",
       file("/a", 12)},
      {"<D:href>/a</D:href><D:propstat><D:prop><D:getcontentlength>12kB</D:getcontentlength>"
       "</D:prop></D:propstat>",
       {"/a", std::nullopt, false}},
      {"<D:href>/a</D:href><D:propstat><D:prop><D:getcontentlength>184467440737095516160"
       "</D:getcontentlength></D:prop></D:propstat>",
       {"/a", std::nullopt, false}},
      {"<D:href>/a</D:href><D:propstat><D:prop><D:getcontentlength>4</D:getcontentlength>"
       "</D:prop><D:status>HTTP/1.1 2xx OK</D:status></D:propstat>",
       {"/a", std::nullopt, false}},
      {"<D:href>/a</D:href><D:propstat><D:prop><D:getcontentlength>4</D:getcontentlength>"
       "</D:prop><D:status>\n  HTTP/1.1 200 OK\n</D:status></D:propstat>",
       file("/a", 4)},
  };
  for (const auto& row : rows) {
    const std::string body =
        multistatus("<D:response>" + std::string(row.response) + "</D:response>");
    EXPECT_EQ(parse_multistatus(body), Entries{row.entry}) << row.response;
  }
}

TEST(WebdavMultistatus, HrefTexts) {
  // Percent escapes stay as sent, since decoding them is not the parser's task, while XML
  // references, CDATA sections and comments are resolved here. Note the two kinds of nothing: a
  // text with an unresolvable reference gives an empty string, an empty element or a missing one
  // gives no href.
  const struct {
    std::string_view response;
    std::optional<std::string> href;
  } rows[] = {
      {"<D:href>/a%20b</D:href>", "/a%20b"},
      {"<D:href>/a&amp;b&#x41;&#66;</D:href>", "/a&bAB"},
      {"<D:href>/a<![CDATA[/<b>]]>/c</D:href>", "/a/<b>/c"},
      {"<D:href>/a<!-- note -->/b</D:href>", "/a/b"},
      {"<D:href>/a&unknown;</D:href>", ""},  // unresolvable: the text counts as empty
      {"<D:href>/a&#0;</D:href>", ""},
      {"<D:href/>", std::nullopt},
      {"", std::nullopt},  // an entry without href stays; its users skip it
  };
  for (const auto& row : rows) {
    const std::string body =
        multistatus("<D:response>" + std::string(row.response) + "</D:response>");
    auto entries = parse_multistatus(body);
    ASSERT_TRUE(entries.has_value()) << row.response << ": " << entries.error();
    ASSERT_EQ(entries->size(), 1u) << row.response;
    EXPECT_EQ(entries->front().href, row.href) << row.response;
  }
}

TEST(WebdavMultistatus, RefusesBadAnswers) {
  const ProviderError not_xml = ProviderError::internal("failed to parse webdav multistatus xml");
  const ProviderError not_utf8 = ProviderError::internal("webdav response was not valid utf-8");
  // Letter case is ignored when an element is recognised, yet an end tag must repeat its start tag
  // exactly, so href closed by HREF is malformed. The 70,000 blanks put the lone byte C3, the
  // start of an unfinished UTF-8 sequence, far behind the broken markup; the encoding error must
  // still win.
  const struct {
    std::string body;
    ProviderError error;
  } rows[] = {
      {multistatus("<D:response><D:href>/a\xFF</D:href></D:response>"), not_utf8},
      // The UTF-8 check of the whole body comes first, even after broken markup.
      {"<a></b>" + std::string(70'000, ' ') + "\xC3", not_utf8},
      {"<D:multistatus><D:response></D:multistatus>", not_xml},
      {"<D:multistatus></D:response>", not_xml},
      {"<D:multistatus><D:response><D:href>/a</D:HREF></D:response></D:multistatus>", not_xml},
      {"<D:multistatus><D:response><D:href>/a</D:href></D:response>", not_xml},  // cut off
      {"<D:multistatus x=>", not_xml},
      {"<D:multistatus><!-- never closed", not_xml},
      {"<D:multistatus><D:response><D:href a=>/a</D:href></D:response></D:multistatus>", not_xml},
      {"<>", not_xml},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_multistatus(row.body), std::unexpected(row.error))
        << testing::PrintToString(row.body.substr(0, 80));
  }
  // An empty body is no error: it reads as an answer without entries, unlike a document that
  // starts and is cut off.
  EXPECT_EQ(parse_multistatus(""), Entries{});
}

TEST(WebdavMultistatus, Bounds) {
  const std::string one = "<D:response><D:href>/a</D:href></D:response>";
  // The bounds are inclusive: three entries pass a limit of three and fail a limit of two. The
  // tests below use the same document for the byte limits.
  const std::string three = multistatus(one + one + one);
  EXPECT_EQ(parse_multistatus(three, {.max_entries = 3})->size(), 3u);
  EXPECT_EQ(
      parse_multistatus(three, {.max_entries = 2}),
      std::unexpected(ProviderError::internal("webdav multistatus lists more than 2 entries")));

  // An entry is measured from the opening of its response tag to the end of its closing tag: 12 +
  // 8 + 2 + 9 + 13 = 44 bytes here. Hence 44 passes and 43 fails, and the three entries are not
  // added together.
  const std::size_t entry = one.size();
  EXPECT_TRUE(parse_multistatus(three, {.max_entry_bytes = entry}).has_value());
  EXPECT_EQ(
      parse_multistatus(three, {.max_entry_bytes = entry - 1}),
      std::unexpected(ProviderError::internal("webdav multistatus entry exceeds 43-byte bound")));
  // Markup outside the entries is bounded the same way; text there is not kept at all.
  EXPECT_FALSE(
      parse_multistatus("<D:multistatus " + std::string(100, ' ') + ">", {.max_entry_bytes = 50})
          .has_value());
  // A thousand blanks between the tags pass a bound of 50, because each tag around them is shorter
  // than that.
  EXPECT_TRUE(
      parse_multistatus(multistatus(std::string(1000, ' ')), {.max_entry_bytes = 50}).has_value());

  EXPECT_TRUE(parse_multistatus(three, {.max_body_bytes = three.size()}).has_value());
  EXPECT_EQ(
      parse_multistatus(three, {.max_body_bytes = three.size() - 1}),
      std::unexpected(ProviderError::internal("object exceeds " + std::to_string(three.size() - 1) +
                                              "-byte bound for full read")));
}

// A depth-1 answer for a folder of 30,000 objects takes more than 8 MiB; it must still list.
TEST(WebdavMultistatus, ThirtyThousandEntriesParse) {
  // No limits are passed below, so this runs against the default bounds and fails if one of them
  // is lowered too far for such a folder.
  std::string responses;
  for (int i = 0; i < 30'000; ++i) {
    responses +=
        "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">"
        "<D:href>/dav/vault/journal/0b7c3e1a-93a4-4f0e-9a57-2d6f1f7c4e21/" +
        std::to_string(100'000'000'000 + i) +
        "</D:href><D:propstat><D:prop><lp1:resourcetype/>"
        "<lp1:getcontentlength>1234</lp1:getcontentlength></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
  }
  const std::string body = multistatus(responses);
  // Guards the test itself: were the generated entries made shorter, the body could slip under 8
  // MiB and prove nothing about large answers.
  ASSERT_GT(body.size(), 8u << 20);
  auto entries = parse_multistatus(body);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 30'000u);
  // The last number is 100,000,000,000 + 29,999, so the final entry was reached and the order
  // kept.
  EXPECT_EQ(entries->back().href,
            "/dav/vault/journal/0b7c3e1a-93a4-4f0e-9a57-2d6f1f7c4e21/100000029999");
  EXPECT_EQ(entries->back().content_length, 1234u);
}

TEST(WebdavMultistatus, PiecesOfAnySizeReadAsTheWhole) {
  const std::string body =
      std::string(kApache) + "<!-- trailing -->";  // comments after the root are fine
  const auto whole = parse_multistatus(body);
  ASSERT_TRUE(whole.has_value());
  // Piece sizes from 1 to 64 move the cuts through tags, attributes, texts and the trailing
  // comment, so the reader has to carry unfinished markup from one feed to the next. Each size
  // gets a fresh reader, as finish ends a document.
  for (std::size_t size = 1; size <= 64; ++size) {
    MultistatusReader reader;
    for (std::size_t at = 0; at < body.size(); at += size) {
      ASSERT_TRUE(reader.feed(std::string_view(body).substr(at, size)).has_value()) << size;
    }
    EXPECT_EQ(reader.finish(), whole) << size;
  }
}

TEST(WebdavMultistatus, ReadsAResponseStream) {
  const std::string body(kApache);
  const std::string_view view = body;
  // The three-byte piece in the middle forces two cuts close together, and the entries must not
  // depend on them.
  auto read = test::run(read_multistatus(
      test::scripted({view.substr(0, 100), view.substr(100, 3), view.substr(103)})));
  EXPECT_EQ(read, (Entries{folder("/dav/a/"), file("/dav/a/x", 3)}));
  // A stream that fails hands its own error to the caller unchanged; the cut document must not be
  // reported as malformed XML instead.
  const ProviderError cut =
      ProviderError::unavailable("connection interrupted while streaming object body");
  auto broken = test::run(read_multistatus(test::scripted({view.substr(0, 100)}, cut)));
  EXPECT_EQ(broken, std::unexpected(cut));
}

TEST(WebdavMultistatus, PropfindRequest) {
  EXPECT_EQ(kPropfindBody,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop>"
            "<D:resourcetype/><D:getcontentlength/></D:prop></D:propfind>");
  // Our own request body is a multistatus-free document the reader takes without entries.
  EXPECT_EQ(parse_multistatus(kPropfindBody), Entries{});
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
