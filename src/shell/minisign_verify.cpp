/*
 * Reads minisign keys and signatures and checks a file's digest against them with libsodium. Both
 * inputs are Base64 twice over: the whole file is encoded, and the lines inside it hold Base64
 * again. A caller parses both, feeds the file through MinisignPrehash, and passes the finished
 * digest to verify_minisign. Parsing only checks the form; nothing is proved until verification
 * succeeds.
 */
#include "shell/minisign_verify.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace corvane {

namespace {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Room for every full group of four characters plus a partial one: 56 characters give 45 bytes,
  // enough for the 42 of a key.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and still reports
  // success, so the end must be compared too. No characters are ignored: even a trailing newline
  // makes the text invalid.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits at newlines and drops a carriage return before them. A final newline adds no empty line,
// but blank lines in between are kept, so line positions hold. The views point into `text`, which
// must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

std::optional<std::string> decode_file_text(std::string_view base64) {
  const auto bytes = decode_base64(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The trailing space is part of both prefixes; a line without it is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_key_file) {
  const auto text = decode_file_text(base64_key_file);
  if (!text) return std::unexpected("The update key is not Base64 text.");
  const auto lines = split_lines(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected("The update key is not a minisign key.");
  const auto key = decode_base64(lines[1]);
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The size is tested
  // first, so the indexing and the copies below stay in bounds.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected("The update key is not a minisign Ed25519 key.");
  }
  MinisignPublicKey parsed{};
  std::memcpy(parsed.key_id, key->data() + 2, 8);
  std::memcpy(parsed.key, key->data() + 10, crypto_sign_PUBLICKEYBYTES);
  return parsed;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_signature_file) {
  const auto text = decode_file_text(base64_signature_file);
  if (!text) return std::unexpected("The update's signature is not Base64 text.");
  const auto lines = split_lines(*text);
  // Four lines are needed: untrusted comment, signature, trusted comment, and the signature over
  // that comment. The untrusted comment's text is not used.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("The update's signature is not a minisign signature.");
  }
  const auto signature = decode_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature: 74 in all.
  if (!signature || signature->size() != 2 + 8 + crypto_sign_BYTES) {
    return std::unexpected("The update's signature is not a minisign signature.");
  }
  // A key says "Ed" but a prehashed signature says "ED"; the capital D is what tells it from a
  // signature over the file itself.
  if ((*signature)[0] != 'E' || (*signature)[1] != 'D') {
    return std::unexpected("The update's signature is not prehashed.");
  }
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected("The update's signature has no valid trusted-comment signature.");
  }
  MinisignSignature parsed{};
  std::memcpy(parsed.key_id, signature->data() + 2, 8);
  std::memcpy(parsed.signature, signature->data() + 10, crypto_sign_BYTES);
  // The prefix is cut off because the global signature covers only the text after it.
  parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(parsed.global_signature, global->data(), crypto_sign_BYTES);
  return parsed;
}

// Unkeyed, with the longest output, 64 bytes; finish must ask for the same length.
MinisignPrehash::MinisignPrehash() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }

void MinisignPrehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

void MinisignPrehash::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Returns the 64 raw bytes, not hex, which is the form verify_minisign expects.
std::string MinisignPrehash::finish() {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state_, reinterpret_cast<std::uint8_t*>(digest.data()), digest.size());
  return digest;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view prehash, std::string_view expected_comment) {
  // libsodium returns 1 when it is already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected("The signature check could not be started.");
  // The id is only a label: this gives a clearer message for a wrong key, while the signature
  // checks below decide.
  if (!std::equal(std::begin(key.key_id), std::end(key.key_id), std::begin(signature.key_id))) {
    return std::unexpected("The update was signed with another key.");
  }
  if (crypto_sign_verify_detached(signature.signature, reinterpret_cast<const std::uint8_t*>(prehash.data()),
                                  prehash.size(), key.key) != 0) {
    return std::unexpected("The update's signature does not match its contents.");
  }
  // The trusted comment is signed together with the file's signature.
  std::vector<std::uint8_t> signed_comment(std::begin(signature.signature), std::end(signature.signature));
  // The signed message is the 64 signature bytes followed by the comment, so a comment of 20 bytes
  // gives 84. This order must match the signer's, and it ties the comment to this one signature.
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature, signed_comment.data(), signed_comment.size(), key.key) !=
      0) {
    return std::unexpected("The update's trusted comment is not signed.");
  }
  // Compared last, so the comment quoted in the message is one the key has signed.
  if (signature.trusted_comment != expected_comment) {
    return std::unexpected("The update's signature is for another package: " + signature.trusted_comment);
  }
  return {};
}

}  // namespace corvane
