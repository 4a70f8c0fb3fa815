#include "shell/packed_json.h"

#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane {

namespace {

// The page's script unpacks by recursion; JSON from the core nests far less than this.
constexpr int kMaxPackedDepth = 64;

class Packer {
 public:
  // Writes the packed value at the end of `out`.
  Packer(std::string_view in, std::string& out) : in_(in), out_(out) {}

  bool pack() {
    if (!value(0)) return false;
    skip_space();
    return at_ == in_.size();
  }

  void append_shapes(std::string& text) const {
    text += '[';
    for (std::size_t shape = 0; shape < shapes_.size(); ++shape) {
      if (shape) text += ',';
      text += '[';
      const Keys& keys = shapes_[shape];
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) text += ',';
        text += '"';
        text += keys[i];
        text += '"';
      }
      text += ']';
    }
    text += ']';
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
  // A quote ends it unless an odd number of backslashes stands before it.
  std::size_t string_end() const {
    std::size_t from = at_ + 1;
    while (from < in_.size()) {
      const std::size_t quote = in_.find('"', from);
      if (quote == std::string_view::npos) return quote;
      std::size_t escapes = 0;
      while (quote - escapes > at_ + 1 && in_[quote - escapes - 1] == '\\') ++escapes;
      if (escapes % 2 == 0) return quote + 1;
      from = quote + 1;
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
    const auto level = static_cast<std::size_t>(depth);
    if (keys_.size() <= level) {
      keys_.resize(level + 1);
      last_shape_.resize(level + 1, kNoShape);
    }
    keys_[level].clear();
    // Objects side by side mostly share their keys: each key is compared with the last shape
    // met at this depth as it is read, and only another shape is looked up.
    const std::size_t guess = last_shape_[level];
    bool as_guessed = guess != kNoShape;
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
        // The keys of a nested object go to the next depth's list, so this one's is not moved.
        Keys& keys = keys_[level];
        as_guessed = as_guessed && keys.size() < shapes_[guess].size() && shapes_[guess][keys.size()] == key;
        keys.push_back(key);
        if (!take(':') || !value(depth + 1)) return false;
        out_ += ',';
      } while (take(','));
      if (!take('}')) return false;
    }
    const Keys& keys = keys_[level];
    const std::size_t shape = as_guessed && keys.size() == shapes_[guess].size() ? guess : shape_of(keys);
    last_shape_[level] = shape;
    append_number(shape);
    out_ += ']';
    return true;
  }

  std::size_t shape_of(const Keys& keys) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::string_view key : keys) {
      for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
      hash = (hash ^ 0x100U) * 1099511628211ULL;
    }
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

  std::string_view in_;
  std::size_t at_ = 0;
  std::string& out_;
  static constexpr std::size_t kNoShape = static_cast<std::size_t>(-1);
  // The keys of the object being read at each depth, and the shape last met there.
  std::vector<Keys> keys_;
  std::vector<std::size_t> last_shape_;
  std::vector<Keys> shapes_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash_;
};

}  // namespace

bool append_packed_json(std::string& out, std::string_view json, std::string_view between) {
  Packer packer(json, out);
  if (!packer.pack()) return false;
  out += between;
  packer.append_shapes(out);
  return true;
}

}  // namespace corvane
