#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_id.h"
#include "core/error.h"
#include "security/secrets.h"

namespace corvane {

// The user's login keyring through the Secret Service (the desktop's credential store). There is
// no plaintext fallback: without a reachable service every operation fails with kind secret_store.
// A keyring may wait for its user, or never answer at all: every call ends once `stop` is
// requested, with kind cancelled, and once it is, no call reaches the keyring any more.
class SecretServiceStore final : public SecretStore {
 public:
  // A C string: the keyring's attribute lists take nothing else.
  static constexpr const char* kServiceName = CVN_APP_ID ".dizoz-token";
  static constexpr std::string_view kBackendName = "Secret Service keyring";

  explicit SecretServiceStore(std::stop_token stop) : stop_(std::move(stop)) {}
  static std::shared_ptr<SecretServiceStore> create(std::stop_token stop = {}) {
    return std::make_shared<SecretServiceStore>(std::move(stop));
  }

  Result<void> set(std::string_view reference, std::string_view secret) override;
  Result<std::optional<std::string>> get(std::string_view reference) override;
  Result<void> remove(std::string_view reference) override;
  std::string backend_name() const override { return std::string(kBackendName); }

 private:
  std::stop_token stop_;
};

// The answer of a keyring call that the program's end cut short.
AppError secret_call_stopped();

}  // namespace corvane
