// The built program in a real pseudo-terminal, read back through libvterm: the banner, the
// password window, a wrong and a right password, the boot log and the exit status. These run in
// real time, so they are few.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/latin1_locale.h"

namespace {

using namespace std::chrono_literals;

std::string ProgramPath() {
  const char* bin = std::getenv("DORMILO2_BIN");
  return bin ? bin : "dormilo2";
}

class UnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dormilo2-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void Write(const std::string& file, const std::string& bytes) {
    std::ofstream(folder_ + "/" + file, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& file) {
    std::ifstream in(folder_ + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string folder_;
};

enum PcColour { kBlack = 0, kBlue = 1, kRed = 4, kLightGrey = 7, kWhite = 15 };

TEST_F(UnlockTest, BannerThenGateThenWrongAndRightPasswordLogsTheEntry) {
  Write("HALVORN.DAT", "letmein\n");
  Write("BOOT.DAT", "");
  e2e::PtySession s(ProgramPath(), {}, folder_);
  ASSERT_TRUE(s.Started());

  // The banner in full: its double frame, its title on the top line, white on red text. The
  // last step of the explode moves the text one column left, so wait for all of it.
  ASSERT_TRUE(s.WaitFor(
      [&] {
        return s.Glyph(4, 8) == U'╔' && s.Glyph(21, 8) == U'╚' && s.Glyph(21, 71) == U'╝' &&
               s.Glyph(7, 18) == U'┬' && s.Glyph(16, 60) == U'┘';
      },
      5s))
      << s.Text();
  EXPECT_NE(s.Row(4).find("[ DORMILO2 Screen Saver Active!    Ver 1.0 ]"), std::string::npos);
  EXPECT_EQ(s.ForePc(4, 8), kWhite);
  EXPECT_EQ(s.BackPc(4, 8), kBlue);
  EXPECT_EQ(s.BackPc(10, 30), kRed);
  EXPECT_EQ(s.BackPc(1, 1), kBlack);

  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Contains("Please Enter Your Password:"); }, 6s)) << s.Text();
  EXPECT_NE(s.Row(8).find("[ DORMILO2 Pasword Entry Window ]"), std::string::npos);
  EXPECT_EQ(s.Cells(14, 13, 27), "Please Enter Your Password:");
  EXPECT_EQ(s.ForePc(14, 13), kLightGrey);
  EXPECT_EQ(s.BackPc(14, 13), kBlack);
  EXPECT_EQ(s.ForePc(10, 13), kRed);
  EXPECT_EQ(s.BackPc(10, 13), kLightGrey);

  s.Send("letmeiN");
  s.WaitFor([] { return false; }, 300ms);
  EXPECT_FALSE(s.Contains("letmei")) << "nothing typed is shown";
  EXPECT_EQ(Read("BOOT.DAT"), "");

  s.Send("letmein");
  EXPECT_EQ(s.WaitExit(10s), 0) << s.Text();
  const std::string log = Read("BOOT.DAT");
  ASSERT_EQ(log.size(), 80u);
  EXPECT_EQ(log.substr(0, 58), "Computer Protection Access Granted And System Booted On   ");
  EXPECT_EQ(log.substr(68, 4), " At ");
  EXPECT_EQ(s.Raw().find("letmein"), std::string::npos) << "the password never reaches the terminal";
}

// What is typed after the password is the shell's: the program reads nothing more once the
// right seven keys are in, so keys typed while the closing window shows and the screen is
// given back reach the shell that runs next, every one and in order.
TEST_F(UnlockTest, KeysTypedAfterThePasswordReachTheShellAfterIt) {
  Write("HALVORN.DAT", "letmein");
  const std::string script = "'" + ProgramPath() + "'; IFS= read -r line; printf 'SHELL<%s>\\n' \"$line\"";
  e2e::PtySession s("/bin/sh", {"-c", script}, folder_);
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitFor([&] { return s.Glyph(4, 8) == U'╔'; }, 5s)) << s.Text();
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Contains("Please Enter Your Password:"); }, 6s)) << s.Text();
  s.Send("letmein");
  const auto typed = std::chrono::steady_clock::now();
  const auto at = [&](std::chrono::milliseconds after, const std::string& keys) {
    const auto when = typed + after;
    s.WaitFor([&] { return std::chrono::steady_clock::now() >= when; }, 5s);
    s.Send(keys);
  };
  at(300ms, "he");
  at(1000ms, "ll");
  at(2000ms, "o\r");
  EXPECT_TRUE(s.WaitFor([&] { return s.Contains("SHELL<"); }, 10s)) << s.Text();
  EXPECT_TRUE(s.Contains("SHELL<hello>")) << s.Text();
  EXPECT_EQ(s.WaitExit(5s), 0);
}

// A password with a letter beyond ASCII opens when its keys are typed at a terminal in the
// locale's own character set: é is code page 437's 82h, whether the terminal sends it as the
// Latin-1 byte E9h or as UTF-8's C3h A9h.
struct CharsetCase {
  const char* name;
  bool latin1;
  const char* keys;
};

class Charset : public UnlockTest, public testing::WithParamInterface<CharsetCase> {};

TEST_P(Charset, AccentedPasswordOpensInTheLocalesCharacterSet) {
  const CharsetCase& c = GetParam();
  std::vector<std::string> args;
  if (c.latin1) {
    const auto folder = support::Latin1LocaleFolder();
    if (!folder) GTEST_SKIP() << "localedef cannot build " << support::kLatin1Locale << " (locales package)";
    args = {"LOCPATH=" + *folder, std::string("LC_ALL=") + support::kLatin1Locale, ProgramPath()};
  } else {
    args = {"LC_ALL=C.UTF-8", ProgramPath()};
  }
  Write("HALVORN.DAT", "caf\x82" "123");
  Write("BOOT.DAT", "");
  e2e::PtySession s("/usr/bin/env", args, folder_);
  ASSERT_TRUE(s.Started());
  // The banner in full (an Escape during its explode would not end its hold); in Latin-1 its
  // lines come from the terminal's line-drawing set, double lines as single ones.
  ASSERT_TRUE(s.WaitFor(
      [&] { return s.Glyph(21, 71) != U' ' && s.Glyph(7, 18) == U'┬' && s.Glyph(16, 60) == U'┘'; },
      5s))
      << s.Text();
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Contains("Please Enter Your Password:"); }, 6s)) << s.Text();
  s.Send(c.keys);
  EXPECT_EQ(s.WaitExit(10s), 0) << "the lock did not open\n" << s.Text();
  EXPECT_EQ(Read("BOOT.DAT").size(), 80u);
}

INSTANTIATE_TEST_SUITE_P(Locales, Charset,
                         testing::Values(CharsetCase{"Latin1", true, "caf\xe9" "123"},
                                         CharsetCase{"Utf8", false, "caf\xc3\xa9" "123"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Without a password file nothing is locked: the report comes at the start, the program ends
// at once with status 1 and no key, and the report and the reason stay on the terminal.
TEST_F(UnlockTest, MissingPasswordFileRefusesToStartAtOnce) {
  Write("BOOT.DAT", "");
  e2e::PtySession s(ProgramPath(), {}, folder_);
  ASSERT_TRUE(s.Started());
  EXPECT_EQ(s.WaitExit(1s), 1) << s.Text();
  EXPECT_TRUE(s.Contains("File not found in module DORMILO2 at address ")) << s.Text();
  EXPECT_TRUE(s.Contains("dormilo2: HALVORN.DAT: No such file or directory")) << s.Text();
  EXPECT_FALSE(s.Contains("Hit any key")) << s.Text();
  EXPECT_FALSE(s.Contains("Active!")) << "the saver never started\n" << s.Text();
  EXPECT_EQ(Read("BOOT.DAT"), "");
}

}  // namespace
