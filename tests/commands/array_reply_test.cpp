/*
 * Checks how an ArrayReply turns runs, each a function that returns the text of a JSON array, into
 * the reply of a command. Runs are added in order with a flag on the last one, and finish then
 * returns the reply. Built with an empty function, the reply joins the runs into one array; built
 * with a part function, it sends the earlier runs out as they are added and keeps the last for
 * finish. Parts arrive from another thread, so PartSink gathers them under a mutex and lets a test
 * wait for a given number.
 */
#include "commands/array_reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane {
namespace {

struct Runs {
  std::vector<std::string> runs;  // the last one ends the reply
  std::string whole;
};

TEST(ArrayReply, JoinedRunsAreOneArray) {
  // Empty runs must leave no stray comma, so "[]", "[4]", "[]" join to "[4]". In the final case a
  // bracket sits inside a string, where it must not be taken for the end of an array.
  const std::vector<Runs> cases = {
      {{}, "[]"},
      {{"[]"}, "[]"},
      {{"[1,2]"}, "[1,2]"},
      {{"[1,2]", "[3]"}, "[1,2,3]"},
      {{"[]", "[4]", "[]"}, "[4]"},
      {{"[[1],{\"a\":[2]}]", "[]", "[\"]\",[]]"}, "[[1],{\"a\":[2]},\"]\",[]]"},
  };
  for (const Runs& c : cases) {
    ArrayReply reply({});
    EXPECT_FALSE(reply.parted());
    // With no runs the loop adds nothing, no run is ever marked as last, and finish still has to
    // give "[]".
    for (std::size_t i = 0; i < c.runs.size(); ++i)
      reply.add([run = c.runs[i]] { return run; }, i + 1 == c.runs.size());
    const CommandReply done = reply.finish();
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.json, c.whole) << "runs " << ::testing::PrintToString(c.runs);
  }
}

// The parts a reply sent, as they arrive from its writing thread.
class PartSink {
 public:
  // The returned function holds a pointer to this sink, so the sink must outlive the reply that
  // calls it. The tests declare the sink first, which destroys it last.
  ReplyPartFn fn() {
    return [this](std::string part) {
      {
        const std::scoped_lock lock(mutex_);
        parts_.push_back(std::move(part));
      }
      // The inner block has released the mutex by now, so a woken waiter can take it at once.
      arrived_.notify_all();
    };
  }
  // Waits, with a deadline no healthy run comes near, until `count` parts have arrived.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The count is checked under the lock before any waiting, so parts that arrived earlier are
    // not missed. A timeout gives false.
    return arrived_.wait_for(lock, std::chrono::minutes(2), [&] { return parts_.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can compare it while more parts may still
  // arrive.
  std::vector<std::string> parts() {
    const std::scoped_lock lock(mutex_);
    return parts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> parts_;
};

ArrayReply::WriteRun text(std::string run) {
  return [run = std::move(run)] { return run; };
}

TEST(ArrayReply, PartsGoOutWhileLaterRunsAreReadAndTheReplyHoldsTheLast) {
  PartSink sink;
  ArrayReply reply(sink.fn());
  EXPECT_TRUE(reply.parted());
  reply.add(text("[1,2]"), false);
  ASSERT_TRUE(sink.wait_for(1)) << "the first part goes out before the next run is added";
  reply.add(text("[]"), false);
  // Atomic because a run may be called on a thread other than the one that reads the flag here.
  std::atomic<bool> last_written = false;
  reply.add(
      [&] {
        last_written = true;
        return std::string("[3]");
      },
      true);
  EXPECT_FALSE(last_written) << "the last run is written by finish, after the database is let go";
  const CommandReply done = reply.finish();
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.json, "[3]");
  // An empty run is still sent as a part of its own, unlike in a joined reply, where it leaves no
  // trace.
  EXPECT_EQ(sink.parts(), (std::vector<std::string>{"[1,2]", "[]"})) << "every part is out when finish returns";

  PartSink none;
  ArrayReply single(none.fn());
  single.add(text("[5]"), true);
  EXPECT_EQ(single.finish().json, "[5]");
  EXPECT_TRUE(none.parts().empty()) << "a reply of one run has no parts";
}

// Records the thread that lets it go, as a run's data would be freed.
class ReleasedOn {
 public:
  explicit ReleasedOn(std::vector<std::thread::id>& threads, std::mutex& mutex) : threads_(&threads), mutex_(&mutex) {}
  // The source is left with null pointers, so its destructor records nothing. Without that, one
  // run could be recorded more than once.
  ReleasedOn(ReleasedOn&& other) noexcept
      : threads_(std::exchange(other.threads_, nullptr)), mutex_(std::exchange(other.mutex_, nullptr)) {}
  ReleasedOn(const ReleasedOn&) = delete;
  ReleasedOn& operator=(const ReleasedOn&) = delete;
  ReleasedOn& operator=(ReleasedOn&&) = delete;
  ~ReleasedOn() {
    if (!threads_) return;
    const std::scoped_lock lock(*mutex_);
    threads_->push_back(std::this_thread::get_id());
  }

 private:
  std::vector<std::thread::id>* threads_;
  std::mutex* mutex_;
};

TEST(ArrayReply, RunsSentAsPartsAreLetGoOnTheCommandsThread) {
  // Both are declared outside the block because the guards' destructors write to them until the
  // reply is gone. Three runs must leave three entries, each the id of this thread.
  std::vector<std::thread::id> threads;
  std::mutex mutex;
  {
    PartSink sink;
    ArrayReply reply(sink.fn());
    for (const bool last : {false, false, true}) {
      // A std::function needs a copyable target: the guard is shared, and let go with the last copy.
      auto guard = std::make_shared<ReleasedOn>(threads, mutex);
      reply.add([guard = std::move(guard)] { return std::string("[1]"); }, last);
    }
    ASSERT_TRUE(sink.wait_for(2));
    EXPECT_TRUE(reply.finish().ok);
  }
  // Freed on the writing thread, a run's memory would contend for the allocator of the thread
  // that is reading the next one.
  EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST(ArrayReply, WholeRunsAreWrittenOnlyByFinish) {
  int written = 0;
  ArrayReply reply({});
  for (const bool last : {false, true}) {
    reply.add(
        [&] {
          ++written;
          return std::string("[7]");
        },
        last);
  }
  EXPECT_EQ(written, 0);
  EXPECT_EQ(reply.finish().json, "[7,7]");
  EXPECT_EQ(written, 2);
}

TEST(ArrayReply, APartThatCannotBeWrittenFailsTheReplyAndStopsTheParts) {
  PartSink sink;
  ArrayReply reply(sink.fn());
  reply.add(text("[1]"), false);
  // The return type is spelled out because a body that just throws would be deduced as void, which
  // does not fit a function returning a string.
  reply.add([]() -> std::string { throw std::runtime_error("out of room"); }, false);
  reply.add(text("[2]"), false);
  reply.add(text("[3]"), true);
  const CommandReply done = reply.finish();
  EXPECT_FALSE(done.ok);
  EXPECT_NE(done.json.find("out of room"), std::string::npos) << done.json;
  // "[2]" was added after the failing run and is never sent, while "[1]", sent before the failure,
  // stays sent.
  EXPECT_EQ(sink.parts(), std::vector<std::string>{"[1]"});
}

}  // namespace
}  // namespace corvane
