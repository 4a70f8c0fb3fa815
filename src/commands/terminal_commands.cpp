#include "commands/terminal_commands.h"

#include "app/app_state.h"
#include "ssh/ssh_service.h"
#include "ssh/terminal_apps.h"

namespace corvane {

CommandReply list_terminal_apps_command(const CommandArgs& args) {
  CVN_TRY_ARG(state, args.state());
  return reply_value(terminal_apps_json(state->ssh->tools->home));
}

}  // namespace corvane
