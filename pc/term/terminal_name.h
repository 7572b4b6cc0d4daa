// The name the system's other programs log a terminal under ("pts/3", "tty2").
#pragma once

#include <string>

namespace pc::term {

// The terminal the standard streams are on, or else the one `tty` (a descriptor of /dev/tty)
// stands for; empty when neither can be named. Found without /dev where /dev does not show it
// (a private one, a container's).
std::string NameOfTerminal(int tty);

// Character device `major`:`minor` by the kernel's name for it: the DEVNAME of its sysfs entry,
// or for a pseudo-terminal, which has none, its number among the slaves /proc/tty/drivers
// names.
std::string NameOfDevice(unsigned major, unsigned minor);

}  // namespace pc::term
