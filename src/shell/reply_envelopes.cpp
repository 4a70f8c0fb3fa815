#include "shell/reply_envelopes.h"

#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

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
    if (const auto packed = pack_json(json)) {
      std::string out;
      out.reserve(head.size() + kPackedKey.size() + packed->value.size() + kShapesKey.size() + packed->shapes.size() +
                  1);
      out += head;
      out += kPackedKey;
      append_json_as_ascii(out, packed->value);
      out += kShapesKey;
      append_json_as_ascii(out, packed->shapes);
      out += '}';
      return out;
    }
  }
  std::string out(head);
  out += kValueKey.substr(1);
  return envelope_of(out, json);
}

// The page's script unpacks by recursion; JSON from the core nests far less than this.
constexpr int kMaxPackedDepth = 64;

class Packer {
 public:
  explicit Packer(std::string_view in) : in_(in) {}

  std::optional<PackedJson> run() {
    out_.reserve(in_.size() / 2);
    if (!value(0)) return std::nullopt;
    skip_space();
    if (at_ != in_.size()) return std::nullopt;
    return PackedJson{std::move(out_), shapes_text()};
  }

 private:
  using Keys = std::vector<std::string_view>;

  void skip_space() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\n' || in_[at_] == '\r' || in_[at_] == '\t')) ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= in_.size() || in_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool value(int depth) {
    skip_space();
    if (at_ >= in_.size()) return false;
    switch (in_[at_]) {
      case '{': return depth < kMaxPackedDepth && object(depth);
      case '[': return depth < kMaxPackedDepth && array(depth);
      case '"': return string();
      default: return scalar();
    }
  }

  // The end of the string that starts at `at_`, its closing quote included; npos if unclosed.
  std::size_t string_end() const {
    std::size_t i = at_ + 1;
    while (i < in_.size()) {
      const char c = in_[i];
      if (c == '"') return i + 1;
      i += c == '\\' ? 2 : 1;
    }
    return std::string_view::npos;
  }

  bool string() {
    const std::size_t end = string_end();
    if (end == std::string_view::npos) return false;
    out_.append(in_.substr(at_, end - at_));
    at_ = end;
    return true;
  }

  bool scalar() {
    const std::size_t start = at_;
    while (at_ < in_.size()) {
      const char c = in_[at_];
      if (c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t') break;
      ++at_;
    }
    if (at_ == start) return false;
    out_.append(in_.substr(start, at_ - start));
    return true;
  }

  bool array(int depth) {
    ++at_;
    out_ += '[';
    if (!take(']')) {
      do {
        if (!value(depth + 1)) return false;
        out_ += ',';
      } while (take(','));
      if (!take(']')) return false;
    }
    out_ += "-1]";
    return true;
  }

  bool object(int depth) {
    ++at_;
    out_ += '[';
    if (keys_.size() <= static_cast<std::size_t>(depth)) keys_.resize(static_cast<std::size_t>(depth) + 1);
    keys_[static_cast<std::size_t>(depth)].clear();
    std::uint64_t hash = 14695981039346656037ULL;
    if (!take('}')) {
      do {
        skip_space();
        if (at_ >= in_.size() || in_[at_] != '"') return false;
        const std::size_t end = string_end();
        if (end == std::string_view::npos) return false;
        const std::string_view key = in_.substr(at_ + 1, end - at_ - 2);
        // Such a key would be read differently when the page sets it than when it parses it.
        if (key.find('\\') != std::string_view::npos || key == "__proto__") return false;
        at_ = end;
        for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        hash = (hash ^ 0x100U) * 1099511628211ULL;
        // The keys of a nested object go to the next depth's list, so this one's is not moved.
        keys_[static_cast<std::size_t>(depth)].push_back(key);
        if (!take(':') || !value(depth + 1)) return false;
        out_ += ',';
      } while (take(','));
      if (!take('}')) return false;
    }
    append_number(shape_of(keys_[static_cast<std::size_t>(depth)], hash));
    out_ += ']';
    return true;
  }

  std::size_t shape_of(const Keys& keys, std::uint64_t hash) {
    auto& alike = by_hash_[hash];
    for (const std::size_t shape : alike) {
      if (shapes_[shape] == keys) return shape;
    }
    alike.push_back(shapes_.size());
    shapes_.push_back(keys);
    return shapes_.size() - 1;
  }

  void append_number(std::size_t number) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    out_.append(digits, written.ptr);
  }

  std::string shapes_text() const {
    std::string text = "[";
    for (const Keys& keys : shapes_) {
      if (text.size() > 1) text += ',';
      text += '[';
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) text += ',';
        text += '"';
        text += keys[i];
        text += '"';
      }
      text += ']';
    }
    text += ']';
    return text;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string out_;
  // The keys of the object being read at each depth.
  std::vector<Keys> keys_;
  std::vector<Keys> shapes_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash_;
};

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

std::optional<PackedJson> pack_json(std::string_view json) { return Packer(json).run(); }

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
