/*
 * Lets the page look for an update and install it in two calls. The check runs on a worker thread
 * and, when it finds an update, registers it as a resource on the main thread and answers with its
 * id. The install call brings that id back, downloads on another worker and reports progress as
 * events before it settles. Each path settles its call once, from whichever thread it ends on.
 */
#include <cstdlib>
#include <memory>

#include "app/setup.h"
#include "shell/gtk/desktop_app.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/plugin.h"
#include "shell/updater.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

constexpr std::string_view kDownloadEvent = "updater://download";

// Keeps the source beside the update it gave, so the install uses the same endpoint and key as the
// check, even if the environment has changed since.
struct UpdateResource final : ShellResource {
  UpdateSource source;
  AvailableUpdate update;
};

// An empty variable counts as unset.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A test feed counts only for a WebDriver session; a normal start always uses the built-in one.
std::expected<UpdateSource, std::string> update_source(const DesktopApp& app) {
  UpdateSource source;
  source.current_version = app.context().product.version;
  const char* test_endpoint = app.automation() ? environment("CVN_UPDATE_ENDPOINT") : nullptr;
  if (test_endpoint) {
    const char* test_key = environment("CVN_UPDATE_PUBKEY");
    // The built-in key is never paired with a test feed: without its own key the check fails
    // instead of falling back.
    if (!test_key) return std::unexpected("CVN_UPDATE_ENDPOINT is set without CVN_UPDATE_PUBKEY.");
    source.endpoint = test_endpoint;
    source.pubkey = test_key;
    if (const char* ca = environment("CVN_UPDATE_CA_FILE")) source.ca_file = ca;
    return source;
  }
  // Tested after the test feed, so an automated session with its own feed can check for updates
  // even in demo mode.
  if (demo_mode_from_environment()) return std::unexpected("Update checks are off in demo mode.");
  const UpdaterConfig& config = app.context().updater;
  if (config.endpoints.empty()) return std::unexpected("No update feed is configured.");
  // Only the first endpoint is used; others in the configuration are not tried.
  source.endpoint = config.endpoints.front();
  source.pubkey = config.pubkey;
  return source;
}

// The page's view of a found update. A missing date or missing notes are written as null, so the
// keys are present in every answer.
std::string update_json(std::uint32_t rid, const UpdateSource& source, const AvailableUpdate& update) {
  JsonWriter out;
  out.begin_object();
  out.key("rid");
  out.u64_value(rid);
  out.key("currentVersion");
  out.string_value(source.current_version);
  out.key("version");
  out.string_value(update.version);
  out.key("date");
  if (update.date)
    out.string_value(*update.date);
  else
    out.null_value();
  out.key("body");
  if (update.notes)
    out.string_value(*update.notes);
  else
    out.null_value();
  out.key("rawJson");
  out.raw_value(update.raw_json);
  out.end_object();
  return out.take();
}

// Builds one progress message. For rid 3, "Progress", "chunkLength" and 4096, the data object
// holds chunkLength 4096. An empty `data_key` leaves data out altogether, while a missing value,
// such as an unknown download length, is written as null under its key.
std::string download_event(std::uint32_t rid, std::string_view event, std::string_view data_key,
                           std::optional<std::uint64_t> value) {
  JsonWriter out;
  out.begin_object();
  out.key("rid");
  out.u64_value(rid);
  out.key("event");
  out.string_value(event);
  if (!data_key.empty()) {
    out.key("data");
    out.begin_object();
    out.key(data_key);
    if (value)
      out.u64_value(*value);
    else
      out.null_value();
    out.end_object();
  }
  out.end_object();
  return out.take();
}

// Network work runs off the main loop, on threads the application waits for at its exit; a
// transfer ends by itself (time limits).
template <typename Work>
void run_off_main_thread(DesktopApp& app, Work work) {
  // Mutable because the check moves the source and `settle` out of its own captures.
  app.shell_threads().start([work = std::move(work)](std::stop_token) mutable { work(); });
}

void check(DesktopApp& app, const Json&, ShellSettle settle) {
  auto source = update_source(app);
  if (!source) {
    settle(std::unexpected(source.error()));
    return;
  }
  run_off_main_thread(app, [&app, source = std::move(*source), settle = std::move(settle)]() mutable {
    auto found = check_for_update(source);
    if (!found) return settle(std::unexpected(found.error()));
    // Three outcomes: an error, a successful check that found nothing, which answers null, and an
    // update. Only the last needs the main thread.
    if (!found->has_value()) return settle("null");
    auto resource = std::make_shared<UpdateResource>();
    // Moved only now, since the check above still read it.
    resource->source = std::move(source);
    resource->update = std::move(**found);
    // Resources live on the main thread.
    post_to_main_thread([&app, resource = std::move(resource), settle = std::move(settle)] {
      // The id must exist before the answer is written, because the page installs and closes by
      // it.
      const std::uint32_t rid = app.shell_registry().add_resource(resource);
      settle(update_json(rid, resource->source, resource->update));
    });
  });
}

void download_and_install_command(DesktopApp& app, const Json& args, ShellSettle settle) {
  const Json* rid_value = args.contains("rid") ? &args.at("rid") : nullptr;
  // The type is tested before the value is read, and the range before it is narrowed: 4294967296
  // is refused here instead of becoming 0. Negative numbers and fractions are refused too.
  if (!rid_value || !rid_value->is_number_unsigned() || rid_value->get<std::uint64_t>() > UINT32_MAX) {
    settle(std::unexpected("An update resource id is required."));
    return;
  }
  const auto rid = rid_value->get<std::uint32_t>();
  // Null both for an unknown id and for a resource of another kind. The shared pointer keeps the
  // update alive if the page closes the id during the download.
  auto resource = std::dynamic_pointer_cast<UpdateResource>(app.shell_registry().resource(rid));
  if (!resource) {
    settle(std::unexpected("Update " + std::to_string(rid) + " does not exist."));
    return;
  }
  // What the worker needs is taken from `app` here, on the main thread; the worker itself does not
  // touch `app`.
  run_off_main_thread(app, [program = app.program_path(), shell = app.shell(), resource = std::move(resource), rid,
                            settle = std::move(settle)] {
    // It fails only once the window is closed; the download still ends and settles its call.
    const auto emit = [&](std::string payload) { (void)shell->emit_event(kDownloadEvent, std::move(payload)); };
    // These callbacks refer to `emit` and `rid` in this scope, so they are valid only until the
    // worker's function returns.
    const DownloadObserver observer{
        .started =
            [&](std::optional<std::uint64_t> length) { emit(download_event(rid, "Started", "contentLength", length)); },
        .chunk = [&](std::uint64_t length) { emit(download_event(rid, "Progress", "chunkLength", length)); },
        .finished = [&] { emit(download_event(rid, "Finished", "", std::nullopt)); }};
    auto installed = download_and_install(resource->source, resource->update, program, observer);
    settle(installed ? ShellCommandResult("null") : ShellCommandResult(std::unexpected(installed.error())));
  });
}

}  // namespace

ShellPlugin updater_plugin() {
  return {.name = "updater",
          .navigation_hook = {},
          .link_opener = {},
          .commands = {},
          .async_commands = {{"updater.check", check}, {"updater.download_and_install", download_and_install_command}}};
}

}  // namespace corvane
