#include "shell/reply_envelopes.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "shell/packed_json.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

constexpr std::string_view kOkHead = R"({"ok":true,"value":)";
constexpr std::string_view kErrorHead = R"({"ok":false,"error":)";
constexpr std::string_view kPartHead = R"({"ok":true,"more":)";
constexpr std::string_view kValueKey = R"(,"value":)";
constexpr std::string_view kPackedKey = R"("packed":)";
constexpr std::string_view kShapesKey = R"(,"shapes":)";

// Sized once: a reply of megabytes is copied here once, not again when the brace goes on. In
// ASCII only, the page's engine keeps the text at one byte a character all the way through; one
// character beyond ASCII would make it two, and the conversion several times slower.
std::string envelope_of(std::string_view head, std::string_view json) {
  std::string out;
  out.reserve(head.size() + json.size() + 1);
  out += head;
  append_json_as_ascii(out, json);
  out += '}';
  return out;
}

// Packs, or envelopes plainly what cannot be: `head` ends where the value's key goes.
std::string ok_envelope_of(std::string_view head, std::string_view json) {
  if (json.size() >= kPackFromBytes) {
    // Written in place: the envelope of a long list is not copied again once packed.
    std::string out;
    out.reserve(head.size() + kPackedKey.size() + json.size() / 2);
    out += head;
    out += kPackedKey;
    if (append_packed_json(out, json, kShapesKey)) {
      out += '}';
      if (std::ranges::none_of(out, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return out;
      std::string ascii;
      ascii.reserve(out.size() + out.size() / 8);
      append_json_as_ascii(ascii, out);
      return ascii;
    }
  }
  std::string out(head);
  out += kValueKey.substr(1);
  return envelope_of(out, json);
}

// An envelope of ours, taken apart: all before its array, and the array's elements.
struct ArrayEnvelope {
  std::string_view head;
  std::string_view elements;
};

std::optional<ArrayEnvelope> array_envelope(std::string_view envelope) {
  std::size_t value = 0;
  if (envelope.starts_with(kOkHead)) {
    value = kOkHead.size();
  } else if (envelope.starts_with(kPartHead)) {
    // The number, then the value; a packed part has none to join.
    const std::size_t key = envelope.find_first_not_of("0123456789", kPartHead.size());
    if (key == std::string_view::npos || envelope.substr(key, kValueKey.size()) != kValueKey) return std::nullopt;
    value = key + kValueKey.size();
  } else {
    return std::nullopt;
  }
  // The value runs to the closing brace; only an array's elements can be joined.
  if (envelope.size() < value + 3 || envelope[value] != '[' || !envelope.ends_with("]}")) return std::nullopt;
  return ArrayEnvelope{envelope.substr(0, value), envelope.substr(value + 1, envelope.size() - value - 3)};
}

}  // namespace

std::string reply_envelope(bool ok, std::string_view json) {
  return ok ? ok_envelope_of(R"({"ok":true,)", json) : envelope_of(kErrorHead, json);
}

std::string part_envelope(std::uint64_t parted_id, std::string_view part_json) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), parted_id);
  std::string head(kPartHead);
  head.append(digits, written.ptr);
  head += ',';
  return ok_envelope_of(head, part_json);
}

std::string joined_envelopes(std::span<const std::string> envelopes) {
  if (envelopes.empty()) return {};
  if (envelopes.back().starts_with(kErrorHead)) return envelopes.back();
  const auto last = array_envelope(envelopes.back());
  if (!last) return {};
  std::size_t size = 0;
  for (const auto& envelope : envelopes) size += envelope.size();
  std::string out;
  out.reserve(size);
  out += last->head;
  out += '[';
  bool empty = true;
  for (const auto& envelope : envelopes) {
    const auto taken = array_envelope(envelope);
    if (!taken) return {};
    // An empty part adds nothing.
    if (taken->elements.empty()) continue;
    if (!empty) out += ',';
    out += taken->elements;
    empty = false;
  }
  out += "]}";
  return out;
}

}  // namespace corvane
