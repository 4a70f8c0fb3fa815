#pragma once

#include <string>
#include <string_view>

#include "dizoz/dizoz_records.h"

namespace corvane {

// Dizoz may send a request's own token back inside any text it answers (a name, "Bearer <token>",
// a longer run). These replace it with "[REDACTED]" in every text of a record before the record
// is stored or shown. An organization's slug stays as sent: the next requests name it in their
// paths; what keeps or compares it keeps it through without_token.
void remove_token_echoes(DizozUser& user, std::string_view token);
void remove_token_echoes(DizozOrganization& organization, std::string_view token);
void remove_token_echoes(DizozServer& server, std::string_view token);
void remove_token_echoes(DizozSite& site, std::string_view token);

// A text of Dizoz's without the token.
std::string without_token(std::string_view text, std::string_view token);

}  // namespace corvane
