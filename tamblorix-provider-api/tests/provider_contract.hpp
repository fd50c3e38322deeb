#pragma once

// The common contract of every StorageProvider, as one typed suite. Each implementation's test
// adds a traits type and one line:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, ProviderContract, MemoryTraits);
//
// A traits type T (one object per test, made before and destroyed after it) provides:
//   T();                         makes a fresh, empty storage place (folder, collection, bucket)
//                                and starts whatever it needs (a server may be shared between
//                                tests through static state, the place may not);
//   ~T();                        removes the place and stops exactly what it started;
//   ProviderHandle provider();   a provider over that place;
//   ProviderHandle unreachable();  a provider whose storage cannot be reached (a missing root, a
//                                closed port), for the health check;
// and inherits ContractTraitsDefaults, overriding the knobs its provider needs.
//
// Every test drives the provider from tasks on a runtime of 4 worker threads, as the application
// does.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "draining_runtime.hpp"
#include "stream_helpers.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/provider_api/hash_tap.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::test {

struct ContractTraitsDefaults {
  // Objects the paging test writes under one prefix: more than one page's worth.
  static constexpr std::size_t kPagingObjects = 1001;
  // Whether the store itself decides between concurrent if_absent puts, as the health check must
  // then report; false for a server that ignores If-None-Match or checks it apart from the write,
  // where several writers of one race may be told they won (and the last one's bytes stay).
  static constexpr bool kAtomicIfAbsent = true;
  // Whether the store can abort a multipart upload; false for a server that refuses the
  // request, whose abort is then covered by the provider's own tests.
  static constexpr bool kAbortsMultipartUploads = true;
  // Size of every part but the last in the multipart test (some stores want large parts).
  static constexpr std::size_t kPartSize = 16;
  // Concurrent tasks of the stress test; each makes several calls.
  static constexpr std::size_t kStressTasks = 300;
  // Whether a listing stays correct while other requests delete objects beside its prefix;
  // false for a server that then fails the listing, whose stress test deletes only after every
  // task has listed.
  static constexpr bool kListsWhileOthersDelete = true;
  // Whether a write is readable (and listed) as soon as the store has acknowledged it; false for
  // a server that answers before its file is complete, whose stress test reads again for a
  // while and writes without a read-back check.
  static constexpr bool kReadAfterWrite = true;
  // Whether concurrent writes of one object leave one writer's bytes whole; false for a server
  // that writes every request straight into the object's file, where they can interleave.
  static constexpr bool kWholeConcurrentWrites = true;
};

// A generous bound for reading test objects back whole.
inline constexpr std::uint64_t kReadBound = 64u << 20;

inline Hash32 blake3_of(const Bytes& bytes) {
  const auto tap = HashTap::create();
  tap->update(bytes.data(), bytes.size());
  return tap->finalize().second;
}

inline boost::asio::awaitable<Result<Bytes>> read_stream(Result<ByteStream> stream) {
  if (!stream) co_return std::unexpected(std::move(stream).error());
  co_return co_await bytes_from_stream(std::move(*stream), kReadBound);
}

inline boost::asio::awaitable<Result<Bytes>> read_object(ProviderHandle p, std::string key) {
  auto stream = co_await p->get_object(std::move(key));
  co_return co_await read_stream(std::move(stream));
}

inline boost::asio::awaitable<Result<Bytes>> read_range(ProviderHandle p, std::string key,
                                                        std::uint64_t start, std::uint64_t end) {
  auto stream = co_await p->get_object_range(std::move(key), start, end);
  co_return co_await read_stream(std::move(stream));
}

// Every object under `prefix`, page after page; `pages` receives each page as it came.
inline boost::asio::awaitable<Result<std::vector<ObjectMeta>>> list_all(
    ProviderHandle p, std::string prefix, std::vector<ObjectListing>* pages = nullptr) {
  std::vector<ObjectMeta> all;
  std::optional<std::string> token;
  do {
    auto page = co_await p->list_objects(prefix, token);
    if (!page) co_return std::unexpected(std::move(page).error());
    all.insert(all.end(), page->objects.begin(), page->objects.end());
    token = page->continuation_token;
    if (pages) pages->push_back(std::move(*page));
  } while (token);
  co_return all;
}

inline std::vector<std::string> keys_of(const std::vector<ObjectMeta>& objects) {
  std::vector<std::string> keys;
  for (const ObjectMeta& meta : objects) keys.push_back(meta.key);
  return keys;
}

template <class Traits>
class ProviderContract : public ::testing::Test {
 protected:
  // Runs a task on the workers and waits for it on the test thread.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.spawn(std::move(task)).get();
  }

  Result<PutResult> put(std::string key, std::string_view body, PutOptions options = {}) {
    return run(provider_->put_object(std::move(key), stream_from_bytes(bytes_of(body)), body.size(),
                                     std::move(options)));
  }

  Result<Bytes> get(std::string key) { return run(read_object(provider_, std::move(key))); }

  // The text of the object, or the debug form of the error that reading it gave.
  std::string content(std::string key) {
    auto bytes = get(std::move(key));
    return bytes ? text_of(*bytes) : bytes.error().debug_string();
  }

  Traits traits_;
  ProviderHandle provider_ = traits_.provider();
  // Last, so that its tasks end and its threads stop before the provider and the storage go.
  DrainingRuntime runtime_{4, 4};
};

TYPED_TEST_SUITE_P(ProviderContract);

template <class T>
void expect_not_found(const Result<T>& result, const std::string& key) {
  ASSERT_FALSE(result.has_value()) << "expected object_not_found for " << key;
  EXPECT_EQ(result.error(), ProviderError::not_found(key));
}

TYPED_TEST_P(ProviderContract, MissingKeysNameTheKey) {
  const std::string key = "missing/dir/object-1";
  const ProviderHandle& p = this->provider_;
  expect_not_found(this->get(key), key);
  expect_not_found(this->run(read_range(p, key, 0, 1)), key);
  expect_not_found(this->run(p->head_object(key)), key);
  expect_not_found(this->run(p->delete_object(key)), key);
  expect_not_found(this->run(p->copy_object(key, "copies/object-1")), key);
  expect_not_found(this->run(p->head_object("copies/object-1")), "copies/object-1");
}

TYPED_TEST_P(ProviderContract, WritesReadsReplacesCopiesAndDeletes) {
  const ProviderHandle& p = this->provider_;
  auto first = this->put("a/b", "first");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->size, 5u);
  auto meta = this->run(p->head_object("a/b"));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->key, "a/b");
  EXPECT_EQ(meta->size, 5u);
  EXPECT_EQ(this->content("a/b"), "first");

  // Without if_absent a put replaces; the body's chunks are stored in order, and the length
  // stored is what the body yields.
  auto second = this->run(p->put_object("a/b", scripted({"sec", "", "ond!"}), std::nullopt, {}));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->size, 7u);
  EXPECT_EQ(this->content("a/b"), "second!");

  ASSERT_TRUE(this->put("c/d", "to be replaced by the copy").has_value());
  auto copied = this->run(p->copy_object("a/b", "c/d"));
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(this->content("c/d"), "second!");

  auto deleted = this->run(p->delete_object("a/b"));
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  expect_not_found(this->get("a/b"), "a/b");
  EXPECT_EQ(this->content("c/d"), "second!");

  auto empty = this->put("e/empty", "");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(this->content("e/empty"), "");
}

TYPED_TEST_P(ProviderContract, RangeRules) {
  ASSERT_TRUE(this->put("r/digits", "0123456789").has_value());
  const struct {
    std::uint64_t start, end;
    const char* expected;
  } rows[] = {{2, 5, "234"}, {0, 10, "0123456789"}, {9, 10, "9"}, {4, 4, ""},
              {0, 0, ""},    {10, 10, ""}};
  for (const auto& row : rows) {
    auto bytes = this->run(read_range(this->provider_, "r/digits", row.start, row.end));
    ASSERT_TRUE(bytes.has_value()) << row.start << ".." << row.end << ": " << bytes.error();
    EXPECT_EQ(text_of(*bytes), row.expected) << row.start << ".." << row.end;
  }
  auto reversed = this->run(read_range(this->provider_, "r/digits", 5, 2));
  ASSERT_FALSE(reversed.has_value());
  EXPECT_EQ(reversed.error(), ProviderError::internal("invalid byte range for object"));
}

TYPED_TEST_P(ProviderContract, IfAbsentKeepsTheOldBytes) {
  const PutOptions if_absent{.if_absent = true};
  auto created = this->put("journal/dev/000000000001", "old", if_absent);
  ASSERT_TRUE(created.has_value()) << created.error();
  auto refused = this->put("journal/dev/000000000001", "new bytes", if_absent);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ProviderError::conflict("object already exists"));
  EXPECT_EQ(this->content("journal/dev/000000000001"), "old");
}

TYPED_TEST_P(ProviderContract, HashMismatchLeavesNoReadableBadBytes) {
  const Hash32 good = blake3_of(bytes_of("good bytes"));
  const PutOptions expect_good{.if_absent = false, .expected_hash = good};
  const auto expect_mismatch = [](const Result<PutResult>& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ProviderErrorKind::kIntegrityMismatch);
    EXPECT_TRUE(r.error().field().starts_with("ciphertext hash mismatch")) << r.error();
  };

  // Onto a new key: nothing readable afterwards.
  expect_mismatch(this->put("objects/ne/new", "evil bytes", expect_good));
  expect_not_found(this->get("objects/ne/new"), "objects/ne/new");

  // Onto an existing key: the old bytes or nothing, never the bad ones.
  ASSERT_TRUE(this->put("objects/ol/old", "old bytes").has_value());
  expect_mismatch(this->put("objects/ol/old", "evil bytes", expect_good));
  const std::string after = this->content("objects/ol/old");
  EXPECT_NE(after, "evil bytes");
  EXPECT_TRUE(after == "old bytes" ||
              after == ProviderError::not_found("objects/ol/old").debug_string())
      << after;

  // The right bytes pass.
  auto ok = this->put("objects/ol/old", "good bytes", expect_good);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(this->content("objects/ol/old"), "good bytes");
}

TYPED_TEST_P(ProviderContract, PagingNeverRepeatsOrSkips) {
  const std::size_t n = TypeParam::kPagingObjects;
  std::set<std::string> expected;
  for (std::size_t i = 0; i < n; ++i) expected.insert("page/k-" + std::to_string(100000 + i));
  expected.insert("page/sub/nested");
  // Keys that share text with the prefix but are not under it.
  for (const char* outside : {"pag", "page0", "pagf/x", "other/page/x"}) {
    ASSERT_TRUE(this->put(outside, "x").has_value());
  }
  // Written in batches of concurrent puts, so large counts stay quick on remote stores.
  std::vector<std::string> pending(expected.begin(), expected.end());
  for (std::size_t at = 0; at < pending.size(); at += 32) {
    std::vector<std::future<Result<PutResult>>> batch;
    for (std::size_t i = at; i < std::min(pending.size(), at + 32); ++i) {
      batch.push_back(this->runtime_.spawn(this->provider_->put_object(
          pending[i], stream_from_bytes(bytes_of(pending[i])), std::nullopt, {})));
    }
    for (auto& f : batch) ASSERT_TRUE(f.get().has_value());
  }

  std::vector<ObjectListing> pages;
  auto all = this->run(list_all(this->provider_, "page/", &pages));
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_GE(pages.size(), 2u) << "the test must see more than one page";
  const std::vector<std::string> keys = keys_of(*all);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  EXPECT_EQ(keys.size(), expected.size()) << "a key was listed twice";
  for (const ObjectMeta& meta : *all) EXPECT_EQ(meta.size, meta.key.size()) << meta.key;

  // A token passed back again gives the same following page.
  auto again = this->run(this->provider_->list_objects("page/", pages[0].continuation_token));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(keys_of(again->objects), keys_of(pages[1].objects));
}

TYPED_TEST_P(ProviderContract, MultipartAssemblesInAscendingPartNumber) {
  const ProviderHandle& p = this->provider_;
  const std::size_t part = TypeParam::kPartSize;
  const std::string one(part, '1'), two(part, '2'), three = "three";
  auto upload = this->run(p->begin_multipart_upload("mp/object"));
  ASSERT_TRUE(upload.has_value()) << upload.error();
  EXPECT_EQ(upload->key, "mp/object");
  std::vector<UploadedPart> parts;
  for (auto [number, bytes] : {std::pair{3u, three}, std::pair{1u, one}, std::pair{2u, two}}) {
    auto uploaded = this->run(p->upload_part(*upload, number, shared_of(bytes)));
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
    EXPECT_EQ(uploaded->part_number, number);
    parts.push_back(*uploaded);
  }
  std::rotate(parts.begin(), parts.begin() + 2, parts.end());  // listed as 2, 3, 1
  auto done = this->run(p->complete_multipart_upload(*upload, parts));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->size, 2 * part + three.size());
  EXPECT_EQ(this->content("mp/object"), one + two + three);

  // An aborted upload leaves no object.
  if (!TypeParam::kAbortsMultipartUploads) return;
  auto aborted = this->run(p->begin_multipart_upload("mp/aborted"));
  ASSERT_TRUE(aborted.has_value()) << aborted.error();
  ASSERT_TRUE(this->run(p->upload_part(*aborted, 1, shared_of(one))).has_value());
  auto result = this->run(p->abort_multipart_upload(*aborted));
  EXPECT_TRUE(result.has_value()) << result.error();
  expect_not_found(this->run(p->head_object("mp/aborted")), "mp/aborted");
}

TYPED_TEST_P(ProviderContract, HealthCheckReportsInsteadOfFailing) {
  EXPECT_TRUE(this->provider_->validate_configuration().has_value());
  auto healthy = this->run(this->provider_->health_check());
  ASSERT_TRUE(healthy.has_value()) << healthy.error();
  EXPECT_TRUE(healthy->reachable);
  EXPECT_TRUE(healthy->writable);
  EXPECT_FALSE(healthy->message.empty());
  EXPECT_TRUE(healthy->create_only_atomic.has_value());
  // The probe is gone or hidden.
  auto listed = this->run(list_all(this->provider_, ""));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(keys_of(*listed), std::vector<std::string>{});

  const ProviderHandle unreachable = this->traits_.unreachable();
  auto report = this->run(unreachable->health_check());
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_FALSE(report->reachable);
  EXPECT_FALSE(report->writable);
  EXPECT_FALSE(report->message.empty());
  EXPECT_EQ(report->create_only_atomic, std::nullopt);
}

// The health check's verdict on create-only writes, against real concurrent writers: a store it
// calls atomic lets exactly one writer of a race win, round after round.
TYPED_TEST_P(ProviderContract, CreateOnlyVerdictHoldsForConcurrentWriters) {
  auto health = this->run(this->provider_->health_check());
  ASSERT_TRUE(health.has_value()) << health.error();
  ASSERT_TRUE(health->create_only_atomic.has_value()) << health->message;
  const bool atomic = *health->create_only_atomic;
  EXPECT_EQ(atomic, TypeParam::kAtomicIfAbsent) << health->message;

  constexpr int kRounds = 4;
  constexpr int kWriters = 16;
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = "shares/contested-" + std::to_string(round);
    std::vector<std::future<Result<PutResult>>> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.push_back(this->runtime_.spawn(this->provider_->put_object(
          key, stream_from_bytes(bytes_of("writer-" + std::to_string(i))), std::nullopt,
          PutOptions{.if_absent = true})));
    }
    std::vector<int> winners;
    for (int i = 0; i < kWriters; ++i) {
      auto result = writers[static_cast<std::size_t>(i)].get();
      if (result) {
        winners.push_back(i);
      } else if (atomic || result.error().kind() != ProviderErrorKind::kProviderUnavailable) {
        // A store that locks the resource while another writes may also ask to come back later.
        EXPECT_EQ(result.error(), ProviderError::conflict("object already exists")) << i;
      }
    }
    if (atomic) {
      ASSERT_EQ(winners.size(), 1u) << "round " << round;
      EXPECT_EQ(this->content(key), "writer-" + std::to_string(winners[0]));
      continue;
    }
    // What such a store loses: several writers may be told they won, and the bytes that stay are
    // those of one of them (or, where writes interleave, a mix of theirs); every other writer is
    // still told of the conflict.
    ASSERT_GE(winners.size(), 1u);
    const std::string stored = this->content(key);
    if (!TypeParam::kWholeConcurrentWrites) {
      EXPECT_TRUE(stored.starts_with("writer-") && stored.size() <= 9) << stored;
      continue;
    }
    EXPECT_TRUE(std::ranges::any_of(winners, [&stored](int i) {
      return stored == "writer-" + std::to_string(i);
    })) << stored;
  }
}

// The end of an even stress task: its object is deleted. Returns what went wrong, or "".
inline boost::asio::awaitable<std::string> stress_delete(ProviderHandle p, std::size_t i) {
  if (i % 2 != 0) co_return "";
  const std::string key = "stress/" + std::to_string(i) + "/obj";
  auto deleted = co_await p->delete_object(key);
  if (!deleted) co_return key + ": delete: " + deleted.error().to_string();
  co_return "";
}

// What a stress task reads of its own object once written: "" when all agrees.
inline boost::asio::awaitable<std::string> stress_reads(ProviderHandle p, std::size_t i,
                                                        std::string key, std::string body) {
  auto read = co_await read_object(p, key);
  if (!read || text_of(*read) != body) co_return key + ": read back differs";
  auto head = co_await p->head_object(key);
  if (!head || head->size != body.size()) co_return key + ": head differs";
  auto page = co_await p->list_objects("stress/" + std::to_string(i) + "/", std::nullopt);
  if (!page) co_return key + ": listing: " + page.error().to_string();
  if (keys_of(page->objects) != std::vector<std::string>{key}) {
    std::string listed;
    for (const std::string& k : keys_of(page->objects)) listed += " " + k;
    co_return key + ": listing differs:" + listed;
  }
  co_return "";
}

// One task of the stress test: a short life of its own object, which ends in its deletion for
// every even `i` when `delete_even` is set. Returns what went wrong, or "".
inline boost::asio::awaitable<std::string> stress_task(ProviderHandle p, std::size_t i,
                                                       bool delete_even, bool read_after_write) {
  const std::string key = "stress/" + std::to_string(i) + "/obj";
  const std::string body = "body of " + std::to_string(i);
  std::optional<Hash32> expected_hash;
  // A read-back right after the write would fail on a store whose reads lag behind.
  if (read_after_write) expected_hash = blake3_of(bytes_of(body));
  auto put = co_await p->put_object(key, stream_from_bytes(bytes_of(body)), body.size(),
                                    PutOptions{.if_absent = true, .expected_hash = expected_hash});
  if (!put) co_return key + ": put: " + put.error().to_string();
  std::string failure = co_await stress_reads(p, i, key, body);
  for (int attempt = 1; !failure.empty() && !read_after_write && attempt < 100; ++attempt) {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(20));
    co_await pause.async_wait(boost::asio::use_awaitable);
    failure = co_await stress_reads(p, i, key, body);
  }
  if (!failure.empty()) co_return failure;
  auto again = co_await p->put_object(key, stream_from_bytes(bytes_of("other")), std::nullopt,
                                      PutOptions{.if_absent = true});
  if (again || again.error() != ProviderError::conflict("object already exists")) {
    co_return key + ": second if_absent put was not refused";
  }
  if (delete_even) co_return co_await stress_delete(p, i);
  co_return "";
}

TYPED_TEST_P(ProviderContract, StressOfConcurrentOperations) {
  const std::size_t n = TypeParam::kStressTasks;
  constexpr bool kDeleteInTask = TypeParam::kListsWhileOthersDelete;
  std::vector<std::future<std::string>> tasks;
  for (std::size_t i = 0; i < n; ++i) {
    tasks.push_back(this->runtime_.spawn(
        stress_task(this->provider_, i, kDeleteInTask, TypeParam::kReadAfterWrite)));
  }
  for (auto& task : tasks) EXPECT_EQ(task.get(), "");
  if (!kDeleteInTask) {
    tasks.clear();
    for (std::size_t i = 0; i < n; ++i) {
      tasks.push_back(this->runtime_.spawn(stress_delete(this->provider_, i)));
    }
    for (auto& task : tasks) EXPECT_EQ(task.get(), "");
  }
  auto all = this->run(list_all(this->provider_, "stress/"));
  ASSERT_TRUE(all.has_value()) << all.error();
  std::set<std::string> expected;
  for (std::size_t i = 1; i < n; i += 2) expected.insert("stress/" + std::to_string(i) + "/obj");
  const std::vector<std::string> keys = keys_of(*all);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  EXPECT_EQ(keys.size(), expected.size());
}

REGISTER_TYPED_TEST_SUITE_P(ProviderContract, MissingKeysNameTheKey,
                            WritesReadsReplacesCopiesAndDeletes, RangeRules,
                            IfAbsentKeepsTheOldBytes, HashMismatchLeavesNoReadableBadBytes,
                            PagingNeverRepeatsOrSkips, MultipartAssemblesInAscendingPartNumber,
                            HealthCheckReportsInsteadOfFailing,
                            CreateOnlyVerdictHoldsForConcurrentWriters,
                            StressOfConcurrentOperations);

}  // namespace tamblorix::provider_api::test
