// corvane-ipc: runs the program's set-up without a window and drives its commands over JSON lines.
//   in:  {"id":1,"cmd":"get_settings","args":{}}
//   out: {"id":1,"ok":true,"value":...} | {"id":1,"ok":false,"error":...} | {"event":...,"payload":...}
// Log lines go to standard error. End of input ends it like a closed window.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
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
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::string out = line;
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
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

void handle_line(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<LineWriter>& out,
                 const std::string& line) {
  Json partial;
  auto request = parse_json_strict(line, {.quote = &redact_and_cut, .partial = &partial});
  if (!request || !request->is_object()) {
    // An id read before the fault still names the request the answer is for.
    std::string id = "null";
    if (!request && partial.is_object()) {
      const auto read_id = partial.find("id");
      if (read_id != partial.end() && (read_id->is_number() || read_id->is_string())) id = read_id->dump();
    }
    out->write(reply_line(id, plain_error("invalid request: " + (request ? std::string("expected an object")
                                                                         : request.error().to_string()))));
    return;
  }
  const std::string id = request->contains("id") ? (*request)["id"].dump() : "null";
  const auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) {
    out->write(reply_line(id, plain_error("invalid request: `cmd` must be a string")));
    return;
  }
  const std::string name = cmd->get<std::string>();
  const auto args = request->find("args");
  std::string args_json = args == request->end() ? "{}" : args->dump();
  const bool started = dispatch_command(app, name, std::move(args_json),
                                        [out, id](CommandReply reply) { out->write(reply_line(id, reply)); });
  if (!started) out->write(reply_line(id, plain_error(command_not_found_message(name))));
}

// The driver alone may point the program at a local Dizoz with its own certificate authority.
SetupOptions setup_options_from_environment() {
  SetupOptions options;
  const char* base_url = std::getenv("CVN_IPC_DIZOZ_BASE_URL");
  if (base_url && *base_url) {
    DizozClientOptions client;
    client.base_url = base_url;
    if (const char* ca_file = std::getenv("CVN_IPC_DIZOZ_CA_FILE"); ca_file && *ca_file) client.ca_file = ca_file;
    options.dizoz_client = std::move(client);
  }
  return options;
}

// The end of input and SIGTERM or SIGINT end the driver as a closed window ends the program:
// cancel runs and live views, kill every child's process group, let replies settle, and leave
// without running static destructors under threads that may still be finishing. Whichever comes
// first does it; the other waits for it.
class DriverEnd {
 public:
  explicit DriverEnd(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

  [[noreturn]] void leave() {
    std::call_once(once_, [this] {
      end_background_work(*app_);
      app_->wait_for_commands();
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
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(app, out, line);
  }
  end->leave();
}
