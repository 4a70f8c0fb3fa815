#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>

#include "dizoz/client.h"
#include "health/live/live_sessions.h"
#include "health/runs/scheduler.h"
#include "records/events.h"
#include "security/secrets.h"
#include "ssh/terminal_launcher.h"
#include "util/owned_threads.h"
#include "util/ticket_lock.h"
#include "util/unique_fd.h"

namespace corvane {

class Database;
struct SshService;

// The one managed state every command reaches; built once by the set-up, never replaced.
struct AppState {
  std::filesystem::path data_dir;
  std::shared_ptr<Database> db;
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<DizozApi> dizoz;
  std::shared_ptr<SshService> ssh;
  std::shared_ptr<HealthScheduler> scheduler;
  std::shared_ptr<HealthEventSink> events;
  std::shared_ptr<LiveSessions> live_sessions;
  std::shared_ptr<LiveEventSink> live_events;
  // The terminals' reapers and the removal of their session scripts.
  std::shared_ptr<OwnedThreads> terminal_threads;
  std::chrono::milliseconds session_script_lifetime{kSessionScriptLifetime};
  // Held by a Dizoz sync for its whole length, so only one runs at a time; first come, first served.
  TicketLock sync_lock;
  // Every Dizoz call runs under a token of this source; the exit stops them all.
  std::stop_source dizoz_calls;
  // The keyring's calls run under this source's token; the exit stops them, as a keyring may
  // wait for its user or never answer.
  std::stop_source keyring_calls;
  bool demo_mode = false;
  // The data directory's lock, held for the life of the process.
  UniqueFd data_dir_lock;
};

}  // namespace corvane
