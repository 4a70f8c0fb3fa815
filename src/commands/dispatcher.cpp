#include "commands/dispatcher.h"

#include <exception>
#include <thread>

#include "commands/command_table.h"
#include "security/redaction.h"
#include "util/json_reader.h"

namespace corvane {

namespace {

CommandReply run_body(CommandBody body, const std::shared_ptr<AppHandle>& app, std::string_view command,
                      const std::string& args_json) {
  Json args = Json::object();
  if (!args_json.empty()) {
    auto parsed = parse_json_strict(args_json, {.quote = &redact_and_cut});
    if (!parsed || !parsed->is_object()) {
      return reply_plain("invalid args for command `" + std::string(command) + "`: " +
                         (parsed ? std::string("expected an object of arguments") : parsed.error().to_string()));
    }
    args = std::move(*parsed);
  }
  try {
    return body(CommandArgs(app, command, std::move(args)));
  } catch (const std::exception& fault) {
    return reply_error(app_error_from_task(fault.what()));
  } catch (...) {
    return reply_error(app_error_from_task("unknown failure"));
  }
}

}  // namespace

bool dispatch_command(const std::shared_ptr<AppHandle>& app, std::string_view command, std::string args_json,
                      ReplyFn reply) {
  const CommandBody body = find_command(command);
  if (!body) return false;
  // Each call on its own thread: a slow command never holds up the others or the caller.
  std::thread([running = RunningCommand(app), app, body, name = std::string(command), args = std::move(args_json),
               reply = std::move(reply)]() mutable {
    // Finished once the reply is settled.
    const RunningCommand finished = std::move(running);
    CommandReply answer = run_body(body, app, name, args);
    reply(std::move(answer));
  }).detach();
  return true;
}

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace corvane
