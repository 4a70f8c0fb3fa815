/*
 * Runs a callable on a pthread of chosen stack size while the caller waits in join. The job sits
 * on the caller's stack and is shared by pointer: the thread writes the failure text, and the
 * caller reads it only after joining.
 */
#include "util/stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace corvane {

namespace {

struct ThreadWork {
  std::string name;
  std::function<void()> work;
  std::optional<std::string> failure;
};

void* thread_main(void* arg) {
  auto& job = *static_cast<ThreadWork*>(arg);
  ::pthread_setname_np(::pthread_self(), job.name.c_str());
  // An exception that left a thread's start function would end the whole process, so its text is
  // carried back in the job.
  try {
    job.work();
  } catch (const std::exception& error) {
    job.failure = error.what();
  } catch (...) {
    job.failure = "unknown exception";
  }
  return nullptr;
}

}  // namespace

std::expected<void, StackThreadError> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                                               std::function<void()> work) {
  ThreadWork job{name.substr(0, 15), std::move(work), std::nullopt};
  pthread_attr_t attr;
  if (const int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(StackThreadError{StackThreadError::Kind::not_started, std::strerror(rc)});
  }
  int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = ::pthread_create(&thread, &attr, thread_main, &job);
  ::pthread_attr_destroy(&attr);
  // One check covers both calls: a refused stack size skips pthread_create, leaving no thread to
  // join.
  if (rc != 0) return std::unexpected(StackThreadError{StackThreadError::Kind::not_started, std::strerror(rc)});
  if (const int join = ::pthread_join(thread, nullptr); join != 0) {
    return std::unexpected(StackThreadError{StackThreadError::Kind::failed, std::strerror(join)});
  }
  if (job.failure) return std::unexpected(StackThreadError{StackThreadError::Kind::failed, *job.failure});
  return {};
}

}  // namespace corvane
