// security/: the secret store, redaction of secrets in text and the navigation guard; start here.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane {

// Where Dizoz API tokens live; the database holds only each account's reference.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<void> set(std::string_view reference, std::string_view secret) = 0;
  virtual Result<std::optional<std::string>> get(std::string_view reference) = 0;
  virtual Result<void> remove(std::string_view reference) = 0;
  virtual std::string backend_name() const = 0;
};

// 1 to 80 bytes of ASCII letters, digits, "-" and ":".
Result<void> validate_secret_ref(std::string_view reference);

// Demo mode: a map in memory, empty at every start.
class InMemorySecretStore final : public SecretStore {
 public:
  static constexpr std::string_view kBackendName = "In-memory (demo/test only)";

  static std::shared_ptr<InMemorySecretStore> create() { return std::make_shared<InMemorySecretStore>(); }

  Result<void> set(std::string_view reference, std::string_view secret) override;
  Result<std::optional<std::string>> get(std::string_view reference) override;
  Result<void> remove(std::string_view reference) override;
  std::string backend_name() const override { return std::string(kBackendName); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace corvane
