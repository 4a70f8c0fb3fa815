#pragma once

#include <string>

namespace corvane {

// A random version 4 UUID, lower-case and hyphenated.
std::string new_uuid_string();

}  // namespace corvane
