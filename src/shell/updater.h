// The signed self-update: read the feed, download the package, verify it, put it in place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// Where updates come from and what they must be signed with.
struct UpdateSource {
  std::string endpoint;  // https only
  std::string pubkey;    // Base64 of the minisign key file
  std::optional<std::filesystem::path> ca_file;
  std::string current_version;
  std::string platform = "linux-x86_64";
  std::uint64_t max_feed_bytes = 64 * 1024;
  std::uint64_t max_package_bytes = 512ULL * 1024 * 1024;
  // dpkg's lists of the files each installed package owns.
  std::filesystem::path package_lists = "/var/lib/dpkg/info";
};

// The installed Debian package whose file list names `program` (as given or with its links
// resolved); none when no package owns it or the lists cannot be read.
std::optional<std::string> owning_package(const std::filesystem::path& program,
                                          const std::filesystem::path& package_lists);

// The feed's entry for this platform, newer than the running program.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // Base64 of the .minisig file
  std::string raw_json;   // the whole feed as it came
};

// Null when the feed has nothing newer; fails with a sentence for the user.
std::expected<std::optional<AvailableUpdate>, std::string> check_for_update(const UpdateSource& source);

struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Downloads beside `program`, verifies, and renames over it. On any failure the program file is
// untouched and no temporary file is left; a program a package owns, or in a folder this user
// cannot write, fails before the download.
std::expected<void, std::string> download_and_install(const UpdateSource& source, const AvailableUpdate& update,
                                                      const std::filesystem::path& program,
                                                      const DownloadObserver& observer);

// "1.2.10" > "1.2.9"; nullopt when either is not dotted numbers.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace corvane
