/*
 * Carries command answers back to the page, whole or in parts. A PendingReply settles one WebKit
 * reply; a PartedReply answers the original call with its first envelope and queues the rest for
 * later questions; PartedReplies finds these by ticket id and forgets them when the page changes.
 * The parted types take no lock, so their calls belong on one thread, in the bridge the main one.
 */
#include "shell/gtk/bridge_reply.h"

#include "shell/gtk/main_thread.h"
#include "util/glib_ptr.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

void release_string(gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)).reset(); }

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

GBytes* owning_bytes(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const gsize size = owned->size();
  const char* data = owned->data();
  // The bytes use the string's own buffer without a copy; release_string deletes the string when
  // the last reference goes.
  return g_bytes_new_with_free_func(data, size, release_string, owned.release());
}

PendingReply::PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

PendingReply::~PendingReply() {
  // The last owner may let go on another thread, so the unref is posted. The lambda captures the
  // raw pointer because this object is gone by the time it runs.
  post_to_main_thread([reply = reply_] { webkit_script_message_reply_unref(reply); });
}

// The page's script takes the text of the rejection as the envelope (see the bridge script).
void PendingReply::settle(const std::string& envelope) {
  if (settled_) return;
  settled_ = true;
  webkit_script_message_reply_return_error_message(reply_, envelope.c_str());
}

void PartedReply::give(std::string envelope, bool closing) {
  if (closed_) return;
  closed_ = closing;
  // With parts A and B and a closing C, A answers the call here, while B and C queue up for
  // questions.
  if (call_) {
    call_->settle(envelope);
    call_.reset();
    return;
  }
  waiting_.push_back(std::move(envelope));
  hand_over();
}

bool PartedReply::ask(std::shared_ptr<PendingReply> asking) {
  // One question at a time, and none before the call itself has been answered.
  if (asking_ || call_) return false;
  asking_ = std::move(asking);
  hand_over();
  return true;
}

// Everything waiting goes in one answer: each answer costs the page a round trip, and a page
// that is busy drawing while the parts come would otherwise pay one for each.
void PartedReply::hand_over() {
  if (!asking_ || waiting_.empty()) return;
  std::string joined = waiting_.size() == 1 ? std::string() : joined_envelopes(waiting_);
  // Empty when one envelope waits or the joining gave no text; then only the first goes, and the
  // others stay for the next question.
  if (joined.empty()) {
    asking_->settle(waiting_.front());
    waiting_.erase(waiting_.begin());
  } else {
    asking_->settle(joined);
    waiting_.clear();
  }
  asking_.reset();
}

void PartedReplies::give(const Ticket& ticket, const std::shared_ptr<PartedReply>& reply, std::string envelope,
                         bool closing) {
  // new_page raises page_, so tickets from the earlier document no longer match.
  if (ticket.page != page_) return;
  // Worked out before reply->give changes the reply's state. A reply that comes whole closes at
  // once and is never entered in waiting_.
  const bool first_part = !reply->parted() && !closing;
  reply->give(std::move(envelope), closing);
  if (first_part) waiting_.emplace(ticket.id, reply);
  if (reply->finished()) waiting_.erase(ticket.id);
}

bool PartedReplies::ask(std::uint64_t id, std::shared_ptr<PendingReply> asking) {
  const auto it = waiting_.find(id);
  if (it == waiting_.end() || !it->second->ask(std::move(asking))) return false;
  // This question may have taken the last envelope of a closed reply, whose entry is then no
  // longer needed.
  if (it->second->finished()) waiting_.erase(it);
  return true;
}

void PartedReplies::new_page() {
  waiting_.clear();
  ++page_;
}

}  // namespace corvane
