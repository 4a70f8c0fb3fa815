/*
 * Receives the page's script messages and brings each to an answer. The content manager made here
 * injects the key into the program's own page and routes messages to receive_message, which checks
 * page and key first and then tells apart a question for the next part of a reply, a shell command
 * and a program command. A shell command is answered once through a PendingReply; a program
 * command goes through a PartedReply, so its output may come in pieces. Results are posted to the
 * main thread before they touch either.
 */
#include "shell/gtk/bridge.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/logging.h"
#include "security/navigation.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/desktop_app.h"
#include "shell/gtk/main_thread.h"
#include "util/glib_ptr.h"

namespace corvane {

namespace {

struct BridgeCall {
  std::string command;
  // Stays JSON text: it is handed to the command unparsed.
  std::string args_json;
};

// None unless the property is a real string. The type is tested first because jsc_value_to_string
// would turn a number or undefined into text as well.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

std::optional<BridgeCall> read_bridge_call(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  auto command = string_property(message, "cmd");
  auto args = string_property(message, "args");
  if (!command || !args) return std::nullopt;
  return BridgeCall{std::move(*command), std::move(*args)};
}

// The page's question for the next part of a parted reply: {"next": number, "key": ...}.
std::optional<std::uint64_t> next_part_question(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(message, "next"));
  if (!value || !jsc_value_is_number(value.get())) return std::nullopt;
  const double number = jsc_value_to_double(value.get());
  // The range test is negated so that NaN, for which both comparisons are false, is refused too;
  // 1.5 is in range but fails the floor test. The cast below would be undefined for a double that
  // does not fit.
  if (!(number >= 1 && number <= 9007199254740991.0) || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// Compares in time that depends on the length only, so a frame cannot learn the key by timing guesses.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace

std::expected<std::string, std::string> new_bridge_key() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // The call may return fewer bytes than asked for, so the loop goes on where the last one
    // stopped; one interrupted by a signal is repeated.
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string("no random bytes for the command bridge: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    // Two digits for each byte, high half first: 0xa7 gives "a7", so 32 bytes make a key of 64
    // characters.
    key += kHex[byte >> 4];
    key += kHex[byte & 0xf];
  }
  return key;
}

// The caller owns the returned manager. Its signal handler holds this receiver as a plain pointer,
// so the receiver must live as long as messages can arrive.
WebKitUserContentManager* BridgeReceiver::create_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeChannel, nullptr);
  // The channel name is the signal's detail, which limits the handler to messages of this channel.
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(manager, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<BridgeReceiver*>(self)->receive_message(message, reply);
                     // Marks the message as handled. The answer may still come later, as
                     // PendingReply holds its own reference to the reply.
                     return TRUE;
                   }),
                   this);
  // The bridge exists only in the program's own pages.
  const std::string own_pages = std::string(kAppScheme) + "://localhost/*";
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  const std::string source = bridge_user_script(key_);
  // Injection at document start puts the bridge in place before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference to the script.
  webkit_user_script_unref(script);
  return manager;
}

// Both the view's current address and the key must fit. No view, no address, a message that is not
// an object and a missing key all count as foreign.
bool BridgeReceiver::from_own_page(JSCValue* message) const {
  // The message handler exists in every frame of whatever the view shows; only the program's own
  // page in the main frame holds the key.
  WebKitWebView* view = app_.view();
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || !is_app_page(page)) return false;
  const auto key = jsc_value_is_object(message) ? string_property(message, "key") : std::nullopt;
  return key && same_key(*key, key_);
}

void BridgeReceiver::receive_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Shared because the closures below may answer long after this function has returned.
  auto pending = std::make_shared<PendingReply>(reply);
  if (!from_own_page(message)) {
    log_event(LogLevel::warn, "corvane_lib::security::navigation", "refused a command from outside the app");
    pending->settle(reply_envelope(false, json_string("Commands are only taken from Corvane's own page.")));
    return;
  }
  // Comes before read_bridge_call, which would refuse such a message for lacking "cmd" and "args".
  // When no part is ready yet, the question stays open until the next one is given.
  if (const auto next = next_part_question(message)) {
    if (!parted_replies_.ask(*next, pending))
      pending->settle(reply_envelope(false, json_string("The rest of this reply is no longer there.")));
    return;
  }
  auto call = read_bridge_call(message);
  if (!call) {
    pending->settle(reply_envelope(false, json_string("The command message is not valid.")));
    return;
  }
  if (call->command.starts_with(kShellCommandPrefix)) {
    // The prefix is cut off, so "shell:app.version" runs as "app.version", the form used in
    // granted_shell_commands.
    app_.shell_registry().run(
        app_, std::string_view(call->command).substr(kShellCommandPrefix.size()), call->args_json,
        [pending](const ShellCommandResult& result) {
          // The envelope is built here, on the thread that reports the result; only the settling
          // waits for the main thread.
          post_to_main_thread([pending, envelope = result
                                                       ? reply_envelope(true, *result)
                                                       : reply_envelope(false, json_string(result.error()))]() mutable {
            pending->settle(envelope);
          });
        });
    return;
  }
  // A long list may come in parts, each passed on as soon as it is written; the envelopes are made
  // off the main thread, by whichever thread hands the part or the reply over.
  const PartedReplies::Ticket ticket = parted_replies_.ticket();
  // The first envelope settles the page's call itself; later ones wait until the page asks for
  // them with the ticket's id.
  auto parted = std::make_shared<PartedReply>(pending);
  // Parts pass closing as false, the final reply as true. The ticket goes along so that envelopes
  // for a page since replaced can be dropped.
  auto give = [this, ticket, parted](std::string envelope, bool closing) {
    post_to_main_thread([this, ticket, parted, envelope = std::move(envelope), closing]() mutable {
      parted_replies_.give(ticket, parted, std::move(envelope), closing);
    });
  };
  // An unset handler counts as an unknown command, since calling an empty std::function would
  // throw. Only the arguments are moved out; the name is still needed for the message below.
  const bool started =
      command_handler_ &&
      command_handler_(
          app_.handle(), call->command, std::move(call->args_json),
          [give](const CommandReply& answer) {
            // No JSON at all: memory ran out even for the command's error.
            constexpr std::string_view kOutOfMemory =
                R"({"kind":"internal","message":"Background task failed: std::bad_alloc"})";
            give(reply_envelope(answer.ok, answer.json.empty() ? kOutOfMemory : std::string_view(answer.json)), true);
          },
          [give, id = ticket.id](const std::string& part) { give(part_envelope(id, part), false); });
  if (!started) pending->settle(reply_envelope(false, json_string(command_not_found_message(call->command))));
}

}  // namespace corvane
