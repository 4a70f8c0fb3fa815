/*
 * Derives the data directory from the given home by joining paths alone.
 */
#include "support/program_home.h"

#include "core/app_id.h"

namespace corvane::testing {

std::filesystem::path data_dir_for_home(const std::filesystem::path& home) { return home / ".local/share" / kAppId; }

}  // namespace corvane::testing
