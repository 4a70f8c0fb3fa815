#include "commands/dispatcher.h"

#include <atomic>
#include <exception>
#include <optional>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "security/redaction.h"
#include "util/json_reader.h"

namespace corvane {

namespace {

// The failure of a step that threw, as the command's answer.
CommandReply task_failure(const std::exception& fault) { return reply_error(app_error_from_task(fault.what())); }
CommandReply unknown_task_failure() { return reply_error(app_error_from_task("unknown failure")); }

// The same, or the bare failure (no text) when memory is so short that even that cannot be made.
CommandReply failure_reply(const std::exception* fault) noexcept {
  try {
    return fault ? task_failure(*fault) : unknown_task_failure();
  } catch (...) {
    return CommandReply{};
  }
}

// What a command throws is a failed background task, never the end of the program.
template <typename Body>
CommandReply guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& fault) {
    return task_failure(fault);
  } catch (...) {
    return unknown_task_failure();
  }
}

// One call from its arrival to its reply.
struct Call {
  RunningCommand running;
  std::shared_ptr<AppHandle> app;
  CommandLane lane;
  std::string name;
  std::string args_json;
  ReplyFn reply;
  ReplyPartFn parts;
  // The page the call came from, as it was on arrival.
  std::uint64_t page = app->page();
  // A sync's place in the sync lock's line, taken on arrival.
  std::optional<TicketLock::Ticket> ticket;
  std::atomic<bool> answered{false};

  // Settles the reply unless it was already; never throws. A reply that throws has sent nothing,
  // so it is given the failure instead, which takes far less memory to send.
  void answer(CommandReply reply_value) noexcept {
    if (answered.exchange(true)) return;
    CommandReply fallback;
    try {
      reply(std::move(reply_value));
      return;
    } catch (const std::exception& fault) {
      fallback = failure_reply(&fault);
    } catch (...) {
      fallback = failure_reply(nullptr);
    }
    try {
      reply(std::move(fallback));
      return;
    } catch (...) {}
    try {
      reply(CommandReply{});
    } catch (...) {
      // Nothing is left to answer with.
    }
  }

  // Runs a step of the call; what it throws answers the call, if nothing has yet.
  template <typename Step>
  void guard(Step&& step) noexcept {
    try {
      step();
    } catch (const std::exception& fault) {
      answer(failure_reply(&fault));
    } catch (...) {
      answer(failure_reply(nullptr));
    }
  }
};

std::expected<CommandArgs, CommandReply> read_args(const Call& call) {
  Json args = Json::object();
  if (!call.args_json.empty()) {
    auto parsed = parse_json_strict(call.args_json, {.quote = &redact_and_cut});
    if (!parsed || !parsed->is_object()) {
      return std::unexpected(
          reply_plain("invalid args for command `" + call.name +
                      "`: " + (parsed ? std::string("expected an object of arguments") : parsed.error().to_string())));
    }
    args = std::move(*parsed);
  }
  return CommandArgs(call.app, call.name, std::move(args), call.parts, call.page);
}

void run_command(Call& call, CommandBody body) {
  call.answer(guarded([&] {
    auto args = read_args(call);
    return args ? body(*args) : std::move(args.error());
  }));
}

// The arguments are read at once; the sync itself waits for its ticket's turn without holding a
// thread, then runs on its lane's pool with the lock held and lets it go before the reply goes out.
void run_sync_command(const std::shared_ptr<Call>& call, SyncCommandBody body) {
  std::optional<SyncTurn> turn;
  CommandReply refused = guarded([&] {
    auto args = read_args(*call);
    if (!args) return std::move(args.error());
    auto prepared = body(*args);
    if (!prepared) return std::move(prepared.error());
    turn = std::move(*prepared);
    return CommandReply{};
  });
  if (!turn) return call->answer(std::move(refused));
  // The state was registered after the call came: its place is taken now.
  const std::shared_ptr<AppState> state = call->app->state();
  if (!call->ticket) call->ticket.emplace(state->sync_lock.take_ticket());
  TicketLock::Ticket ticket = std::move(*call->ticket);
  call->ticket.reset();
  state->sync_lock.when_served(std::move(ticket), [call, turn = std::move(*turn)](TicketLock::Hold hold) mutable {
    std::expected<void, std::string> started;
    call->guard([&] {
      started =
          call->app->command_pool(call->lane).submit([call, turn = std::move(turn), hold = std::move(hold)]() mutable {
            CommandReply answer = guarded(turn);
            { const TicketLock::Hold released = std::move(hold); }
            call->answer(std::move(answer));
          });
      // The refused job went with its hold, so the next sync is already served.
      if (!started) call->answer(reply_error(app_error_from_task(started.error())));
    });
  });
}

}  // namespace

bool dispatch_command(const std::shared_ptr<AppHandle>& app, std::string_view command, std::string args_json,
                      const ReplyFn& reply, ReplyPartFn parts) noexcept {
  const std::optional<CommandLane> lane = find_command_lane(command);
  if (!lane) return false;
  const SyncCommandBody sync_body = find_sync_command(command);
  const CommandBody body = sync_body ? nullptr : find_command(command);
  std::shared_ptr<Call> call;
  try {
    // The call keeps a copy of the reply, so that a call that cannot even be kept is answered.
    call = std::make_shared<Call>(RunningCommand(app, *lane), app, *lane, std::string(command), std::move(args_json),
                                  reply, std::move(parts));
  } catch (const std::exception& fault) {
    try {
      reply(failure_reply(&fault));
    } catch (...) {
      // Nothing is left to answer with.
    }
    return true;
  }
  call->guard([&] {
    // Syncs take their place in line as they arrive, whenever their threads get to run.
    if (sync_body) {
      if (const auto state = app->state()) call->ticket.emplace(state->sync_lock.take_ticket());
    }
    const auto started = app->command_pool(*lane).submit([call, body, sync_body]() noexcept {
      call->guard([&] {
        if (sync_body) {
          run_sync_command(call, sync_body);
        } else {
          run_command(*call, body);
        }
      });
    });
    if (!started) {
      // A sync that never runs gives its place up at once.
      call->ticket.reset();
      call->answer(reply_error(app_error_from_task(started.error())));
    }
  });
  return true;
}

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace corvane
