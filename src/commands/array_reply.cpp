#include "commands/array_reply.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/command_args.h"

namespace corvane {

namespace {

bool empty_array(const std::string& array) { return array.size() <= 2; }

}  // namespace

// Writes and sends the queued runs in order. Not the command pool: a part is written while the
// command holds the database, and a pool full of commands waiting for it would never get to it.
class ArrayReply::Writer {
 public:
  explicit Writer(const ReplyPartFn& parts) : parts_(parts), thread_([this] { work(); }) {}
  ~Writer() {
    {
      const std::scoped_lock lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  void queue(WriteRun write) {
    {
      const std::scoped_lock lock(mutex_);
      queued_.push_back(std::move(write));
    }
    changed_.notify_all();
  }

  // Until every queued run has gone out; what writing one threw, if anything. The runs written
  // are let go here, on the caller's thread.
  std::exception_ptr drain() {
    std::vector<WriteRun> written;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.empty() && !busy_; });
    written.swap(written_);
    return failure_;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;
      WriteRun write = std::move(queued_.front());
      queued_.pop_front();
      busy_ = true;
      // After a failure nothing more goes out: the reply ends with the error.
      const bool send = !failure_;
      lock.unlock();
      std::exception_ptr failed;
      try {
        if (send) parts_(write());
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed) failure_ = failed;
      // Not let go on this thread: the run's memory belongs to the command's thread, and freeing
      // it here would contend for its allocator's lock while the command reads the next run.
      written_.push_back(std::move(write));
      busy_ = false;
      changed_.notify_all();
    }
  }

  const ReplyPartFn& parts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WriteRun> queued_;
  std::vector<WriteRun> written_;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  // Last, so that it starts once the rest exists and is joined before the rest goes.
  std::jthread thread_;
};

ArrayReply::ArrayReply(ReplyPartFn parts) : parts_(std::move(parts)) {}

ArrayReply::~ArrayReply() = default;

bool ArrayReply::have_writer() {
  if (writer_) return true;
  if (no_thread_) return false;
  try {
    writer_ = std::make_unique<Writer>(parts_);
    return true;
  } catch (const std::system_error&) {
    // No thread to be had: the parts are written by finish(), still in order.
    no_thread_ = true;
    return false;
  }
}

void ArrayReply::add(WriteRun write, bool last) {
  if (parts_ && !last && have_writer()) {
    writer_->queue(std::move(write));
    return;
  }
  unwritten_.push_back(std::move(write));
}

void ArrayReply::keep(std::string run) {
  if (parts_ || !kept_ || empty_array(*kept_)) {
    kept_ = std::move(run);
    return;
  }
  if (empty_array(run)) return;
  // "[a,b]" and "[c]" become "[a,b,c]".
  kept_->back() = ',';
  kept_->append(run, 1);
}

CommandReply ArrayReply::finish() {
  if (writer_) {
    if (const std::exception_ptr failed = writer_->drain()) {
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& fault) {
        return reply_error(app_error_from_task(fault.what()));
      } catch (...) {
        return reply_error(app_error_from_task("unknown failure"));
      }
    }
  }
  for (std::size_t i = 0; i < unwritten_.size(); ++i) {
    std::string run = unwritten_[i]();
    // Runs of about one size join into one array: room for all of them (and an eighth more) at
    // once, rather than a string doubled into fresh memory again and again.
    if (!parts_ && i == 0 && unwritten_.size() > 1) run.reserve(run.size() / 8 * 9 * unwritten_.size());
    if (parts_ && i + 1 < unwritten_.size()) {
      parts_(std::move(run));
    } else {
      keep(std::move(run));
    }
  }
  unwritten_.clear();
  return reply_value(kept_ ? std::move(*kept_) : std::string("[]"));
}

}  // namespace corvane
