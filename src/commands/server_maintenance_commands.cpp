/*
 * Changes a server's local records and opens links to the web host. The changing handlers check
 * the words they are given against known tables, do their work in one database step and answer
 * null. The link handler uses neither state nor database: checked_dizoz_link decides what may be
 * opened, and only its result reaches the shell.
 */
#include "commands/server_maintenance_commands.h"

#include "app/app_state.h"
#include "dizoz/client.h"
#include "health/evaluation/expected_services.h"
#include "persistence/db.h"
#include "persistence/repositories/server_list.h"
#include "persistence/repositories/servers.h"
#include "security/web_link.h"
#include "util/time.h"

namespace corvane {

Result<std::string> checked_dizoz_link(std::string_view url) {
  const auto link = parse_web_link(url);
  if (!link) return fail(AppError::validation("Invalid URL."));
  // All three tests must pass, and the host must match exactly: an http link to the right host is
  // refused, and so is an https link to a subdomain of it.
  if (link->scheme != "https" || !link->plain_host || link->host != DizozClient::kWebHost) {
    return fail(AppError::validation("Only https://" + std::string(DizozClient::kWebHost) + " links can be opened."));
  }
  return serialize_web_link(*link);
}

CommandReply set_server_state_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto id = CVN_TRY(args.text("id"), reply_plain);
  auto dizoz_state = CVN_TRY(args.text("dizozState"), reply_plain);
  // The word is parsed before the database is touched, so the update receives a known state and
  // not the page's text.
  const auto known_state = kDizozStateWords.parse(dizoz_state);
  if (!known_state) return reply_error(AppError::validation("Invalid server state."));
  CVN_TRY(state->db->step([&](Connection& c) -> Result<void> {
    const auto rows = CVN_TRY(update_server_state(c, id, *known_state));
    // An update that matched no row raises no database error, so the row count is what tells an
    // unknown id from a change that was made.
    if (rows == 0) return fail(server_not_found());
    return {};
  }),
          reply_error);
  return reply_value("null");
}

CommandReply delete_local_server_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto id = CVN_TRY(args.text("id"), reply_plain);
  CVN_TRY(state->db->step([&](Connection& c) { return delete_server(c, id); }), reply_error);
  return reply_value("null");
}

CommandReply set_service_expectation_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_id = CVN_TRY(args.text("serverId"), reply_plain);
  auto service_key = CVN_TRY(args.text("serviceKey"), reply_plain);
  auto expectation = CVN_TRY(args.text("expectation"), reply_plain);
  if (!is_known_service_key(service_key)) return reply_error(AppError::validation("Unknown service."));
  CVN_TRY(state->db->step([&](Connection& c) -> Result<void> {
    // Looked up first so that an expectation is not stored for a server that cannot be loaded. It
    // also sets the order of errors: an unknown server is reported before a bad expectation word.
    CVN_TRY(fetch_server(c, server_id));
    const auto known = kExpectationWords.parse(expectation);
    if (!known) return fail(AppError::validation("Expectation must be required, ignored or auto."));
    // Automatic is the absence of a row: the defaults of the server's type apply again.
    if (*known == Expectation::automatic) return delete_service_expectation(c, server_id, service_key);
    // Stores the table's own word for the parsed value, with the current time.
    return upsert_service_expectation(c, server_id, service_key, kExpectationWords.word(*known), now_rfc3339());
  }),
          reply_error);
  return reply_value("null");
}

CommandReply open_dizoz_link_command(const CommandArgs& args) {
  auto url = CVN_TRY(args.text("url"), reply_plain);
  const auto link = CVN_TRY(checked_dizoz_link(url), reply_error);
  // The shell is given the rewritten link, not the text from the page.
  if (auto opened = args.app()->shell().open_link(link); !opened) {
    return reply_error(AppError::internal("Could not open browser: " + opened.error()));
  }
  return reply_value("null");
}

}  // namespace corvane
