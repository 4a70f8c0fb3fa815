/*
 * Builds the application's shared state in a fixed sequence: the private data directory, the lock
 * on it, leftover clean-up, the database, then the services, with registration last.
 * setup_app_with holds the sequence and setup_app runs it with the default options. The demo flag,
 * read once at the start, decides which database and known-hosts files are used and which secret
 * store, Dizoz client and command runner stand behind the rest. A step that fails ends the set-up
 * with an error text, so no half-built state is registered.
 */
#include "app/setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/event_emitter.h"
#include "core/app_id.h"
#include "core/logging.h"
#include "demo/demo_dizoz_api.h"
#include "demo/demo_responder.h"
#include "demo/demo_seed.h"
#include "persistence/db.h"
#include "security/secret_service_store.h"
#include "ssh/scripted_command_runner.h"
#include "ssh/ssh_service.h"
#include "ssh/ssh_session_log.h"
#include "ssh/system_command_runner.h"
#include "ssh/terminal_launcher.h"
#include "util/home_dir.h"
#include "util/private_dir.h"

namespace corvane {

namespace {

constexpr std::chrono::milliseconds kDemoLatency{700};

// An exclusive lock on a file in the data directory, held while the descriptor stays open: a
// second process on the same data would repair the first one's live runs and check the same
// servers twice.
std::expected<UniqueFd, std::string> lock_data_directory(const std::filesystem::path& dir) {
  // The lock sits on the open file, not on its existence, so a lock file left by an earlier run
  // does no harm. O_CLOEXEC keeps it out of programs started later; a child that inherited the
  // descriptor could hold the lock past this process's end.
  const auto path = dir / "corvane.lock";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  // LOCK_NB makes a held lock an immediate EWOULDBLOCK instead of a wait, which gives the user an
  // answer. A signal's EINTR says nothing about the lock, so the call is repeated.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected("Another Corvane is already using " + dir.string() + ".");
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return fd;
}

}  // namespace

bool demo_mode_from_environment() {
  const char* value = std::getenv("CVN_DEMO");
  if (!value) return false;
  const std::string_view text(value);
  return text == "true" || text == "1";
}

std::expected<std::filesystem::path, std::string> app_data_directory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME counts as unset. With /data it gives /data/ followed by
  // kAppId.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / kAppId;
  const auto home = find_home_directory();
  if (!home) return std::unexpected(std::string("could not determine the home directory"));
  return *home / ".local" / "share" / kAppId;
}

std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>& app) { return setup_app_with(app, {}); }

std::expected<void, std::string> setup_app_with(const std::shared_ptr<AppHandle>& app, const SetupOptions& options) {
  const bool demo = demo_mode_from_environment();

  const auto data_dir = CVN_TRY(app_data_directory());
  CVN_TRY(create_private_directories(data_dir), [](int os_error) { return std::string(std::strerror(os_error)); });
  auto data_dir_lock = CVN_TRY(lock_data_directory(data_dir));

  // Alone on this folder now: scripts still there were left by an earlier run.
  auto terminal_threads = std::make_shared<OwnedThreads>();
  // The same thread owner goes into the state below, where end_background_work stops and joins it.
  remove_leftover_session_scripts(*terminal_threads, data_dir, options.session_script_lifetime);

  auto db = CVN_TRY(Database::open(data_dir / (demo ? "demo.sqlite" : "corvane.sqlite")), app_error_to_string);
  CVN_TRY(repair_interrupted_work(*db), app_error_to_string);

  // Moving the source into the state below keeps its link to the token given to the secret store,
  // so request_stop at exit still reaches keyring calls.
  std::stop_source keyring_calls;
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<DizozApi> dizoz;
  std::shared_ptr<const CommandRunner> runner;
  if (demo) {
    secrets = InMemorySecretStore::create();
    dizoz = std::make_shared<DemoDizozApi>();
    runner = std::make_shared<ScriptedCommandRunner>(&respond_to_demo_command, kDemoLatency);
  } else {
    secrets = SecretServiceStore::create(keyring_calls.get_token());
    // A client chosen through the options counts outside demo mode only; the demo branch never
    // looks at it.
    dizoz = CVN_TRY(options.dizoz_client ? DizozClient::create_with(*options.dizoz_client) : DizozClient::create(),
                    app_error_to_string);
    runner = std::make_shared<SystemCommandRunner>();
  }
  const auto known_hosts = data_dir / (demo ? "demo_known_hosts" : "known_hosts");
  auto tools = std::make_shared<const SshTools>(SshTools::create(known_hosts));
  // Alone on this folder: logs still there belong to runs that the last exit cut short.
  remove_leftover_session_logs(tools->session_logs);
  auto ssh = std::make_shared<SshService>(SshService{runner, tools});

  auto events = std::make_shared<AppEventEmitter>(app->shared_shell());
  auto scheduler = std::make_shared<HealthScheduler>(db, ssh, events, demo);
  if (demo) {
    // Before any command can run: a first start gets its fleet, every start its tokens.
    CVN_TRY(seed_demo_data(*db, *secrets), app_error_to_string);
  }

  log_event(LogLevel::info, "corvane_lib", "Corvane started",
            {LogField::flag("demo", demo), LogField::debug("data_dir", data_dir.string())});

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->db = db;
  state->secrets = std::move(secrets);
  state->keyring_calls = std::move(keyring_calls);
  state->dizoz = std::move(dizoz);
  state->ssh = std::move(ssh);
  state->scheduler = std::move(scheduler);
  state->events = std::move(events);
  state->live_sessions = std::make_shared<LiveSessions>();
  state->live_events = std::make_shared<AppEventEmitter>(app->shared_shell());
  state->terminal_threads = std::move(terminal_threads);
  state->session_script_lifetime = options.session_script_lifetime;
  state->demo_mode = demo;
  state->data_dir_lock = std::move(data_dir_lock);
  // Registered once every field is filled: whoever gets the state from the handle finds it
  // complete.
  app->register_state(std::move(state));
  return {};
}

}  // namespace corvane
