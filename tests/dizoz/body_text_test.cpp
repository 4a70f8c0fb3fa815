/*
 * Checks, with tables of inputs and expected results, how the bytes of a response body become
 * UTF-8 text. The charset name is taken from the Content-Type value, the name is matched to an
 * encoding, and the bytes are decoded with it, where undecodable input turns into U+FFFD instead
 * of an error.
 */
#include "dizoz/body_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(EncodingLabels, FollowTheWhatwgTable) {
  // Labels match whatever their case and surrounding whitespace, but otherwise exactly: "latin1"
  // is known and "latin-1" is not. Several labels name a wider encoding than they say, such as
  // iso-8859-1 for windows-1252.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"utf-8", "UTF-8"},
      {"UTF8", "UTF-8"},
      {" unicode-1-1-utf-8\t", "UTF-8"},
      {"iso-8859-1", "windows-1252"},
      {"latin1", "windows-1252"},
      {"US-ASCII", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"utf-16", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"sjis", "Shift_JIS"},
      {"gb2312", "GBK"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"iso-2022-kr", "replacement"},
      {"koi8", "KOI8-R"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"utf-7", std::nullopt},
      {"latin-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, expected] : cases) {
    const auto found = encoding_for_label(label);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, expected) << label;
  }
}

TEST(CharsetOfContentType, ReadsTheParameterOfAMediaType) {
  // The value is returned as written, without its quotes; only the parameter name ignores case.
  // "json" has no slash and so is no media type, which makes its charset count for nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"application/json; charset=iso-8859-1", "iso-8859-1"},
      {"application/json;charset=\"UTF-16LE\"", "UTF-16LE"},
      {"application/json; foo=bar; CHARSET=koi8-r", "koi8-r"},
      {"application/json", std::nullopt},
      {"json; charset=iso-8859-1", std::nullopt},
      {"application/json; charset", std::nullopt},
      {"application/json; charset=\xC3\xA9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(charset_of_content_type(value), expected) << value;
}

TEST(DecodeBodyText, UsesTheCharsetTheMarkAndReplacement) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
  };
  // An unknown charset falls back to UTF-8, so a lone 0xE9 becomes U+FFFD. UTF-16 bodies contain
  // zero bytes and need their length given. In UTF-16BE, D8 3D DE 00 is a surrogate pair for one
  // character, while half a pair or an odd last byte becomes U+FFFD. "a\xFF" is kept apart from
  // "b" because b is a hex digit and would join the escape.
  const std::vector<Case> cases = {
      {"application/json; charset=iso-8859-1", "\"\x80\xE9\"", "\"\xE2\x82\xAC\xC3\xA9\""},
      {"application/json; charset=windows-1252", "\x81", "\xC2\x81"},
      {"application/json; charset=koi8-r", "\xC1", "\xD0\xB0"},
      {"application/json",
       "\"a\xFF"
       "b\"",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {std::nullopt, "\xC3\xA9", "\xC3\xA9"},
      {"application/json; charset=nonsense", "\xE9", "\xEF\xBF\xBD"},
      {"text/plain; charset=utf-16le", std::string("{\0}\0", 4), "{}"},
      {"text/plain; charset=utf-16be", std::string("\0{\xD8\x3D\xDE\x00\0}", 8), "{\xF0\x9F\x98\x80}"},
      {"text/plain; charset=utf-16le", std::string("\x00\xD8x\0", 4), "\xEF\xBF\xBDx"},
      {"text/plain; charset=utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD"},
      // A byte-order mark wins over the header and is removed.
      {"application/json; charset=iso-8859-1", std::string("\xFF\xFE{\0}\0", 6), "{}"},
      {"application/json; charset=utf-16le", "\xEF\xBB\xBF{}", "{}"},
      {std::nullopt, std::string("\xFE\xFF\0[\0]", 6), "[]"},
      {"application/json; charset=iso-2022-kr", "abc", "\xEF\xBF\xBD"},
      {"application/json; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"},
      {"application/json; charset=shift_jis",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"application/json; charset=x-user-defined", "\x80", "\xEF\x9E\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body_text(c.content_type, c.body), c.expected) << c.content_type.value_or("-");
  }
}

}  // namespace
}  // namespace corvane
