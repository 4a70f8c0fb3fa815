#pragma once

#include <string_view>

// The program's one id: the desktop application id, the data folder's name, the keyring service's
// prefix. A macro as well, for the C literals that are built from it.
#define CVN_APP_ID "com.brenlow.corvane"

namespace corvane {

inline constexpr std::string_view kAppId = CVN_APP_ID;

}  // namespace corvane
