/*
 * Compares the asset table compiled into the program with the web build on disk, in both
 * directions, and checks how serve and media_type answer for given paths. The first test walks the
 * build folder and serves each file it finds; the second looks for the policy both in the response
 * header and in the page's own markup.
 */
#include "tamblorix/app/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace tamblorix::app::assets {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  // Opened as binary, so no line ending is translated; a file that cannot be opened reads as
  // empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Names are compared exactly, letter case included; a missing header gives an empty string.
std::string header(const Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

// The table was made from this folder by the build; every file must come back byte for byte.
TEST(AssetTable, EveryFileOfTheWebBuildDecodesToItsBytes) {
  const fs::path dist = TAMBLORIX_WEB_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    on_disk.insert(path);
    const auto response = serve(path);
    ASSERT_EQ(response.status, 200) << path;
    EXPECT_TRUE(response.body == read(entry.path())) << path << " differs from the web build";
    EXPECT_EQ(response.media_type, media_type(path));
  }
  std::set<std::string> in_table;
  for (const auto& asset : embedded_assets()) in_table.emplace(asset.path);
  // Comparing the sets also catches a table entry with no file behind it, which the walk over the
  // disk cannot notice.
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(in_table.contains("/index.html"));
  EXPECT_TRUE(
      std::ranges::any_of(in_table, [](const std::string& p) { return p.ends_with(".js"); }));
}

TEST(AssetTable, ThePageCarriesThePolicyAndTheRoot) {
  const auto page = serve("/index.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.media_type, "text/html");
  EXPECT_EQ(header(page, "Content-Security-Policy"), kContentSecurityPolicy);
  // The build writes the quotes of the meta element as character references.
  std::string html = page.body;
  // Each hit shrinks five characters to one, so &#39;self&#39; becomes 'self'; the search resumes
  // at the same spot and ends when none is left.
  for (auto at = html.find("&#39;"); at != std::string::npos; at = html.find("&#39;", at)) {
    html.replace(at, 5, "'");
  }
  EXPECT_NE(html.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
  EXPECT_NE(html.find("content=\"default-src 'self'; object-src 'none'; base-uri 'self'; "
                      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                      "media-src 'self' blob:; connect-src ipc:\""),
            std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<title>Tamblorix Drive</title>"), std::string::npos);
}

TEST(AssetTable, UnknownPathsAreNotFound) {
  // Lookup is by exact path: no default page for the root, no added slash, no folding of case or
  // of "..".
  for (const char* path : {"/missing.js", "", "/", "index.html", "/index.html/", "/../index.html",
                           "/assets", "/INDEX.HTML"}) {
    EXPECT_EQ(serve(path).status, 404) << path;
  }
}

TEST(AssetTable, MediaTypesByExtension) {
  EXPECT_EQ(media_type("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(media_type("/assets/index-x.css"), "text/css");
  EXPECT_EQ(media_type("/a.svg"), "image/svg+xml");
  // A dot in a folder name does not start an extension.
  EXPECT_EQ(media_type("/a.dir/file"), "application/octet-stream");
  EXPECT_EQ(media_type("/noextension"), "application/octet-stream");
}

}  // namespace
}  // namespace tamblorix::app::assets
