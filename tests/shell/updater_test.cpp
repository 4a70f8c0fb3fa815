/*
 * Runs the updater against a local https server, with keys and signatures produced by the minisign
 * program. The fixture writes an old program file, serves a package and a feed, and hands out an
 * update source that points at them. A successful run goes from the feed check through download
 * and signature check to replacing the program. The failure tests each spoil one condition and
 * then check the error text, the unchanged program and the absence of leftover files. Changing
 * what is served goes through one method that rebuilds the server's whole script.
 */
#include "shell/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_dizoz.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string base64(const std::string& bytes) {
  // The length given by libsodium includes the NUL: 3 bytes need 4 characters plus 1, so 5 are
  // reserved and 4 remain at the end.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  static constexpr char digits[] = "0123456789abcdef";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would shift to negative
  // indexes. 0xC3 gives digits 12 and 3, written "c3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Output is discarded and input is empty, so a command that prompts cannot hang the tests. A
// failed assertion leaves only this function; the caller carries on with the test already marked
// as failed.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
}

// A minisign key pair made by the real minisign, without a password.
struct KeyPair {
  fs::path secret;
  std::string pubkey;  // Base64 of the key file
};

// Makes the key files inside the given folder, named after `name`, so keys for different names can
// exist side by side. The public key is the whole .pub file in Base64, comment line included.
KeyPair make_key(const TempDir& dir, const std::string& name) {
  KeyPair pair{.secret = dir / (name + ".key"), .pubkey = {}};
  const fs::path pub = dir / (name + ".pub");
  run("minisign -G -W -f -p '" + pub.string() + "' -s '" + pair.secret.string() + "'");
  pair.pubkey = base64(read_file(pub));
  return pair;
}

// Signs through fixed file names that each call overwrites, so the result is read back before
// returning. The comment becomes minisign's trusted comment, which the signature covers. It is
// placed between single quotes in a shell command and so must not contain one.
std::string sign(const TempDir& dir, const KeyPair& key, const std::string& content, const std::string& comment) {
  const fs::path file = dir / "to-sign";
  const fs::path sig = dir / "to-sign.minisig";
  write_file(file, content);
  run("minisign -S -s '" + key.secret.string() + "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" +
      comment + "'");
  return base64(read_file(sig));
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting makes the lists comparable.
  std::ranges::sort(names);
  return names;
}

// Holds the installed program, the key and everything the server currently offers. `package_` is
// the genuine content that gets signed, while `served_package_` is what the server sends, so a
// test can let the two differ.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libsodium returns 1 when it was already initialized, which happens from the second test on,
    // so only negative values are failures.
    ASSERT_GE(sodium_init(), 0);
    key_ = make_key(dir_, "release");
    fs::create_directories(bin_);
    write_file(program_, old_program_);
    fs::permissions(program_, fs::perms(0755));
    package_ = std::string(200'000, '\0');
    // A repeating pattern over the values 0 to 250, including zero bytes, so treating the package
    // as text would show. The first two bytes are 0 and 138.
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>((i * 7919) % 251);
    // Comes after the package is filled, since this copies the bytes and scripts the server.
    serve_package(package_);
  }

  UpdateSource source() const {
    return UpdateSource{.endpoint = fake_.origin() + "/releases/update.json",
                        .pubkey = key_.pubkey,
                        .ca_file = fake_.ca_file(),
                        .current_version = "0.1.8"};
  }

  // A repeated answer stays in front of any later one, so every change scripts all paths anew.
  void publish() {
    fake_.reset();
    // The body travels as hex because a JSON string cannot hold arbitrary bytes.
    fake_.script("/pkg/corvane",
                 Json::array({{{"status", 200}, {"body_hex", hex(served_package_)}, {"repeat", true}}}));
    // The feed is null until a test sets one; until then its path is left unscripted.
    if (!served_feed_.is_null()) fake_.script("/releases/update.json", Json::array({served_feed_}));
    for (const auto& [path, answer] : extra_) fake_.script(path, Json::array({answer}));
  }

  void serve_package(const std::string& bytes) {
    served_package_ = bytes;
    publish();
  }

  // Remembers the answer before publishing, because publishing starts from an emptied server. A
  // second answer for the same path replaces the first, and answers for other paths stay in force.
  void serve_answer(const std::string& path, Json answer) {
    answer["repeat"] = true;
    if (path == "/releases/update.json")
      served_feed_ = std::move(answer);
    else
      extra_[path] = std::move(answer);
    publish();
  }

  Json feed(const std::string& version, const std::string& url, const std::string& signature) const {
    return {{"version", version},
            {"notes", "Faster checks."},
            {"date", "2026-11-02T10:00:00Z"},
            {"packages", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }

  void serve_feed(const Json& document) {
    serve_answer("/releases/update.json", {{"status", 200}, {"json", document}});
  }

  std::string package_url() const { return fake_.origin() + "/pkg/corvane"; }

  // Signs `package_` whatever the server is sending at the moment. The version is fixed at 0.2.0,
  // so a comment naming another version yields a valid signature for the wrong release. An empty
  // address means the normal package address.
  AvailableUpdate update_signed_with(const KeyPair& key, const std::string& comment, std::string url = {}) const {
    return AvailableUpdate{.version = "0.2.0",
                           .notes = std::nullopt,
                           .date = std::nullopt,
                           .url = url.empty() ? package_url() : url,
                           .signature = sign(dir_, key, package_, comment),
                           .raw_json = "{}"};
  }

  // Shared check for refused installs: the error must contain the given part, the old program must
  // be intact, and the folder must hold nothing but the program, which reveals a forgotten
  // temporary file.
  void expect_untouched(const std::expected<void, std::string>& result, const std::string& message_part) {
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(message_part), std::string::npos) << result.error();
    EXPECT_TRUE(read_file(program_) == old_program_) << "the program file changed";
    EXPECT_EQ(folder_entries(bin_), std::vector<std::string>{"corvane"});
  }

  TempDir dir_;
  testing::FakeDizoz fake_;
  KeyPair key_;
  // Members are initialized in the order they are declared, so `dir_` must stay above this path
  // and this path above `program_`.
  fs::path bin_ = dir_ / "bin";
  fs::path program_ = bin_ / "corvane";
  std::string old_program_ = "#!/bin/sh\necho old\n";
  std::string package_;
  std::string served_package_;
  Json served_feed_;
  std::map<std::string, Json> extra_;
};

TEST_F(UpdaterTest, ChecksTheFeedAndInstallsAVerifiedPackageOverTheProgram) {
  // The trusted comment names program, version and platform, and the installer compares it with
  // the update it was given.
  const std::string signature = sign(dir_, key_, package_, "corvane 0.2.0 linux-x86_64");
  serve_feed(feed("0.2.0", package_url(), signature));

  auto checked = check_for_update(source());
  ASSERT_TRUE(checked.has_value()) << checked.error();
  // Two layers: the outer one says whether the check worked, the inner one whether there is
  // something newer. Both must hold before the double dereference.
  ASSERT_TRUE(checked->has_value());
  const AvailableUpdate& update = **checked;
  EXPECT_EQ(update.version, "0.2.0");
  EXPECT_EQ(update.notes, "Faster checks.");
  EXPECT_EQ(update.date, "2026-11-02T10:00:00Z");
  EXPECT_EQ(update.signature, signature);

  std::vector<std::string> events;
  std::uint64_t chunks = 0;
  const DownloadObserver observer{.started =
                                      [&](std::optional<std::uint64_t> length) {
                                        events.push_back("started " + std::to_string(length.value_or(0)));
                                      },
                                  .chunk = [&](std::uint64_t length) { chunks += length; },
                                  .finished = [&] { events.push_back("finished"); }};
  // Chunk sizes are only summed, since how the download is split is not fixed; the sum must equal
  // the length announced at the start.
  auto installed = download_and_install(source(), update, program_, observer);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  // Compared inside EXPECT_TRUE so that a failure does not print 200,000 bytes of binary data.
  EXPECT_TRUE(read_file(program_) == package_) << "the program is not the package";
  // The replacement has to keep the mode set up for the old program, or the new one could not be
  // started.
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(folder_entries(bin_), std::vector<std::string>{"corvane"});
  EXPECT_EQ(events, (std::vector<std::string>{"started " + std::to_string(package_.size()), "finished"}));
  EXPECT_EQ(chunks, package_.size());
}

TEST_F(UpdaterTest, AFeedWithNothingNewerAnswersNone) {
  // The same version, a slightly older one and one whose last number is large but whose middle
  // number is smaller: 0.0.99 is below 0.1.8.
  for (const std::string version : {"0.1.8", "0.1.7", "0.0.99"}) {
    serve_feed(feed(version, package_url(), "x"));
    auto checked = check_for_update(source());
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_FALSE(checked->has_value()) << version;
  }
  // Parts compare as numbers, so 10 is above 9. A version with fewer parts ranks below the longer
  // one, and a suffix such as -beta makes the comparison impossible instead of being ignored.
  EXPECT_EQ(compare_versions("0.1.10", "0.1.9"), 1);
  EXPECT_EQ(compare_versions("1.0", "1.0.0"), -1);
  EXPECT_EQ(compare_versions("0.2.0-beta", "0.1.8"), std::nullopt);
}

TEST_F(UpdaterTest, ACheckRefusesWhatIsNotHttpsTooLargeOrMalformed) {
  // The assertion leaves only the lambda, so the cases after a failed one still run.
  const auto refused = [&](const UpdateSource& from, const std::string& part) {
    auto checked = check_for_update(from);
    ASSERT_FALSE(checked.has_value()) << part;
    EXPECT_NE(checked.error().find(part), std::string::npos) << checked.error();
  };

  UpdateSource plain = source();
  plain.endpoint = "http://127.0.0.1:" + std::to_string(fake_.port()) + "/releases/update.json";
  refused(plain, "not an https address");

  // The first address is https and passes; the refusal has to come when the redirect points to
  // plain http.
  serve_answer("/releases/update.json", {{"status", 302}, {"headers", {{"Location", plain.endpoint}}}});
  refused(source(), "redirected away from https");

  // 70 KiB of notes push the document past the 64 KiB limit although it is otherwise well formed.
  serve_feed({{"version", "0.2.0"}, {"notes", std::string(70 * 1024, 'n')}, {"packages", Json::object()}});
  refused(source(), "larger than 64 KiB");

  // The package address is judged during the check already, before a download is attempted.
  serve_feed(feed("0.2.0", "http://127.0.0.1/pkg", "x"));
  refused(source(), "package address is not https");

  serve_feed({{"version", "0.2.0"}, {"packages", {{"darwin-aarch64", Json::object()}}}});
  refused(source(), "no package for linux-x86_64");

  // The version is a number where a string is expected, which is reported as an invalid feed.
  serve_feed({{"version", 2}, {"packages", Json::object()}});
  refused(source(), "The update feed is not valid");

  serve_answer("/releases/update.json", {{"status", 404}});
  refused(source(), "could not be fetched");
}

TEST_F(UpdaterTest, ABadPackageLeavesTheProgramAndNoTemporaryFile) {
  const std::string good_comment = "corvane 0.2.0 linux-x86_64";
  const AvailableUpdate good = update_signed_with(key_, good_comment);

  {
    std::string flipped = package_;
    // One changed bit at offset 1234 keeps the size the same, so only the signature can reveal it.
    flipped[1234] ^= 0x01;
    serve_package(flipped);
    expect_untouched(download_and_install(source(), good, program_, {}), "does not match its contents");
    // Put back so that the following cases fail for their own reason and not because of the
    // flipped bit.
    serve_package(package_);
  }
  expect_untouched(
      download_and_install(source(), update_signed_with(make_key(dir_, "other"), good_comment), program_, {}),
      "signed with another key");
  // The signature is genuine and the bytes match; only the signed version, 0.1.9 against 0.2.0,
  // gives the mismatch away. This stops an old release from being passed off as a new one.
  expect_untouched(download_and_install(source(), update_signed_with(key_, "corvane 0.1.9 linux-x86_64"), program_, {}),
                   "for another package");

  const std::string plain = "http://127.0.0.1:" + std::to_string(fake_.port()) + "/pkg/corvane";
  expect_untouched(download_and_install(source(), update_signed_with(key_, good_comment, plain), program_, {}),
                   "not https");
  serve_answer("/pkg/moved", {{"status", 302}, {"headers", {{"Location", plain}}}});
  expect_untouched(download_and_install(source(), update_signed_with(key_, good_comment, fake_.origin() + "/pkg/moved"),
                                        program_, {}),
                   "redirected away from https");

  UpdateSource capped = source();
  // One byte below the package size, 199,999 against 200,000, which shows that the limit is exact.
  capped.max_package_bytes = package_.size() - 1;
  expect_untouched(download_and_install(capped, good, program_, {}), "larger than allowed");

  // The signature is checked before anything is placed, even when the bytes are fine.
  AvailableUpdate forged = good;
  // Valid Base64 whose decoded text is not a signature, so the refusal comes from the format and
  // not from the decoding.
  forged.signature = base64("untrusted comment: x\nnot a signature\n");
  expect_untouched(download_and_install(source(), forged, program_, {}), "not a minisign signature");

  // Still installable afterwards.
  ASSERT_TRUE(download_and_install(source(), good, program_, {}).has_value());
  EXPECT_TRUE(read_file(program_) == package_) << "the program is not the package";
}

// A system-wide install run by a user: root passes any permission bits, so for root the folder
// is a read-only bind mount instead.
TEST_F(UpdaterTest, AProgramInAFolderItCannotWriteIsRefusedBeforeAnyDownload) {
  // Used as a scope guard: its deleter makes the folder writable again on every way out, including
  // failed assertions, so the temporary folder can be removed later. While the pointer is null,
  // the deleter is not called.
  std::unique_ptr<const fs::path, void (*)(const fs::path*)> undo(nullptr, nullptr);
  std::string reason;
  if (::geteuid() == 0) {
    // Takes two calls because Linux ignores the read-only flag when a bind mount is created; the
    // remount applies it. The undo is set between them so that a failed remount still gets
    // unmounted.
    ASSERT_EQ(::mount(bin_.c_str(), bin_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    undo = {&bin_, [](const fs::path* path) { ::umount2(path->c_str(), MNT_DETACH); }};
    ASSERT_EQ(::mount(nullptr, bin_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    reason = bin_.string() + " is on a read-only file system";
  } else {
    fs::permissions(bin_, fs::perms(0555));
    undo = {&bin_, [](const fs::path* path) { fs::permissions(*path, fs::perms(0755)); }};
    reason = "this user may not write to " + bin_.string();
  }

  expect_untouched(download_and_install(source(), update_signed_with(key_, "corvane 0.2.0 linux-x86_64"), program_, {}),
                   "Corvane cannot update itself: it runs from " + program_.string() + ", and " + reason +
                       ". Install the new version the way this copy was installed");
  // An empty request list proves that the refusal came before any network access, not merely
  // before the file was replaced.
  EXPECT_EQ(fake_.requests(), Json::array()) << "the package was asked for";
}

// A program the package manager installed is its to replace: refused before any download,
// whoever runs it. Once with lists of our own, once with this machine's real dpkg lists.
TEST_F(UpdaterTest, AProgramAPackageOwnsIsRefusedBeforeAnyDownload) {
  const fs::path lists = dir_ / "dpkg-info";
  fs::create_directories(lists);
  // A list belonging to another package, with an architecture in its file name, that does not
  // mention the program.
  write_file(lists / "libfoo1:amd64.list", "/.\n/usr\n/usr/lib/libfoo.so.1\n");
  write_file(lists / "corvane.list", "/.\n" + bin_.string() + "\n" + program_.string() + "\n");
  write_file(lists / "corvane.md5sums", program_.string() + "\n");
  EXPECT_EQ(owning_package(program_, lists), "corvane");
  // The list names the folder too, but ownership goes by the file's own path, so an unlisted
  // neighbour has no owner.
  EXPECT_EQ(owning_package(bin_ / "other", lists), std::nullopt);
  // A link to the owned file is the owned file.
  fs::create_symlink(program_, dir_ / "corvane-link");
  EXPECT_EQ(owning_package(dir_ / "corvane-link", lists), "corvane");
  // A machine without dpkg has no such folder; that means no owner and is not an error.
  EXPECT_EQ(owning_package(program_, dir_ / "no-such-folder"), std::nullopt);

  UpdateSource packaged = source();
  packaged.package_lists = lists;
  expect_untouched(download_and_install(packaged, update_signed_with(key_, "corvane 0.2.0 linux-x86_64"), program_, {}),
                   "Corvane cannot update itself: it runs from " + program_.string() +
                       ", which the system package corvane installed. Install the new version through the package "
                       "manager.");
  EXPECT_EQ(fake_.requests(), Json::array()) << "the package was asked for";

  // The ssh client the tests run is a packaged file of this machine.
  const fs::path ssh = "/usr/bin/ssh";
  const auto owner = owning_package(ssh, UpdateSource{}.package_lists);
  // Skipping happens after the checks with the test's own lists, so those still run on machines
  // without dpkg.
  if (!owner) GTEST_SKIP() << "no dpkg list names " << ssh;
  // An ordinary user cannot write to this folder either, yet the message about the owning package
  // is the one expected, so ownership takes precedence.
  const auto refused = download_and_install(source(), update_signed_with(key_, "corvane 0.2.0 linux-x86_64"), ssh, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("which the system package " + *owner + " installed"), std::string::npos)
      << refused.error();
  EXPECT_EQ(fake_.requests(), Json::array());
}

}  // namespace
}  // namespace corvane
