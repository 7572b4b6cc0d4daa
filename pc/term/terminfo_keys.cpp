#include "pc/term/terminfo_keys.h"

#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include <iterator>

namespace pc::term {
namespace {

struct Capability {
  const char* name;
  KeyPress press;
};

constexpr KeyPress Named(KeyName n, uint8_t mods = 0) { return {n, 0, mods}; }

constexpr Capability kKeyCapabilities[] = {
    {"kf1", Named(KeyName::F1)},       {"kf2", Named(KeyName::F2)},
    {"kf3", Named(KeyName::F3)},       {"kf4", Named(KeyName::F4)},
    {"kf5", Named(KeyName::F5)},       {"kf6", Named(KeyName::F6)},
    {"kf7", Named(KeyName::F7)},       {"kf8", Named(KeyName::F8)},
    {"kf9", Named(KeyName::F9)},       {"kf10", Named(KeyName::F10)},
    {"kf11", Named(KeyName::F11)},     {"kf12", Named(KeyName::F12)},
    {"khome", Named(KeyName::Home)},   {"kcuu1", Named(KeyName::Up)},
    {"kpp", Named(KeyName::PgUp)},     {"kcub1", Named(KeyName::Left)},
    {"kcuf1", Named(KeyName::Right)},  {"kend", Named(KeyName::End)},
    {"kcud1", Named(KeyName::Down)},   {"knp", Named(KeyName::PgDn)},
    {"kich1", Named(KeyName::Ins)},    {"kdch1", Named(KeyName::Del)},
    {"kcbt", Named(KeyName::Tab, kModShift)}, {"kent", Named(KeyName::Enter)},
};
static_assert(std::size(kKeyCapabilities) <= TerminalKeys::kMaxKeys);

}  // namespace

TerminalKeys TerminfoKeys(const std::string& termName) {
  TerminalKeys keys;
  // The description's strings only: nothing is sent, and the terminal the rest of the program
  // has set up stays the current one.
  TERMINAL* const previous = cur_term;
  int err = 0;
  if (setupterm(termName.c_str(), STDERR_FILENO, &err) != OK) {
    if (cur_term != previous) set_curterm(previous);
    return keys;
  }
  TERMINAL* const mine = cur_term;
  for (const Capability& cap : kKeyCapabilities) {
    const char* s = tigetstr(cap.name);
    // A sequence the decoder cannot take as a key's (a single byte, as kbs is) is left to it.
    if (s != nullptr && s != reinterpret_cast<const char*>(-1)) keys.Add(s, cap.press);
  }
  set_curterm(previous);
  del_curterm(mine);
  return keys;
}

}  // namespace pc::term
