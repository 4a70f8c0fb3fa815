/*
 * Answers the page's questions about servers: the whole list, one server in detail, and one
 * server's check history. The detail and history handlers gather their data in a single database
 * step through a reader function, then write the JSON once the step is over. The list works
 * differently: it hands over runs of servers from inside the step, so that an ArrayReply can pass
 * early ones on while later ones are still being read.
 */
#include "commands/server_commands.h"

#include <algorithm>
#include <limits>

#include "app/app_state.h"
#include "commands/array_reply.h"
#include "dizoz/client.h"
#include "health/evaluation/expected_services.h"
#include "persistence/db.h"
#include "persistence/page_cache.h"
#include "persistence/repositories/health_samples.h"
#include "persistence/repositories/server_list.h"
#include "persistence/repositories/servers.h"
#include "persistence/repositories/settings.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

// Entries in one part of the server list: about 330 KB of JSON, which the page reads in a
// millisecond or two while the next part is read.
constexpr std::size_t kServerListPartSize = 250;

// The expectations appear twice: as stored for this server, and as they work out once
// expected_services has combined the stored ones with the server itself.
struct ServerDetail {
  ServerListItem item;
  std::optional<HealthSample> latest_sample;
  std::optional<HealthSample> latest_successful_sample;
  std::vector<ServiceExpectation> expectations;
  std::vector<ServiceExpectation> effective_expectations;
};

struct ServerHistory {
  std::vector<HealthSample> successful;
  std::vector<HealthError> failures;
  std::vector<HealthSample> attempts;
};

// The address is the root page of the web host and does not depend on the server being shown.
std::string dizoz_dashboard_url() { return "https://" + std::string(DizozClient::kWebHost) + "/"; }

void write_optional_sample(JsonWriter& w, std::string_view key, const std::optional<HealthSample>& sample) {
  w.key(key);
  if (sample) {
    write_health_sample(w, *sample);
  } else {
    w.null_value();
  }
}

void write_samples_field(JsonWriter& w, std::string_view key, const std::vector<HealthSample>& samples) {
  w.key(key);
  w.begin_array();
  for (const auto& sample : samples) write_health_sample(w, sample);
  w.end_array();
}

Result<ServerDetail> read_server_detail(Connection& c, const std::string& id) {
  const auto loaded = CVN_TRY(fetch_settings(c));
  // The list query is reused with a single id, so the detail view shows the same item as the list.
  // An empty result means there is no such server.
  auto items = CVN_TRY(fetch_server_list(c, std::vector<std::string>{id}, loaded.settings.stale_after_hours));
  if (items.empty()) return fail(server_not_found());
  ServerDetail detail;
  detail.item = std::move(items.front());
  const auto stored = CVN_TRY(fetch_service_expectations(c, id));
  for (const auto& [key, word] : stored) detail.expectations.push_back({key, StoredExpectation(word)});
  detail.effective_expectations = expected_services(detail.item.server, stored);
  // The last argument asks for successful samples only. With false, the latest sample may be a
  // failed one, so the two fields can differ after a failed check.
  detail.latest_sample = CVN_TRY(fetch_latest_sample_with_report(c, id, false));
  detail.latest_successful_sample = CVN_TRY(fetch_latest_sample_with_report(c, id, true));
  return detail;
}

Result<ServerHistory> read_server_history(Connection& c, const std::string& id, std::int64_t limit) {
  // The fetched record is not kept; the call is there for its failure, which ends the read before
  // any history is fetched for an id that cannot be loaded.
  CVN_TRY(fetch_server(c, id));
  ServerHistory history;
  // The limit goes to each of the three reads separately, so a limit of 100 allows up to 300
  // entries in the reply.
  history.successful = CVN_TRY(fetch_server_samples(c, id, true, limit));
  history.failures = CVN_TRY(fetch_server_errors(c, id, limit));
  history.attempts = CVN_TRY(fetch_server_samples(c, id, false, limit));
  return history;
}

}  // namespace

std::int64_t server_history_limit(std::optional<std::int64_t> requested) {
  if (!requested) return 100;
  // A request of 0 becomes 1 and 5000 becomes 1000; neither is an error.
  return std::clamp<std::int64_t>(*requested, 1, 1000);
}

CommandReply list_servers_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  ArrayReply reply(args.reply_parts());
  // In parts, the page takes in the first servers while the later ones are read; whole, the
  // samples are read in stored order, which reads far fewer pages than list order.
  const std::size_t run_size = reply.parted() ? kServerListPartSize : std::numeric_limits<std::size_t>::max();
  CVN_TRY(state->db->step([&](Connection& c) -> Result<void> {
    // A sync may have changed the fleet since the cache was last fitted.
    CVN_TRY(fit_page_cache(c));
    const auto loaded = CVN_TRY(fetch_settings(c));
    return fetch_server_list_in_runs(c, loaded.settings.stale_after_hours, run_size,
                                     [&](ServerListRun run, bool last) -> Result<void> {
                                       // The run is moved into the closure because it must outlive
                                       // this callback; its JSON is made when the closure is
                                       // called. The last flag tells the reply that no further run
                                       // follows.
                                       reply.add([run = std::move(run)] { return run.json(); }, last);
                                       return {};
                                     });
  }),
          reply_error);
  // Reached only when the step succeeded; a failure in it has already returned its own error
  // reply.
  return reply.finish();
}

CommandReply get_server_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto id = CVN_TRY(args.text("id"), reply_plain);
  const auto detail = CVN_TRY(state->db->step([&](Connection& c) { return read_server_detail(c, id); }), reply_error);
  JsonWriter w;
  w.begin_object();
  w.key("item");
  write_server_list_item(w, detail.item);
  write_optional_sample(w, "latestSample", detail.latest_sample);
  write_optional_sample(w, "latestSuccessfulSample", detail.latest_successful_sample);
  w.key("expectations");
  write_service_expectations(w, detail.expectations);
  w.key("effectiveExpectations");
  write_service_expectations(w, detail.effective_expectations);
  write_string_field(w, "dizozUrl", dizoz_dashboard_url());
  w.end_object();
  return reply_value(w.take());
}

CommandReply get_server_history_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto id = CVN_TRY(args.text("id"), reply_plain);
  auto requested = CVN_TRY(args.optional_integer("limit"), reply_plain);
  const std::int64_t limit = server_history_limit(requested);
  const auto history =
      CVN_TRY(state->db->step([&](Connection& c) { return read_server_history(c, id, limit); }), reply_error);
  JsonWriter w;
  w.begin_object();
  write_samples_field(w, "successful", history.successful);
  write_health_errors_field(w, "failures", history.failures);
  write_samples_field(w, "attempts", history.attempts);
  w.end_object();
  return reply_value(w.take());
}

}  // namespace corvane
