#pragma once

#include <optional>
#include <string>

#include "core/shell.h"

namespace corvane {

// A reply that is one JSON array, written run by run. Where the caller takes parts, each run but
// the last goes out as soon as it is written and the reply holds the last; otherwise the runs are
// joined into one array.
class ArrayReply {
 public:
  explicit ArrayReply(ReplyPartFn parts) : parts_(std::move(parts)) {}

  // Whether runs go out as parts, so that writing the array in several runs pays.
  bool parted() const { return static_cast<bool>(parts_); }
  // `run` is a JSON array; `last` marks the one that ends the reply.
  void add(std::string run, bool last);
  // The reply: the last run, or the whole array; "[]" when nothing was added.
  CommandReply finish();

 private:
  ReplyPartFn parts_;
  std::optional<std::string> kept_;
};

}  // namespace corvane
