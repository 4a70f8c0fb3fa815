#pragma once

#include <string_view>

namespace corvane {

// The read-only collector: a POSIX shell script, sent unchanged to `sh -s` on the server's
// standard input; it prints one JSON envelope with one section per probe.
std::string_view collector_script();

}  // namespace corvane
