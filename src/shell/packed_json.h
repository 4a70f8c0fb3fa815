#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Appends `json` packed for the page to `out`: the packed value, `between`, then the shapes. In
// the shapes every object's keys are named once; in the value each object is an array of its
// values ending with the number of its keys' shape, each array its items ending with -1. A long
// list of alike objects is half as long so, and every byte the page is handed costs it several
// copies; the page's script builds the same value back (see shell/gtk).
// False when `json` is no JSON the page could build back the same: a key with an escape or named
// __proto__, or nesting deeper than the page's script unpacks. What was appended to `out` is then
// of no use.
bool append_packed_json(std::string& out, std::string_view json, std::string_view between);

}  // namespace corvane
