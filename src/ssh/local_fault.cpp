/*
 * Picks out the errno values of a failed program start that mean this computer ran short of
 * something, and words the message and hint for them.
 */
#include "ssh/local_fault.h"

#include <cerrno>
#include <system_error>

namespace corvane {

bool is_local_start_fault(int error) {
  // The process's open-file limit, the system's, the process limit, and memory; ENOENT, for one,
  // gives false.
  return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

std::string local_start_fault_message(std::string_view program, int error) {
  return "This computer could not start " + std::string(program) + ": " + std::generic_category().message(error) + ".";
}

std::string_view local_start_fault_hint() {
  return "This is a limit of this computer, not a fault of the server: lower the check concurrency in Settings or "
         "raise the open-file and process limits (`ulimit -n`, `ulimit -u`), then check again.";
}

}  // namespace corvane
