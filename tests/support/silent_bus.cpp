/*
 * Listens on a Unix socket and accepts connections without reading or writing. The socket listens
 * once the constructor returns, so clients can connect before accept_one is called.
 */
#include "support/silent_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvane::testing {

SilentBus::SilentBus() : path_(dir_ / "bus"), listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = path_.string();
  // The length must leave room for the terminating null: with Linux's 108-byte sun_path, a path
  // may have at most 107 bytes.
  if (!listener_ || path.size() >= sizeof address.sun_path) throw std::runtime_error("no silent bus socket");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 64) != 0) {
    throw std::runtime_error("no silent bus socket: " + std::string(std::strerror(errno)));
  }
}

bool SilentBus::accept_one(std::chrono::milliseconds limit) {
  pollfd waiting{.fd = listener_.get(), .events = POLLIN, .revents = 0};
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
  UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return false;
  // Closing the connection would show the client an end of stream instead of silence.
  accepted_.push_back(std::move(connection));
  return true;
}

}  // namespace corvane::testing
