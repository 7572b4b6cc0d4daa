// --help and --version of the built program, read through pipes as a script would, and the
// command lines that must reach the program untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/child.h"
#include "tests/e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;

std::string Program() { return apptest::BuiltProgram("DORMILO2_BIN", "dormilo2"); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

struct OptionCase {
  std::vector<std::string> args;
  std::string firstLine;
};
void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, AnswersOnStdoutAndEndsWithStatusZero) {
  const auto r = apptest::RunChild(Program(), GetParam().args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FirstLine(r.out), GetParam().firstLine);
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
}

const std::string kUsage = "Usage: dormilo2 [/43]";
const std::string kVersionLine = "dormilo2 " DORMILO2_VERSION;

INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, OptionTest,
    ::testing::Values(OptionCase{{"--help"}, kUsage}, OptionCase{{"--hel"}, kUsage},
                      OptionCase{{"--h"}, kUsage}, OptionCase{{"--help", "/43"}, kUsage},
                      OptionCase{{"--version"}, kVersionLine}, OptionCase{{"--v"}, kVersionLine},
                      OptionCase{{"--versio", "extra"}, kVersionLine}));

TEST(HelpText, NamesTheRowOptionAndBothDataFiles) {
  const auto r = apptest::RunChild(Program(), {"--help"});
  for (const char* needed : {"/43", "HALVORN.DAT", "BOOT.DAT", "--version", "Escape"})
    EXPECT_NE(r.out.find(needed), std::string::npos) << needed;
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start);
    EXPECT_LE(end - start, 80u) << "a line wider than the terminal: " << r.out.substr(start, end - start);
    start = end + 1;
  }
}

TEST(VersionText, FirstLineIsNameAndDottedVersion) {
  const auto r = apptest::RunChild(Program(), {"--version"});
  EXPECT_TRUE(std::regex_match(FirstLine(r.out), std::regex(R"(dormilo2 \d+\.\d+\.\d+)"))) << r.out;
}

TEST(OptionOutput, AFullDiskIsAnErrorNotASuccess) {
  for (const char* option : {"--help", "--version"}) {
    const auto r = apptest::RunChild(Program(), {option}, "/dev/full");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find("dormilo2: write error"), std::string::npos) << option << ": " << r.err;
  }
}

// Anything else is the program's command tail, which it never refuses: the saver starts.
class ProgramTailTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ProgramTailTest, RunsTheSaver) {
  char name[] = "/tmp/dormilo2-opt-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  {
    // 43 rows, so that "/43" finds room to switch and the banner shows either way.
    e2e::PtySession s(Program(), GetParam(), folder, "xterm-256color", 43, 80);
    ASSERT_TRUE(s.Started());
    EXPECT_TRUE(s.WaitFor([&] { return s.Contains("[ DORMILO2 Screen Saver Active!"); }, 5s))
        << s.Text();
    EXPECT_EQ(s.Raw().find("Usage:"), std::string::npos);
    EXPECT_EQ(s.Raw().find("unrecognized"), std::string::npos);
  }
  ::rmdir(folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(NotOptions, ProgramTailTest,
                         ::testing::Values(std::vector<std::string>{"--bogus"},
                                           std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"--"},
                                           std::vector<std::string>{"--helpx"},
                                           std::vector<std::string>{"--help=yes"},
                                           std::vector<std::string>{"/43", "--help"},
                                           std::vector<std::string>{"-"}));

}  // namespace
