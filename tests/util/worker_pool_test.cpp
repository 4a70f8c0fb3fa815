#include "util/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "support/wait.h"

namespace corvane {
namespace {

using testing::eventually;

// Jobs beyond the bound wait, in the order given, for a thread to come free; threads end once
// nothing is left to run.
TEST(WorkerPool, BoundedThreadsFirstComeFirstStartedNoneWhenIdle) {
  WorkerPool pool(3);
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int most = 0;
  std::vector<int> started;
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(pool.submit([&, i] {
      std::unique_lock lock(mutex);
      started.push_back(i);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      --running;
    }));
  }
  {
    std::unique_lock lock(mutex);
    // The first three hold their threads; nothing else has started.
    ASSERT_TRUE(changed.wait_for(lock, testing::kHangLimit, [&] { return started.size() == 3; }));
    EXPECT_EQ(pool.workers(), 3u);
    open = true;
    changed.notify_all();
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return started.size() == kJobs;
  }));
  EXPECT_TRUE(eventually([&] { return pool.workers() == 0; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(most, 3);
  // The first three given were the three that ran first; every job ran once.
  EXPECT_EQ(std::set<int>(started.begin(), started.begin() + 3), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(std::set<int>(started.begin(), started.end()).size(), static_cast<std::size_t>(kJobs));
}

// A job that throws ends there; its thread goes on with the jobs behind it.
TEST(WorkerPool, AJobThatThrowsLeavesItsThreadToTheNext) {
  WorkerPool pool(1);
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.submit([] { throw std::bad_alloc(); }));
  ASSERT_TRUE(pool.submit([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran == 1 && pool.workers() == 0; }));
}

// The pool's end waits for every job, queued ones too: none runs on after the pool is gone.
TEST(WorkerPool, ItsEndWaitsForEveryJob) {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> finished{0};
  constexpr int kJobs = 6;
  {
    WorkerPool pool(2);
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        {
          std::unique_lock lock(mutex);
          opened.wait(lock, [&] { return open; });
        }
        ++finished;
      }));
    }
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  EXPECT_EQ(finished, kJobs);
}

}  // namespace
}  // namespace corvane
