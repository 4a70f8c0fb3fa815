/*
 * Finds, labels and unpacks the interface files stored in the program. A request path leads to a
 * table entry, the entry's path gives the content type, and its compressed bytes are unpacked anew
 * on each call. Nothing is cached, so the calls share no state.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace corvane {

// The result points into the table's own storage and is valid as long as that is. Paths must match
// exactly, case included; of duplicates, the first wins.
const EmbeddedAsset* find_embedded_asset(EmbeddedAssetTable table, std::string_view request_path) {
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  for (const auto& asset : table) {
    if (asset.path == request_path) return &asset;
  }
  return nullptr;
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot of the last segment counts: "/a.b/file" has no extension and gets the
  // default type, as does ".PNG", since case matters.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (extension == suffix) return type;
    }
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  // One spare byte shows an entry that is larger than its recorded size.
  std::string out(asset.size + 1, '\0');
  // Holds the room on entry and the bytes written on return. With a recorded size of 10 the room
  // is 11: data of 11 bytes decodes but fails the size test below, and longer data fails in the
  // decoder.
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                                             reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected("embedded file " + std::string(asset.path) + " is damaged");
  }
  out.resize(decoded);
  return out;
}

}  // namespace corvane
