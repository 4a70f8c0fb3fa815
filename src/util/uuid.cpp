#include "util/uuid.h"

#include <glib.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace corvane {

// GLib's random source and version 4 layout, formatted here: a sync makes one per new server,
// and printf-style formatting would cost more than the random bytes.
std::string new_uuid_string() {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const guint32 word = g_random_int();
    std::memcpy(bytes.data() + i, &word, sizeof word);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace corvane
