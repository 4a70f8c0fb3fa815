#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Whether a program could not be started for want of this computer's own resources (open files,
// processes, memory): a fault here, not a missing program and not the server's settings.
bool is_local_start_fault(int error);

// "This computer could not start {program}: {os error}."
std::string local_start_fault_message(std::string_view program, int error);

// What to do about it.
std::string_view local_start_fault_hint();

}  // namespace corvane
