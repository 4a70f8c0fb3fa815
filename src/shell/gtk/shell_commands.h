#pragma once

#include "shell/gtk/shell_registry.h"

namespace corvane {

// The commands every window has, beside those its plugins bring.
void add_builtin_commands(ShellRegistry& registry);

}  // namespace corvane
