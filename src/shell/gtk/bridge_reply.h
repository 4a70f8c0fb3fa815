#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/reply_envelopes.h"

namespace corvane {

// Bytes that own the text they show, without a copy of it.
GBytes* owning_bytes(std::string text);

// `text` as a JSON string value.
std::string json_string(std::string_view text);

// The promise of one page message. Settled at most once and released on the main thread,
// wherever the last holder lets go of it.
//
// The answer goes back as text, never as a script value: a value must be made in one of the view's
// script engines, and the view makes those for the messages it hands over and lets them go on its
// own time. Keeping the message's engine alive for a late answer, or making one of our own, left
// two engines side by side, and the view's memory was torn apart once one of them went.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // Main thread only.
  void settle(const std::string& envelope);

 private:
  WebKitScriptMessageReply* reply_;
  bool settled_ = false;
};

// A reply that reaches the page in parts: the call's own promise takes the first, and each later
// part, the closing reply last, answers the page's message asking for the next. Main thread only.
class PartedReply {
 public:
  explicit PartedReply(std::shared_ptr<PendingReply> call) : call_(std::move(call)) {}

  // A part or, with `closing`, the command's reply, in the order the command gave them.
  void give(std::string envelope, bool closing);
  // The page asks for what comes next; one question at a time.
  bool ask(std::shared_ptr<PendingReply> asking);
  // Whether any part went out ahead of the closing reply.
  bool parted() const { return !call_; }
  // Everything, the closing reply too, is with the page.
  bool finished() const { return closed_ && waiting_.empty(); }

 private:
  void hand_over();

  std::shared_ptr<PendingReply> call_;
  std::vector<std::string> waiting_;
  std::shared_ptr<PendingReply> asking_;
  bool closed_ = false;
};

// The parted replies the page may still ask for, by number. A new page starts without any: what
// an earlier page was sent is dropped, and what its commands send later too. Main thread only.
class PartedReplies {
 public:
  struct Ticket {
    std::uint64_t id = 0;
    std::uint64_t page = 0;
  };
  // A number for a call the page has just made.
  Ticket ticket() { return {next_id_++, page_}; }
  // The call's part or closing reply, passed on unless its page has gone.
  void give(const Ticket& ticket, const std::shared_ptr<PartedReply>& reply, std::string envelope, bool closing);
  // False when no reply of that number is waiting, or it has a question already.
  bool ask(std::uint64_t id, std::shared_ptr<PendingReply> asking);
  void new_page();

 private:
  std::map<std::uint64_t, std::shared_ptr<PartedReply>> waiting_;
  std::uint64_t next_id_ = 1;
  std::uint64_t page_ = 0;
};

}  // namespace corvane
