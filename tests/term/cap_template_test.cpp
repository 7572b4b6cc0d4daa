// The cursor moves taken apart once must give the bytes terminfo's own interpreter gives, for
// every terminal description on this machine and for positions from the corner to the largest
// terminal the kernel takes.
#include "pc/term/cap_template.h"

#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using pc::term::CapTemplate;

std::string WithoutPadding(const char* s) {
  std::string out;
  for (const char* p = s; *p != 0; ++p) {
    if (p[0] == '$' && p[1] == '<' && std::strchr(p, '>') != nullptr) {
      p = std::strchr(p, '>');
      continue;
    }
    out += *p;
  }
  return out;
}

std::vector<std::string> InstalledEntries() {
  std::vector<std::string> names;
  std::FILE* p = ::popen("toe -a 2>/dev/null", "r");
  if (p == nullptr) return names;
  char line[512];
  std::set<std::string> seen;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string name(line, std::strcspn(line, " \t\n"));
    if (!name.empty() && name.rfind("-->", 0) != 0 && seen.insert(name).second) names.push_back(name);
  }
  ::pclose(p);
  return names;
}

TEST(CapTemplate, SameBytesAsTiparmForEveryInstalledEntry) {
  const std::vector<std::string> names = InstalledEntries();
  if (names.empty()) GTEST_SKIP() << "toe lists no terminal descriptions";
  const int values[] = {0, 1, 2, 8, 9, 10, 23, 24, 42, 79, 80, 98, 99, 100, 254, 255, 999, 1000, 9999, 32767, 65534};
  std::size_t parsed = 0, compared = 0;
  bool xtermParsed = false;
  int mismatches = 0;
  for (const std::string& name : names) {
    int err = 0;
    TERMINAL* const previous = cur_term;
    if (setupterm(name.c_str(), 1, &err) != OK) {
      // A generic or hard-copy entry is refused, but read all the same.
      if (cur_term != previous) del_curterm(set_curterm(previous));
      continue;
    }
    TERMINAL* const mine = cur_term;
    std::size_t entryParsed = 0;
    for (const char* cap : {"cup", "hpa", "vpa", "cuf", "ech"}) {
      const char* s = tigetstr(cap);
      if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
      const std::string raw = s;
      const CapTemplate t(WithoutPadding(raw.c_str()));
      if (!t.Parsed()) continue;
      ++parsed;
      ++entryParsed;
      for (int a : values) {
        for (int b : values) {
          if (std::strcmp(cap, "cup") != 0 && b != 0) continue;
          const std::string want = WithoutPadding(tiparm(raw.c_str(), a, b));
          std::string got;
          t.Append(got, a, b);
          ++compared;
          if ((got != want || t.Length(a, b) != want.size()) && ++mismatches <= 10)
            ADD_FAILURE() << name << " " << cap << "=" << testing::PrintToString(raw) << " (" << a
                          << ", " << b << "): " << testing::PrintToString(got) << " length "
                          << t.Length(a, b) << ", tiparm " << testing::PrintToString(want);
        }
      }
    }
    if (name == "xterm-256color") xtermParsed = entryParsed == 5;
    set_curterm(previous);
    del_curterm(mine);
  }
  EXPECT_EQ(mismatches, 0);
  // The common forms are taken apart, not handed to tiparm: otherwise nothing was compared.
  EXPECT_TRUE(xtermParsed);
  EXPECT_GT(compared, 0u);
  std::printf("%zu entries, %zu strings taken apart, %zu moves compared\n", names.size(), parsed,
              compared);
}

// Forms taken apart and forms left to tiparm, against what terminfo says they mean.
TEST(CapTemplate, EachFormAsTerminfoFormatsIt) {
  struct Case {
    const char* cap;
    int a, b;
    const char* want;
  };
  const Case cases[] = {
      {"\033=%p1%' '%+%c%p2%' '%+%c", 3, 5, "\033=#%"},          // characters, with arithmetic
      {"\033[%i%p1%02d;%p2%03dH", 3, 5, "\033[04;006H"},         // widths
      {"\033[%p1%{1}%+%dG", 7, 0, "\033[8G"},                    // arithmetic before %d
      {"\033[%?%p1%{8}%<%t3%p1%d%e38;5;%p1%d%;m", 9, 0, "\033[38;5;9m"},  // a condition
      {"%i\033[%p1%d;%p2%dH", 3, 5, "\033[4;6H"},                // %i first: taken apart
      {"\033[%p1%ds\033[%p1%dD", 12, 0, "\033[12s\033[12D"},     // one parameter twice
      {"100%%\033[%p1%dC", 4, 0, "100%\033[4C"},                 // a percent sign
  };
  for (const Case& c : cases) {
    const CapTemplate t(c.cap);
    std::string got;
    t.Append(got, c.a, c.b);
    EXPECT_EQ(got, c.want) << testing::PrintToString(std::string(c.cap));
    EXPECT_EQ(t.Length(c.a, c.b), got.size()) << testing::PrintToString(std::string(c.cap));
  }
  EXPECT_FALSE(CapTemplate("\033[%i%p1%02d;%p2%03dH").Parsed());
  EXPECT_TRUE(CapTemplate("%i\033[%p1%d;%p2%dH").Parsed());
}

}  // namespace
