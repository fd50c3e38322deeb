#pragma once

// Edge cases that real stores answer differently, as one typed suite run against every provider
// with the traits of its contract suite (provider_contract.hpp):
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, ProviderEdgeCases, MemoryTraits);
//
// Besides the contract's knobs, a traits type may give
//   static constexpr std::size_t kLongestName;  the longest key segment its store keeps (bytes);
//   static constexpr bool kSurvivesLongerNames;  false when a longer name stops the server;
//   static constexpr std::size_t kRealisticPartSize;  the first part of the multipart test
//                                                 (5 MiB by default, the least real S3 takes);
//   void remove_folder(const std::string& path);  removes a folder behind the provider's back
//                                                 (without it the objects under it are deleted
//                                                 through the provider).

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "provider_contract.hpp"

namespace tamblorix::provider_api::test {


template <class Traits>
class ProviderEdgeCases : public ProviderContract<Traits> {
 protected:
  static constexpr std::size_t longest_name() {
    if constexpr (requires { Traits::kLongestName; }) {
      return Traits::kLongestName;
    } else {
      return 255;
    }
  }
  static constexpr std::size_t realistic_part_size() {
    if constexpr (requires { Traits::kRealisticPartSize; }) {
      return Traits::kRealisticPartSize;
    } else {
      return 5u << 20;  // every part but the last at least 5 MiB, as real S3 wants
    }
  }
  static constexpr bool survives_longer_names() {
    if constexpr (requires { Traits::kSurvivesLongerNames; }) {
      return Traits::kSurvivesLongerNames;
    } else {
      return true;
    }
  }

  void remove_folder(const std::string& path) {
    if constexpr (requires(Traits& t, const std::string& s) { t.remove_folder(s); }) {
      this->traits_.remove_folder(path);
    } else {
      auto listed = this->run(list_all(this->provider_, path + "/"));
      ASSERT_TRUE(listed.has_value()) << listed.error();
      for (const ObjectMeta& meta : *listed) {
        ASSERT_TRUE(this->run(this->provider_->delete_object(meta.key)).has_value()) << meta.key;
      }
    }
  }

  std::set<std::string> listed(const std::string& prefix) {
    auto all = this->run(list_all(this->provider_, prefix));
    EXPECT_TRUE(all.has_value()) << all.error();
    if (!all) return {};
    const std::vector<std::string> keys = keys_of(*all);
    return {keys.begin(), keys.end()};
  }
};

TYPED_TEST_SUITE_P(ProviderEdgeCases);

TYPED_TEST_P(ProviderEdgeCases, KeysThatNeedEncodingComeBackAsThemselves) {
  const std::set<std::string> keys = {"enc/50% off",  "enc/a+b c",      "enc/pct%41",
                                      "enc/\xC3\xBC", "enc/semi;x&y=z", "enc/dir name/x'y",
                                      "enc/x."};
  for (const std::string& key : keys) {
    auto written = this->put(key, key);
    ASSERT_TRUE(written.has_value()) << key << ": " << written.error();
    EXPECT_EQ(this->content(key), key);
    auto meta = this->run(this->provider_->head_object(key));
    ASSERT_TRUE(meta.has_value()) << key << ": " << meta.error();
    EXPECT_EQ(meta->size, key.size()) << key;
  }
  EXPECT_EQ(this->listed("enc/"), keys);
  // What some listing would drop or fold into another name is refused by every provider, before
  // anything is stored: hidden names, "." and ".." segments, control characters, bytes that are
  // no UTF-8, a backslash.
  ASSERT_TRUE(this->put("dot/x", "x").has_value());
  for (const std::string key :
       {".hidden", "enc/.x", "enc/.dir/x", "..", "dot/./x", "dot/../x", "./dot/x", "enc/tab\tname",
        "enc/line\nbreak", "enc/bad\xFF", "enc/back\\slash"}) {
    auto refused = this->put(key, "refused");
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_EQ(refused.error(), ProviderError::permission_denied()) << key;
    EXPECT_EQ(this->run(this->provider_->copy_object("dot/x", key)).error(),
              ProviderError::permission_denied())
        << key;
  }
  EXPECT_EQ(this->listed("enc/"), keys);
  EXPECT_EQ(this->content("dot/x"), "x");
}

TYPED_TEST_P(ProviderEdgeCases, LongNamesAreKeptOrRefusedCleanly) {
  for (const std::size_t length : {std::size_t{200}, std::size_t{255}, std::size_t{256}}) {
    const bool kept_for_sure = length <= TestFixture::longest_name();
    if (!kept_for_sure && !TestFixture::survives_longer_names()) continue;
    const std::string key = "long/" + std::string(length, 'n');
    auto written = this->put(key, "long");
    ASSERT_TRUE(written.has_value() || !kept_for_sure) << length << ": " << written.error();
    // Kept whole, or refused and then not there: never kept in part or under another name.
    EXPECT_EQ(this->listed("long/").contains(key), written.has_value()) << length;
    if (written) {
      EXPECT_EQ(this->content(key), "long") << length;
    }
  }
}

TYPED_TEST_P(ProviderEdgeCases, EmptyObjectsAreObjects) {
  const ProviderHandle& p = this->provider_;
  ASSERT_TRUE(this->put("empty/a", "").has_value());
  auto meta = this->run(p->head_object("empty/a"));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->size, 0u);
  auto copied = this->run(p->copy_object("empty/a", "empty/b"));
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(this->content("empty/b"), "");
  auto all = this->run(list_all(p, "empty/"));
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_EQ(keys_of(*all), (std::vector<std::string>{"empty/a", "empty/b"}));
  EXPECT_EQ((*all)[0].size, 0u);
  EXPECT_EQ((*all)[1].size, 0u);
}

TYPED_TEST_P(ProviderEdgeCases, MultipartOfRealisticAndOfEmptyParts) {
  const ProviderHandle& p = this->provider_;
  Bytes first(TestFixture::realistic_part_size()), last(1000);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < last.size(); ++i) last[i] = static_cast<std::uint8_t>(i * 13);
  auto upload = this->run(p->begin_multipart_upload("big/object"));
  ASSERT_TRUE(upload.has_value()) << upload.error();
  std::vector<UploadedPart> parts;
  for (auto [number, bytes] : {std::pair{1u, &first}, std::pair{2u, &last}}) {
    auto part = this->run(p->upload_part(*upload, number, std::make_shared<const Bytes>(*bytes)));
    ASSERT_TRUE(part.has_value()) << part.error();
    parts.push_back(*part);
  }
  auto done = this->run(p->complete_multipart_upload(*upload, parts));
  ASSERT_TRUE(done.has_value()) << done.error();
  Bytes whole = first;
  whole.insert(whole.end(), last.begin(), last.end());
  auto stored = this->get("big/object");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->size(), whole.size());
  EXPECT_TRUE(*stored == whole) << "the assembled bytes differ";
  // The parts are gone once the object is complete.
  EXPECT_EQ(this->listed("big/"), std::set<std::string>{"big/object"});

  auto empty = this->run(p->begin_multipart_upload("big/empty"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  auto part = this->run(p->upload_part(*empty, 1, std::make_shared<const Bytes>()));
  ASSERT_TRUE(part.has_value()) << part.error();
  auto finished = this->run(p->complete_multipart_upload(*empty, {*part}));
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(this->content("big/empty"), "");
}

TYPED_TEST_P(ProviderEdgeCases, CopyIntoAFolderThatDoesNotExistYet) {
  ASSERT_TRUE(this->put("copy/source", "copied bytes").has_value());
  auto copied = this->run(this->provider_->copy_object("copy/source", "fresh/deep/folder/target"));
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(this->content("fresh/deep/folder/target"), "copied bytes");
  EXPECT_EQ(this->content("copy/source"), "copied bytes");
}

TYPED_TEST_P(ProviderEdgeCases, ListingPrefixEndingInsideAName) {
  for (const char* key : {"pre/abc", "pre/abd/x", "pre/ab/c", "pre/b", "pre/a", "prefix"}) {
    ASSERT_TRUE(this->put(key, key).has_value()) << key;
  }
  EXPECT_EQ(this->listed("pre/ab"), (std::set<std::string>{"pre/ab/c", "pre/abc", "pre/abd/x"}));
  EXPECT_EQ(this->listed("pre"), (std::set<std::string>{"pre/a", "pre/ab/c", "pre/abc",
                                                        "pre/abd/x", "pre/b", "prefix"}));
  EXPECT_EQ(this->listed("pre/abc/"), std::set<std::string>{});
}

TYPED_TEST_P(ProviderEdgeCases, FolderRemovedBehindTheProvidersBack) {
  ASSERT_TRUE(this->put("keep/source", "kept").has_value());
  ASSERT_TRUE(this->put("gone/sub/first", "first").has_value());
  this->remove_folder("gone");
  // The next write may be asked to come again (a retryable error); the one after it lands.
  auto written = this->put("gone/sub/second", "second");
  if (!written) {
    EXPECT_EQ(written.error().kind(), ProviderErrorKind::kProviderUnavailable) << written.error();
    written = this->put("gone/sub/second", "second");
  }
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(this->content("gone/sub/second"), "second");
  EXPECT_EQ(this->listed("gone/"), std::set<std::string>{"gone/sub/second"});

  // A copy into the removed folder lands, the folder made again.
  this->remove_folder("gone");
  auto copied = this->run(this->provider_->copy_object("keep/source", "gone/sub/third"));
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(this->content("gone/sub/third"), "kept");
  EXPECT_EQ(this->listed("gone/"), std::set<std::string>{"gone/sub/third"});
}

REGISTER_TYPED_TEST_SUITE_P(ProviderEdgeCases, KeysThatNeedEncodingComeBackAsThemselves,
                            LongNamesAreKeptOrRefusedCleanly, EmptyObjectsAreObjects,
                            MultipartOfRealisticAndOfEmptyParts,
                            CopyIntoAFolderThatDoesNotExistYet, ListingPrefixEndingInsideAName,
                            FolderRemovedBehindTheProvidersBack);

}  // namespace tamblorix::provider_api::test
