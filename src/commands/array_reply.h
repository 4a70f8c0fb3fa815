#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/shell.h"

namespace corvane {

// A reply that is one JSON array, written run by run. Where the caller takes parts, each run but
// the last is written and sent on a thread of the reply's own while the command reads the next,
// and the reply holds the last; otherwise the runs are joined into one array. What is not sent
// as a part is written by finish(), so that a command can add runs while it holds the database
// and write the rest once it has let go.
class ArrayReply {
 public:
  // Gives one run's JSON array.
  using WriteRun = std::function<std::string()>;

  explicit ArrayReply(ReplyPartFn parts);
  ArrayReply(const ArrayReply&) = delete;
  ArrayReply& operator=(const ArrayReply&) = delete;
  // Waits for the parts still being written and sends them.
  ~ArrayReply();

  // Whether runs go out as parts, so that writing the array in several runs pays.
  bool parted() const { return static_cast<bool>(parts_); }
  // `last` marks the run that ends the reply. Never throws for a part that failed to be written.
  void add(WriteRun write, bool last);
  // Once every earlier part has gone out: the last run, or the whole array ("[]" when nothing was
  // added), or the failure of a part.
  CommandReply finish();

 private:
  class Writer;
  bool have_writer();
  void keep(std::string run);

  ReplyPartFn parts_;
  std::vector<WriteRun> unwritten_;
  std::optional<std::string> kept_;
  std::unique_ptr<Writer> writer_;
  bool no_thread_ = false;
};

}  // namespace corvane
