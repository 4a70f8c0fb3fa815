#include "security/secrets.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>

#include "core/app_id.h"
#include "util/glib_ptr.h"
#include "util/utf8.h"

namespace corvane {

namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {CVN_APP_ID ".dizoz-token",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

using ErrorPtr = GErrorPtr;

bool message_has(const GError* error, std::string_view part) {
  return error->message && std::string_view(error->message).find(part) != std::string_view::npos;
}

// Which row of the failure table a Secret Service or D-Bus failure falls into.
AppError secret_store_error(const GError* error) {
  const bool no_service =
      (error->domain == G_DBUS_ERROR &&
       (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
        error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
        error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)) ||
      message_has(error, "autolaunch") || message_has(error, "was not provided by any .service files") ||
      message_has(error, "DBUS_SESSION_BUS_ADDRESS");
  if (no_service) {
    return AppError::secret_store(
        "No OS credential store is available on this system. Corvane will not store tokens in plaintext.");
  }
  const bool locked = (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                      (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_ACCESS_DENIED) ||
                      (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) ||
                      message_has(error, "locked");
  if (locked) {
    return AppError::secret_store(
        "The OS credential store is locked or access was denied. Unlock your keyring (or approve the access "
        "prompt) and try again.");
  }
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
    return AppError::secret_store(
        "The OS credential store reported a platform failure. Try again, or check that your login keyring is "
        "available.");
  }
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_INVALID_FILE_FORMAT) {
    return AppError::secret_store("The stored credential is not valid text. Replace the token for this account.");
  }
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == SECRET_ERROR) {
    return AppError::secret_store(
        "The OS credential store reported a platform failure. Try again, or check that your login keyring is "
        "available.");
  }
  return AppError::secret_store("Unexpected credential store error.");
}

}  // namespace

Result<void> validate_secret_ref(std::string_view reference) {
  const bool valid =
      !reference.empty() && reference.size() <= 80 && std::all_of(reference.begin(), reference.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
      });
  if (!valid) return fail(AppError::validation("Invalid secret reference"));
  return {};
}

std::shared_ptr<KeychainSecretStore> KeychainSecretStore::create() { return std::make_shared<KeychainSecretStore>(); }

Result<void> KeychainSecretStore::set(std::string_view reference, std::string_view secret) {
  CVN_TRY(validate_secret_ref(reference));
  const std::string account(reference);
  const std::string label = "Corvane Dizoz API token (" + account + ")";
  const std::string password(secret);
  GError* raw_error = nullptr;
  // Storing with the same attributes replaces the earlier item.
  secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                             &raw_error, "service", kServiceName, "account", account.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return fail(secret_store_error(error.get()));
  return {};
}

Result<std::optional<std::string>> KeychainSecretStore::get(std::string_view reference) {
  CVN_TRY(validate_secret_ref(reference));
  const std::string account(reference);
  GError* raw_error = nullptr;
  const std::unique_ptr<SecretValue, FreeWith<&secret_value_unref>> value(secret_password_lookup_binary_sync(
      token_schema(), nullptr, &raw_error, "service", kServiceName, "account", account.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (error) return fail(secret_store_error(error.get()));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  if (!is_valid_utf8(secret)) {
    return fail(AppError::secret_store("The stored credential is not valid text. Replace the token for this account."));
  }
  return std::optional<std::string>(std::move(secret));
}

Result<void> KeychainSecretStore::remove(std::string_view reference) {
  CVN_TRY(validate_secret_ref(reference));
  const std::string account(reference);
  GError* raw_error = nullptr;
  // False without an error means there was nothing to remove, which counts as success.
  secret_password_clear_sync(token_schema(), nullptr, &raw_error, "service", kServiceName, "account", account.c_str(),
                             nullptr);
  ErrorPtr error(raw_error);
  if (error) return fail(secret_store_error(error.get()));
  return {};
}

Result<void> InMemorySecretStore::set(std::string_view reference, std::string_view secret) {
  CVN_TRY(validate_secret_ref(reference));
  std::lock_guard lock(mutex_);
  secrets_.insert_or_assign(std::string(reference), std::string(secret));
  return {};
}

Result<std::optional<std::string>> InMemorySecretStore::get(std::string_view reference) {
  std::lock_guard lock(mutex_);
  const auto it = secrets_.find(reference);
  if (it == secrets_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Result<void> InMemorySecretStore::remove(std::string_view reference) {
  std::lock_guard lock(mutex_);
  if (const auto it = secrets_.find(reference); it != secrets_.end()) secrets_.erase(it);
  return {};
}

}  // namespace corvane
