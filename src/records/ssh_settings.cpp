/*
 * Writes one server's SSH settings as a single JSON object, straight from the record's fields:
 * nothing is looked up or resolved here, so the connection profile must already have been applied.
 * Mode, match confidence and host key state go out as their stored words.
 */
#include "records/ssh_settings.h"

namespace corvane {

void write_ssh_config(JsonWriter& w, const SshConfig& config) {
  w.begin_object();
  write_string_field(w, "serverId", config.server_id);
  write_string_field(w, "mode", config.mode.word());
  write_opt_string_field(w, "profileAlias", config.profile_alias);
  write_opt_string_field(w, "host", config.host);
  write_opt_i64_field(w, "port", config.port);
  write_opt_string_field(w, "username", config.username);
  write_opt_string_field(w, "identityFile", config.identity_file);
  write_bool_field(w, "useAgent", config.use_agent);
  write_opt_string_field(w, "jumpHost", config.jump_host);
  // The optional holds a stored word, not a string, so it is unwrapped by hand. The null branch
  // keeps the key present in every object.
  if (config.match_confidence) {
    write_string_field(w, "matchConfidence", config.match_confidence->word());
  } else {
    write_null_field(w, "matchConfidence");
  }
  write_connectivity_state_field(w, "connectivityState", config.connectivity_state);
  write_opt_string_field(w, "lastTestAt", config.last_test_at);
  write_opt_i64_field(w, "lastTestLatencyMs", config.last_test_latency_ms);
  write_opt_string_field(w, "lastTestError", config.last_test_error);
  write_string_field(w, "hostKeyState", config.host_key_state.word());
  write_opt_string_field(w, "hostKeyFingerprint", config.host_key_fingerprint);
  write_string_field(w, "updatedAt", config.updated_at);
  write_opt_string_field(w, "connectionProfileId", config.connection_profile_id);
  write_opt_string_field(w, "connectionProfileName", config.connection_profile_name);
  w.end_object();
}

}  // namespace corvane
