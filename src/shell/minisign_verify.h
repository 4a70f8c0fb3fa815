#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

namespace corvane {

// A minisign public key: the Base64 text of its two-line key file.
struct MinisignPublicKey {
  std::uint8_t key_id[8];
  std::uint8_t key[crypto_sign_PUBLICKEYBYTES];
};

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_key_file);

// One .minisig file, as the Base64 text of the file.
struct MinisignSignature {
  std::uint8_t key_id[8];
  std::uint8_t signature[crypto_sign_BYTES];
  std::string trusted_comment;
  std::uint8_t global_signature[crypto_sign_BYTES];
};

// Only prehashed signatures (BLAKE2b-512 of the file, algorithm "ED") are accepted.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_signature_file);

// Hashes a file's bytes as they arrive, for a prehashed signature.
class MinisignPrehash {
 public:
  MinisignPrehash();
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Call once.
  std::string finish();

 private:
  crypto_generichash_state state_;
};

// Checks the file's signature and the trusted comment's own signature with the key, and that the
// trusted comment is exactly `expected_comment`.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view prehash, std::string_view expected_comment);

}  // namespace corvane
