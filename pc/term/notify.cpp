/*
 * Builds the raw address bytes from the environment's value, then sends one datagram there without
 * blocking, giving up silently where a step fails.
 */
#include "pc/term/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pc::term {

std::string NotifyAddress(const std::string& value) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Keeps one byte of sun_path free for a path's closing zero; a lone "/" or "@" is too short.
  if (value.size() < 2 || value.size() >= sizeof addr.sun_path) return {};
  if (value[0] != '/' && value[0] != '@') return {};
  std::memcpy(addr.sun_path, value.data(), value.size());
  // An abstract name begins with a zero byte, and is as long as the variable says.
  std::size_t length = offsetof(sockaddr_un, sun_path) + value.size();
  if (value[0] == '@') {
    addr.sun_path[0] = '\0';
  } else {
    // A path counts its closing zero, already there from addr{}: on Linux "/run/x" gives 2 + 6 + 1
    // = 9 bytes.
    length += 1;
  }
  return std::string(reinterpret_cast<const char*>(&addr), length);
}

void NotifyReady() {
  static bool sent = false;
  if (sent) return;
  // Set before the checks, so a failed first call is not retried either.
  sent = true;
  const char* value = std::getenv("NOTIFY_SOCKET");
  if (value == nullptr) return;
  const std::string address = NotifyAddress(value);
  if (address.empty()) return;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  constexpr char kReady[] = "READY=1";
  (void)!::sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(address.data()),
                  static_cast<socklen_t>(address.size()));
  ::close(fd);
}

}  // namespace pc::term
