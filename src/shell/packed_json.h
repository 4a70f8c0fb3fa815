#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A value packed for the page: every object's keys once in `shapes`, and in `value` each object
// an array of its values ending with the number of its keys' shape, each array its items ending
// with -1. A long list of alike objects is half as long so, and every byte the page is handed
// costs it several copies; the page's script builds the same value back (see shell/gtk).
struct PackedJson {
  std::string value;
  std::string shapes;
};

// Nothing when `json` is no JSON the page could build back the same: a key with an escape or
// named __proto__, or nesting deeper than the page's script unpacks.
std::optional<PackedJson> pack_json(std::string_view json);

// The same at the end of `out`: the packed value, `between`, the shapes. False when `json`
// cannot be packed; what was appended to `out` is then of no use.
bool append_packed_json(std::string& out, std::string_view json, std::string_view between);

}  // namespace corvane
