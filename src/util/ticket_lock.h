#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvane {

// A mutual-exclusion lock served in the order places in its line were taken, with nobody
// blocked while waiting: a caller takes a ticket when it arrives, hands in later what to start
// when its turn comes, and holds the lock for as long as it keeps the Hold it is given.
class TicketLock {
 public:
  class Hold;

  // A place in line. Dropped without being handed in, it gives its turn to the next.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class TicketLock;
    Ticket(TicketLock* lock, std::uint64_t number) : lock_(lock), number_(number) {}
    TicketLock* lock_;
    std::uint64_t number_;
  };

  // The lock itself; letting it go serves the next ticket.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class TicketLock;
    explicit Hold(TicketLock* lock) : lock_(lock) {}
    TicketLock* lock_;
  };

  using Start = std::function<void(Hold)>;

  TicketLock() = default;
  TicketLock(const TicketLock&) = delete;
  TicketLock& operator=(const TicketLock&) = delete;

  // Throws std::bad_alloc when no place can be made; no ticket was taken then.
  Ticket take_ticket();
  // Calls `start` with the lock once every earlier ticket has let it go or given up, at once
  // when that is already so. It runs on whichever thread ended the turn before it, so it must
  // only hand its work on (to a thread), never do it there. A start that throws gives its turn up.
  void when_served(Ticket ticket, Start start);
  // Tickets taken and not yet served.
  std::uint64_t waiting() const;

 private:
  struct Place {
    Start start;
    bool handed_in = false;
    bool given_up = false;
  };
  void give_up(std::uint64_t number);
  void release();
  // Serves the tickets whose turn has come; with the mutex held, returns with it held.
  void serve(std::unique_lock<std::mutex>& guard);

  mutable std::mutex mutex_;
  std::uint64_t next_ticket_ = 0;
  // The ticket whose turn it is: holding the lock, or not yet handed in.
  std::uint64_t now_serving_ = 0;
  bool held_ = false;
  // Another thread is in serve(), and will see any change made meanwhile.
  bool serving_ = false;
  std::map<std::uint64_t, Place> places_;
};

}  // namespace corvane
