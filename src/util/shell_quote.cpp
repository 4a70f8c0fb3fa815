/*
 * Builds a single-quoted word for sh: it's becomes 'it'\''s', and empty input gives ''.
 */
#include "util/shell_quote.h"

namespace corvane {

std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace corvane
