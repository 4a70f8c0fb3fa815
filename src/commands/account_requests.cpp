/*
 * Turns the JSON request of each account command into a typed struct. The readers take the fields
 * one after another and return the first failure as text, so a struct is returned only when every
 * field was accepted. Only shapes and types are checked here; the rules for names, colours, icons
 * and tokens are applied by the commands.
 */
#include "commands/account_requests.h"

#include "util/try.h"

namespace corvane {

namespace {

// Absent means false; a present value must be a boolean (null included in the refusal).
std::expected<bool, JsonError> flag(const JsonFieldReader& fields, std::string_view key) {
  const Json* value = fields.find(key);
  if (!value) return false;
  return json_as_bool(*value, key);
}

}  // namespace

std::expected<AddAccountRequest, std::string> read_add_account_request(const Json& value) {
  auto fields = CVN_TRY(JsonFieldReader::of(value), &JsonError::to_string);
  auto display_name = CVN_TRY(fields.required_string("displayName"), &JsonError::to_string);
  auto color = CVN_TRY(fields.optional_string("color"), &JsonError::to_string);
  auto icon = CVN_TRY(fields.optional_string("icon"), &JsonError::to_string);
  auto token = CVN_TRY(fields.required_string("token"), &JsonError::to_string);
  // Read through flag, so leaving the key out means no confirmation was given and a duplicate
  // identity is refused.
  auto allow = CVN_TRY(flag(fields, "allowDuplicateIdentity"), &JsonError::to_string);
  return AddAccountRequest{std::move(display_name), std::move(color), std::move(icon), std::move(token), allow};
}

std::expected<UpdateAccountRequest, std::string> read_update_account_request(const Json& value) {
  auto fields = CVN_TRY(JsonFieldReader::of(value), &JsonError::to_string);
  auto id = CVN_TRY(fields.required_string("id"), &JsonError::to_string);
  auto display_name = CVN_TRY(fields.required_string("displayName"), &JsonError::to_string);
  auto color = CVN_TRY(fields.optional_string("color"), &JsonError::to_string);
  auto icon = CVN_TRY(fields.optional_string("icon"), &JsonError::to_string);
  return UpdateAccountRequest{std::move(id), std::move(display_name), std::move(color), std::move(icon)};
}

std::expected<ReplaceTokenRequest, std::string> read_replace_token_request(const Json& value) {
  auto fields = CVN_TRY(JsonFieldReader::of(value), &JsonError::to_string);
  auto id = CVN_TRY(fields.required_string("id"), &JsonError::to_string);
  auto token = CVN_TRY(fields.required_string("token"), &JsonError::to_string);
  auto allow = CVN_TRY(flag(fields, "allowIdentityChange"), &JsonError::to_string);
  return ReplaceTokenRequest{std::move(id), std::move(token), allow};
}

// Takes two shapes. ["a1", true] and {"id": "a1", "deleteData": true} both give id "a1" with
// deletion on.
std::expected<RemoveAccountRequest, std::string> read_remove_account_request(const Json& value) {
  if (value.is_array()) {
    // The length is checked before the elements are indexed: ["a1"] fails with "invalid length 1,
    // expected an array of 2 elements".
    if (value.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected an array of 2 elements");
    }
    auto id = CVN_TRY(json_as_string(value[0], "id"), &JsonError::to_string);
    auto delete_data = CVN_TRY(json_as_bool(value[1], "deleteData"), &JsonError::to_string);
    return RemoveAccountRequest{std::move(id), delete_data};
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object or an array"));
  auto fields = CVN_TRY(JsonFieldReader::of(value), &JsonError::to_string);
  auto id = CVN_TRY(fields.required_string("id"), &JsonError::to_string);
  // Required, unlike the confirmation flags: a missing deleteData is an error, so the choice
  // between deleting and keeping the data is never made by default.
  auto delete_data = CVN_TRY(fields.required_bool("deleteData"), &JsonError::to_string);
  return RemoveAccountRequest{std::move(id), delete_data};
}

}  // namespace corvane
