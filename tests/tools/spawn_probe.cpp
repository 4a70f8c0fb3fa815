// Starts its arguments as one child, the way the program starts every outside program, on its
// own three streams, and ends with the child's exit status. Tests run it inside a terminal.

#include <unistd.h>

#include <string>
#include <vector>

#include "util/child_process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> args(argv + 2, argv + argc);
  auto child = corvane::ChildProcess::spawn(argv[1], args, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
  if (!child) return 127;
  return child->wait_exit_code().value_or(128);
}
