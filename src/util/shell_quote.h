#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The word in single quotes, each inner quote written '\'', for sh to give back unchanged.
std::string shell_quote(std::string_view word);

}  // namespace corvane
