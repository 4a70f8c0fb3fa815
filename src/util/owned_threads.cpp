#include "util/owned_threads.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane {

struct OwnedThreads::Shared {
  struct Entry {
    std::thread thread;
    bool ended = false;
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::list<Entry> entries;
  std::stop_source stop;

  // A thread marked ended takes no lock after that, so joining it under the lock cannot wait
  // for the lock.
  void join_ended_locked() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
      it = entries.erase(it);
    }
  }

  bool only_caller_left_locked() const {
    const auto self = std::this_thread::get_id();
    for (const auto& entry : entries) {
      if (!entry.ended && entry.thread.get_id() != self) return false;
    }
    return true;
  }
};

OwnedThreads::OwnedThreads() : shared_(std::make_shared<Shared>()) {}

OwnedThreads::~OwnedThreads() {
  std::list<Shared::Entry> others;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop.request_stop();
    const auto self = std::this_thread::get_id();
    for (auto it = shared_->entries.begin(); it != shared_->entries.end();) {
      const auto next = std::next(it);
      if (it->thread.get_id() == self) {
        // The body that let go of the owner runs on: it marks its entry, which stays with the
        // shared state it holds, and nobody is left to join it.
        it->thread.detach();
      } else {
        others.splice(others.end(), shared_->entries, it);
      }
      it = next;
    }
  }
  // Outside the lock, which the ending threads take to mark themselves; a spliced entry stays
  // where its thread finds it.
  for (auto& entry : others) entry.thread.join();
}

void OwnedThreads::start(std::move_only_function<void(std::stop_token)> body) {
  std::lock_guard lock(shared_->mutex);
  shared_->join_ended_locked();
  const auto entry = shared_->entries.emplace(shared_->entries.end());
  try {
    // The thread waits for this lock before it marks its entry, so the entry is whole by then.
    entry->thread = std::thread([shared = shared_, entry, body = std::move(body)]() mutable {
      body(shared->stop.get_token());
      // What the body holds goes before the owner hears that it ended.
      body = nullptr;
      std::lock_guard ended(shared->mutex);
      entry->ended = true;
      shared->changed.notify_all();
    });
  } catch (...) {
    shared_->entries.erase(entry);
    throw;
  }
}

bool OwnedThreads::stop_and_join(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  shared_->stop.request_stop();
  const bool ended = shared_->changed.wait_until(lock, deadline, [this] { return shared_->only_caller_left_locked(); });
  shared_->join_ended_locked();
  return ended;
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lock(shared_->mutex);
  std::size_t count = 0;
  for (const auto& entry : shared_->entries) count += entry.ended ? 0 : 1;
  return count;
}

}  // namespace corvane
