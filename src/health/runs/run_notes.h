#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/health_run.h"

namespace corvane {

class Database;

// What this session knows of its runs beyond their rows: why some of a run's readings could not
// be stored, and the end its row could not be made to say.
class RunNotes {
 public:
  void note_storage_error(const std::string& run_id, const std::string& message);
  std::optional<std::string> storage_error(std::string_view run_id) const;
  void note_unstored_ending(HealthRun ending);
  // The row as this session knows it: a row still "running" whose end could not be stored
  // answers that end.
  HealthRun as_known(HealthRun row) const;
  bool has_unstored_ending(std::string_view run_id) const;
  // Writes the ends that could not be stored before; those that still fail stay for next time.
  void store_unstored_endings(Database& db);

 private:
  struct RunNote {
    std::optional<std::string> storage_error;
    std::optional<HealthRun> unstored_ending;
  };
  mutable std::mutex mutex_;
  std::map<std::string, RunNote, std::less<>> notes_;
};

}  // namespace corvane
