#include "shell/reply_envelopes.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "shell/packed_json.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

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

// An ok envelope of ours, taken apart: its head (`{"ok":true,` and the part's number, if any),
// and the rest, whose value is plain or packed.
struct OkEnvelope {
  std::string_view head;
  std::string_view rest;
};

std::optional<OkEnvelope> ok_envelope(std::string_view envelope) {
  constexpr std::string_view kOk = R"({"ok":true,)";
  if (!envelope.starts_with(kOk)) return std::nullopt;
  std::size_t head = kOk.size();
  if (envelope.starts_with(kPartHead)) {
    head = envelope.find_first_not_of("0123456789", kPartHead.size());
    if (head == std::string_view::npos || envelope[head] != ',') return std::nullopt;
    ++head;
  }
  return OkEnvelope{envelope.substr(0, head), envelope.substr(head)};
}

// The elements of the array an envelope's rest holds plainly ("value":[...]}).
std::optional<std::string_view> plain_elements(std::string_view rest) {
  const std::string_view key = kValueKey.substr(1);
  if (!rest.starts_with(key) || rest.size() < key.size() + 3 || rest[key.size()] != '[' || !rest.ends_with("]}"))
    return std::nullopt;
  return rest.substr(key.size() + 1, rest.size() - key.size() - 3);
}

// Whether the rest holds a packed array ("packed":[...,-1],"shapes":...}).
bool packed_array(std::string_view rest) {
  if (!rest.starts_with(kPackedKey) || rest.size() <= kPackedKey.size() || rest[kPackedKey.size()] != '[') return false;
  const std::size_t shapes = rest.find(kShapesKey);
  if (shapes == std::string_view::npos) return false;
  const std::string_view packed = rest.substr(kPackedKey.size(), shapes - kPackedKey.size());
  return packed == "[-1]" || packed.ends_with(",-1]");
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
  std::vector<OkEnvelope> taken;
  taken.reserve(envelopes.size());
  bool all_plain = true;
  std::size_t size = 0;
  for (const auto& envelope : envelopes) {
    const auto ok = ok_envelope(envelope);
    if (!ok) return {};
    const bool plain = plain_elements(ok->rest).has_value();
    // Only arrays' elements can be joined.
    if (!plain && !packed_array(ok->rest)) return {};
    all_plain = all_plain && plain;
    taken.push_back(*ok);
    size += envelope.size() + 2;
  }
  std::string out;
  out.reserve(size);
  out += taken.back().head;
  if (all_plain) {
    out += kValueKey.substr(1);
    out += '[';
    bool empty = true;
    for (const OkEnvelope& envelope : taken) {
      const std::string_view elements = *plain_elements(envelope.rest);
      // An empty part adds nothing.
      if (elements.empty()) continue;
      if (!empty) out += ',';
      out += elements;
      empty = false;
    }
    out += "]}";
    return out;
  }
  // Packed parts keep their own shapes: the page builds each and joins their elements.
  out += R"("joined":[)";
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i) out += ',';
    out += '{';
    out += taken[i].rest;
  }
  out += "]}";
  return out;
}

}  // namespace corvane
