#include "commands/array_reply.h"

#include "commands/command_args.h"

namespace corvane {

namespace {

bool empty_array(const std::string& array) { return array.size() <= 2; }

}  // namespace

void ArrayReply::add(std::string run, bool last) {
  if (parts_ && !last) {
    parts_(std::move(run));
    return;
  }
  if (parts_ || !kept_ || empty_array(*kept_)) {
    kept_ = std::move(run);
    return;
  }
  if (empty_array(run)) return;
  // "[a,b]" and "[c]" become "[a,b,c]".
  kept_->back() = ',';
  kept_->append(run, 1);
}

CommandReply ArrayReply::finish() { return reply_value(kept_ ? std::move(*kept_) : std::string("[]")); }

}  // namespace corvane
