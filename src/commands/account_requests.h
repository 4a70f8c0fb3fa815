#pragma once

#include <expected>
#include <optional>
#include <string>

#include "util/json_reader.h"

namespace corvane {

// The `request` argument of the account commands. Readers fail with a text that names the key
// and never quotes a value (it may be a token); keys they do not name are ignored.

struct AddAccountRequest {
  std::string display_name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::string token;
  bool allow_duplicate_identity = false;
};

struct UpdateAccountRequest {
  std::string id;
  std::string display_name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
};

struct ReplaceTokenRequest {
  std::string id;
  std::string token;
  bool allow_identity_change = false;
};

struct RemoveAccountRequest {
  std::string id;
  bool delete_data = false;
};

// Flags: absent is false, null is refused. Colour and icon: absent or null is none.
std::expected<AddAccountRequest, std::string> read_add_account_request(const Json& value);
std::expected<UpdateAccountRequest, std::string> read_update_account_request(const Json& value);
std::expected<ReplaceTokenRequest, std::string> read_replace_token_request(const Json& value);
// An object with both keys, or an array of exactly [id, deleteData].
std::expected<RemoveAccountRequest, std::string> read_remove_account_request(const Json& value);

}  // namespace corvane
