// The fingerprint selection and the lines a trust appends.

#include "ssh/host_key_trust.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(FingerprintSelection, OneToFiveWellFormedFingerprints) {
  // The part after the prefix has 43 characters, the length of a 32-byte digest in Base64 without
  // padding.
  const std::string good = "SHA256:abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
  using List = std::vector<std::string>;
  // The prefix is required but nothing need follow it, and equal entries are allowed. An entry may
  // have at most 80 characters: 7 of prefix plus 73 pass, plus 74 do not.
  const List accepted[] = {{good}, {"SHA256:"}, List(5, good), {std::string("SHA256:") + std::string(73, 'a')}};
  for (const auto& list : accepted) EXPECT_TRUE(validate_fingerprint_selection(list)) << list.size();
  // One bad entry refuses the whole list. The prefix must match in case and include its colon.
  const List refused[] = {{},
                          List(6, good),
                          {good, "MD5:aa:bb"},
                          {"sha256:abc"},
                          {"SHA256"},
                          {std::string("SHA256:") + std::string(74, 'a')}};
  for (const auto& list : refused) {
    const auto valid = validate_fingerprint_selection(list);
    ASSERT_FALSE(valid) << list.size();
    EXPECT_EQ(valid.error(), AppError::validation("Invalid fingerprint selection."));
  }
}

TEST(ReviewedKnownHostsLines, ReviewedKeysInScanOrderOnce) {
  HostKeyScan scan;
  scan.known_hosts_name = "[127.0.0.1]:2222";
  scan.keys = {{"ssh-ed25519", "SHA256:ed", "AAAAed"},
               {"ecdsa-sha2-nistp256", "SHA256:ec", "AAAAec"},
               {"ssh-rsa", "SHA256:rsa", "AAAArsa"}};
  struct Case {
    std::vector<std::string> reviewed;
    std::string lines;
  };
  // The order follows scan.keys, not the selection: rsa, ed, rsa gives the ed25519 line, then one
  // rsa line. A fingerprint that the scan does not hold adds nothing, so the result can be empty.
  // The name is written as the scan holds it, brackets included.
  const Case cases[] = {
      {{"SHA256:ed"}, "[127.0.0.1]:2222 ssh-ed25519 AAAAed\n"},
      {{"SHA256:rsa", "SHA256:ed", "SHA256:rsa"},
       "[127.0.0.1]:2222 ssh-ed25519 AAAAed\n[127.0.0.1]:2222 ssh-rsa AAAArsa\n"},
      {{"SHA256:other"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reviewed_known_hosts_lines(scan, c.reviewed), c.lines);
}

}  // namespace
}  // namespace corvane
