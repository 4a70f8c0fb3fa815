#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "commands/dispatcher.h"
#include "shell/gtk/bridge_reply.h"

namespace corvane {

class DesktopApp;

// A command whose name starts with this is the shell's own; any other goes to the program's commands.
inline constexpr std::string_view kShellCommandPrefix = "shell:";

// The key for one run of the program, in hexadecimal, that the injected script sends with every message.
std::expected<std::string, std::string> new_bridge_key();

// Hands a call to the program's commands; false when there is no such command.
using CommandHandler = std::function<bool(const std::shared_ptr<AppHandle>&, std::string_view command,
                                          std::string args_json, ReplyFn, ReplyPartFn)>;

// The page's end of the command bridge: the script message channel of the program's own page, the
// key every message must carry, and the way a message reaches a shell command or the program's
// commands and its reply goes back as text. Main thread only; lives as long as its window.
class BridgeReceiver {
 public:
  BridgeReceiver(DesktopApp& app, std::string key, CommandHandler command_handler)
      : app_(app), key_(std::move(key)), command_handler_(std::move(command_handler)) {}
  BridgeReceiver(const BridgeReceiver&) = delete;
  BridgeReceiver& operator=(const BridgeReceiver&) = delete;

  // A content manager whose bridge messages come here, with the bridge script for the own pages.
  WebKitUserContentManager* create_content_manager();
  // The view shows a new document: the parts the last one did not take are dropped.
  void new_page() { parted_replies_.new_page(); }

 private:
  // Whether a bridge message comes from the main frame of the program's own page.
  bool from_own_page(JSCValue* message) const;
  void receive_message(JSCValue* message, WebKitScriptMessageReply* reply);

  DesktopApp& app_;
  // Known only to the script injected into the program's own page; every message must carry it.
  std::string key_;
  CommandHandler command_handler_;
  // Replies on their way to the page in parts.
  PartedReplies parted_replies_;
};

}  // namespace corvane
