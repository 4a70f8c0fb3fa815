#include "util/ticket_lock.h"

#include <utility>

namespace corvane {

TicketLock::Ticket::Ticket(Ticket&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), number_(other.number_) {}

TicketLock::Ticket::~Ticket() {
  if (lock_) lock_->give_up(number_);
}

TicketLock::Hold::Hold(Hold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

TicketLock::Hold::~Hold() {
  if (lock_) lock_->release();
}

TicketLock::Ticket TicketLock::take_ticket() {
  std::lock_guard guard(mutex_);
  // The place is made now, so that handing the ticket in or giving it up needs no memory.
  places_.try_emplace(next_ticket_);
  return Ticket(this, next_ticket_++);
}

void TicketLock::when_served(Ticket ticket, Start start) {
  std::unique_lock guard(mutex_);
  // Handed in: the ticket gives nothing up when it goes.
  ticket.lock_ = nullptr;
  Place& place = places_.at(ticket.number_);
  place.start = std::move(start);
  place.handed_in = true;
  serve(guard);
}

void TicketLock::give_up(std::uint64_t number) {
  std::unique_lock guard(mutex_);
  places_.at(number).given_up = true;
  serve(guard);
}

void TicketLock::release() {
  std::unique_lock guard(mutex_);
  held_ = false;
  ++now_serving_;
  serve(guard);
}

void TicketLock::serve(std::unique_lock<std::mutex>& guard) {
  // One thread serves at a time; a start that lets go of its hold at once is served in this
  // loop instead of in a call inside it.
  if (serving_) return;
  serving_ = true;
  while (!held_) {
    const auto place = places_.find(now_serving_);
    // The ticket of this turn has not been handed in yet: its own call serves it.
    if (place == places_.end() || (!place->second.handed_in && !place->second.given_up)) break;
    if (place->second.given_up) {
      places_.erase(place);
      ++now_serving_;
      continue;
    }
    Start start = std::move(place->second.start);
    places_.erase(place);
    held_ = true;
    guard.unlock();
    try {
      start(Hold(this));
    } catch (...) {
      // Its hold went with the unwinding; a start that throws must not stop the line behind it.
    }
    start = nullptr;
    guard.lock();
  }
  serving_ = false;
}

std::uint64_t TicketLock::waiting() const {
  std::lock_guard guard(mutex_);
  const std::uint64_t unserved = next_ticket_ - now_serving_;
  // The ticket being served holds the lock, when it does.
  return held_ ? unserved - 1 : unserved;
}

}  // namespace corvane
