#pragma once

#include <sys/types.h>

#include <expected>

#include "util/child_process.h"

namespace corvane {

// What a new child is started with. The pointers are read by the child before it runs the program.
struct ChildStart {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  ChildStreams streams;
  // Killed when the program ends, however it ends, even by SIGKILL.
  bool dies_with_program = true;
};

struct StartedChild {
  pid_t pid = -1;
  int pidfd = -1;  // close-on-exec, the caller's to close
};

// Starts `start` as a session leader with default signal dispositions, an empty signal mask and no
// descriptors beyond its three streams. The error is an errno value; a program that could not be
// run is reaped before this returns.
std::expected<StartedChild, int> start_child(const ChildStart& start);

}  // namespace corvane
