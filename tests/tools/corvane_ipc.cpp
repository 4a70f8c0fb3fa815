// corvane-ipc: runs the program's set-up without a window and drives its commands over JSON lines.
//   in:  {"id":1,"cmd":"get_settings","args":{}}
//   out: {"id":1,"ok":true,"value":...} | {"id":1,"ok":false,"error":...} | {"event":...,"payload":...}
// Log lines go to standard error. End of input ends it like a closed window, once the commands
// read before it have answered.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/app_handle.h"
#include "app/run_events.h"
#include "app/setup.h"
#include "commands/dispatcher.h"
#include "core/logging.h"
#include "core/process_entry.h"
#include "security/redaction.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace corvane {
namespace {

class LineWriter {
 public:
  // Takes no memory of its own, so a reply made is a reply sent.
  void write(std::string_view line) noexcept {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  // The answer for a reply that memory could not hold, made of what already exists.
  void write_out_of_memory(std::string_view id_json) noexcept {
    constexpr std::string_view kHead = R"({"id":)";
    constexpr std::string_view kTail =
        R"(,"ok":false,"error":{"kind":"internal","message":"Background task failed: std::bad_alloc"}})";
    std::lock_guard lock(mutex_);
    for (const std::string_view piece : {kHead, id_json, kTail}) std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class IpcShell final : public Shell {
 public:
  explicit IpcShell(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}

  std::expected<void, std::string> emit_event(std::string_view name, std::string payload_json) override {
    JsonWriter w;
    w.begin_object();
    write_string_field(w, "event", name);
    write_raw_field(w, "payload", payload_json);
    w.end_object();
    out_->write(w.text());
    return {};
  }

  std::expected<void, std::string> open_link(std::string_view url) override {
    JsonWriter w;
    w.begin_object();
    write_string_field(w, "openLink", url);
    w.end_object();
    out_->write(w.text());
    return {};
  }

 private:
  std::shared_ptr<LineWriter> out_;
};

std::string reply_line(const std::string& id_json, const CommandReply& reply) {
  JsonWriter w;
  w.begin_object();
  write_raw_field(w, "id", id_json);
  write_bool_field(w, "ok", reply.ok);
  write_raw_field(w, reply.ok ? "value" : "error", reply.json);
  w.end_object();
  return w.take();
}

CommandReply plain_error(std::string_view text) {
  std::string json;
  append_json_string(json, text);
  return {false, json};
}

void handle_request(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<LineWriter>& out,
                    const std::string& line, std::string& id) {
  Json partial;
  auto request = parse_json_strict(line, {.quote = &redact_and_cut, .partial = &partial});
  if (!request || !request->is_object()) {
    // An id read before the fault still names the request the answer is for.
    if (!request && partial.is_object()) {
      const auto read_id = partial.find("id");
      if (read_id != partial.end() && (read_id->is_number() || read_id->is_string())) id = read_id->dump();
    }
    out->write(reply_line(id, plain_error("invalid request: " + (request ? std::string("expected an object")
                                                                         : request.error().to_string()))));
    return;
  }
  if (request->contains("id")) id = (*request)["id"].dump();
  const auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) {
    out->write(reply_line(id, plain_error("invalid request: `cmd` must be a string")));
    return;
  }
  const std::string name = cmd->get<std::string>();
  const auto args = request->find("args");
  std::string args_json = args == request->end() ? "{}" : args->dump();
  const bool started = dispatch_command(app, name, std::move(args_json), [out, id](CommandReply reply) {
    try {
      if (reply.json.empty()) return out->write_out_of_memory(id);
      out->write(reply_line(id, reply));
    } catch (const std::bad_alloc&) {
      out->write_out_of_memory(id);
    }
  });
  if (!started) out->write(reply_line(id, plain_error(command_not_found_message(name))));
}

// One request line, answered whatever fails on the way, memory included.
void handle_line(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<LineWriter>& out,
                 const std::string& line) {
  std::string id = "null";
  try {
    handle_request(app, out, line, id);
  } catch (const std::exception& fault) {
    try {
      out->write(reply_line(id, plain_error(std::string("request failed: ") + fault.what())));
    } catch (const std::bad_alloc&) {
      out->write_out_of_memory(id);
    }
  }
}

// The driver alone may point the program at a local Dizoz with its own certificate authority, and
// keep terminal session scripts for less than their minute.
SetupOptions setup_options_from_environment() {
  SetupOptions options;
  const char* base_url = std::getenv("CVN_IPC_DIZOZ_BASE_URL");
  if (base_url && *base_url) {
    DizozClientOptions client;
    client.base_url = base_url;
    if (const char* ca_file = std::getenv("CVN_IPC_DIZOZ_CA_FILE"); ca_file && *ca_file) client.ca_file = ca_file;
    options.dizoz_client = std::move(client);
  }
  if (const char* lifetime = std::getenv("CVN_IPC_SESSION_SCRIPT_MS"); lifetime && *lifetime) {
    options.session_script_lifetime = std::chrono::milliseconds(std::stoll(lifetime));
  }
  return options;
}

// The end of input and SIGTERM, SIGINT or SIGHUP end the driver as a closed window ends the program:
// cancel runs and live views, kill every child's process group, let replies settle, and leave
// without running static destructors under threads that may still be finishing. Whichever comes
// first does it; the other waits for it.
class DriverEnd {
 public:
  // How long, after the end of input, commands that wait on something outside the program may
  // take to give their own answers before they are ended with the rest.
  static constexpr std::chrono::seconds kOutsideAnswerGrace{10};
  // How long commands whose work the end has stopped may take to say so; one that waits on
  // something nothing can stop is left to the process's end.
  static constexpr std::chrono::seconds kStoppedAnswerGrace{5};

  explicit DriverEnd(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

  // Every command read has its own answer first: all those on the database and the program's own
  // state, and those waiting outside within the grace. A signal meanwhile ends it at once.
  [[noreturn]] void leave_after_answers() {
    app_->wait_for_commands(std::chrono::steady_clock::now() + kOutsideAnswerGrace);
    leave();
  }

  [[noreturn]] void leave() {
    std::call_once(once_, [this] {
      end_background_work(*app_);
      (void)app_->wait_for_all_commands(std::chrono::steady_clock::now() + kStoppedAnswerGrace);
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(0);
    });
    std::_Exit(0);  // not reached: the first caller never returns
  }

 private:
  std::shared_ptr<AppHandle> app_;
  std::once_flag once_;
};

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace
}  // namespace corvane

int main() {
  using namespace corvane;
  prepare_process();
  // Blocked before any thread starts, so every thread inherits it and only the waiter below takes
  // them; children start with an empty mask of their own.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  install_logger_from_environment(STDERR_FILENO);

  auto out = std::make_shared<LineWriter>();
  auto app = std::make_shared<AppHandle>(std::make_shared<IpcShell>(out));
  auto end = std::make_shared<DriverEnd>(app);
  try {
    std::thread([end, signals] {
      int received = 0;
      while (sigwait(&signals, &received) != 0) {}
      end->leave();
    }).detach();
  } catch (const std::system_error& fault) {
    // Without a thread to wait for them, the signals end the driver at once, as by default.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    log_event(LogLevel::warn, "corvane_ipc", "signals end the driver without its clean end",
              {LogField::display("error", fault.what())});
  }

  if (auto ready = setup_app_with(app, setup_options_from_environment()); !ready) {
    std::fprintf(stderr, "error while running Corvane: %s\n", ready.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string line;
  while (true) {
    if (!std::getline(std::cin, line)) {
      // Without the end of input, a bad stream is a line that memory could not hold: the request
      // is answered as failed, without the id it never showed, and the rest of it skipped.
      if (std::cin.eof() || !std::cin.bad()) break;
      std::cin.clear();
      std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      out->write(R"({"id":null,"ok":false,"error":"request failed: std::bad_alloc"})");
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(app, out, line);
  }
  end->leave_after_answers();
}
