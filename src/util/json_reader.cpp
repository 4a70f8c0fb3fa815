#include "util/json_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "util/try.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// Input iterator that tells how many bytes the parser has taken, so that faults found by the
// handler (repeated keys, depth) can be given a position too.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (consumed_) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// Line and column after `consumed` bytes of `text`. The reader asks for places in order as it
// goes, so the count goes on from the last place asked for instead of from the start: asking
// for every value of a long document stays linear in its length.
class PlaceCounter {
 public:
  explicit PlaceCounter(std::string_view text) : text_(text) {}

  std::pair<std::size_t, std::size_t> line_and_column(std::size_t consumed) {
    consumed = std::min(consumed, text_.size());
    // The byte just taken belongs to the line it ends, even when it is a line feed.
    const std::size_t counted_end = consumed == 0 ? 0 : consumed - 1;
    if (counted_end < counted_) {
      counted_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    while (counted_ < counted_end) {
      const void* feed = std::memchr(text_.data() + counted_, '\n', counted_end - counted_);
      if (!feed) {
        counted_ = counted_end;
        break;
      }
      ++line_;
      counted_ = static_cast<std::size_t>(static_cast<const char*>(feed) - text_.data()) + 1;
      line_start_ = counted_;
    }
    return {line_, std::max<std::size_t>(1, consumed - line_start_)};
  }

 private:
  std::string_view text_;
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// nlohmann's text is "[json.exception...] parse error at line L, column C: DETAIL; last read:
// 'TOKEN'; expected ...". The position is reported separately, and the token can be most of the
// input (an unterminated string), so neither goes into the message.
std::string parse_error_message(std::string what, bool at_end) {
  if (at_end) return "EOF while parsing a value";
  if (what.find("expected end of input") != std::string::npos) return "trailing characters";
  if (what.starts_with("[json.exception.")) {
    if (const auto bracket = what.find("] "); bracket != std::string::npos) what.erase(0, bracket + 2);
  }
  if (const auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
  if (const auto token = what.find("; last read: "); token != std::string::npos) {
    const auto expected = what.rfind("'; expected ");
    if (expected != std::string::npos && expected > token) {
      what.erase(token, expected + 1 - token);
    } else {
      what.erase(token);
    }
  }
  return what;
}

class StrictDomBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictDomBuilder(std::string_view text, const std::size_t* consumed, const JsonParseOptions& options)
      : text_(text), places_(text), consumed_(consumed), options_(options) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value), true); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value), true); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value), true); }
  // The lexer refuses ill-formed UTF-8 and unpaired surrogate escapes, so strings and keys
  // arrive valid.
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail_here("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    // One lookup finds a repeat and makes the slot; a fresh slot stays empty until its value comes.
    auto [slot, fresh] = members.try_emplace(std::move(name));
    if (!fresh) {
      if (!options_.duplicates) return fail_here(options_.quote("duplicate key `" + slot->first + "`"));
      options_.duplicates->push_back({path_, slot->first});
    }
    pending_members_ = &members;
    pending_slot_ = slot;
    pending_fresh_ = fresh;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    if (!error_) {
      const auto [line, column] = places_.line_and_column(position);
      error_ = JsonError{options_.quote(parse_error_message(ex.what(), position > text_.size())), line, column};
    }
    return false;
  }

  std::expected<Json, JsonError> finish(bool ok) {
    if (ok && !error_) return std::move(root_);
    // A key whose value never came is no member of what was read.
    if (pending_fresh_) pending_members_->erase(pending_slot_);
    pending_fresh_ = false;
    if (options_.partial) *options_.partial = std::move(root_);
    if (error_) return std::unexpected(*error_);
    return std::unexpected(JsonError{"invalid JSON", 1, 1});
  }

  // The reading stopped at a fault of its own whose place it could not tell, for it did not
  // count the bytes taken.
  bool unplaced() const { return unplaced_; }

  // A complete value was read, but text that no value may hold comes after it.
  std::expected<Json, JsonError> refuse_trailing(std::size_t at) {
    const auto [line, column] = places_.line_and_column(at + 1);
    error_ = JsonError{"trailing characters", line, column};
    return finish(false);
  }

 private:
  bool remembering() const { return options_.positions != nullptr; }
  // The path to the open container is kept only for those who need it.
  bool tracking_path() const { return remembering() || options_.duplicates != nullptr; }

  // The key or index the next value gets in its container; none for the document itself.
  std::optional<std::string> next_component() const {
    if (stack_.empty()) return std::nullopt;
    if (stack_.back()->is_array()) return std::to_string(stack_.back()->size());
    return pending_slot_->first;
  }

  void remember(const JsonPath& path, bool number = false) {
    std::size_t at = *consumed_;
    // A number ends where the library met the first byte after it, which it has taken already.
    if (number && at > 0 && at <= text_.size() &&
        std::string_view("0123456789.eE+-").find(text_[at - 1]) == std::string_view::npos) {
      --at;
    }
    const auto [line, column] = places_.line_and_column(at);
    (*options_.positions)[path] = JsonError{{}, line, column};
  }

  bool open(Json container) {
    if (stack_.size() >= options_.max_depth) return fail_here("recursion limit exceeded");
    std::optional<std::string> component;
    if (tracking_path()) component = next_component();
    Json* slot = place(std::move(container));
    if (!slot) return false;
    stack_.push_back(slot);
    if (component) path_.push_back(std::move(*component));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (tracking_path()) {
      if (remembering() && stack_.size() <= options_.position_depth) remember(path_);
      if (!stack_.empty()) path_.pop_back();
    }
    return true;
  }

  bool fail_here(std::string message) {
    if (!consumed_) {
      unplaced_ = true;
      error_ = JsonError{std::move(message)};
      return false;
    }
    const auto [line, column] = places_.line_and_column(*consumed_);
    error_ = JsonError{std::move(message), line, column};
    return false;
  }

  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = pending_slot_->second;
    slot = std::move(value);
    pending_fresh_ = false;
    return &slot;
  }

  bool put(Json value, bool number = false) {
    if (remembering() && stack_.size() <= options_.position_depth) {
      const auto component = next_component();
      if (!place(std::move(value))) return false;
      JsonPath path = path_;
      if (component) path.push_back(*component);
      remember(path, number);
      return true;
    }
    return place(std::move(value)) != nullptr;
  }

  std::string_view text_;
  PlaceCounter places_;
  // Bytes the library has taken; null when they are not counted.
  const std::size_t* consumed_;
  const JsonParseOptions& options_;
  Json root_;
  std::vector<Json*> stack_;
  // The keys of the containers on the stack below the document; kept only when tracking.
  JsonPath path_;
  // The member the next value goes into, made when its key was read.
  Json::object_t* pending_members_ = nullptr;
  Json::object_t::iterator pending_slot_;
  bool pending_fresh_ = false;
  std::optional<JsonError> error_;
  bool unplaced_ = false;
};

JsonError kind_error(std::string_view what, std::string_view expected) {
  return JsonError{"invalid type for `" + std::string(what) + "`: expected " + std::string(expected)};
}

}  // namespace

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string cut_quoted_message(std::string_view message) { return cut_to_chars(message, 200); }

namespace {

// One reading of `text`; `consumed` is null when the bytes taken are not counted.
template <typename Iterator>
std::expected<Json, JsonError> read_strict(std::string_view text, const JsonParseOptions& options, Iterator first,
                                           Iterator last, const std::size_t* consumed, bool& unplaced) {
  StrictDomBuilder builder(text, consumed, options);
  const bool ok =
      Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, !options.allow_trailing_text);
  unplaced = builder.unplaced();
  // The library takes a NUL byte for the end of the text; outside a string it can only be
  // where it stopped.
  if (ok && !options.allow_trailing_text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) return builder.refuse_trailing(nul);
  }
  return builder.finish(ok);
}

}  // namespace

std::expected<Json, JsonError> parse_json_strict(std::string_view text, JsonParseOptions options) {
  // Counting every byte taken is a good part of the reading. Only remembered places need it,
  // and the place of a fault that the library does not see itself (a repeated key, too deep a
  // nesting): a text with such a fault is read once more, counting, to say where it lies.
  bool unplaced = false;
  const std::size_t duplicates_before = options.duplicates ? options.duplicates->size() : 0;
  if (!options.positions) {
    auto read = read_strict(text, options, text.data(), text.data() + text.size(), nullptr, unplaced);
    if (read || !unplaced) return read;
    if (options.duplicates) options.duplicates->resize(duplicates_before);
  }
  std::size_t consumed = 0;
  // The view's end is given, so data() need not end a C string.
  // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
  return read_strict(text, options, CountingIterator(text.data(), &consumed),
                     CountingIterator(text.data() + text.size(), nullptr), &consumed, unplaced);
  // NOLINTEND(bugprone-suspicious-stringview-data-usage)
}

std::expected<std::string, JsonError> json_as_string(const Json& value, std::string_view what) {
  if (!value.is_string()) return std::unexpected(kind_error(what, "a string"));
  return value.get<std::string>();
}

std::expected<std::int64_t, JsonError> json_as_i64(const Json& value, std::string_view what) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  return std::unexpected(kind_error(what, "a signed 64-bit integer"));
}

std::expected<std::uint64_t, JsonError> json_as_u64(const Json& value, std::string_view what) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::unexpected(kind_error(what, "an unsigned 64-bit integer"));
}

std::expected<std::uint32_t, JsonError> json_as_u32(const Json& value, std::string_view what) {
  const auto wide = json_as_u64(value, what);
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(kind_error(what, "an unsigned 32-bit integer"));
  }
  return static_cast<std::uint32_t>(*wide);
}

std::expected<double, JsonError> json_as_f64(const Json& value, std::string_view what) {
  if (value.is_number_float()) return value.get<double>();
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return std::unexpected(kind_error(what, "a number"));
}

std::expected<bool, JsonError> json_as_bool(const Json& value, std::string_view what) {
  if (!value.is_boolean()) return std::unexpected(kind_error(what, "a boolean"));
  return value.get<bool>();
}

std::expected<JsonFieldReader, JsonError> JsonFieldReader::of(const Json& value) {
  if (!value.is_object()) return std::unexpected(JsonError{"invalid type: expected an object"});
  return JsonFieldReader(value);
}

bool JsonFieldReader::has(std::string_view key) const { return find(key) != nullptr; }

const Json* JsonFieldReader::find(std::string_view key) const {
  const auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

std::expected<const Json*, JsonError> JsonFieldReader::required(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(JsonError{"missing field `" + std::string(key) + "`"});
  if (value->is_null()) return std::unexpected(kind_error(key, "a value, found null"));
  return value;
}

namespace {
template <typename T, typename Convert>
std::expected<std::optional<T>, JsonError> optional_of(const Json* value, std::string_view key, Convert convert) {
  if (!value || value->is_null()) return std::optional<T>{};
  return std::optional<T>(CVN_TRY(convert(*value, key)));
}

template <typename Convert>
auto required_of(std::expected<const Json*, JsonError> value, std::string_view key, Convert convert)
    -> decltype(convert(std::declval<const Json&>(), key)) {
  if (!value) return std::unexpected(value.error());
  return convert(**value, key);
}
}  // namespace

std::expected<std::string, JsonError> JsonFieldReader::required_string(std::string_view key) const {
  return required_of(required(key), key, json_as_string);
}
std::expected<std::optional<std::string>, JsonError> JsonFieldReader::optional_string(std::string_view key) const {
  return optional_of<std::string>(find(key), key, json_as_string);
}
std::expected<bool, JsonError> JsonFieldReader::required_bool(std::string_view key) const {
  return required_of(required(key), key, json_as_bool);
}
std::expected<std::optional<bool>, JsonError> JsonFieldReader::optional_bool(std::string_view key) const {
  return optional_of<bool>(find(key), key, json_as_bool);
}
std::expected<std::int64_t, JsonError> JsonFieldReader::required_i64(std::string_view key) const {
  return required_of(required(key), key, json_as_i64);
}
std::expected<std::optional<std::int64_t>, JsonError> JsonFieldReader::optional_i64(std::string_view key) const {
  return optional_of<std::int64_t>(find(key), key, json_as_i64);
}
std::expected<std::uint64_t, JsonError> JsonFieldReader::required_u64(std::string_view key) const {
  return required_of(required(key), key, json_as_u64);
}
std::expected<std::optional<std::uint64_t>, JsonError> JsonFieldReader::optional_u64(std::string_view key) const {
  return optional_of<std::uint64_t>(find(key), key, json_as_u64);
}
std::expected<std::uint32_t, JsonError> JsonFieldReader::required_u32(std::string_view key) const {
  return required_of(required(key), key, json_as_u32);
}
std::expected<std::optional<std::uint32_t>, JsonError> JsonFieldReader::optional_u32(std::string_view key) const {
  return optional_of<std::uint32_t>(find(key), key, json_as_u32);
}
std::expected<double, JsonError> JsonFieldReader::required_f64(std::string_view key) const {
  return required_of(required(key), key, json_as_f64);
}
std::expected<std::optional<double>, JsonError> JsonFieldReader::optional_f64(std::string_view key) const {
  return optional_of<double>(find(key), key, json_as_f64);
}
std::expected<std::vector<std::string>, JsonError> JsonFieldReader::required_string_list(std::string_view key) const {
  const Json* value = CVN_TRY(required(key));
  if (!value->is_array()) return std::unexpected(kind_error(key, "an array"));
  std::vector<std::string> out;
  for (const Json& element : *value) out.push_back(CVN_TRY(json_as_string(element, key)));
  return out;
}

}  // namespace corvane
