/*
 * Checks the references under which secrets are filed and implements the store that lives in
 * memory. Its methods hold one mutex during their map access, so calls from several threads take
 * turns. Only set checks the reference: an invalid one can never have been stored, so get and
 * remove simply do not find it.
 */
#include "security/secrets.h"

#include <algorithm>

namespace corvane {

Result<void> validate_secret_ref(std::string_view reference) {
  const bool valid =
      !reference.empty() && reference.size() <= 80 && std::all_of(reference.begin(), reference.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
      });
  if (!valid) return fail(AppError::validation("Invalid secret reference"));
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
  // Copies the secret while the lock is held, so a later set or remove cannot change what the
  // caller got.
  return std::optional<std::string>(it->second);
}

Result<void> InMemorySecretStore::remove(std::string_view reference) {
  std::lock_guard lock(mutex_);
  if (const auto it = secrets_.find(reference); it != secrets_.end()) secrets_.erase(it);
  return {};
}

}  // namespace corvane
