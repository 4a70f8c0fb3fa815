/*
 * Turns the raw bytes of an answer's body into valid UTF-8 text. decode_body_text picks the
 * encoding: a byte-order mark wins, then the content type's charset looked up among the known
 * labels, then UTF-8. decode_as hands the bytes to a decoder written out here, to iconv, or to a
 * 128-entry table that was itself filled through iconv. Bad input turns into U+FFFD instead of an
 * error. Two function-local statics outlive a call: the label map, fixed once built, and the
 * single-byte tables, which grow under a mutex.
 */
#include "dizoz/body_text.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace corvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct EncodingLabels {
  std::string_view name;
  std::initializer_list<std::string_view> labels;
};

// The label table of the Encoding Standard.
const std::unordered_map<std::string_view, std::string_view>& label_table() {
  // Built on the first call; the language makes this initialization safe when several threads
  // arrive at once. Keys and values are views of string literals, so they stay valid after the
  // local array is gone.
  static const auto table = [] {
    // Labels must be in lower case, because encoding_for_label lowers its input before the lookup.
    // The names on the left are matched letter for letter by decode_as and kLegacy, so a new name
    // needs a decoder there too.
    const std::array<EncodingLabels, 40> encodings{{
        {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
        {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
        {"ISO-8859-2",
         {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
          "latin2"}},
        {"ISO-8859-3",
         {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
          "latin3"}},
        {"ISO-8859-4",
         {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
          "latin4"}},
        {"ISO-8859-5",
         {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
          "iso_8859-5:1988"}},
        {"ISO-8859-6",
         {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
          "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
        {"ISO-8859-7",
         {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
          "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {"ISO-8859-8",
         {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
          "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
        {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
        {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
        {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
        {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {"ISO-8859-16", {"iso-8859-16"}},
        {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {"KOI8-U", {"koi8-ru", "koi8-u"}},
        {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
        {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
        {"windows-1252",
         {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
          "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
          "x-cp1252"}},
        {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
        {"windows-1254",
         {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
          "l5", "latin5", "windows-1254", "x-cp1254"}},
        {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
        {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
        {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
        {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
        {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
        {"GBK",
         {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
        {"gb18030", {"gb18030"}},
        {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
        {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
        {"EUC-KR",
         {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
          "ksc_5601", "windows-949"}},
        {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
        {"UTF-16BE", {"unicodefffe", "utf-16be"}},
        {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {"x-user-defined", {"x-user-defined"}},
    }};
    std::unordered_map<std::string_view, std::string_view> map;
    for (const auto& encoding : encodings) {
      for (const auto label : encoding.labels) map.emplace(label, encoding.name);
    }
    return map;
  }();
  return table;
}

// The system converter's name for the legacy encodings.
struct LegacyEncoding {
  // Must equal the name used in label_table; decode_as searches by it.
  std::string_view name;
  const char* iconv_name;
  // True sends the bytes through a cached table, one byte per character. An encoding with longer
  // sequences must have false, or its sequences would be torn apart.
  bool single_byte;
};

// The two names differ where iconv uses another one, as with "windows-1252" and "CP1252".
// ISO-8859-8-I shares the converter of ISO-8859-8. Shift_JIS and EUC-KR have no row because
// decode_as handles them before it searches here.
constexpr std::array<LegacyEncoding, 33> kLegacy{{
    {"IBM866", "IBM866", true},
    {"ISO-8859-2", "ISO-8859-2", true},
    {"ISO-8859-3", "ISO-8859-3", true},
    {"ISO-8859-4", "ISO-8859-4", true},
    {"ISO-8859-5", "ISO-8859-5", true},
    {"ISO-8859-6", "ISO-8859-6", true},
    {"ISO-8859-7", "ISO-8859-7", true},
    {"ISO-8859-8", "ISO-8859-8", true},
    {"ISO-8859-8-I", "ISO-8859-8", true},
    {"ISO-8859-10", "ISO-8859-10", true},
    {"ISO-8859-13", "ISO-8859-13", true},
    {"ISO-8859-14", "ISO-8859-14", true},
    {"ISO-8859-15", "ISO-8859-15", true},
    {"ISO-8859-16", "ISO-8859-16", true},
    {"KOI8-R", "KOI8-R", true},
    {"KOI8-U", "KOI8-U", true},
    {"macintosh", "MACINTOSH", true},
    {"windows-874", "CP874", true},
    {"windows-1250", "CP1250", true},
    {"windows-1251", "CP1251", true},
    {"windows-1252", "CP1252", true},
    {"windows-1253", "CP1253", true},
    {"windows-1254", "CP1254", true},
    {"windows-1255", "CP1255", true},
    {"windows-1256", "CP1256", true},
    {"windows-1257", "CP1257", true},
    {"windows-1258", "CP1258", true},
    {"x-mac-cyrillic", "MAC-CYRILLIC", true},
    {"GBK", "GBK", false},
    {"gb18030", "GB18030", false},
    {"Big5", "BIG5-HKSCS", false},
    {"EUC-JP", "EUC-JP", false},
    {"ISO-2022-JP", "ISO-2022-JP", false},
}};

// Owns one iconv descriptor. Copying is deleted because two copies would close the same descriptor
// twice. iconv_open reports failure as -1 cast to iconv_t, not as null, hence the comparisons.
// Naming the byte order in "UTF-32LE" gives four bytes per code point in a fixed order and no
// byte-order mark in the output.
struct IconvHandle {
  iconv_t handle;
  explicit IconvHandle(const char* from) : handle(iconv_open("UTF-32LE", from)) {}
  ~IconvHandle() {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

// Works the same on any host byte order. The step through unsigned char keeps bytes from 0x80 up
// from being sign-extended: AC 20 00 00 gives 0x20AC. The caller must have four readable bytes at
// `p`.
char32_t read_utf32le(const char* p) {
  return static_cast<char32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<char32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<char32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<char32_t>(static_cast<unsigned char>(p[3])) << 24;
}

// Streams `bytes` through the converter; a sequence it refuses becomes U+FFFD and decoding goes on
// after its first byte.
std::string decode_with_iconv(const char* iconv_name, std::string_view bytes) {
  IconvHandle converter(iconv_name);
  // Without a converter for this name the bytes are read as UTF-8, so the ASCII part of the text
  // still comes through.
  if (!converter.ok()) return to_valid_utf8(bytes);
  std::string out;
  std::array<char, 4096> buffer{};
  // iconv takes a non-const pointer for historical reasons of its interface; it moves the pointer
  // but does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  // Once the input is used up, a call with null input makes the converter write out any character
  // it still holds back.
  bool flushing = false;
  while (true) {
    char* out_at = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t done = flushing ? iconv(converter.handle, nullptr, nullptr, &out_at, &out_left)
                                      : iconv(converter.handle, &in, &in_left, &out_at, &out_left);
    // errno means something only after a result of -1, and it is saved before another call can
    // overwrite it. Other results count inexact conversions and are ignored.
    const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
    // What was converted before an error is good output, so it is appended before the error is
    // looked at; otherwise the replacement character would land ahead of it.
    for (const char* p = buffer.data(); p + 4 <= out_at; p += 4) append_utf8(out, read_utf32le(p));
    // The buffer, room for 1024 code points, was full. It has just been drained, and `in` already
    // points at the rest, so the same call is repeated.
    if (error == E2BIG) continue;
    if (error == EILSEQ) {
      append_utf8(out, kReplacement);
      ++in;
      --in_left;
      // Puts the converter back into its initial state, so that nothing from the refused sequence
      // carries over; for ISO-2022-JP that state is ASCII.
      iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    // The input ends in the middle of a sequence, such as a GBK lead byte with nothing after it.
    // The whole body was passed in, so no more bytes will come: one U+FFFD stands for the
    // remainder.
    if (error == EINVAL) {
      append_utf8(out, kReplacement);
      in_left = 0;
    }
    // The order of these two checks gives the flush a pass of its own: the pass that empties the
    // input only sets the flag, and the next one leaves the loop.
    if (flushing) break;
    if (in_left == 0) flushing = true;
  }
  return out;
}

// Single-byte encodings: the upper half through a table made once per encoding.
std::string decode_single_byte(const LegacyEncoding& encoding, std::string_view bytes) {
  // Guards `tables`. It is held while a table is filled, so a second thread asking for the same
  // encoding waits and never sees a half-filled one.
  static std::mutex mutex;
  static std::unordered_map<std::string_view, std::array<char32_t, 128>> tables;
  const std::array<char32_t, 128>* table = nullptr;
  {
    std::lock_guard lock(mutex);
    // `inserted` is true only for the first call with this encoding; later calls find the finished
    // table.
    auto [it, inserted] = tables.try_emplace(encoding.name);
    if (inserted) {
      for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char one = static_cast<char>(byte);
        const std::string decoded = decode_with_iconv(encoding.iconv_name, std::string_view(&one, 1));
        std::size_t offset = 0;
        // Each byte stands for one code point, so only the first one of the decoded text is read.
        // A byte the encoding leaves undefined is stored as U+FFFD.
        char32_t code_point = decoded.empty() ? kReplacement : decode_utf8_at(decoded, offset);
        // The standard gives windows-1252's five unassigned bytes their C1 control characters.
        if (code_point == kReplacement && encoding.name == "windows-1252") code_point = static_cast<char32_t>(byte);
        // Slot 0 belongs to byte 0x80 and slot 127 to 0xFF. For windows-1252, slot 0 holds U+20AC,
        // the euro sign.
        it->second[byte - 0x80] = code_point;
      }
    }
    // The pointer is used after the lock is released. That holds because an unordered_map keeps
    // its elements in place when it grows, and a filled table is not written again.
    table = &it->second;
  }
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The lower half is taken as ASCII for every encoding marked single_byte, so it needs no
    // table.
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, (*table)[byte - 0x80]);
    }
  }
  return out;
}

// Reads two bytes at a time and joins surrogate pairs. A surrogate without its partner becomes one
// U+FFFD, and reading goes on with the next unit.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Needs `i + 1` to be inside `bytes`; both callers check that first.
  const auto unit_at = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(little_endian ? (a | b << 8) : (a << 8 | b));
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char16_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        const char16_t low = unit_at(i);
        // The second unit is consumed only when it really is a low surrogate; otherwise the next
        // round reads it as a character of its own.
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // An odd number of bytes leaves half a unit at the end.
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

// Expects a canonical name as encoding_for_label returns it, not a label: "latin1" would match
// nothing here and be read as UTF-8.
std::string decode_as(std::string_view encoding, std::string_view bytes) {
  if (encoding == "UTF-8") return to_valid_utf8(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, true);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, false);
  // The standard does not decode the encodings behind this name, such as "hz-gb-2312". A body of
  // any length becomes a single U+FFFD, written here as its three UTF-8 bytes.
  if (encoding == "replacement") return bytes.empty() ? std::string() : "\xEF\xBF\xBD";
  if (encoding == "x-user-defined") {
    std::string out;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      // The upper half moves into the private use area: 0x80 becomes U+F780 and 0xFF becomes
      // U+F7FF.
      append_utf8(out, byte < 0x80 ? byte : static_cast<char32_t>(0xF780 + byte - 0x80));
    }
    return out;
  }
  // The standard's Shift_JIS and EUC-KR are the Windows code pages.
  if (encoding == "Shift_JIS") return decode_with_iconv("CP932", bytes);
  if (encoding == "EUC-KR") return decode_with_iconv("CP949", bytes);
  for (const auto& legacy : kLegacy) {
    if (legacy.name != encoding) continue;
    return legacy.single_byte ? decode_single_byte(legacy, bytes) : decode_with_iconv(legacy.iconv_name, bytes);
  }
  // Every name in label_table is handled above, so this is reached only by a name that has no
  // decoder.
  return to_valid_utf8(bytes);
}

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An empty text is no token. This is what rejects "text/" and an unquoted "charset=" with nothing
// after it.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace

// Surrounding whitespace and letter case do not count: " Latin1 " is looked up as "latin1" and
// gives "windows-1252". The returned view points at a literal, so it outlives `label`.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
  const std::string lower = ascii_to_lower(label);
  const auto& table = label_table();
  const auto it = table.find(lower);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> charset_of_content_type(std::string_view content_type) {
  for (const char c : content_type) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  // `at` is the position of the ";" that opens the next parameter, or npos when there is none; the
  // loop below keeps it so.
  std::size_t at = content_type.find(';');
  const std::string_view essence = trim_blanks(content_type.substr(0, at));
  const std::size_t slash = essence.find('/');
  // "/" is not a token character, so a second slash, as in "a/b/c", fails the check of the part
  // after the first.
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) {
    return std::nullopt;
  }
  std::optional<std::string> charset;
  // The rest is read to the end even after a charset was found, and a malformed parameter discards
  // the whole value: "text/html; charset=utf-8; x" gives none.
  while (at != std::string_view::npos) {
    std::size_t i = at + 1;
    while (i < content_type.size() && (content_type[i] == ' ' || content_type[i] == '\t')) ++i;
    // A trailing ";" with nothing but blanks after it is accepted.
    if (i == content_type.size()) break;
    const std::size_t equals = content_type.find('=', i);
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = content_type.substr(i, equals - i);
    // The name is not trimmed at its end, so a blank before "=" makes the value malformed.
    if (!is_token(name)) return std::nullopt;
    std::string value;
    i = equals + 1;
    if (i < content_type.size() && content_type[i] == '"') {
      ++i;
      bool closed = false;
      // Only a quote ends this loop, so a ";" inside the quotes belongs to the value.
      while (i < content_type.size()) {
        const char c = content_type[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next character literal, which is how a quote can be part of the
        // value.
        if (c == '\\' && i < content_type.size()) {
          value.push_back(content_type[i++]);
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return std::nullopt;
      while (i < content_type.size() && (content_type[i] == ' ' || content_type[i] == '\t')) ++i;
      // After the closing quote only blanks may come before the next ";" or the end.
      if (i < content_type.size() && content_type[i] != ';') return std::nullopt;
      at = i < content_type.size() ? i : std::string_view::npos;
    } else {
      at = content_type.find(';', i);
      const std::string_view raw = trim_blanks(content_type.substr(i, at == std::string_view::npos ? at : at - i));
      if (!is_token(raw)) return std::nullopt;
      value = raw;
    }
    // Parameter names are compared without regard to case, and the first charset wins; later ones
    // are still checked but not used.
    if (!charset && ascii_to_lower(name) == "charset") charset = std::move(value);
  }
  return charset;
}

// Takes the body by value so that text that is already valid can be handed back without
// conversion. `bytes` is a view of it.
std::string decode_body_text(std::optional<std::string_view> content_type, std::string body) {
  const std::string_view bytes(body);
  // The marks are tested before the content type is looked at, since they override it. The mark's
  // own bytes, three or two, are cut off.
  if (bytes.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  std::string_view encoding = "UTF-8";
  if (content_type) {
    if (const auto charset = charset_of_content_type(*content_type)) {
      // An unknown label leaves UTF-8 in place.
      if (const auto named = encoding_for_label(*charset)) encoding = *named;
    }
  }
  // The common case, valid UTF-8, keeps the body as it came.
  if (encoding == "UTF-8" && is_valid_utf8(bytes)) return body;
  return decode_as(encoding, bytes);
}

}  // namespace corvane
