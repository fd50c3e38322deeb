#include "s3_xml.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace tamblorix::provider_api::s3 {
namespace {

BodyView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(S3Xml, ErrorCodeOfTheRootsCodeChild) {
  const struct {
    std::string_view body;
    std::optional<std::string> code;
  } rows[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
       "<Message>The resource you requested does not exist</Message>"
       "<Resource>/mybucket/myfoto.jpg</Resource><RequestId>4442587FB7D0A2F9</RequestId></Error>",
       "NoSuchKey"},
      {"<Anything><Code>SlowDown</Code></Anything>", "SlowDown"},  // root name not checked
      {"<Error><Code><![CDATA[Slow]]>Down</Code></Error>", "SlowDown"},
      {"<Error><Message>no code</Message></Error>", std::nullopt},
      {"<Error><Inner><Code>Deep</Code></Inner></Error>", std::nullopt},
      {"", std::nullopt},
      {"Internal Server Error", std::nullopt},
      {"<Error><Code>NoSuchKey</Code>", std::nullopt},  // cut short
      {"<Error><Code>NoSuchKey</Code><Message>caf\xE9</Message></Error>", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_error_code(view(row.body)), row.code) << row.body;
}

TEST(S3Xml, ListPageWithEveryElementS3Sends) {
  const std::string_view body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>bucket</Name><Prefix>p%2F</Prefix><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys>"
      "<EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
      "<Contents><Key>p/a%20b</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>"
      "<ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>434234</Size>"
      "<StorageClass>STANDARD</StorageClass><Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7"
      "</ID><DisplayName>mtd</DisplayName></Owner></Contents>\n"
      "  <Contents><Key>p/a+b &amp; c</Key><LastModified>x</LastModified>"
      "<ETag>\"e\"</ETag><Size>\n 0\n</Size></Contents>"
      "<CommonPrefixes><Prefix>p/sub/</Prefix></CommonPrefixes>"
      "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>"
      "</ListBucketResult>";
  const auto page = parse_list_objects_v2(view(body));
  ASSERT_TRUE(page.has_value());
  const std::vector<ListedObject> expected = {
      {"p/a%20b", "\"fba9dede5f27731c9771645a39863328\"", 434234},
      {"p/a+b & c", "\"e\"", 0},
  };
  EXPECT_EQ(page->contents, expected);
  EXPECT_EQ(page->next_continuation_token, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");

  const auto last = parse_list_objects_v2(
      view("<ListBucketResult><Name>b</Name><KeyCount>0</KeyCount></ListBucketResult>"));
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->contents.empty());
  EXPECT_FALSE(last->next_continuation_token.has_value());

  // A key made of white space is a key.
  const auto spaces = parse_list_objects_v2(
      view("<ListBucketResult><Contents><Key> </Key><ETag>e</ETag><LastModified>t</LastModified>"
           "<Size>1</Size></Contents></ListBucketResult>"));
  ASSERT_TRUE(spaces.has_value());
  ASSERT_EQ(spaces->contents.size(), 1u);
  EXPECT_EQ(spaces->contents[0].key, " ");
}

TEST(S3Xml, ListPagesThatDoNotParse) {
  const auto contents = [](std::string_view inner) {
    return "<ListBucketResult><Contents>" + std::string(inner) + "</Contents></ListBucketResult>";
  };
  const std::string rows[] = {
      // A 200 whose body is something else: an error document, HTML, nothing.
      "<Error><Code>InternalError</Code></Error>",
      "<html><body>proxy login</body></html>",
      "",
      "<ListBucketResult><Contents><Key>k</Key>",
      contents("<ETag>e</ETag><LastModified>t</LastModified><Size>1</Size>"),
      contents("<Key>k</Key><LastModified>t</LastModified><Size>1</Size>"),
      contents("<Key>k</Key><ETag>e</ETag><Size>1</Size>"),
      contents("<Key>k</Key><ETag>e</ETag><LastModified>t</LastModified>"),
      contents("<Key>k</Key><ETag>e</ETag><LastModified>t</LastModified><Size>-1</Size>"),
      contents("<Key>k</Key><ETag>e</ETag><LastModified>t</LastModified><Size>1.5</Size>"),
      contents("<Key>k</Key><ETag>e</ETag><LastModified>t</LastModified><Size></Size>"),
      contents("<Key>k</Key><ETag>e</ETag><LastModified>t</LastModified>"
               "<Size>18446744073709551616</Size>"),
      contents("<Key>caf\xE9</Key><ETag>e</ETag><LastModified>t</LastModified><Size>1</Size>"),
  };
  for (const std::string& body : rows) {
    EXPECT_FALSE(parse_list_objects_v2(view(body)).has_value()) << body;
  }
}

TEST(S3Xml, MultipartResults) {
  EXPECT_EQ(parse_upload_id(view(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult "
                "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>example-bucket</Bucket>"
                "<Key>example-object</Key><UploadId>VXBsb2FkIElEIGZvciA2aWWpbmcncyBteS1tb3ZpZS5tMn"
                "RzIHVwbG9hZA</UploadId></InitiateMultipartUploadResult>")),
            "VXBsb2FkIElEIGZvciA2aWWpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA");
  EXPECT_EQ(parse_upload_id(view("<InitiateMultipartUploadResult><Key>k</Key>"
                                 "</InitiateMultipartUploadResult>")),
            std::nullopt);
  EXPECT_EQ(parse_upload_id(view("<R><UploadId></UploadId></R>")), std::nullopt);
  EXPECT_EQ(parse_upload_id(view("<R><UploadId>x")), std::nullopt);

  EXPECT_EQ(parse_complete_etag(view(
                "<CompleteMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                "<Location>http://Example-Bucket.s3.amazonaws.com/Example-Object</Location>"
                "<Bucket>Example-Bucket</Bucket><Key>Example-Object</Key>"
                "<ETag>\"3858f62230ac3c915f300c664312c11f-9\"</ETag>"
                "</CompleteMultipartUploadResult>")),
            "\"3858f62230ac3c915f300c664312c11f-9\"");
  EXPECT_EQ(parse_complete_etag(view("<CompleteMultipartUploadResult/>")), std::nullopt);
  EXPECT_EQ(parse_complete_etag(view("")), std::nullopt);
}

TEST(S3Xml, CompletionDocumentSendsEachPartsOwnNumberInOrder) {
  const auto sorted = completion_document({{"\"c\"", 3}, {"\"a\"", 1}, {"\"b\"", 2}});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(*sorted,
            "<CompleteMultipartUpload>"
            "<Part><ETag>\"a\"</ETag><PartNumber>1</PartNumber></Part>"
            "<Part><ETag>\"b\"</ETag><PartNumber>2</PartNumber></Part>"
            "<Part><ETag>\"c\"</ETag><PartNumber>3</PartNumber></Part>"
            "</CompleteMultipartUpload>");

  // With a gap, part 4's ETag goes with number 4, not with position 3.
  const auto gap = completion_document({{"e1", 1}, {"e4", 4}, {"e2", 2}});
  ASSERT_TRUE(gap.has_value());
  EXPECT_EQ(*gap,
            "<CompleteMultipartUpload>"
            "<Part><ETag>e1</ETag><PartNumber>1</PartNumber></Part>"
            "<Part><ETag>e2</ETag><PartNumber>2</PartNumber></Part>"
            "<Part><ETag>e4</ETag><PartNumber>4</PartNumber></Part>"
            "</CompleteMultipartUpload>");

  // Equal numbers keep their order; an ETag is escaped as XML text and reads back unchanged.
  const std::string awkward = "\"a&b<c>d'\"";
  const auto escaped = completion_document({{"second", 9}, {awkward, 5}, {"third", 9}});
  ASSERT_TRUE(escaped.has_value());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(escaped->c_str()));
  std::vector<std::pair<std::string, std::string>> parts;
  for (const pugi::xml_node part : doc.child("CompleteMultipartUpload").children("Part")) {
    parts.emplace_back(part.child("ETag").text().get(), part.child("PartNumber").text().get());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {awkward, "5"}, {"second", "9"}, {"third", "9"}};
  EXPECT_EQ(parts, expected);

  const auto missing = completion_document({{"e1", 1}, {std::nullopt, 2}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error(),
      ProviderError::internal("multipart part is missing an ETag required to complete the upload"));
}

}  // namespace
}  // namespace tamblorix::provider_api::s3
