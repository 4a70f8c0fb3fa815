#include "util/owned_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/wait.h"

namespace corvane {
namespace {

using testing::eventually;

// A door the test opens; bodies wait at it, some also for their stop token.
class Door {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  // Until the door opens or a stop is asked; whether the stop came.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return !changed_.wait(lock, stop, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
};

// The owner's end wakes every body through its token and returns only once each has ended,
// whether it ends by stop_and_join or by the destructor.
TEST(OwnedThreads, TheOwnersEndStopsEveryThreadAndOutlivesThem) {
  for (const bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destructor" : "stop_and_join");
    Door never;
    std::atomic<int> stopped{0};
    std::atomic<int> ended{0};
    auto owner = std::make_unique<OwnedThreads>();
    constexpr int kThreads = 4;
    for (int i = 0; i < kThreads; ++i) {
      owner->start([&](std::stop_token stop) {
        if (never.wait(stop)) ++stopped;
        ++ended;
      });
    }
    ASSERT_TRUE(eventually([&] { return owner->running() == kThreads; }));
    if (by_destructor) {
      owner.reset();
    } else {
      EXPECT_TRUE(owner->stop_and_join(std::chrono::steady_clock::now() + testing::kHangLimit));
      EXPECT_EQ(owner->running(), 0u);
    }
    EXPECT_EQ(stopped, kThreads);
    EXPECT_EQ(ended, kThreads);
  }
}

// A body that does not heed the stop holds the wait only until the deadline; a later wait, or the
// destructor, still joins it once it ends. Threads started after the stop begin stopped.
TEST(OwnedThreads, TheWaitEndsAtTheDeadlineAndLaterThreadsStartStopped) {
  Door door;
  std::atomic<bool> ended{false};
  OwnedThreads owner;
  owner.start([&](std::stop_token) {
    door.wait();
    ended = true;
  });
  EXPECT_FALSE(owner.stop_and_join(std::chrono::steady_clock::now()));
  EXPECT_EQ(owner.running(), 1u);

  std::atomic<bool> started_stopped{false};
  owner.start([&](std::stop_token stop) { started_stopped = stop.stop_requested(); });
  door.open();
  EXPECT_TRUE(owner.stop_and_join(std::chrono::steady_clock::now() + testing::kHangLimit));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(started_stopped);
}

// The last hold on the owner may go on one of its own threads: that thread is not joined (it
// cannot join itself), the others are, and nothing is touched after it is gone.
TEST(OwnedThreads, AThreadThatEndsItsOwnerIsLeftToEnd) {
  Door go;
  std::atomic<bool> other_ended{false};
  std::atomic<bool> last_ended{false};
  auto owner = std::make_shared<OwnedThreads>();
  Door never;
  owner->start([&](std::stop_token stop) {
    (void)never.wait(stop);  // woken by the owner's end
    other_ended = true;
  });
  owner->start([&, hold = owner](std::stop_token) mutable {
    go.wait();
    hold.reset();  // the owner's end, on its own thread
    last_ended = other_ended.load();
  });
  owner.reset();
  go.open();
  EXPECT_TRUE(eventually([&] { return last_ended.load(); }));
}

}  // namespace
}  // namespace corvane
