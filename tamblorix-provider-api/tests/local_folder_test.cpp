/*
 * Checks the provider that keeps objects as files in a local folder. LocalFolderTraits first plugs
 * it into the shared contract and edge case suites; the tests after that cover what is particular
 * to a disk. Most of them use the LocalFolder fixture, which runs operations on worker threads,
 * and they often go around the provider: they plant files, links and folders by hand, or read the
 * disk afterwards to see what an operation left. LocalMultipart adds helpers for staged uploads,
 * and the crash test runs its writer in a child process so that it can be killed.
 */
#include "tamblorix/provider_api/local_folder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "draining_runtime.hpp"
#include "http_rules.hpp"
#include "provider_contract.hpp"
#include "provider_edge_cases.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/fault_fs.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::provider_api::local_folder {

// The contract suite over a real temporary folder.
struct LocalFolderTraits : test::ContractTraitsDefaults {
  base::testing::TempDir folder{"tamblorix-local"};

  ProviderHandle provider() { return make_provider({.root = folder.path(), .read_only = false}); }
  // A root that was not created plays the part of a store that cannot be reached.
  ProviderHandle unreachable() {
    return make_provider({.root = folder / "missing", .read_only = false});
  }
  // Works on the disk behind the provider's back and takes whatever lies below the path with it; a
  // path that does not exist is no error.
  void remove_folder(const std::string& path) { std::filesystem::remove_all(folder / path); }
};

}  // namespace tamblorix::provider_api::local_folder

namespace tamblorix::provider_api::test {
// The suites are typed on a traits struct, so this one type is enough to run both of them against
// real files.
INSTANTIATE_TYPED_TEST_SUITE_P(LocalFolder, ProviderContract, local_folder::LocalFolderTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(LocalFolder, ProviderEdgeCases, local_folder::LocalFolderTraits);
}  // namespace tamblorix::provider_api::test

namespace tamblorix::provider_api::local_folder {
namespace {

namespace fs = std::filesystem;
using base::testing::names_in;
using base::testing::read_file;
using base::testing::write_file;
using test::bytes_of;
using test::keys_of;
using test::scripted;
using test::shared_of;
using test::text_of;

using Keys = std::vector<std::string>;
using Names = std::set<std::string>;

// Gives each test a temporary folder of its own with a writable provider on it. Helpers that take
// a provider use provider_ when it is null, so a test can point the same call at a read-only,
// missing or linked root.
class LocalFolder : public ::testing::Test {
 public:
  // Runs a task on the runtime's workers, as the application does, and waits for it.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.spawn(std::move(task)).get();
  }

  ProviderHandle provider_at(fs::path root, bool read_only = false) {
    return make_provider({.root = std::move(root), .read_only = read_only});
  }

  // The length of the body is passed as nullopt, so these puts do not declare it; tests that want
  // to declare one call put_object themselves.
  Result<PutResult> put(std::string key, std::string_view body, PutOptions options = {},
                        const ProviderHandle& p = nullptr) {
    return run((p ? p : provider_)
                   ->put_object(std::move(key), stream_from_bytes(bytes_of(body)), std::nullopt,
                                std::move(options)));
  }

  Result<Bytes> get(std::string key, const ProviderHandle& p = nullptr) {
    return run(test::read_object(p ? p : provider_, std::move(key)));
  }

  // Fetches a single page and drops its continuation token, so the result is the complete listing
  // just as long as it fits one page of a thousand keys.
  Result<Keys> list(std::string prefix, std::optional<std::string> token = std::nullopt) {
    auto page = run(provider_->list_objects(std::move(prefix), std::move(token)));
    if (!page) return std::unexpected(page.error());
    return keys_of(page->objects);
  }

  // Every file and folder under the root, as relative paths.
  std::set<std::string> tree() const {
    // The root itself is not in the set, and folders are listed beside files, so a test also
    // notices a folder that was created on the way and left behind.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      out.insert(fs::relative(entry.path(), folder_.path()));
    }
    return out;
  }

  // The order of these members matters. provider_ is built from folder_.path(), so the folder must
  // be declared first; runtime_ comes last and is therefore destroyed first, before the provider
  // and the folder that its tasks use.
  base::testing::TempDir folder_{"tamblorix-local"};
  ProviderHandle provider_ = provider_at(folder_.path());
  test::DrainingRuntime runtime_{4, 4};
};

// Every keyed operation of the provider on one key; each yields its error, or nothing.
std::vector<std::optional<ProviderError>> every_keyed_operation(LocalFolder& t,
                                                                const ProviderHandle& p,
                                                                const std::string& key) {
  // The order of the calls is relied upon: the three reads take indexes 0 to 2, and the read-only
  // test checks the writes from index 3 on. A read added here must go before the writes, and that
  // start index must move with it.
  std::vector<std::optional<ProviderError>> out;
  const auto note = [&out](const auto& result) {
    out.push_back(result ? std::nullopt : std::optional<ProviderError>(result.error()));
  };
  // The id has the form that the provider accepts, so a refusal of the multipart calls comes from
  // the key and not from the id.
  const MultipartUpload upload{.upload_id = "6f1c4a52-8a5e-4c1b-9d47-0a3b2c1d0e9f", .key = key};
  note(t.get(key, p));
  note(t.run(test::read_range(p, key, 0, 0)));
  note(t.run(p->head_object(key)));
  note(t.put(key, "x", {}, p));
  note(t.put(key, "x", {.if_absent = true}, p));
  note(t.run(p->delete_object(key)));
  // The key is tried as the source and then as the destination, with a well-formed key on the
  // other side.
  note(t.run(p->copy_object(key, "ok/destination")));
  note(t.run(p->copy_object("ok/source", key)));
  note(t.run(p->begin_multipart_upload(key)));
  note(t.run(p->upload_part(upload, 1, shared_of("x"))));
  note(t.run(p->complete_multipart_upload(upload, {})));
  note(t.run(p->abort_multipart_upload(upload)));
  return out;
}

// Both the name and the age decide what is swept. With a limit of one hour the two .tmp- files set
// back by two hours go. The fresh .tmp-running stays, as do the staged part and the ordinary
// object, although both are just as old.
TEST_F(LocalFolder, SweepRemovesOnlyStaleTemporaryFiles) {
  ASSERT_TRUE(put("objects/ab/kept", "object"));
  const auto hours_ago = [](const fs::path& path, int hours) {
    // Sets the modification time back, so the test gets an old file without having to wait.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
  };
  const fs::path shard = folder_ / "objects" / "ab";
  write_file(shard / ".tmp-killed", "half an upload");
  hours_ago(shard / ".tmp-killed", 2);
  write_file(folder_ / ".tmp-at-the-root", "x");
  hours_ago(folder_ / ".tmp-at-the-root", 2);
  write_file(shard / ".tmp-running", "still being written");
  write_file(shard / ".mp-upload-1", "a staged part");
  hours_ago(shard / ".mp-upload-1", 2);
  hours_ago(shard / "kept", 2);

  auto swept = run(provider_->sweep_stale_temporaries(std::chrono::hours(1)));
  ASSERT_TRUE(swept);
  EXPECT_EQ(*swept, 2u);
  EXPECT_EQ(tree(), (std::set<std::string>{"objects", "objects/ab", "objects/ab/kept",
                                           "objects/ab/.tmp-running", "objects/ab/.mp-upload-1"}));
  // A missing root is not an error for the sweep: there was nothing to remove, so the count is 0.
  EXPECT_EQ(run(provider_at(folder_ / "missing")->sweep_stale_temporaries(std::chrono::hours(1))),
            Result<std::uint64_t>(0));
}

TEST_F(LocalFolder, BadKeysAreRefusedBeforeTheDiskIsTouched) {
  // The root does not exist: any operation that reached the disk would answer "unreachable".
  const ProviderHandle p = provider_at(folder_ / "missing");
  ASSERT_TRUE(put("ok/source", "x").has_value());
  // "." segments and what no listing could hand back are refused like the others.
  for (const std::string key :
       {"", "/a", "a\\b", "a//b", "a/", "..", "a/../b", "a/./b", ".", "tab\tname", "bad\xff"}) {
    // The key check has to come before the look at the root, or this provider would answer with
    // its unreachable error.
    for (const auto& error : every_keyed_operation(*this, p, key)) {
      EXPECT_EQ(error, ProviderError::permission_denied()) << "key " << key;
    }
  }
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(LocalFolder, ReadOnlyRefusesEveryWriteFirstAndStillReads) {
  ASSERT_TRUE(put("a/b", "bytes").has_value());
  const ProviderHandle p = provider_at(folder_.path(), /*read_only=*/true);
  // One good key and one malformed key, since the writes must be refused in the same way for both.
  for (const std::string key : {"a/b", "a//b"}) {
    const auto errors = every_keyed_operation(*this, p, key);
    // Reads (the first three) are unaffected; every write is refused before the key is seen.
    for (std::size_t i = 3; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i], ProviderError::permission_denied()) << key << " operation " << i;
    }
  }
  EXPECT_EQ(text_of(*get("a/b", p)), "bytes");
  // Neither the copy's destination nor a staged part or a temporary file has appeared.
  EXPECT_EQ(tree(), (std::set<std::string>{"a", "a/b"}));
  // Read-only mode does not count as a fault: the check succeeds, and the message tells this state
  // apart from a root that cannot be written.
  auto health = run(p->health_check());
  EXPECT_TRUE(health->reachable);
  EXPECT_FALSE(health->writable);
  EXPECT_EQ(health->message, "local storage root is reachable (read-only dev mode)");
}

TEST_F(LocalFolder, LinksBelowTheRootAreNeverFollowed) {
  base::testing::TempDir outside{"tamblorix-local"};
  write_file(outside / "secret", "outside bytes");
  write_file(folder_ / "real/object", "inside bytes");
  fs::create_directory_symlink(folder_ / "real", folder_ / "inner");        // inside the root
  fs::create_directory_symlink(outside.path(), folder_ / "escape");         // out of the root
  fs::create_symlink(folder_ / "real/object", folder_ / "real/file-link");  // a file link
  fs::create_symlink(outside / "secret", folder_ / "secret-link");
  ASSERT_TRUE(put("ok/source", "x").has_value());

  // The keys cover a link as a parent folder and as the last segment, with its target inside and
  // outside the root. Some name things that do not exist beyond the link, so creating a file or a
  // folder through it is refused as well.
  for (const std::string key : {"inner/object", "escape/secret", "escape/new", "real/file-link",
                                "secret-link", "inner/new/deeper"}) {
    for (const auto& error : every_keyed_operation(*this, provider_, key)) {
      EXPECT_EQ(error, ProviderError::permission_denied()) << "key " << key;
    }
  }
  // Nothing was written, moved or removed on either side of a link.
  EXPECT_EQ(names_in(outside.path()), Names{"secret"});
  EXPECT_EQ(read_file(outside / "secret"), "outside bytes");
  EXPECT_EQ(names_in(folder_ / "real"), (Names{"file-link", "object"}));
  // Links are neither listed nor counted.
  EXPECT_EQ(list(""), (Keys{"ok/source", "real/object"}));
  // A prefix that leads through a link lists nothing; unlike a keyed operation it gives no error.
  EXPECT_EQ(list("inner/"), Keys{});
  // One byte for ok/source and twelve for "inside bytes"; the links add nothing, neither their own
  // size nor that of their targets.
  EXPECT_EQ(run(provider_->get_usage())->used_bytes, 1u + 12u);
}

// A folder chain made under the root by someone else is walked without recursion and only so
// deep, and a chain too deep is named where it goes past the bound; names with control
// characters are never listed as keys.
TEST_F(LocalFolder, DeepChainsFailTheWalkAndControlNamesAreNotListed) {
  ASSERT_TRUE(put("ok/one", "1"));
  write_file(folder_ / "ok" / "line\nbreak", "22");
  write_file(folder_ / "ok" / "tab\tname", "333");
  EXPECT_EQ(list(""), Keys{"ok/one"});
  // Usage counts bytes on disk, not keys: the two files with control characters in their names are
  // missing from the listing but still add their 2 and 3 bytes.
  EXPECT_EQ(run(provider_->get_usage())->used_bytes, 1u + 2u + 3u);

  fs::path shallow = folder_ / "shallow";
  // With the folder "shallow" itself this makes 41 levels, within the bound of 64, so the leaf is
  // listed beside ok/one.
  for (int depth = 0; depth < 40; ++depth) shallow /= "d";
  fs::create_directories(shallow);
  write_file(shallow / "leaf", "4444");
  auto listed = list("");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);

  fs::path deep = folder_ / "deep";
  for (int depth = 0; depth < 100; ++depth) deep /= "d";
  fs::create_directories(deep);
  write_file(deep / "leaf", "x");
  // The folder "deep" and 63 times "/d" make 64 levels, the last that the walk accepts. The error
  // names that folder, under which the next one would be too deep, and not the end of the chain.
  std::string where = "deep";
  for (int depth = 0; depth < 63; ++depth) where += "/d";
  const std::string too_deep = ": folders nest deeper than 64 levels under " + where;
  EXPECT_EQ(list(""),
            std::unexpected(ProviderError::internal("failed to list local storage" + too_deep)));
  EXPECT_EQ(list("ok/"), Keys{"ok/one"});  // a walk that does not go there is not affected
  EXPECT_EQ(run(provider_->get_usage()),
            std::unexpected(ProviderError::internal("failed to compute local usage" + too_deep)));

  // A chain of long names is named by its beginning, cut at a character boundary.
  fs::remove_all(folder_ / "deep");
  // Each segment is five bytes but three characters, so 64 levels make a path of 6 + 63 * 6 = 384
  // bytes, and a cut at a fixed byte count could split a letter. The earlier chain had to be
  // removed first, or the error could have named that one.
  fs::path wordy = folder_ / "wordyx";
  for (int depth = 0; depth < 70; ++depth) wordy /= "\xC3\xA9t\xC3\xA9";
  fs::create_directories(wordy);
  auto usage = run(provider_->get_usage());
  ASSERT_FALSE(usage.has_value());
  const std::string detail(usage.error().field());
  EXPECT_TRUE(
      detail.starts_with("failed to compute local usage: folders nest deeper than 64 "
                         "levels under wordyx/\xC3\xA9t\xC3\xA9/"))
      << detail;
  // The three bytes are an ellipsis, the mark that the path was cut.
  EXPECT_TRUE(detail.ends_with("\xE2\x80\xA6")) << detail;
  // is_listable_name refuses broken UTF-8, so it would catch a cut through the middle of a letter.
  EXPECT_TRUE(http::is_listable_name(detail)) << detail;
}

// The ban on links starts below the root. The root itself may be one, and writing, reading,
// listing and the health check work through it.
TEST_F(LocalFolder, ARootThatIsALinkWorks) {
  base::testing::TempDir holder{"tamblorix-local"};
  fs::create_directory_symlink(folder_.path(), holder / "root-link");
  const ProviderHandle p = provider_at(holder / "root-link");
  ASSERT_TRUE(put("a/b", "via the link", {}, p).has_value());
  EXPECT_EQ(read_file(folder_ / "a/b"), "via the link");
  EXPECT_EQ(text_of(*get("a/b", p)), "via the link");
  EXPECT_EQ(keys_of(run(p->list_objects("", std::nullopt))->objects), Keys{"a/b"});
  EXPECT_TRUE(run(p->health_check())->writable);
}

// A missing root has two readings. Listing and usage take it for an empty store and succeed, while
// operations on a single key report it as unreachable. The health check succeeds too and puts the
// state in its fields.
TEST_F(LocalFolder, AMissingRootListsEmptyAndIsUnreachable) {
  const ProviderHandle p = provider_at(folder_ / "missing");
  auto page = run(p->list_objects("", std::nullopt));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_TRUE(page->objects.empty());
  EXPECT_FALSE(page->continuation_token.has_value());
  EXPECT_EQ(run(p->get_usage())->used_bytes, 0u);
  const ProviderError unreachable = ProviderError::unavailable("local storage root is unreachable");
  EXPECT_EQ(get("a", p).error(), unreachable);
  EXPECT_EQ(run(p->head_object("a")).error(), unreachable);
  EXPECT_EQ(put("a", "x", {}, p).error(), unreachable);
  auto health = run(p->health_check());
  EXPECT_FALSE(health->reachable);
  EXPECT_FALSE(health->writable);
  EXPECT_EQ(health->message, "local storage root does not exist");
  // The put above must not have created the root on its way: a folder that is absent, for example
  // because its disk is not mounted, would otherwise be filled in the wrong place.
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(LocalFolder, FoldersAndSpecialFilesAreNotObjects) {
  fs::create_directories(folder_ / "objects/ab");
  // A pipe is a hard case for a reader: a plain open for reading blocks until someone opens it for
  // writing, so a provider that opened it that way would hang here.
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  for (const std::string key : {"objects/ab", "objects", "pipe"}) {
    EXPECT_EQ(get(key).error(), ProviderError::not_found(key)) << key;
    EXPECT_EQ(run(test::read_range(provider_, key, 0, 0)).error(), ProviderError::not_found(key));
    EXPECT_EQ(run(provider_->head_object(key)).error(), ProviderError::not_found(key)) << key;
    EXPECT_EQ(run(provider_->copy_object(key, "copy")).error(), ProviderError::not_found(key));
    // Deletion is checked for the two folders, which must answer not_found and stay in place; the
    // pipe is left out of this check.
    if (key != "pipe") {
      EXPECT_EQ(run(provider_->delete_object(key)).error(), ProviderError::not_found(key));
    }
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "objects/ab"));
  EXPECT_EQ(list(""), Keys{});
}

TEST_F(LocalFolder, HiddenNamesAreNeitherListedNorReadable) {
  // The names start with the provider's own prefixes and lie at several depths, as prefixes apply
  // to the last segment wherever the file is.
  for (const char* name : {".tmp-1", "a/.mp-u-1", "a/b/.health-x", "a/.tmp-"}) {
    write_file(folder_ / name, "hidden");
  }
  write_file(folder_ / "a/.mp-folder/object", "12345");  // below a hidden folder
  write_file(folder_ / "a/.tmp", "1234");
  write_file(folder_ / "a/plain", "123");
  write_file(folder_ / std::string("bad-\xff-name"), "12");  // not UTF-8: no key, still counted
  EXPECT_EQ(list(""), (Keys{"a/plain"}));
  EXPECT_EQ(list("a/.m"), Keys{});
  // The provider's own files are not counted; other hidden files are the user's bytes.
  EXPECT_EQ(run(provider_->get_usage())->used_bytes, 5u + 4u + 3u + 2u);
  // Both files exist, yet the answer is a refusal and not their content: the key rule turns the
  // name away.
  EXPECT_EQ(get("a/.mp-u-1").error(), ProviderError::permission_denied());
  EXPECT_EQ(run(provider_->head_object(".tmp-1")).error(), ProviderError::permission_denied());
}

TEST_F(LocalFolder, ListingSortsByKeyAndResumesAfterAnyToken) {
  // Names whose order as file names differs from the order of the keys beneath them: "/" sorts
  // after "-" and "." but before "0".
  Keys keys = {"b", "ab/c/d", "a0", "a/b/c", "a/b.c", "a/-x", "a.b", "a-b"};
  for (const std::string& key : keys) write_file(folder_ / key, key);
  // std::string compares bytes as unsigned values, and this is the order the listing has to
  // return.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(list(""), keys);
  // A prefix is plain text and not a folder name, so "a" also takes in "a0" and "ab/c/d", and
  // "a/b" below takes in "a/b.c".
  EXPECT_EQ(list("a"), (Keys{"a-b", "a.b", "a/-x", "a/b.c", "a/b/c", "a0", "ab/c/d"}));
  EXPECT_EQ(list("a/b"), (Keys{"a/b.c", "a/b/c"}));
  EXPECT_EQ(list("ab/"), Keys{"ab/c/d"});
  EXPECT_EQ(list("ab/c/d"), Keys{"ab/c/d"});
  // These name a folder that does not exist or contain something that no key can, such as an empty
  // or a dot segment. They match nothing and cause no error.
  for (const std::string prefix : {"ab/x/", "a//", "a/./", "a/../", "/a", "zz/"}) {
    EXPECT_EQ(list(prefix), Keys{}) << prefix;
  }
  // From every token, in or between the keys, the rest in order.
  for (const std::string token :
       {"", "a", "a-b", "a/", "a/b", "a/b/", "a/b/c", "a/c", "ab/c", "ab/c/d", "b", "c"}) {
    // Builds the expected rest from the rule itself: keys strictly greater than the token. The
    // token need not be a key: "a/b/" resumes at "a/b/c" and passes over "a/b.c", because "."
    // sorts before "/".
    Keys after;
    for (const std::string& key : keys) {
      if (key > token) after.push_back(key);
    }
    EXPECT_EQ(list("", token), after) << "token " << token;
  }
}

TEST_F(LocalFolder, PagesOfAThousand) {
  // Starting at 10000 gives each name five digits, so the order as text is also the order as
  // numbers: 10000 to 11000, one more than a page holds.
  for (int i = 0; i < 1001; ++i) write_file(folder_ / "p" / std::to_string(10000 + i), "x");
  auto first = run(provider_->list_objects("p/", std::nullopt));
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->objects.size(), 1000u);
  // The token is the last key of the page, and the next page starts after it; that is why 11000
  // comes next and 10999 is not repeated.
  EXPECT_EQ(first->continuation_token, "p/10999");
  auto second = run(provider_->list_objects("p/", first->continuation_token));
  EXPECT_EQ(keys_of(second->objects), Keys{"p/11000"});
  EXPECT_FALSE(second->continuation_token.has_value());
  EXPECT_EQ(list("p/", "p/99999"), Keys{});

  fs::remove(folder_ / "p/11000");
  // Exactly one full page is left. A full page alone must not produce a token; there has to be a
  // further key behind it.
  auto exact = run(provider_->list_objects("p/", std::nullopt));
  EXPECT_EQ(exact->objects.size(), 1000u);
  EXPECT_FALSE(exact->continuation_token.has_value());
}

// Drains a range of "big" and records how the stream cut it up. Results are dereferenced without a
// check, so the range must be valid and the object must exist. The handle is taken by value, which
// keeps it in the coroutine's frame while the coroutine is suspended.
boost::asio::awaitable<std::vector<std::size_t>> chunk_sizes(ProviderHandle p, std::uint64_t start,
                                                             std::uint64_t end) {
  auto stream = co_await p->get_object_range("big", start, end);
  std::vector<std::size_t> sizes;
  while (StreamItem item = co_await stream->next()) sizes.push_back((**item)->size());
  co_return sizes;
}

TEST_F(LocalFolder, ReadsStreamInChunksAndRangesStayInTheObject) {
  std::string big(200'000, '\0');
  // Neighbouring bytes differ by 7, so a range read one position off does not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(folder_ / "big", big);
  using Sizes = std::vector<std::size_t>;
  // Three full chunks of 65536 make 196608 bytes, which leaves 3392 for the last one.
  EXPECT_EQ(run(chunk_sizes(provider_, 0, 200'000)), (Sizes{65536, 65536, 65536, 3392}));
  EXPECT_EQ(run(chunk_sizes(provider_, 199'000, 200'000)), Sizes{1000});
  // An empty range gives no chunk, not one chunk of size 0.
  EXPECT_EQ(run(chunk_sizes(provider_, 5, 5)), Sizes{});
  EXPECT_EQ(text_of(*get("big")), big);
  EXPECT_EQ(text_of(*run(test::read_range(provider_, "big", 100, 110))), big.substr(100, 10));
  const ProviderError invalid = ProviderError::internal("invalid byte range for object");
  // The end is exclusive and may equal the size, so 200000 was accepted above and 200001 is one
  // too far. The next row shows that an empty range is refused too when it starts beyond the end.
  EXPECT_EQ(run(test::read_range(provider_, "big", 0, 200'001)).error(), invalid);
  EXPECT_EQ(run(test::read_range(provider_, "big", 200'001, 200'001)).error(), invalid);
  // Even a range that asks for no bytes has to look at the object, so a missing one is reported.
  EXPECT_EQ(run(test::read_range(provider_, "missing", 3, 3)).error(),
            ProviderError::not_found("missing"));
}

TEST_F(LocalFolder, FailedPutsLeaveTheOldObjectAndNoTemporaryFile) {
  ASSERT_TRUE(put("d/object", "old").has_value());
  // "evil" is as long as "good", so the length cannot give the wrong body away and the digest has
  // to.
  const PutOptions expect_good{.expected_hash = test::blake3_of(bytes_of("good"))};
  EXPECT_EQ(put("d/object", "evil", expect_good).error(),
            ProviderError::integrity_mismatch("ciphertext hash mismatch"));
  EXPECT_EQ(put("d/new", "evil", expect_good).error().kind(),
            ProviderErrorKind::kIntegrityMismatch);
  const ProviderError cut = ProviderError::unavailable("connection interrupted");
  // The body delivers all five declared bytes and then fails. Having received enough bytes must
  // not count as success, and the stream's own error has to come back unchanged.
  auto broken = run(provider_->put_object("d/object", scripted({"new", "er"}, cut), 5, {}));
  EXPECT_EQ(broken.error(), cut);
  auto broken_new =
      run(provider_->put_object("d/fresh", scripted({"x"}, cut), 1, {.if_absent = true}));
  EXPECT_EQ(broken_new.error(), cut);
  // One check for the four failures: no temporary file is left, and neither d/new nor d/fresh came
  // into being.
  EXPECT_EQ(names_in(folder_ / "d"), Names{"object"});
  EXPECT_EQ(read_file(folder_ / "d/object"), "old");

  auto good = put("d/object", "good", expect_good);
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(good->size, 4u);
  EXPECT_EQ(read_file(folder_ / "d/object"), "good");
  EXPECT_EQ(names_in(folder_ / "d"), Names{"object"});
}

// A body of many small frames is written in batches: every byte lands in order and the digest
// covers them all; an error after several batches were written still leaves the old object and no
// temporary file.
TEST_F(LocalFolder, BodiesOfManyFramesAreWrittenWhole) {
  std::vector<std::string> frames;
  std::string whole;
  // The lengths go 65536, 65537, 65538 and round again, 3276849 bytes in total, so frame ends do
  // not keep falling on multiples of 64 KiB.
  for (int i = 0; i < 50; ++i) {  // 50 frames of 64 KiB and a bit: several batches and a tail
    frames.push_back(std::string(65'536 + (i % 3), static_cast<char>('a' + i % 26)));
    whole += frames.back();
  }
  // The views point into frames, so frames must stay unchanged and alive through the three puts
  // below.
  const std::vector<std::string_view> views(frames.begin(), frames.end());
  const PutOptions right{.expected_hash = test::blake3_of(bytes_of(whole))};
  auto stored = run(provider_->put_object("d/object", scripted(views), std::nullopt, right));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->size, whole.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of over 3 MB.
  EXPECT_TRUE(read_file(folder_ / "d/object") == whole);

  const PutOptions wrong{.expected_hash = test::blake3_of(bytes_of("other"))};
  EXPECT_EQ(run(provider_->put_object("d/object", scripted(views), std::nullopt, wrong)).error(),
            ProviderError::integrity_mismatch("ciphertext hash mismatch"));
  const ProviderError cut = ProviderError::unavailable("connection interrupted");
  EXPECT_EQ(run(provider_->put_object("d/object", scripted(views, cut), std::nullopt, {})).error(),
            cut);
  EXPECT_TRUE(read_file(folder_ / "d/object") == whole);
  EXPECT_EQ(names_in(folder_ / "d"), Names{"object"});
}

// Each step of a write failing in the file system: the put fails with its own words and the old
// object stays, unless only the folder's flush after the rename failed. A put that returned
// survives a power loss.
TEST_F(LocalFolder, FileSystemFailuresAtEachStepOfAPut) {
  // Declared before the provider, which is given this object, so that it outlives it.
  base::testing::FaultFs fault_fs;
  const ProviderHandle p = make_provider({.root = folder_.path(), .read_only = false}, fault_fs);
  const struct {
    const char* point;
    const char* error;
    const char* left;
  } cases[] = {
      {"local:write:create", "failed to create temporary file", "old"},
      {"local:write:data", "failed writing object data", "old"},
      {"local:write:fsync", "failed syncing object data", "old"},
      {"local:write:rename", "failed to finalize write", "old"},
      {"local:write:sync_dir", "failed syncing object data", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    // Each row starts from the old content and with the previous fault cleared, so its outcome
    // does not depend on the rows before it.
    write_file(folder_ / "d/object", "old");
    fault_fs.clear();
    fault_fs.on(c.point, 1, EIO);
    auto put_result = put("d/object", "new", {}, p);
    ASSERT_FALSE(put_result.has_value());
    EXPECT_EQ(put_result.error(), ProviderError::internal(c.error));
    EXPECT_EQ(read_file(folder_ / "d/object"), c.left);
    // The temporary file must be gone whichever step failed, even when the failure struck between
    // creating it and renaming it.
    EXPECT_EQ(names_in(folder_ / "d"), Names{"object"});
  }
  fault_fs.clear();
  ASSERT_TRUE(put("d/object", "newer", {}, p).has_value());
  // Stands for the power loss: "newer" is still there afterwards if the put flushed what it wrote
  // before it returned.
  fault_fs.drop_unsynced();
  EXPECT_EQ(read_file(folder_ / "d/object"), "newer");
}

TEST_F(LocalFolder, CreateOnlyRacesHaveOneWinnerAcrossManyTasks) {
  for (int round = 0; round < 5; ++round) {
    const std::string key = "race/" + std::to_string(round);
    std::vector<std::future<Result<PutResult>>> writers;
    for (int i = 0; i < 24; ++i) {
      // The writers are all started before the first result is awaited, so their puts can overlap
      // on the workers. Each body is the writer's own index, which lets the file's content tell
      // who won.
      writers.push_back(runtime_.spawn(provider_->put_object(
          key, stream_from_bytes(bytes_of(std::to_string(i))), std::nullopt, {.if_absent = true})));
    }
    std::set<std::string> winners;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      auto result = writers[i].get();
      if (result)
        winners.insert(std::to_string(i));
      else
        EXPECT_EQ(result.error(), ProviderError::conflict("object already exists"));
    }
    // Must be an ASSERT, since the next line reads the first element of the set. No winner and two
    // winners are both failures.
    ASSERT_EQ(winners.size(), 1u) << key;
    EXPECT_EQ(read_file(folder_ / key), *winners.begin());
  }
  // Just the five objects: the losers of the rounds have left no temporary files.
  EXPECT_EQ(names_in(folder_ / "race"), (Names{"0", "1", "2", "3", "4"}));
}

TEST_F(LocalFolder, CopiesCheckTheSourceFirst) {
  EXPECT_EQ(run(provider_->copy_object("missing", "new/folder/copy")).error(),
            ProviderError::not_found("missing"));
  // The source is looked up before folders are made for the destination, so a failed copy leaves
  // no empty folders.
  EXPECT_FALSE(fs::exists(folder_ / "new"));
  ASSERT_TRUE(put("src", "content").has_value());
  ASSERT_TRUE(run(provider_->copy_object("src", "new/folder/copy")).has_value());
  // Copying an object onto itself succeeds and must not empty it; the content is read back below.
  ASSERT_TRUE(run(provider_->copy_object("src", "src")).has_value());
  EXPECT_EQ(read_file(folder_ / "new/folder/copy"), "content");
  EXPECT_EQ(read_file(folder_ / "src"), "content");
  EXPECT_EQ(names_in(folder_ / "new/folder"), Names{"copy"});
}

// A body that kills its own process when it is polled for the `kill_at`-th time (counting from
// 0): before any chunk, between chunks, or at the end of the body, once all of it is written.
class KillingSource final : public ByteStreamSource {
 public:
  KillingSource(std::vector<std::string> chunks, std::size_t kill_at)
      : chunks_(std::move(chunks)), kill_at_(kill_at) {}

  boost::asio::awaitable<StreamItem> next() override {
    // The counter goes up before a chunk is chosen, hence the index polls_ - 1. With three chunks,
    // polls 0 to 2 deliver them and poll 3 ends the body. SIGKILL cannot be caught, so no
    // destructor or cleanup code gets to run.
    if (polls_++ == kill_at_) ::raise(SIGKILL);
    if (polls_ > chunks_.size()) co_return std::nullopt;
    co_return StreamItem(shared_of(chunks_[polls_ - 1]));
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t kill_at_;
  std::size_t polls_ = 0;
};

TEST(LocalFolderCrash, AKilledWriterLeavesTheOldObjectOrTheNewOne) {
  const std::vector<std::string> chunks = {"new ", "object ", "bytes"};
  // Every poll of the body, and once more right after the put has returned.
  for (std::size_t kill_at = 0; kill_at <= chunks.size() + 1; ++kill_at) {
    base::testing::TempDir folder{"tamblorix-local"};
    write_file(folder / "k/object", "old object bytes");
    // The child has no runtime threads: the provider's blocking work runs on its one thread.
    const auto exit = base::testing::run_in_child([&] {
      const ProviderHandle provider = make_provider({.root = folder.path(), .read_only = false});
      auto put = base::runtime::block_on(provider->put_object(
          "k/object", ByteStream(std::make_unique<KillingSource>(chunks, kill_at)), std::nullopt,
          {}));
      // Reached when the body did not kill the process. A successful put ends in the same signal,
      // so the parent can tell it from a failed one, which exits with code 1 and trips the
      // killed() check.
      if (put) ::raise(SIGKILL);
      ::_exit(1);
    });
    ASSERT_TRUE(exit.killed()) << "kill at " << kill_at << ": " << exit.describe();
    // Even at kill_at 3, with the whole body delivered, the old object must still be there,
    // because the put had not yet seen the end of the body. With 4 the put had returned, so the
    // new content is required.
    const std::string expected = kill_at <= chunks.size() ? "old object bytes" : "new object bytes";
    EXPECT_EQ(read_file(folder / "k/object"), expected) << "kill at " << kill_at;
    // A temporary file may stay behind; it is never listed.
    const ProviderHandle provider = make_provider({.root = folder.path(), .read_only = false});
    auto page = base::runtime::block_on(provider->list_objects("", std::nullopt));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(keys_of(page->objects), Keys{"k/object"});
  }
}

// Adds the steps of a multipart upload to the fixture. Until the upload is completed or aborted,
// its parts are hidden files in the folder of the object, and the tests read that folder to see
// which parts are left.
class LocalMultipart : public LocalFolder {
 protected:
  MultipartUpload begin(std::string key) {
    auto upload = run(provider_->begin_multipart_upload(std::move(key)));
    // An EXPECT because the function returns a value; the ASSERT macros need one that returns
    // void.
    EXPECT_TRUE(upload.has_value());
    return *upload;
  }
  void upload(const MultipartUpload& u, std::uint32_t number, std::string_view bytes) {
    auto done = run(provider_->upload_part(u, number, shared_of(bytes)));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  Result<PutResult> complete(const MultipartUpload& u, std::vector<std::uint32_t> numbers) {
    std::vector<UploadedPart> parts;
    // Keeps the numbers in the order given, repeats included, so a test can pass lists that are
    // unsorted or wrong.
    for (std::uint32_t n : numbers) parts.push_back({std::nullopt, n});
    return run(provider_->complete_multipart_upload(u, parts));
  }
  // The name a part has on disk: for part 12 it is the .mp- prefix, the upload id and "-12".
  std::string part(const MultipartUpload& u, std::uint32_t n) {
    return ".mp-" + u.upload_id + "-" + std::to_string(n);
  }
};

TEST_F(LocalMultipart, APartListedTwiceIsRefusedAndTheUploadSurvives) {
  const MultipartUpload u = begin("m/object");
  upload(u, 1, "one,");
  upload(u, 2, "two");
  EXPECT_EQ(complete(u, {2, 1, 2}).error(),
            ProviderError::internal("duplicate multipart part number"));
  // The repeat is found before a part is consumed: both files are still there, and the same upload
  // can be completed afterwards.
  EXPECT_EQ(names_in(folder_ / "m"), (Names{part(u, 1), part(u, 2)}));
  auto done = complete(u, {2, 1});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->size, 7u);
  // Parts are joined by number and not in the order listed, so {2, 1} gives "one," before "two", 4
  // + 3 = 7 bytes.
  EXPECT_EQ(read_file(folder_ / "m/object"), "one,two");
  EXPECT_EQ(names_in(folder_ / "m"), Names{"object"});
}

TEST_F(LocalMultipart, AMissingPartConsumesTheListedOnesAndKeepsTheObject) {
  ASSERT_TRUE(put("m/object", "before").has_value());
  const MultipartUpload u = begin("m/object");
  upload(u, 1, "1");
  upload(u, 4, "4");
  // The largest 32-bit number is a valid part number and sorts as a number, after 4.
  upload(u, 4294967295u, "max");
  EXPECT_EQ(complete(u, {1, 3}).error(), ProviderError::internal("missing multipart part"));
  EXPECT_EQ(read_file(folder_ / "m/object"), "before");
  // Part 1 was listed and is gone although the completion failed on part 3. Parts that were not
  // listed stay, so the same upload can still be completed with them.
  EXPECT_EQ(names_in(folder_ / "m"), (Names{part(u, 4), part(u, 4294967295u), "object"}));
  ASSERT_TRUE(complete(u, {4294967295u, 4}).has_value());
  EXPECT_EQ(read_file(folder_ / "m/object"), "4max");

  // Completing with no parts is allowed and stores an empty object.
  const MultipartUpload empty = begin("m/empty");
  auto stored = complete(empty, {});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size, 0u);
  EXPECT_EQ(read_file(folder_ / "m/empty"), "");
}

TEST_F(LocalMultipart, AbortRemovesExactlyThatUploadsParts) {
  const MultipartUpload u = begin("m/object");
  const MultipartUpload other = begin("m/object");
  upload(u, 1, "a");
  upload(u, 12, "b");
  upload(other, 1, "c");
  // Has the upload's id but not the dash and number of a part, so the abort must leave it. The
  // other upload has the same key and keeps its part because its id differs.
  write_file(folder_ / "m" / (".mp-" + u.upload_id), "no dash");
  ASSERT_TRUE(run(provider_->abort_multipart_upload(u)).has_value());
  EXPECT_EQ(names_in(folder_ / "m"), (Names{".mp-" + u.upload_id, part(other, 1)}));
  // An id that was never issued here but has the right form: nothing to remove.
  const MultipartUpload never{.upload_id = "0e4f0c35-5a61-4f2e-8f0e-2a6d4f1b7c90", .key = "m/x"};
  EXPECT_TRUE(run(provider_->abort_multipart_upload(never)).has_value());
}

TEST_F(LocalMultipart, UploadIdsOfAnotherFormAreRefused) {
  const MultipartUpload issued = begin("m/object");
  upload(issued, 1, "kept");
  // The id becomes part of a file name, so one with slashes or dots could point out of the folder.
  // A plain word in the wrong form is refused as well, and so is an issued id with something
  // appended.
  for (const std::string& id :
       Keys{"../../escape", "x/../../y", "", "no-such-upload", issued.upload_id + "/..", "*"}) {
    const MultipartUpload forged{.upload_id = id, .key = "m/object"};
    const ProviderError denied = ProviderError::permission_denied();
    EXPECT_EQ(run(provider_->upload_part(forged, 1, shared_of("x"))).error(), denied) << id;
    EXPECT_EQ(run(provider_->complete_multipart_upload(forged, {{std::nullopt, 1}})).error(),
              denied)
        << id;
    EXPECT_EQ(run(provider_->abort_multipart_upload(forged)).error(), denied) << id;
  }
  // The part of the genuine upload is untouched, and the refused calls have added no file.
  EXPECT_EQ(tree(), (std::set<std::string>{"m", "m/" + part(issued, 1)}));
}

TEST_F(LocalFolder, HealthUsageCapabilitiesAndConfiguration) {
  auto health = run(provider_->health_check());
  EXPECT_TRUE(health->reachable);
  EXPECT_TRUE(health->writable);
  EXPECT_EQ(health->message, "local storage root is reachable and writable");
  EXPECT_EQ(names_in(folder_.path()), Names{});  // the probe is gone

  ASSERT_TRUE(put("a", "12345").has_value());
  ASSERT_TRUE(put("b/c", "678").has_value());
  auto usage = run(provider_->get_usage());
  EXPECT_EQ(usage->used_bytes, 8u);
  // The folder states no quota, so the field stays empty instead of holding 0.
  EXPECT_FALSE(usage->quota_bytes.has_value());

  // The flags are matched by position, so a change in the order of the struct's fields changes
  // what this line checks.
  EXPECT_EQ(provider_->capabilities(),
            (ProviderCapabilities{true, true, false, false, true, false, false, false}));
  EXPECT_TRUE(provider_->validate_configuration().has_value());
  const ProviderError relative =
      ProviderError::internal("local storage root must be an absolute path");
  // A provider can be made with an unusable root; the error appears when the configuration is
  // validated. An empty path counts as relative and gets the same message.
  EXPECT_EQ(provider_at("")->validate_configuration().error(), relative);
  EXPECT_EQ(provider_at("relative/root")->validate_configuration().error(), relative);
}

}  // namespace
}  // namespace tamblorix::provider_api::local_folder
