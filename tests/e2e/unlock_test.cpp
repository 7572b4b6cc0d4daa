// The built program in a real pseudo-terminal, read back through libvterm (rows and columns from
// 0): the banner, the password window, a wrong and a right password, the boot log and the exit
// status. These run in real time, so they are few.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/latin1_locale.h"
#include "tests/support/vterm_pty.h"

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
  // A terminal of the usual size, the program started in the test's folder.
  support::PtyOptions Here() const {
    support::PtyOptions o;
    o.folder = folder_;
    return o;
  }
  // The program, then a shell that reads one line and shows it with its length: a byte the
  // terminal would not show (an answer's Escape) is counted all the same.
  static std::string ShellAfterTheLock() {
    return "'" + ProgramPath() +
           "'; IFS= read -r line; printf 'SHELL<%s>%d\\n' \"$line\" \"${#line}\"";
  }
  std::string folder_;
};

enum PcColour { kBlack = 0, kBlue = 1, kRed = 4, kLightGrey = 7, kWhite = 15 };

TEST_F(UnlockTest, BannerThenGateThenWrongAndRightPasswordLogsTheEntry) {
  Write("HALVORN.DAT", "letmein\n");
  Write("BOOT.DAT", "");
  support::VtermPty s({ProgramPath()}, Here());
  const support::VtermScreen& vt = s.Screen();
  ASSERT_TRUE(s.Started());

  // The banner in full: its double frame, its title on the top line, white on red text. The
  // last step of the explode moves the text one column left, so wait for all of it.
  ASSERT_TRUE(s.WaitFor(
      [&] {
        return vt.At(3, 7).glyph == U'╔' && vt.At(20, 7).glyph == U'╚' &&
               vt.At(20, 70).glyph == U'╝' && vt.At(6, 17).glyph == U'┬' &&
               vt.At(15, 59).glyph == U'┘';
      },
      5s))
      << vt.Text();
  EXPECT_NE(vt.RowText(3).find("[ DORMILO2 Screen Saver Active!    Ver 1.0 ]"),
            std::string::npos);
  EXPECT_EQ(vt.ForePc(3, 7), kWhite);
  EXPECT_EQ(vt.BackPc(3, 7), kBlue);
  EXPECT_EQ(vt.BackPc(9, 29), kRed);
  EXPECT_EQ(vt.BackPc(0, 0), kBlack);

  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Please Enter Your Password:"); }, 6s))
      << vt.Text();
  EXPECT_NE(vt.RowText(7).find("[ DORMILO2 Pasword Entry Window ]"), std::string::npos);
  EXPECT_EQ(vt.RowText(13).substr(12, 27), "Please Enter Your Password:");
  EXPECT_EQ(vt.ForePc(13, 12), kLightGrey);
  EXPECT_EQ(vt.BackPc(13, 12), kBlack);
  EXPECT_EQ(vt.ForePc(9, 12), kRed);
  EXPECT_EQ(vt.BackPc(9, 12), kLightGrey);

  s.Send("letmeiN");
  s.WaitFor([] { return false; }, 300ms);
  EXPECT_FALSE(s.Shows("letmei")) << "nothing typed is shown";
  EXPECT_EQ(Read("BOOT.DAT"), "");

  s.Send("letmein");
  EXPECT_EQ(support::ShellStatus(s.WaitExit(10s)), 0) << vt.Text();
  const std::string log = Read("BOOT.DAT");
  ASSERT_EQ(log.size(), 80u);
  EXPECT_EQ(log.substr(0, 58), "Computer Protection Access Granted And System Booted On   ");
  EXPECT_EQ(log.substr(68, 4), " At ");
  EXPECT_EQ(s.Output().find("letmein"), std::string::npos)
      << "the password never reaches the terminal";
}

// What is typed after the password is the shell's: the program reads nothing more once the
// right seven keys are in, so keys typed while the closing window shows and the screen is
// given back reach the shell that runs next, every one and in order.
TEST_F(UnlockTest, KeysTypedAfterThePasswordReachTheShellAfterIt) {
  Write("HALVORN.DAT", "letmein");
  const std::string script = "'" + ProgramPath() + "'; IFS= read -r line; printf 'SHELL<%s>\\n' \"$line\"";
  support::VtermPty s(support::Pty::Shell(script), Here());
  const support::VtermScreen& vt = s.Screen();
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitFor([&] { return vt.At(3, 7).glyph == U'╔'; }, 5s)) << vt.Text();
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Please Enter Your Password:"); }, 6s)) << vt.Text();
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
  EXPECT_TRUE(s.WaitFor([&] { return s.Shows("SHELL<"); }, 10s)) << vt.Text();
  EXPECT_TRUE(s.Shows("SHELL<hello>")) << vt.Text();
  EXPECT_EQ(support::ShellStatus(s.WaitExit(5s)), 0);
}

// Nothing typed before the unlock could be seen reaches the shell: people press Enter after a
// password and type it again when they think it was not taken. Whatever is waiting when the
// right seven keys are in (in the terminal's queue, half a sequence in the decoder) is gone;
// keys typed once the closing window is on its way are the shell's, on a terminal that
// answers the start-up questions and on one that never does.
struct AheadCase {
  const char* name;
  const char* burst;  // typed at the password prompt in one piece
  bool silent;        // the terminal answers nothing
};

class TypedAhead : public UnlockTest, public testing::WithParamInterface<AheadCase> {};

TEST_P(TypedAhead, NothingOfItReachesTheShellWhatComesAfterDoes) {
  const AheadCase& c = GetParam();
  Write("HALVORN.DAT", "letmein");
  const std::string script = ShellAfterTheLock();
  support::VtermOptions v;
  v.silent = c.silent;
  support::VtermPty s(support::Pty::Shell(script), Here(), v);
  const support::VtermScreen& vt = s.Screen();
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitFor([&] { return vt.At(3, 7).glyph == U'╔'; }, 5s)) << vt.Text();
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Please Enter Your Password:"); }, 6s)) << vt.Text();
  // The prompt's frames are out: the next output is the unlock's.
  s.WaitFor([] { return false; }, 300ms);
  const std::size_t before = s.Output().size();
  s.Send(c.burst);
  ASSERT_TRUE(s.WaitFor([&] { return s.Output().size() > before; }, 5s)) << "no unlock";
  const auto unlocked = std::chrono::steady_clock::now();
  s.WaitFor([&] { return std::chrono::steady_clock::now() >= unlocked + 300ms; }, 2s);
  s.Send("ok\r");
  ASSERT_TRUE(s.WaitFor([&] { return s.Shows("SHELL<"); }, 10s)) << vt.Text();
  EXPECT_TRUE(s.Shows("SHELL<ok>2")) << vt.Text();
  EXPECT_EQ(support::ShellStatus(s.WaitExit(5s)), 0);
  EXPECT_EQ(s.TakeUnreadInput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, TypedAhead,
    testing::Values(AheadCase{"PasswordTwice", "letmeinletmein\r", false},
                    AheadCase{"PasswordEnterTwice", "letmein\rletmein\r", false},
                    AheadCase{"HalfASequenceAfterIt", "letmein\x1b[1;5", false},
                    AheadCase{"PasswordEnterTwiceSilentTerminal", "letmein\rletmein\r", true}),
    [](const auto& p) { return std::string(p.param.name); });

// A terminal's answer that comes after the unlock (a slow link) is taken by the lock, not left
// at the shell's prompt, and is no key: the closing window goes on. The terminal here answers
// nothing by itself; the test sends the device attributes as soon as it sees the unlock.
TEST_F(UnlockTest, AnswerAfterTheUnlockIsNotLeftForTheShell) {
  Write("HALVORN.DAT", "letmein");
  const std::string script = ShellAfterTheLock();
  support::VtermOptions v;
  v.silent = true;
  for (int attempt = 0;; ++attempt) {
    support::VtermPty s(support::Pty::Shell(script), Here(), v);
    const support::VtermScreen& vt = s.Screen();
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitFor([&] { return vt.At(3, 7).glyph == U'╔'; }, 5s)) << vt.Text();
    s.Send("\x1b");
    ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Please Enter Your Password:"); }, 6s)) << vt.Text();
    s.WaitFor([] { return false; }, 300ms);
    const std::size_t before = s.Output().size();
    const auto typed = std::chrono::steady_clock::now();
    s.Send("letmein");
    ASSERT_TRUE(s.WaitFor([&] { return s.Output().size() > before; }, 5s)) << "no unlock";
    // Well inside the tenth of a second the lock waits for answers after the unlock, or the
    // machine was too busy to tell, and the run is tried again.
    if (std::chrono::steady_clock::now() - typed > 40ms) {
      if (attempt < 4) continue;
      GTEST_SKIP() << "the machine never showed the unlock soon enough after the password";
    }
    s.Send("\x1b[?64;1;2;6;22c");
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Access To This System Is Granted!"); }, 5s))
        << vt.Text();
    s.WaitFor([&] { return std::chrono::steady_clock::now() >= answered + 300ms; }, 2s);
    s.Send("ok\r");
    ASSERT_TRUE(s.WaitFor([&] { return s.Shows("SHELL<"); }, 10s)) << vt.Text();
    EXPECT_TRUE(s.Shows("SHELL<ok>2")) << vt.Text();
    EXPECT_EQ(support::ShellStatus(s.WaitExit(5s)), 0);
    return;
  }
}

// A TERM the terminfo database does not know (xterm-kitty over ssh to a host without kitty's
// entry) is drawn as the nearest entry of its family, and the screen is left as it was found;
// after the end, standard error says which entry stood in.
struct UnknownCase {
  const char* term;
  const char* drawnAs;
};

class UnknownTerminal : public UnlockTest, public testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownTerminal, LocksOpensAndLeavesTheScreenAsFound) {
  const UnknownCase& c = GetParam();
  Write("HALVORN.DAT", "letmein");
  support::PtyOptions o = Here();
  o.term = c.term;
  o.stderrFile = folder_ + "/stderr";
  support::VtermOptions v;
  v.before = "user@host:~$ ls\r\nHALVORN.DAT  notes.txt\r\nuser@host:~$ ";
  support::VtermPty s({ProgramPath()}, o, v);
  const support::VtermScreen& vt = s.Screen();
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitFor([&] { return vt.At(3, 7).glyph == U'╔'; }, 5s)) << vt.Text();
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Please Enter Your Password:"); }, 6s)) << vt.Text();
  s.Send("letmein");
  EXPECT_EQ(support::ShellStatus(s.WaitExit(10s)), 0) << vt.Text();
  EXPECT_EQ(vt.RowText(0).substr(0, 15), "user@host:~$ ls") << vt.Text();
  EXPECT_EQ(vt.RowText(1).substr(0, 22), "HALVORN.DAT  notes.txt") << vt.Text();
  EXPECT_EQ(vt.RowText(2).substr(0, 12), "user@host:~$") << vt.Text();
  for (int r = 3; r < vt.Rows(); ++r)
    EXPECT_EQ(vt.RowText(r).find_first_not_of(' '), std::string::npos) << "row " << r << "\n" << vt.Text();
  EXPECT_EQ(vt.CursorMove(), "\x1b[3;14H");
  EXPECT_FALSE(vt.AltScreen());
  EXPECT_TRUE(vt.CursorVisible());
  EXPECT_EQ(Read("stderr"), std::string("dormilo2: TERM=") + c.term +
                                " is not in the terminfo database here; drawn as " + c.drawnAs +
                                "\n");
}

INSTANTIATE_TEST_SUITE_P(Families, UnknownTerminal,
                         testing::Values(UnknownCase{"nosuchterm", "vt100"},
                                         UnknownCase{"xterm-nosuch", "xterm-256color"},
                                         UnknownCase{"screen.nosuch", "screen"},
                                         UnknownCase{"tmux-nosuch", "tmux-256color"}),
                         [](const auto& p) {
                           std::string n = p.param.term;
                           for (char& ch : n)
                             if (ch == '-' || ch == '.') ch = '_';
                           return n;
                         });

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
  support::PtyOptions o = Here();
  if (c.latin1) {
    const auto folder = support::Latin1LocaleFolder();
    if (!folder) GTEST_SKIP() << "localedef cannot build " << support::kLatin1Locale << " (locales package)";
    o.locale = support::kLatin1Locale;
    o.env = {"LOCPATH=" + *folder};
  } else {
    o.locale = "C.UTF-8";
  }
  Write("HALVORN.DAT", "caf\x82" "123");
  Write("BOOT.DAT", "");
  support::VtermPty s({ProgramPath()}, o);
  const support::VtermScreen& vt = s.Screen();
  ASSERT_TRUE(s.Started());
  // The banner in full (an Escape during its explode would not end its hold); in Latin-1 its
  // lines come from the terminal's line-drawing set, double lines as single ones.
  ASSERT_TRUE(s.WaitFor(
      [&] {
        return vt.At(20, 70).glyph != U' ' && vt.At(6, 17).glyph == U'┬' &&
               vt.At(15, 59).glyph == U'┘';
      },
      5s))
      << vt.Text();
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Please Enter Your Password:"); }, 6s)) << vt.Text();
  s.Send(c.keys);
  EXPECT_EQ(support::ShellStatus(s.WaitExit(10s)), 0) << "the lock did not open\n" << vt.Text();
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
  support::VtermPty s({ProgramPath()}, Here());
  const support::VtermScreen& vt = s.Screen();
  ASSERT_TRUE(s.Started());
  EXPECT_EQ(support::ShellStatus(s.WaitExit(1s)), 1) << vt.Text();
  EXPECT_TRUE(s.Shows("File not found in module DORMILO2 at address ")) << vt.Text();
  EXPECT_TRUE(s.Shows("dormilo2: HALVORN.DAT: No such file or directory")) << vt.Text();
  EXPECT_FALSE(s.Shows("Hit any key")) << vt.Text();
  EXPECT_FALSE(s.Shows("Active!")) << "the saver never started\n" << vt.Text();
  EXPECT_EQ(Read("BOOT.DAT"), "");
}

}  // namespace
