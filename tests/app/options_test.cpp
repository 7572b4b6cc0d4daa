// --help and --version of the built program, read through pipes as a script would, and the
// command lines that must reach the program untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/pty.h"
#include "tests/support/vterm_pty.h"

namespace {

using namespace std::chrono_literals;

// The tests here start the main program through this one call, and the dormilo2 entry of
// GnuTextTest takes its path from it too.
std::string Program() { return support::BuiltProgram("DORMILO2_BIN", "dormilo2"); }

// When the text holds no newline, find returns npos and substr then takes the whole text, so an
// unterminated line still compares in full and an empty text gives an empty string.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One command line and the exact first line it must print; the comparison is for equality, so
// extra words at the end of that line fail the test.
struct OptionCase {
  std::vector<std::string> args;
  std::string firstLine;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionCase; a failure then shows the command line, "-a -h " for instance, instead of raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, AnswersOnStdoutAndEndsWithStatusZero) {
  const auto r = support::RunChild(Program(), GetParam().args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FirstLine(r.out), GetParam().firstLine);
  EXPECT_EQ(r.err, "");
  // Stops the test here on empty output, since back() on an empty string is undefined.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
}

// Serves UnknownOptionTest as well, as the second line of the refusal. GnuTextTest spells the same
// option list out for itself, so a change to the usage line has to be made in both places.
const std::string kUsage = "Usage: dormilo2 [--all] [--check] [/43]";
// The two literals join at compile time, so DORMILO2_VERSION must be a quoted string: "1.2.3"
// would give "dormilo2 1.2.3".
const std::string kVersionLine = "dormilo2 " DORMILO2_VERSION;

// Abbreviations down to one letter after the dashes count as the full option. Help and version are
// answered whether they stand before or after other words, and they win over --all, which on its
// own would end with status 1 here.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, OptionTest,
    ::testing::Values(OptionCase{{"--help"}, kUsage}, OptionCase{{"--hel"}, kUsage},
                      OptionCase{{"--h"}, kUsage}, OptionCase{{"--help", "/43"}, kUsage},
                      OptionCase{{"--version"}, kVersionLine}, OptionCase{{"--v"}, kVersionLine},
                      OptionCase{{"--versio", "extra"}, kVersionLine},
                      OptionCase{{"-h"}, kUsage}, OptionCase{{"-V"}, kVersionLine},
                      OptionCase{{"-V", "/43"}, kVersionLine},
                      OptionCase{{"--all", "--help"}, kUsage}, OptionCase{{"-a", "-h"}, kUsage},
                      OptionCase{{"-a", "--v"}, kVersionLine},
                      OptionCase{{"/43", "--help"}, kUsage},
                      OptionCase{{"x", "-V"}, kVersionLine}));

// --all, however it is spelt, is an option: without a console to hold it is refused before
// anything is drawn, with status 1 and the reason on standard error alone.
class WholeConsoleOptionTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WholeConsoleOptionTest, WithoutAConsoleIsRefusedWithStatusOne) {
  const auto r = support::RunChild(Program(), GetParam());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the prefix is fixed; the reason after it may be worded freely, as long as the whole
  // message stays on one line.
  EXPECT_TRUE(r.err.starts_with("dormilo2: --all: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Covers the short, full and abbreviated forms, the option given twice, and places before and
// after ordinary words; the repeated form must still give just one line of error.
INSTANTIATE_TEST_SUITE_P(Spellings, WholeConsoleOptionTest,
                         ::testing::Values(std::vector<std::string>{"--all"},
                                           std::vector<std::string>{"-a"},
                                           std::vector<std::string>{"--al"},
                                           std::vector<std::string>{"-a", "/43"},
                                           std::vector<std::string>{"-a", "--all", "/43"},
                                           std::vector<std::string>{"/43", "--all"},
                                           std::vector<std::string>{"x", "-a"}));

// Checks that each text occurs somewhere in the help, not its order or its place, so paragraphs
// can move without touching this test.
TEST(HelpText, NamesTheRowOptionAndBothDataFiles) {
  const auto r = support::RunChild(Program(), {"--help"});
  for (const char* needed : {"/43", "--all", "HALVORN.DAT", "BOOT.DAT", "--version", "Escape",
                             "goes to the program unchanged",
                             "Exit status is 0 only after the right password",
                             "journalctl -t dormilo2"})
    EXPECT_NE(r.out.find(needed), std::string::npos) << needed;
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start);
    // The length is in bytes and leaves out the newline: a line of 80 passes, one of 81 fails.
    EXPECT_LE(end - start, 80u) << "a line wider than the terminal: " << r.out.substr(start, end - start);
    start = end + 1;
  }
}

// regex_match must cover the entire line, so "dormilo2 1.2.3" passes while "dormilo2 1.2" or
// "dormilo2 1.2.3-rc1" fails. OptionTest compares with the build's version; this one checks the
// form of that version.
TEST(VersionText, FirstLineIsNameAndDottedVersion) {
  const auto r = support::RunChild(Program(), {"--version"});
  EXPECT_TRUE(std::regex_match(FirstLine(r.out), std::regex(R"(dormilo2 \d+\.\d+\.\d+)"))) << r.out;
}

// Opening /dev/full succeeds and each write to it fails with ENOSPC. A program that buffers its
// output may see that only when it flushes, so it has to check the flush before it chooses its
// exit status.
TEST(OptionOutput, AFullDiskIsAnErrorNotASuccess) {
  for (const char* option : {"--help", "--version"}) {
    const auto r = support::RunChild(Program(), {option}, "/dev/full");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find("dormilo2: write error"), std::string::npos) << option << ": " << r.err;
  }
}

// The three programs a user runs follow the GNU conventions alike, so that help2man and a
// packager find what they look for: a usage line first, where to report bugs last, and the
// copyright and licence after the version.
struct GnuCase {
  // Used twice: as the name the program must print for itself, and as the source of the test name
  // built at the end of the instantiation.
  const char* name;
  std::string path;
};
void PrintTo(const GnuCase& c, std::ostream* os) { *os << c.name; }

// Splits without keeping the newlines: "a\n\nb\n" gives "a", "" and "b", with no empty entry for
// the final newline. Blank lines inside the text survive, which the help test relies on, and an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // Has to come before the step to the next line: npos + 1 wraps to 0 and would start the split
    // over. The substr above has already taken the unterminated rest, as it cuts an oversized
    // count at the end of the text.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class GnuTextTest : public ::testing::TestWithParam<GnuCase> {
 protected:
  // No data folder anywhere: --help and --version must not need one.
  void SetUp() override { ::setenv("DORMILO2_DIR", "/nonexistent/dormilo2", 1); }
  // The variable is set in the test process itself for its children to inherit, so it must go
  // before other tests start theirs.
  void TearDown() override { ::unsetenv("DORMILO2_DIR"); }
};

TEST_P(GnuTextTest, HelpStartsWithUsageAndEndsWithWhereToReportBugs) {
  for (const char* option : {"--help", "--he", "-h"}) {
    const auto r = support::RunChild(GetParam().path, {option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    const auto lines = Lines(r.out);
    // Guards the front, back and next-to-last accesses below; three lines are the least that can
    // hold a usage line, a blank one and the bug address.
    ASSERT_GE(lines.size(), 3u) << r.out;
    // A std::string, so that the comparisons below look at the characters and not at pointers.
    const std::string name = GetParam().name;
    EXPECT_EQ(lines.front(), "Usage: " + name + " " +
                                 (name == "dormilo2-passwd" ? "[FOLDER]"
                                  : name == "dormilo2"      ? "[--all] [--check] [/43]"
                                                            : "[/43]"));
    EXPECT_EQ(lines.back(), "Report bugs to: <maintainers@dormilo2.org>") << r.out;
    EXPECT_EQ(lines[lines.size() - 2], "") << "a paragraph of its own";
    for (const auto& line : lines) EXPECT_LE(line.size(), 80u) << "wider than the terminal: " << line;
  }
}

TEST_P(GnuTextTest, VersionGivesCopyrightLicenceAndNoWarranty) {
  for (const char* option : {"--version", "--v", "-V"}) {
    const auto r = support::RunChild(GetParam().path, {option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    const auto lines = Lines(r.out);
    // Guards the fixed indexes 0 to 4 below; further lines are allowed.
    ASSERT_GE(lines.size(), 5u) << r.out;
    // All three programs must carry the same version, the one this test was built with.
    EXPECT_EQ(lines[0], std::string(GetParam().name) + " " DORMILO2_VERSION);
    EXPECT_EQ(lines[1], "Copyright (C) 2026 The dormilo2 developers.");
    EXPECT_TRUE(lines[2].starts_with("License MIT: ")) << lines[2];
    EXPECT_EQ(lines[3], "This is free software: you are free to change and redistribute it.");
    EXPECT_EQ(lines[4], "There is NO WARRANTY, to the extent permitted by law.");
  }
}

// The error must begin with the name of the program that ran, so a message shared by the programs
// cannot have one name fixed in it.
TEST_P(GnuTextTest, AFullDiskIsAnErrorNotASuccess) {
  for (const char* option : {"--help", "--version"}) {
    const auto r = support::RunChild(GetParam().path, {option}, "/dev/full");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find(std::string(GetParam().name) + ": write error"), std::string::npos)
        << option << ": " << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GnuTextTest,
    ::testing::Values(GnuCase{"dormilo2", Program()},
                      GnuCase{"dormilo2-passwd", DORMILO2_PASSWD_BIN},
                      GnuCase{"dormilo2-lock", DORMILO2_LOCK_BIN}),
    [](const auto& p) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so
      // "dormilo2-passwd" becomes "dormilo2_passwd".
      std::string n = p.param.name;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// Anything else is the program's command tail, which it never refuses: the saver starts.
class ProgramTailTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ProgramTailTest, RunsTheSaver) {
  char name[] = "/tmp/dormilo2-opt-XXXXXX";
  // mkdtemp writes the chosen name over the X's, which is why the template is a local array and
  // not a pointer to a literal.
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  std::ofstream(folder + "/HALVORN.DAT") << "Secret7";
  {
    // 43 rows, so that "/43" finds room to switch and the banner shows either way.
    support::PtyOptions o;
    o.folder = folder;
    o.rows = 43;
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    support::VtermPty s(argv, o);
    ASSERT_TRUE(s.Started());
    // An expectation rather than an assertion, so that a banner that never comes still lets the
    // folder be removed at the end.
    EXPECT_TRUE(s.WaitFor([&] { return s.Shows("[ DORMILO2 Screen Saver Active!"); }, 5s))
        << s.Screen().Text();
    EXPECT_EQ(s.Output().find("Usage:"), std::string::npos);
    EXPECT_EQ(s.Output().find("unrecognized"), std::string::npos);
  }
  // Comes after the inner block, whose end destroys the terminal object that ran the program in
  // this folder.
  std::filesystem::remove_all(folder);
}

// After "--" even "--help" and "--bogus" are plain words; a single "-" and the undashed HELP are
// plain words anywhere.
INSTANTIATE_TEST_SUITE_P(NotOptions, ProgramTailTest,
                         ::testing::Values(std::vector<std::string>{"--"},
                                           std::vector<std::string>{"--", "-x", "--help"},
                                           std::vector<std::string>{"/43", "--", "--bogus"},
                                           std::vector<std::string>{"HELP", "/x", "y"},
                                           std::vector<std::string>{"-"}));

// A mistyped option must not lock the terminal: refused before anything of it is touched, with
// the usage line on standard error and status 2, wherever it stands before a "--".
class UnknownOptionTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UnknownOptionTest, IsRefusedWithTheUsageLineAndLeavesTheTerminalAlone) {
  char name[] = "/tmp/dormilo2-opt-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  // A folder the lock could start in: only the option keeps it from starting.
  std::ofstream(folder + "/HALVORN.DAT") << "Secret7";
  support::PtyOptions o;
  o.folder = folder;
  std::vector<std::string> argv{Program()};
  argv.insert(argv.end(), GetParam().begin(), GetParam().end());
  support::Pty p(argv, o);
  ASSERT_TRUE(p.Started());
  EXPECT_EQ(support::ShellStatus(p.WaitExit(5s)), 2) << p.Output();
  std::string unknown;
  // Picks the first dashed word that is not accepted: for "/43", "--al", "-q" it passes over "/43"
  // and the abbreviation "--al" and takes "-q". A new case that puts another valid option before
  // the bad one needs that option excluded here as well.
  for (const auto& a : GetParam())
    if (unknown.empty() && a.size() > 1 && a[0] == '-' && a != "--" && a != "--al") unknown = a;
  // Two dashes give "unrecognized option '--hlep'", one dash gives "invalid option '-x'".
  const bool isLong = unknown.starts_with("--");
  // The line discipline turns each line end into CR LF on the way out.
  EXPECT_EQ(p.Output(), "dormilo2: " + std::string(isLong ? "unrecognized" : "invalid") +
                            " option '" + unknown + "'\r\n" + kUsage +
                            "\r\nTry 'dormilo2 --help' for more information.\r\n");
  EXPECT_TRUE(support::SameSettings(p.SettingsBefore(), p.SettingsNow()));
  std::filesystem::remove_all(folder);
}

// "--helpx" runs past a known name, "--help=yes" and "--all=yes" give a value to options that take
// none, and "-ab" starts with a valid letter; each is refused and quoted whole.
INSTANTIATE_TEST_SUITE_P(Mistyped, UnknownOptionTest,
                         ::testing::Values(std::vector<std::string>{"--hlep"},
                                           std::vector<std::string>{"--bogus"},
                                           std::vector<std::string>{"-x"},
                                           std::vector<std::string>{"-H"},
                                           std::vector<std::string>{"--helpx"},
                                           std::vector<std::string>{"--help=yes"},
                                           std::vector<std::string>{"-ab"},
                                           std::vector<std::string>{"--all=yes"},
                                           std::vector<std::string>{"/43", "--al", "-q"},
                                           std::vector<std::string>{"x", "--hlep", "--", "y"}));

}  // namespace
