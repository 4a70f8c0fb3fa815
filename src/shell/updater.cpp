/*
 * Reads a JSON feed over https, decides by comparing dotted version numbers whether it offers
 * something newer, and replaces the program's file with a downloaded, signature-checked package.
 * check_for_update yields the AvailableUpdate that download_and_install takes. Both transfers go
 * through fetch, which hands the body piece by piece to a sink; the sink ends the transfer by
 * returning false and leaves its sentence for the user in stop_reason. The package is written to a
 * temporary file in the program's own folder and hashed as it arrives. Only after the signature
 * check does a rename make it the program.
 */
#include "shell/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "shell/minisign_verify.h"
#include "util/free_with.h"
#include "util/json_reader.h"
#include "util/try.h"
#include "util/unique_fd.h"

namespace corvane {

namespace {

// What one transfer does with its body; returns false to stop the transfer.
using BodySink = std::function<bool(CURL* easy, std::string_view bytes)>;

// curl holds a raw pointer to this for the whole transfer, so it must outlive curl_easy_perform;
// fetch keeps it on its stack. `easy` is borrowed from the unique_ptr there, and lets the sink ask
// curl about the response while bytes arrive.
struct Transfer {
  BodySink sink;
  CURL* easy = nullptr;
  std::string stop_reason;
};

// Returning a count other than `length` is how a curl write callback refuses data: curl then ends
// the transfer with CURLE_WRITE_ERROR, which fetch turns into the sink's own sentence.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  return transfer->sink(transfer->easy, std::string_view(data, length)) ? length : 0;
}

// Runs one blocking GET. `what` opens the error sentences, so it must read as a subject, such as
// "The update feed". `stop_reason` belongs to the caller: its sink writes it, and it is read here
// only after the transfer has ended.
std::expected<void, std::string> fetch(const UpdateSource& source, const std::string& url, std::string_view what,
                                       BodySink sink, std::string* stop_reason) {
  if (!url.starts_with("https://")) return std::unexpected(std::string(what) + " is not an https address.");
  std::unique_ptr<CURL, FreeWith<&curl_easy_cleanup>> easy(curl_easy_init());
  if (!easy) return std::unexpected("The update check could not be started.");
  Transfer transfer{.sink = std::move(sink), .easy = easy.get(), .stop_reason = {}};
  char error[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed, but never away from https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Takes the place of curl's default certificate bundle; without it the default stays in force.
  if (source.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, source.ca_file->c_str());
  // A status of 400 or above fails the transfer, so a server's error page is not taken for a feed
  // or a package.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled server ends the transfer instead of holding it forever.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit above: less than 1 byte a second over 60 seconds ends the transfer.
  // There is no limit on the total time, so a slow download that keeps moving may finish.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  // curl copies string options, so this temporary may end with the statement.
  curl_easy_setopt(e, CURLOPT_USERAGENT, ("Corvane/" + source.current_version).c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(e);
  if (code == CURLE_OK) return {};
  // The sink stopped the transfer, and its sentence says more than curl's general write error.
  if (code == CURLE_WRITE_ERROR && stop_reason && !stop_reason->empty()) return std::unexpected(*stop_reason);
  // The first address was checked at the top, so a refused protocol here comes from a redirect.
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    return std::unexpected(std::string(what) + " redirected away from https.");
  }
  // curl may leave the buffer empty; the general text for the code then stands in.
  return std::unexpected(std::string(what) + " could not be fetched: " + (error[0] ? error : curl_easy_strerror(code)));
}

// Splits "1.2.10" into {1, 2, 10}. The whole text must be used up: "", "1.", "1..2", "v1.2" and
// "1.2-rc1" all give nullopt, as does a part too large for unsigned.
std::optional<std::vector<unsigned>> version_parts(std::string_view text) {
  std::vector<unsigned> parts;
  while (true) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    parts.push_back(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return parts;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

// Expects {"version": ..., "packages": {"linux-x86_64": {"url": ..., "signature": ...}}}, with
// "notes" and "date" optional at the top level. Only the package under source.platform is read, so
// a feed that lacks this platform is an error even when its version is not newer.
std::expected<AvailableUpdate, std::string> read_feed(std::string_view text, const UpdateSource& source) {
  const auto bad = [](const std::string& detail) { return std::unexpected("The update feed is not valid: " + detail); };
  const auto bad_json = [&bad](const JsonError& error) { return bad(error.to_string()); };
  const auto feed = CVN_TRY(parse_json_strict(text), bad_json);
  const auto reader = CVN_TRY(JsonFieldReader::of(feed), bad_json);
  auto version = CVN_TRY(reader.required_string("version"), bad_json);
  auto notes = CVN_TRY(reader.optional_string("notes"), bad_json);
  auto date = CVN_TRY(reader.optional_string("date"), bad_json);
  const Json* packages = reader.find("packages");
  if (!packages || !packages->is_object()) return bad("it has no packages.");
  const auto entry = packages->find(source.platform);
  if (entry == packages->end()) return bad("it has no package for " + source.platform + ".");
  const auto package = CVN_TRY(JsonFieldReader::of(*entry), bad_json);
  auto url = CVN_TRY(package.required_string("url"), bad_json);
  auto signature = CVN_TRY(package.required_string("signature"), bad_json);
  return AvailableUpdate{.version = std::move(version),
                         .notes = std::move(notes),
                         .date = std::move(date),
                         .url = std::move(url),
                         .signature = std::move(signature),
                         .raw_json = std::string(text)};
}

// A temporary file that is removed unless it was put in place.
class PendingFile {
 public:
  // Takes over a file that already exists and its open descriptor; from here on the destructor
  // removes the file on each early return of the caller.
  PendingFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  // A copy would delete the same path a second time, possibly while the first is still in use.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    fd_.reset();
    if (!placed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }

  // To be called once, after the last write: it gives up the descriptor. The order matters: mode
  // and contents are settled before the rename, so the program's name does not point to a
  // half-written file after a crash. `failed` reads errno, so it must run directly after the call
  // that failed.
  std::expected<void, std::string> place_over(const std::filesystem::path& target) {
    const auto failed = [](std::string_view step) {
      return std::unexpected(std::string("The update could not be installed (") + std::string(step) +
                             "): " + std::strerror(errno));
    };
    // mkostemp creates the file readable and writable by its owner only; a program also needs its
    // execute bits.
    if (::fchmod(fd_.get(), 0755) != 0) return failed("permissions");
    if (::fsync(fd_.get()) != 0) return failed("sync");
    // release() comes first so that neither `fd_` nor the destructor closes the same number again,
    // which by then could belong to another file.
    if (::close(fd_.release()) != 0) return failed("close");
    // Replaces the target in one step, provided both paths are on one file system. A process still
    // running the old program keeps its old file.
    if (::rename(path_.c_str(), target.c_str()) != 0) return failed("rename");
    placed_ = true;
    // The rename itself must survive a crash.
    UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here is not reported, as the new program is already in place.
    if (dir) ::fsync(dir.get());
    return {};
  }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  bool placed_ = false;
};

// write may take only part of the bytes: if 4096 of 10000 are taken, the loop goes on with the
// remaining 5904. A call interrupted by a signal is repeated. On false, errno still tells the
// caller why, and part of the bytes may already be in the file.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Replacing the program means writing a new file into its folder and renaming it over the old
// one. Asked before any download, so an install the user may not change (a package in /usr/bin
// run by a user) ends at once with where the program is and why.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  // A rename needs write and search rights on the folder, not on the program file. AT_EACCESS asks
  // for the effective user, whose rights the later calls are judged by.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  // Kept at once, since building the strings below may change errno.
  const int error = errno;
  std::string reason;
  if (error == EACCES || error == EPERM) {
    reason = "this user may not write to " + folder.string();
  } else if (error == EROFS) {
    reason = folder.string() + " is on a read-only file system";
  } else {
    reason = folder.string() + " cannot be written (" + std::strerror(error) + ")";
  }
  return std::unexpected("Corvane cannot update itself: it runs from " + program.string() + ", and " + reason +
                         ". Install the new version the way this copy was installed (a system package through "
                         "the package manager).");
}

// The package manager owns such a file: replacing it would leave the package's record and
// checks (dpkg -V) at odds with what is installed, and the next upgrade would overwrite it.
std::expected<void, std::string> check_not_packaged(const std::filesystem::path& program,
                                                    const std::filesystem::path& package_lists) {
  const auto package = owning_package(program, package_lists);
  if (!package) return {};
  return std::unexpected("Corvane cannot update itself: it runs from " + program.string() +
                         ", which the system package " + *package +
                         " installed. Install the new version through the package manager.");
}

}  // namespace

// Looks for a line equal to the whole path in each .list file and stops at the first match.
std::optional<std::string> owning_package(const std::filesystem::path& program,
                                          const std::filesystem::path& package_lists) {
  std::vector<std::string> names{program.lexically_normal().string()};
  std::error_code error;
  const auto resolved = std::filesystem::canonical(program, error);
  // A list may name the file by a path that reaches it through no link, so both forms are looked
  // for. When the path cannot be resolved, the given one is used alone.
  if (!error && resolved.string() != names.front()) names.push_back(resolved.string());

  std::filesystem::directory_iterator lists(package_lists, error);
  if (error) return std::nullopt;
  for (const auto& entry : lists) {
    const std::filesystem::path& list = entry.path();
    if (list.extension() != ".list") continue;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
      if (std::ranges::find(names, line) == names.end()) continue;
      // "name:arch.list" for a package of more than one architecture.
      const std::string stem = list.stem().string();
      // "foo:amd64.list" gives "foo"; without a colon find returns npos and the whole stem is
      // kept.
      return stem.substr(0, stem.find(':'));
    }
  }
  return std::nullopt;
}

// Compares part by part as numbers, so "1.10" comes after "1.9". When one is the beginning of the
// other, the shorter is the lower: "1.2" comes before "1.2.0".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_parts(a);
  const auto right = version_parts(b);
  if (!left || !right) return std::nullopt;
  const auto order = std::lexicographical_compare_three_way(left->begin(), left->end(), right->begin(), right->end());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::expected<std::optional<AvailableUpdate>, std::string> check_for_update(const UpdateSource& source) {
  std::string body;
  std::string stop_reason;
  CVN_TRY(fetch(
      source, source.endpoint, "The update feed",
      [&](CURL*, std::string_view bytes) {
        // Checked before the append, so `body` never grows beyond the limit: with 65536 allowed
        // and 65000 held, a piece of 1000 stops the transfer.
        if (body.size() + bytes.size() > source.max_feed_bytes) {
          stop_reason = "The update feed is larger than " + std::to_string(source.max_feed_bytes / 1024) + " KiB.";
          return false;
        }
        body.append(bytes);
        return true;
      },
      &stop_reason));
  auto update = CVN_TRY(read_feed(body, source));
  const auto order = compare_versions(update.version, source.current_version);
  if (!order) return std::unexpected("The update feed's version is not valid: " + update.version);
  // An equal or older version counts as no update, so a feed that falls back does not offer a
  // downgrade.
  if (*order <= 0) return std::nullopt;
  if (!update.url.starts_with("https://")) return std::unexpected("The update's package address is not https.");
  return std::optional<AvailableUpdate>(std::move(update));
}

std::expected<void, std::string> download_and_install(const UpdateSource& source, const AvailableUpdate& update,
                                                      const std::filesystem::path& program,
                                                      const DownloadObserver& observer) {
  // Everything that can be checked before a byte is written.
  CVN_TRY(check_not_packaged(program, source.package_lists));
  CVN_TRY(check_replaceable(program));
  const auto key = CVN_TRY(parse_minisign_public_key(source.pubkey));
  const auto signature = CVN_TRY(parse_minisign_signature(update.signature));
  // `update` comes from the caller, so the check made in check_for_update is not relied on here.
  if (!update.url.starts_with("https://")) return std::unexpected("The update's package address is not https.");

  // In the program's folder, so that the final rename stays within one file system; across two it
  // would fail.
  std::string name_template = (program.parent_path() / ".corvane-update-XXXXXX").string();
  // mkostemp writes the chosen name over the X's in place, so name_template holds the real path
  // afterwards.
  const int raw_fd = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (raw_fd < 0) {
    return std::unexpected("The update cannot be written beside the program: " + std::string(std::strerror(errno)));
  }
  PendingFile pending(name_template, UniqueFd(raw_fd));

  MinisignPrehash hash;
  std::uint64_t received = 0;
  bool announced = false;
  std::string stop_reason;
  // Runs its body once, at the first piece of the package, when the response's headers are known.
  // An announced length above the limit stops the transfer before anything is written; an unknown
  // length stays -1 and reaches the observer as nullopt.
  const auto announce = [&](CURL* easy) {
    if (announced) return true;
    announced = true;
    curl_off_t length = -1;
    if (easy) curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::uint64_t>(length) > source.max_package_bytes) {
      stop_reason = "The update package is larger than allowed.";
      return false;
    }
    if (observer.started) {
      observer.started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
    return true;
  };
  CVN_TRY(fetch(
      source, update.url, "The update package",
      [&](CURL* easy, std::string_view bytes) {
        if (!announce(easy)) return false;
        received += bytes.size();
        // Counts what really arrives, since the length may be missing from the headers.
        if (received > source.max_package_bytes) {
          stop_reason = "The update package is larger than allowed.";
          return false;
        }
        if (!write_all(pending.fd(), bytes)) {
          stop_reason = "The update cannot be written beside the program: " + std::string(std::strerror(errno));
          return false;
        }
        // Hashing the pieces in the order they are written spares reading the file again for the
        // check.
        hash.update(bytes);
        if (observer.chunk) observer.chunk(bytes.size());
        return true;
      },
      &stop_reason));
  // An empty body never calls the sink, so `started` is reported here; after a normal download
  // this does nothing.
  announce(nullptr);

  // For version 1.4.0 this gives "corvane 1.4.0 linux-x86_64". It must match the signing side
  // letter for letter, so a change of format here needs the same change there.
  const std::string comment = "corvane " + update.version + " " + source.platform;
  // Must stay ahead of place_over: a package that fails here is deleted by `pending` and the
  // program is left as it was.
  CVN_TRY(verify_minisign(key, signature, hash.finish(), comment));
  CVN_TRY(pending.place_over(program));
  if (observer.finished) observer.finished();
  return {};
}

}  // namespace corvane
