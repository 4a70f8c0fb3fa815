/*
 * Writes the outcome of a sync as JSON: its counts, its site summaries and the result for one
 * account. The write functions add a value to the caller's writer, so they can be nested, as the
 * account result does with its counts; the to_json functions run the same writers on a fresh one
 * and return the text.
 */
#include "records/sync_records.h"

namespace corvane {

void write_sync_counts(JsonWriter& w, const SyncCounts& counts) {
  w.begin_object();
  write_i64_field(w, "organizations", counts.organizations);
  write_i64_field(w, "added", counts.added);
  write_i64_field(w, "updated", counts.updated);
  write_i64_field(w, "unchanged", counts.unchanged);
  write_i64_field(w, "markedMissing", counts.marked_missing);
  write_i64_field(w, "restored", counts.restored);
  write_i64_field(w, "sitesImported", counts.sites_imported);
  w.end_object();
}

std::string sync_counts_to_json(const SyncCounts& counts) {
  JsonWriter w;
  write_sync_counts(w, counts);
  return w.take();
}

// No sites gives an empty array, not null.
void write_site_summaries(JsonWriter& w, std::span<const SiteSummary> sites) {
  w.begin_array();
  for (const SiteSummary& site : sites) {
    w.begin_object();
    write_string_field(w, "name", site.name);
    write_opt_string_field(w, "status", site.status);
    write_string_list_field(w, "aliases", site.aliases);
    w.end_object();
  }
  w.end_array();
}

std::string site_summaries_to_json(std::span<const SiteSummary> sites) {
  JsonWriter w;
  write_site_summaries(w, sites);
  return w.take();
}

void write_account_sync_result(JsonWriter& w, const AccountSyncResult& result) {
  w.begin_object();
  write_string_field(w, "accountId", result.account_id);
  write_string_field(w, "accountName", result.account_name);
  // The status is a plain enum value here, so its word is looked up in the table.
  write_string_field(w, "status", kSyncOutcomeWords.word(result.status));
  w.key("counts");
  write_sync_counts(w, result.counts);
  write_string_list_field(w, "errors", result.errors);
  w.end_object();
}

}  // namespace corvane
