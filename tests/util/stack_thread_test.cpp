/*
 * Checks run_on_thread_with_stack, which runs a callable on a new named thread and returns once it
 * has finished, so the locals it fills can be read straight afterwards. The error kind separates
 * work that threw from a thread that never started.
 */
#include "util/stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace corvane {
namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

TEST(StackThread, WorkRunsOnAThreadWithTheRequestedStackAndName) {
  std::size_t stack = 0;
  // Linux allows 15 characters and a NUL in a thread name, so the 19 given are cut to
  // "cvn-context-bui".
  char name[16] = {};
  pthread_t worker{};
  const auto result = run_on_thread_with_stack(kEightMiB, "cvn-context-builder", [&] {
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda; stack then stays 0 and the size check below fails as
    // well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    worker = pthread_self();
  });
  ASSERT_TRUE(result);
  EXPECT_GE(stack, kEightMiB);
  EXPECT_STREQ(name, "cvn-context-bui");
  EXPECT_FALSE(pthread_equal(worker, pthread_self()));
}

TEST(StackThread, AnExceptionOfTheWorkIsAFailure) {
  const auto result = run_on_thread_with_stack(kEightMiB, "t", [] { throw std::runtime_error("no context"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StackThreadError::Kind::failed);
  EXPECT_EQ(result.error().message, "no context");
}

TEST(StackThread, AStackThatCannotBeHadMeansTheThreadNeverStarts) {
  bool ran = false;
  // 2^52 bytes is 4 PiB, more than the usual 128 TiB of user address space.
  const auto result = run_on_thread_with_stack(std::size_t{1} << 52, "t", [&] { ran = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StackThreadError::Kind::not_started);
  EXPECT_FALSE(result.error().message.empty());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvane
