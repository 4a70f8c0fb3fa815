// commands/: one file per area's commands, the command table and the dispatcher; start here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "core/shell.h"

namespace corvane {

using ReplyFn = std::function<void(CommandReply)>;

// Starts the named command on a thread of its lane and returns true; `reply` is settled exactly
// once, from that thread or, when the command cannot start, at once. False when the name is not a
// command: nothing was started and `reply` was not called (the front door answers with
// command_not_found_message). With `parts`, a command whose reply is a long array may hand its
// leading parts there first, in order, from a thread of its own. A `reply` that throws must have
// sent nothing: it is then called once more with the failure as the command's error. A failed
// reply with no JSON at all means memory ran out even for the error; the front door answers it.
bool dispatch_command(const std::shared_ptr<AppHandle>& app, std::string_view command, std::string args_json,
                      const ReplyFn& reply, ReplyPartFn parts = {}) noexcept;

// "Command {} not found", as the page receives it for an unknown name.
std::string command_not_found_message(std::string_view command);

}  // namespace corvane
