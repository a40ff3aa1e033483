/*
 * Compares the page files the program holds with the folder they come from, rebuilds the expected
 * content security policy from the page's inline script, and checks the content type given for
 * each extension. The folder TL2_UI_DIR is read while the test runs, so held copies that lag
 * behind it fail the first test.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "file_contents.h"
#include "held_files.h"

namespace tl2 {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;


TEST(HeldFiles, HoldEveryPageFileByteForByte) {
  const fs::path root = TL2_UI_DIR;
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    // Held paths start with a slash and are relative to the page folder, as in /js/app/core.js.
    const std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    std::optional<std::string> held = held_file_bytes(path);
    ASSERT_TRUE(held.has_value()) << path;
    EXPECT_TRUE(*held == read_bytes(entry.path())) << path << " differs from the page folder";
  }
  // The loop proves that each file in the folder is held; the equal count proves that nothing else
  // is.
  EXPECT_EQ(count, kHeldFileCount);
  EXPECT_FALSE(held_file_bytes("/missing.js").has_value());
  EXPECT_FALSE(held_file_bytes("index.html").has_value());
  EXPECT_FALSE(held_file_bytes("/../CMakeLists.txt").has_value());
}

TEST(HeldFiles, PolicyAllowsExactlyTheInlineThemeScript) {
  const std::string html = read_bytes(fs::path(TL2_UI_DIR) / "index.html");
  std::smatch inline_script;
  // [\s\S] also matches line breaks, and *? stops at the first closing tag.
  ASSERT_TRUE(std::regex_search(html, inline_script, std::regex("<script>([\\s\\S]*?)</script>")));
  const std::string script = inline_script[1];
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  // The hash covers the exact text between the tags, white space included, because that is what a
  // browser hashes.
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  const std::string expected =
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self' 'sha256-" + std::string(base64) + "'";
  g_free(base64);
  EXPECT_EQ(content_security_policy(), expected);
}

TEST(HeldFiles, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/js/app/core.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/main/date-icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/assets/logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/notes"), "application/octet-stream");
}

}  // namespace
}  // namespace tl2
