/*
 * Tests, parameterised by server kind, that start real WebDAV servers and check how they answer
 * and how they are cleaned up. One test plays a fixed sequence of requests against a table of
 * expected statuses, one checks that destroying a DavServer removes its process and folder, and
 * one checks that two servers stay apart. Each test starts its own servers, so no state passes
 * from one test to another.
 */
#include "tamblorix/provider_api/testing/webdav_servers.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cerrno>

namespace tamblorix::provider_api::test {
namespace {

class DavServers : public ::testing::TestWithParam<DavServerKind> {};

// Asks for two properties only; getcontentlength is the one whose value the listing check below
// looks for.
constexpr std::string_view kPropfind =
    R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop>)"
    R"(<D:resourcetype/><D:getcontentlength/></D:prop></D:propfind>)";

// What the WebDAV provider relies on from each server, answered by the real thing.
TEST_P(DavServers, AnswerTheRequestsTheProviderSends) {
  auto started = DavServer::start(GetParam());
  ASSERT_TRUE(started.has_value()) << started.error();
  // A reference into the object that started owns, so the server runs until the test ends.
  const DavServer& server = **started;

  // Statuses by kind: Apache, lighttpd, nginx, rclone. Where they differ the provider must cope
  // with every answer: nginx ignores If-None-Match and answers 500 into a missing collection,
  // rclone makes a collection that exists "again" and answers 404 there.
  const struct {
    std::string_view method;
    std::string_view path;
    std::vector<std::string> headers;
    std::string_view body;
    std::array<long, 4> status;
  } steps[] = {
      {"MKCOL", "/dav/a/", {}, {}, {201, 201, 201, 201}},
      {"MKCOL", "/dav/a/", {}, {}, {405, 405, 405, 201}},  // already there
      {"PUT", "/dav/a/x", {}, "hello", {201, 201, 201, 201}},
      {"PUT", "/dav/a/x", {"If-None-Match: *"}, "again", {412, 412, 204, 201}},
      {"PUT", "/dav/a/x", {}, "hello", {204, 204, 204, 201}},
      {"PUT", "/dav/missing/x", {}, "lost", {409, 409, 500, 404}},
      {"GET", "/dav/a/x", {}, {}, {200, 200, 200, 200}},
      {"PROPFIND",
       "/dav/a/",
       {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
       kPropfind,
       {207, 207, 207, 207}},
  };
  // The order matters, for each step builds on what the earlier ones left. Where the conditional
  // PUT is not refused, it stores "again"; the plain PUT after it puts "hello" back, so GET and
  // the listed length come out the same for each kind.
  for (const auto& step : steps) {
    auto reply = server.request(step.method, step.path, step.headers, step.body);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The enum's numeric value picks the column, so the columns must follow the order of
    // DavServerKind; at() throws if a kind has no column.
    EXPECT_EQ(reply->status, step.status.at(static_cast<std::size_t>(GetParam())))
        << step.method << " " << step.path;
    if (step.method == "GET") {
      EXPECT_EQ(reply->body, "hello");
    }
    if (step.method == "PROPFIND") {
      // Matching only the end of the href accepts a bare path as well as a full URL, and the "</"
      // rules out a longer name such as x1. In the next check, 5 is the byte length of "hello".
      EXPECT_NE(reply->body.find("/dav/a/x</"), std::string::npos) << reply->body;
      EXPECT_NE(reply->body.find(">5</"), std::string::npos) << reply->body;
    }
  }
  auto anonymous = server.request("PROPFIND", "/dav/", {"Depth: 0"}, kPropfind, false);
  ASSERT_TRUE(anonymous.has_value()) << anonymous.error();
  EXPECT_EQ(anonymous->status, 401);
}

TEST_P(DavServers, StopExactlyTheirOwnProcessAndFolder) {
  pid_t pid = -1;
  std::filesystem::path root;
  {
    auto started = DavServer::start(GetParam());
    ASSERT_TRUE(started.has_value()) << started.error();
    pid = (*started)->pid();
    root = (*started)->root();
    // Needed before the kill below: 0 or -1 would address a group of processes or all of them.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(std::filesystem::is_directory(root));
  }
  // Reaped by the destructor: the pid no longer names a process of ours.
  EXPECT_EQ(::kill(pid, 0), -1);
  // A child that had exited without being reaped would still be found by kill, so ESRCH shows that
  // it was waited for.
  EXPECT_EQ(errno, ESRCH);
  // The parent is checked so that the logs and configuration beside the root are known to be gone
  // too.
  EXPECT_FALSE(std::filesystem::exists(root.parent_path()));
}

TEST_P(DavServers, TwoServersOfOneKindRunSideBySide) {
  auto first = DavServer::start(GetParam());
  auto second = DavServer::start(GetParam());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  // Both servers are alive at this point, so equal ports would mean that one of them is not really
  // listening.
  EXPECT_NE((*first)->port(), (*second)->port());
  auto reply = (*second)->request("MKCOL", "/dav/only-here/");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 201);
  // Looks on disk rather than over HTTP, so the check does not depend on the first server's
  // answers.
  EXPECT_FALSE(std::filesystem::exists((*first)->root() / "only-here"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DavServers,
                         ::testing::Values(DavServerKind::kApache, DavServerKind::kLighttpd,
                                           DavServerKind::kNginx, DavServerKind::kRclone),
                         [](const auto& info) { return std::string(to_string(info.param)); });

}  // namespace
}  // namespace tamblorix::provider_api::test
