#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The canonical name of the encoding a label of the WHATWG Encoding Standard stands for
// ("iso-8859-1" gives "windows-1252"); none for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The "charset" parameter of a content-type value; none when the value is not visible ASCII, is
// not a media type or has no such parameter.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// The body of an answer as UTF-8 text: the encoding named by the content type's charset (UTF-8
// when there is none or it is unknown), overridden by a byte-order mark, which is removed.
// Malformed sequences become U+FFFD; never fails.
std::string decode_body_text(std::optional<std::string_view> content_type, std::string body);

}  // namespace corvane
