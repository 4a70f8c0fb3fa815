/*
 * Exercises the path from a request to served bytes: a path is looked up in a table of compressed
 * entries, its content type comes from the extension, and the entry is decompressed and compared
 * with its recorded size. Entries are compressed here with the real brotli encoder, so the decoder
 * sees genuine streams. The last test builds the application context, which refuses a table
 * without the index page.
 */
#include "shell/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/app_context.h"

namespace corvane {
namespace {

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // In and out value: the encoder reads it as the room available and overwrites it with the number
  // of bytes written, so the buffer has to be cut to it afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, RequestPathsFindTheirEntries) {
  const std::vector<EmbeddedAsset> table = {
      {"/index.html", {}, 0},
      {"/assets/index-abc.js", {}, 0},
      {"/logo.svg", {}, 0},
  };
  // Results are compared as addresses, so the lookup must return a pointer into the caller's table
  // and not to a copy. Both "/" and the empty path stand for the index page.
  EXPECT_EQ(find_embedded_asset(table, "/"), &table[0]);
  EXPECT_EQ(find_embedded_asset(table, ""), &table[0]);
  EXPECT_EQ(find_embedded_asset(table, "/index.html"), &table[0]);
  EXPECT_EQ(find_embedded_asset(table, "/assets/index-abc.js"), &table[1]);
  EXPECT_EQ(find_embedded_asset(table, "/logo.svg"), &table[2]);
  // Matching is exact: a folder is not an entry, case matters, and ".." is not resolved, so the
  // last of these paths does not reach /logo.svg.
  EXPECT_EQ(find_embedded_asset(table, "/assets/"), nullptr);
  EXPECT_EQ(find_embedded_asset(table, "/LOGO.svg"), nullptr);
  EXPECT_EQ(find_embedded_asset(table, "/assets/../logo.svg"), nullptr);
  EXPECT_EQ(find_embedded_asset({}, "/"), nullptr);
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-x1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x1.css", "text/css; charset=utf-8"},
      {"/logo.svg", "image/svg+xml"},
      {"/icons/32x32.png", "image/png"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/assets.js/readme", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

TEST(EmbeddedAssets, DecompressesToTheRecordedBytes) {
  const std::string page = "<!doctype html><title>Corvane</title><div id=\"root\"></div>";
  const auto stored = brotli(page);
  // The entry only views the compressed bytes, so `stored` has to stay alive until decompression
  // is done.
  const EmbeddedAsset asset{"/index.html", stored, page.size()};
  const auto served = decompress_asset(asset);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(*served, page);

  // An empty file still has a non-empty brotli stream, and decoding it to nothing counts as
  // success, not as damage.
  const auto empty_stored = brotli("");
  const auto empty = decompress_asset({"/empty.txt", empty_stored, 0});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(EmbeddedAssets, DamagedOrMisrecordedEntriesAreErrors) {
  const std::string text(5000, 'x');
  auto stored = brotli(text);
  // The recorded size must match exactly: for 5000 real bytes, both 4999 and 5001 are refused
  // although the stream itself is intact.
  EXPECT_FALSE(decompress_asset({"/a.txt", stored, text.size() - 1}));
  EXPECT_FALSE(decompress_asset({"/a.txt", stored, text.size() + 1}));
  const std::span<const unsigned char> truncated(stored.data(), stored.size() / 2);
  const auto cut = decompress_asset({"/a.txt", truncated, text.size()});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "embedded file /a.txt is damaged");
  // Flipping all bits of the middle byte guarantees a change. It comes after the truncated case
  // because that span views the same buffer.
  stored[stored.size() / 2] ^= 0xFF;
  EXPECT_FALSE(decompress_asset({"/a.txt", stored, text.size()}));
}

TEST(AppContext, NeedsTheIndexPage) {
  const std::vector<EmbeddedAsset> without_index = {{"/logo.svg", {}, 0}};
  const auto missing = build_app_context(without_index);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the embedded interface has no /index.html");

  const std::vector<EmbeddedAsset> with_index = {{"/index.html", {}, 0}};
  const auto context = build_app_context(with_index);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->assets.size(), 1u);
  EXPECT_EQ(context->main_window.start_url, "corvane://localhost/");
}

}  // namespace
}  // namespace corvane
