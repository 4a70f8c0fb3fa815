/*
 * Serves the settings page: facts about the application, and the user settings to read and save.
 * The facts come straight from the application state. Saving goes through reading the record,
 * validating it and storing it, in that order, and a failure at one stage stops the later ones.
 */
#include "commands/settings_commands.h"

#include "app/app_state.h"
#include "persistence/repositories/settings.h"
#include "records/settings.h"
#include "ssh/ssh_service.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace corvane {

namespace {

std::string join_path_text(const std::filesystem::path& dir, std::string_view file) {
  std::string text = to_valid_utf8(dir.string());
  // The separator is added only where it is lacking, so "/data" and "/data/" both give
  // "/data/demo.sqlite".
  if (!text.ends_with('/')) text.push_back('/');
  text += file;
  return text;
}

}  // namespace

std::string write_app_info(const AppState& state) {
  JsonWriter w;
  w.begin_object();
  write_string_field(w, "version", CVN_VERSION);
  write_string_field(w, "dataDir", to_valid_utf8(state.data_dir.string()));
  // Demo mode has a database file of its own in the same directory, so the name shown must follow
  // the mode.
  write_string_field(w, "databasePath",
                     join_path_text(state.data_dir, state.demo_mode ? "demo.sqlite" : "corvane.sqlite"));
  write_string_field(w, "appKnownHostsPath", to_valid_utf8(state.ssh->tools->known_hosts.string()));
  write_string_field(w, "secretBackend", state.secrets->backend_name());
  write_string_field(w, "sshBinary", state.ssh->tools->ssh);
  write_bool_field(w, "demoMode", state.demo_mode);
  write_string_field(w, "platform", "linux");
  w.end_object();
  return w.take();
}

CommandReply get_app_info_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  return reply_value(write_app_info(*state));
}

CommandReply get_settings_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  const auto loaded = CVN_TRY(fetch_settings(*state->db), reply_error);
  JsonWriter w;
  w.begin_object();
  w.key("settings");
  write_app_settings(w, loaded.settings);
  // Tells the page that the stored settings were damaged and that those sent here are recovered
  // ones.
  write_bool_field(w, "recoveredFromCorruption", loaded.recovered_from_corruption);
  w.end_object();
  return reply_value(w.take());
}

CommandReply save_settings_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto settings = CVN_TRY(args.record("settings",
                                      [](const Json& value) -> std::expected<AppSettings, std::string> {
                                        // The reader fails with a JsonError while the record
                                        // callback must fail with a string, so the error is
                                        // converted on the way out.
                                        return CVN_TRY(read_app_settings(value), &JsonError::to_string);
                                      }),
                          reply_plain);
  // Must come before the store: settings that fail here leave the stored ones as they were.
  CVN_TRY(validate_settings(settings), reply_error);
  CVN_TRY(store_settings(*state->db, settings), reply_error);
  // Echoes the settings just stored, without reading them back.
  return reply_value(app_settings_to_json(settings));
}

}  // namespace corvane
