// READY=1 to the service manager that started the lock (systemd's NOTIFY_SOCKET), so that a
// Type=notify unit's start ends once the lock holds and shows, and not before: a unit ordered
// before sleep lets the machine sleep only then.
//
// The datagram is sent by hand rather than through libsystemd's sd_notify: it is one sendto of
// nine bytes, and a build dependency on libsystemd for it would buy nothing the lock uses.
#pragma once

#include <string>

namespace pc::term {

// Sends READY=1 the first time it is called where NOTIFY_SOCKET names a socket (a path, or an
// abstract name after '@'); later calls do nothing. Never waits: a manager that does not read
// loses the word, as with sd_notify.
void NotifyReady();

// The socket address NOTIFY_SOCKET's `value` names, as the bytes of a sockaddr_un; empty for
// one no socket can have.
std::string NotifyAddress(const std::string& value);

}  // namespace pc::term
