#include "shell/gtk/bridge_reply.h"

#include <charconv>

#include "shell/gtk/main_thread.h"
#include "util/glib_ptr.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

void release_string(gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)).reset(); }

// Sized once: a reply of megabytes is copied here once, not again when the brace goes on. In
// ASCII only, the page's engine keeps the text at one byte a character all the way through; one
// character beyond ASCII would make it two, and the conversion several times slower.
std::string envelope_of(std::string_view head, std::string_view json) {
  std::string out;
  out.reserve(head.size() + json.size() + 1);
  out += head;
  append_json_as_ascii(out, json);
  out += '}';
  return out;
}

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
  return g_bytes_new_with_free_func(data, size, release_string, owned.release());
}

std::string reply_envelope(bool ok, std::string_view json) {
  return envelope_of(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)", json);
}

std::string part_envelope(std::uint64_t parted_id, std::string_view part_json) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), parted_id);
  std::string head = R"({"ok":true,"more":)";
  head.append(digits, written.ptr);
  head += R"(,"value":)";
  return envelope_of(head, part_json);
}

PendingReply::PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

PendingReply::~PendingReply() {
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
  if (call_) {
    call_->settle(envelope);
    call_.reset();
    return;
  }
  waiting_.push_back(std::move(envelope));
  hand_over();
}

bool PartedReply::ask(std::shared_ptr<PendingReply> asking) {
  if (asking_ || call_) return false;
  asking_ = std::move(asking);
  hand_over();
  return true;
}

void PartedReply::hand_over() {
  if (!asking_ || waiting_.empty()) return;
  asking_->settle(waiting_.front());
  waiting_.pop_front();
  asking_.reset();
}

void PartedReplies::give(const Ticket& ticket, const std::shared_ptr<PartedReply>& reply, std::string envelope,
                         bool closing) {
  if (ticket.page != page_) return;
  const bool first_part = !reply->parted() && !closing;
  reply->give(std::move(envelope), closing);
  if (first_part) waiting_.emplace(ticket.id, reply);
  if (reply->finished()) waiting_.erase(ticket.id);
}

bool PartedReplies::ask(std::uint64_t id, std::shared_ptr<PendingReply> asking) {
  const auto it = waiting_.find(id);
  if (it == waiting_.end() || !it->second->ask(std::move(asking))) return false;
  if (it->second->finished()) waiting_.erase(it);
  return true;
}

void PartedReplies::new_page() {
  waiting_.clear();
  ++page_;
}

}  // namespace corvane
