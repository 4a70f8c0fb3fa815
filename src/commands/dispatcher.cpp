#include "commands/dispatcher.h"

#include <exception>
#include <optional>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "security/redaction.h"
#include "util/json_reader.h"

namespace corvane {

namespace {

// One call from its arrival to its reply.
struct Call {
  RunningCommand running;
  std::shared_ptr<AppHandle> app;
  std::string name;
  std::string args_json;
  ReplyFn reply;
  ReplyPartFn parts;
  // A sync's place in the sync lock's line, taken on arrival.
  std::optional<TicketLock::Ticket> ticket;
};

// What a command throws is a failed background task, never the end of the program.
template <typename Body>
CommandReply guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& fault) {
    return reply_error(app_error_from_task(fault.what()));
  } catch (...) {
    return reply_error(app_error_from_task("unknown failure"));
  }
}

std::expected<CommandArgs, CommandReply> read_args(const Call& call) {
  Json args = Json::object();
  if (!call.args_json.empty()) {
    auto parsed = parse_json_strict(call.args_json, {.quote = &redact_and_cut});
    if (!parsed || !parsed->is_object()) {
      return std::unexpected(
          reply_plain("invalid args for command `" + call.name + "`: " +
                      (parsed ? std::string("expected an object of arguments") : parsed.error().to_string())));
    }
    args = std::move(*parsed);
  }
  return CommandArgs(call.app, call.name, std::move(args), call.parts);
}

void run_command(const std::shared_ptr<Call>& call, CommandBody body) {
  auto args = read_args(*call);
  call->reply(args ? guarded([&] { return body(*args); }) : std::move(args.error()));
}

// The arguments are read at once; the sync itself waits for its ticket's turn without holding a
// thread, then runs on the pool with the lock held and lets it go before the reply goes out.
void run_sync_command(const std::shared_ptr<Call>& call, SyncCommandBody body) {
  auto args = read_args(*call);
  if (!args) return call->reply(std::move(args.error()));
  std::optional<SyncTurn> turn;
  CommandReply refused = guarded([&] {
    auto prepared = body(*args);
    if (!prepared) return std::move(prepared.error());
    turn = std::move(*prepared);
    return CommandReply{};
  });
  if (!turn) return call->reply(std::move(refused));
  // The state was registered after the call came: its place is taken now.
  const std::shared_ptr<AppState> state = call->app->state();
  if (!call->ticket) call->ticket.emplace(state->sync_lock.take_ticket());
  TicketLock::Ticket ticket = std::move(*call->ticket);
  call->ticket.reset();
  state->sync_lock.when_served(std::move(ticket), [call, turn = std::move(*turn)](TicketLock::Hold hold) mutable {
    std::expected<void, std::string> started;
    try {
      started = call->app->command_pool().submit([call, turn = std::move(turn), hold = std::move(hold)]() mutable {
        CommandReply answer = guarded(turn);
        { const TicketLock::Hold released = std::move(hold); }
        call->reply(std::move(answer));
      });
    } catch (const std::exception& fault) {
      started = std::unexpected(std::string(fault.what()));
    }
    // The refused job went with its hold, so the next sync is already served.
    if (!started) call->reply(reply_error(app_error_from_task(started.error())));
  });
}

}  // namespace

bool dispatch_command(const std::shared_ptr<AppHandle>& app, std::string_view command, std::string args_json,
                      ReplyFn reply, ReplyPartFn parts) {
  const SyncCommandBody sync_body = find_sync_command(command);
  const CommandBody body = sync_body ? nullptr : find_command(command);
  if (!sync_body && !body) return false;
  std::shared_ptr<Call> call;
  std::expected<void, std::string> started;
  try {
    // The call keeps a copy of the reply, so that a call that cannot even be kept is answered.
    call = std::make_shared<Call>(
        Call{RunningCommand(app), app, std::string(command), std::move(args_json), reply, std::move(parts),
             std::nullopt});
    // Syncs take their place in line as they arrive, whenever their threads get to run.
    if (sync_body) {
      if (const auto state = app->state()) call->ticket.emplace(state->sync_lock.take_ticket());
    }
    started = app->command_pool().submit([call, body, sync_body] {
      if (sync_body) {
        run_sync_command(call, sync_body);
      } else {
        run_command(call, body);
      }
    });
  } catch (const std::exception& fault) {
    started = std::unexpected(std::string(fault.what()));
  }
  if (!started) {
    // A sync that never runs gives its place up at once.
    if (call) call->ticket.reset();
    reply(reply_error(app_error_from_task(started.error())));
  }
  return true;
}

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace corvane
