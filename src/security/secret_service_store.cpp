/*
 * Keeps tokens in the desktop keyring through libsecret's blocking calls. Each operation checks
 * the reference, refuses if a stop is already requested, builds a KeyringCall, runs the libsecret
 * call with its cancellable and error slot, and asks failure() before it trusts the result.
 * KeyringCall ties the stop token to the cancellable, so a stop requested on another thread ends a
 * call that is still waiting. Library errors pass through secret_store_error, which turns them
 * into a few messages for the user.
 */
#include "security/secret_service_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "core/app_id.h"
#include "util/glib_ptr.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// The entry with the null name ends the attribute list. With SECRET_SCHEMA_NONE the schema's name
// is part of what a lookup matches, so a changed name would no longer find items stored under the
// old one.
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

// Compares with letter case; a null message matches nothing.
bool message_has(const GError* error, std::string_view part) {
  return error->message && std::string_view(error->message).find(part) != std::string_view::npos;
}

// Which row of the failure table a Secret Service or D-Bus failure falls into.
AppError secret_store_error(const GError* error) {
  // The tests go from the specific to the general. An unknown D-Bus service must be caught here,
  // or the test on whole error domains further down would report it as a platform failure.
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
  // A cancelled call counts as a denied prompt here only because KeyringCall::failure has already
  // taken out the cancels caused by the program's own stop.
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
  // Reached only by errors of other domains whose message holds none of the phrases above.
  return AppError::secret_store("Unexpected credential store error.");
}

// Holds a plain pointer and takes no reference: KeyringCall keeps the cancellable alive for as
// long as the callback is registered.
struct CancelOnStop {
  GCancellable* cancellable;
  // GLib's own lock and handlers only: the stopping thread holds none of them.
  void operator()() const noexcept { g_cancellable_cancel(cancellable); }
};

// One keyring call's cancellable, cancelled by the store's stop token while the call runs. A
// keyring that never answers (a prompt left open, a bus that accepts and stays silent) is waited
// for until then, and no longer.
class KeyringCall {
 public:
  // If the stop was requested after the caller's own check, the stop_callback runs inside this
  // constructor, and the keyring call then starts with a cancellable that is already cancelled.
  explicit KeyringCall(const std::stop_token& stop)
      : stop_(stop), cancellable_(g_cancellable_new()), on_stop_(stop, CancelOnStop{cancellable_.get()}) {}

  GCancellable* cancellable() const { return cancellable_.get(); }
  // GLib wants the error pointer to be null when a call starts, so one KeyringCall serves one
  // libsecret call.
  GError** error_out() { return &raw_error_; }

  // The call's failure, if it had one; a cancel of our own is the program's end, not the user's.
  std::optional<AppError> failure() {
    // Ownership moves out of raw_error_, so the destructor has nothing left to free and a second
    // failure() would report no error.
    const GErrorPtr error(std::exchange(raw_error_, nullptr));
    if (!error) return std::nullopt;
    // Both conditions are needed: a cancel without a stop request came from elsewhere, such as a
    // dismissed prompt, and is worded by secret_store_error.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) && stop_.stop_requested()) {
      return secret_call_stopped();
    }
    return secret_store_error(error.get());
  }

  // A copy would free the same raw_error_ a second time.
  KeyringCall(const KeyringCall&) = delete;
  KeyringCall& operator=(const KeyringCall&) = delete;
  ~KeyringCall() {
    if (raw_error_) g_error_free(raw_error_);
  }

 private:
  std::stop_token stop_;
  // Must be declared before on_stop_, whose initialiser reads this pointer and may cancel it at
  // once.
  GObjectPtr<GCancellable> cancellable_;
  GError* raw_error_ = nullptr;
  // Last: it is gone before the cancellable it cancels.
  std::stop_callback<CancelOnStop> on_stop_;
};

}  // namespace

AppError secret_call_stopped() {
  return AppError::cancelled("The credential store call was stopped because the app is closing.");
}

Result<void> SecretServiceStore::set(std::string_view reference, std::string_view secret) {
  CVN_TRY(validate_secret_ref(reference));
  if (stop_.stop_requested()) return fail(secret_call_stopped());
  // libsecret takes zero-terminated strings, which a string_view does not promise to be.
  const std::string account(reference);
  const std::string label = "Corvane Dizoz API token (" + account + ")";
  const std::string password(secret);
  KeyringCall call(stop_);
  // Storing with the same attributes replaces the earlier item.
  secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                             call.cancellable(), call.error_out(), "service", kServiceName, "account", account.c_str(),
                             nullptr);
  if (auto failed = call.failure()) return fail(std::move(*failed));
  return {};
}

Result<std::optional<std::string>> SecretServiceStore::get(std::string_view reference) {
  CVN_TRY(validate_secret_ref(reference));
  if (stop_.stop_requested()) return fail(secret_call_stopped());
  const std::string account(reference);
  KeyringCall call(stop_);
  const std::unique_ptr<SecretValue, FreeWith<&secret_value_unref>> value(
      secret_password_lookup_binary_sync(token_schema(), call.cancellable(), call.error_out(), "service", kServiceName,
                                         "account", account.c_str(), nullptr));
  // Has to come before the null test: a null value means "nothing stored" only when no error was
  // reported.
  if (auto failed = call.failure()) return fail(std::move(*failed));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // A null pointer becomes an empty secret, which the caller receives as a present value, unlike
  // the empty optional for a missing item.
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  if (!is_valid_utf8(secret)) {
    return fail(AppError::secret_store("The stored credential is not valid text. Replace the token for this account."));
  }
  return std::optional<std::string>(std::move(secret));
}

Result<void> SecretServiceStore::remove(std::string_view reference) {
  CVN_TRY(validate_secret_ref(reference));
  if (stop_.stop_requested()) return fail(secret_call_stopped());
  const std::string account(reference);
  KeyringCall call(stop_);
  // False without an error means there was nothing to remove, which counts as success.
  secret_password_clear_sync(token_schema(), call.cancellable(), call.error_out(), "service", kServiceName, "account",
                             account.c_str(), nullptr);
  if (auto failed = call.failure()) return fail(std::move(*failed));
  return {};
}

}  // namespace corvane
