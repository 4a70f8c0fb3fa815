#include "commands/account_requests.h"

namespace corvane {

namespace {

// Absent means false; a present value must be a boolean (null included in the refusal).
std::expected<bool, JsonError> flag(const JsonFieldReader& fields, std::string_view key) {
  const Json* value = fields.find(key);
  if (!value) return false;
  return json_as_bool(*value, key);
}

#define CVN_READ(var, expr)                                                \
  auto var##_read = (expr);                                                \
  if (!var##_read) return std::unexpected(var##_read.error().to_string()); \
  auto var = std::move(*var##_read)

}  // namespace

std::expected<AddAccountRequest, std::string> read_add_account_request(const Json& value) {
  CVN_READ(fields, JsonFieldReader::of(value));
  CVN_READ(display_name, fields.required_string("displayName"));
  CVN_READ(color, fields.optional_string("color"));
  CVN_READ(icon, fields.optional_string("icon"));
  CVN_READ(token, fields.required_string("token"));
  CVN_READ(allow, flag(fields, "allowDuplicateIdentity"));
  return AddAccountRequest{std::move(display_name), std::move(color), std::move(icon), std::move(token), allow};
}

std::expected<UpdateAccountRequest, std::string> read_update_account_request(const Json& value) {
  CVN_READ(fields, JsonFieldReader::of(value));
  CVN_READ(id, fields.required_string("id"));
  CVN_READ(display_name, fields.required_string("displayName"));
  CVN_READ(color, fields.optional_string("color"));
  CVN_READ(icon, fields.optional_string("icon"));
  return UpdateAccountRequest{std::move(id), std::move(display_name), std::move(color), std::move(icon)};
}

std::expected<ReplaceTokenRequest, std::string> read_replace_token_request(const Json& value) {
  CVN_READ(fields, JsonFieldReader::of(value));
  CVN_READ(id, fields.required_string("id"));
  CVN_READ(token, fields.required_string("token"));
  CVN_READ(allow, flag(fields, "allowIdentityChange"));
  return ReplaceTokenRequest{std::move(id), std::move(token), allow};
}

std::expected<RemoveAccountRequest, std::string> read_remove_account_request(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected an array of 2 elements");
    }
    CVN_READ(id, json_as_string(value[0], "id"));
    CVN_READ(delete_data, json_as_bool(value[1], "deleteData"));
    return RemoveAccountRequest{std::move(id), delete_data};
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object or an array"));
  CVN_READ(fields, JsonFieldReader::of(value));
  CVN_READ(id, fields.required_string("id"));
  CVN_READ(delete_data, fields.required_bool("deleteData"));
  return RemoveAccountRequest{std::move(id), delete_data};
}

#undef CVN_READ

}  // namespace corvane
