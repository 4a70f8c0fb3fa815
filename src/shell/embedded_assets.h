#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// One file of the interface build, stored Brotli-compressed in the program.
struct EmbeddedAsset {
  std::string_view path;  // absolute, such as "/assets/index-1a2b3c.js"
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // bytes once decompressed
};

using EmbeddedAssetTable = std::span<const EmbeddedAsset>;

// The entry that serves a request path; "/" serves the index page. None when nothing matches.
const EmbeddedAsset* find_embedded_asset(EmbeddedAssetTable table, std::string_view request_path);

// The Content-Type header of a file, from its extension.
std::string_view content_type_for_path(std::string_view path);

// The file's bytes, or why the stored entry cannot be read.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace corvane
