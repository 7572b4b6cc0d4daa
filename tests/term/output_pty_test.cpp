// The real program's output through a pseudo-terminal: a terminal that cannot be drawn on is
// refused before anything is drawn, an 8-bit locale gets no byte from 80h up and still unlocks,
// and any size the kernel takes leaves the lock holding and opening as before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/terminfo_entry.h"
#include "tests/support/vterm_pty.h"

namespace {

using namespace std::chrono_literals;
using support::PtyOptions;
using support::TerminfoEntry;
using support::VtermScreen;
using PtyRun = support::VtermPty;

// A terminal's name as a test name.
std::string TermName(std::string term) {
  for (char& ch : term)
    if (ch == '-') ch = '_';
  return term;
}

const char* Program() {
  const char* bin = std::getenv("DORMILO2_BIN");
  return bin != nullptr && ::access(bin, X_OK) == 0 ? bin : nullptr;
}

// A folder of its own for each run: the demo password and an empty log.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/dormilo2-out-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
    std::ofstream(path_ + "/HALVORN.DAT", std::ios::binary) << "letmein";
    std::ofstream(path_ + "/BOOT.DAT", std::ios::binary);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string Log() const {
    std::ifstream in(path_ + "/BOOT.DAT", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

class CannotAddress : public testing::TestWithParam<const char*> {};

TEST_P(CannotAddress, RefusedBeforeAnythingIsDrawn) {
  const char* bin = Program();
  if (bin == nullptr) GTEST_SKIP() << "dormilo2 not built";
  // Everything but cursor addressing.
  TerminfoEntry nocup("dormilo-nocup|xterm without cursor addressing,\n\tcup@, use=xterm,\n");
  ASSERT_TRUE(nocup.Ok());
  Folder folder;
  PtyOptions o;
  o.term = GetParam();
  o.folder = folder.Path();
  o.env.push_back(nocup.Dirs());
  PtyRun run({bin}, o);
  ASSERT_TRUE(run.Started());
  const std::optional<int> status = run.WaitExit(5000ms);
  ASSERT_TRUE(status.has_value()) << "still running: " << testing::PrintToString(run.Output());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1) << "a refusal to start";
  EXPECT_NE(run.Output().find("Error during run-time initialization"), std::string::npos)
      << testing::PrintToString(run.Output());
  EXPECT_NE(run.Output().find(std::string("dormilo2: the terminal ") + GetParam() +
                              " cannot place the cursor"),
            std::string::npos)
      << testing::PrintToString(run.Output());
  // Not a sequence sent: no alternate screen, no cursor hidden, no query.
  EXPECT_EQ(run.Output().find('\x1b'), std::string::npos) << testing::PrintToString(run.Output());
  EXPECT_TRUE(support::SameSettings(run.SettingsNow(), run.SettingsBefore()));
}

INSTANTIATE_TEST_SUITE_P(Terminals, CannotAddress, testing::Values("dumb", "dormilo-nocup"),
                         [](const auto& param) { return TermName(param.param); });

// The output as an emulator of the test's own kind sees it (an 8-bit one, or one where bold
// brightens), fed as it comes.
class OwnView {
 public:
  OwnView(PtyRun& run, bool utf8, bool boldIsBright = false)
      : run_(run), vt_(25, 80, utf8, boldIsBright) {}
  // Plays into it what the program has written since the last look.
  void CatchUp() {
    const std::string& out = run_.Output();
    if (out.size() > fed_) {
      vt_.Feed(std::string_view(out).substr(fed_));
      fed_ = out.size();
    }
  }
  VtermScreen& Screen() {
    CatchUp();
    return vt_;
  }
  bool Contains(const std::string& text) {
    for (int r = 0; r < 25; ++r)
      if (Screen().RowText(r).find(text) != std::string::npos) return true;
    return false;
  }

 private:
  PtyRun& run_;
  VtermScreen vt_;
  std::size_t fed_ = 0;
};

class EightBitLocale : public testing::TestWithParam<const char*> {};

TEST_P(EightBitLocale, NoByteFrom80hUpAndTheLockOpens) {
  const char* bin = Program();
  if (bin == nullptr) GTEST_SKIP() << "dormilo2 not built";
  Folder folder;
  PtyOptions o;
  o.term = GetParam();
  o.folder = folder.Path();
  o.env = {"LC_ALL=C", "LANG=C"};
  PtyRun run({bin}, o);
  ASSERT_TRUE(run.Started());
  OwnView view(run, /*utf8=*/false);
  // The banner's double frame, drawn with the terminal's single lines.
  ASSERT_TRUE(run.WaitFor(
      [&] {
        VtermScreen& s = view.Screen();
        return s.At(3, 7).glyph == U'┌' && s.At(20, 7).glyph == U'└' && s.At(20, 70).glyph == U'┘' &&
               s.At(3, 70).glyph == U'┐' && s.At(10, 7).glyph == U'│';
      },
      6000ms))
      << [&] { std::string t; for (int r = 0; r < 25; ++r) t += view.Screen().RowText(r) + "\n"; return t; }();
  EXPECT_TRUE(view.Contains("[ DORMILO2 Screen Saver Active!    Ver 1.0 ]")) << view.Screen().RowText(4);

  run.Send("\x1b");
  ASSERT_TRUE(run.WaitFor([&] { return view.Contains("Please Enter Your Password:"); }, 8000ms))
      << view.Screen().RowText(14);
  EXPECT_TRUE(view.Contains("[ DORMILO2 Pasword Entry Window ]"));
  run.Send("letmein");
  const std::optional<int> status = run.WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "still locked";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(folder.Log().size(), 80u);
  const std::string& out = run.Output();
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_LT(static_cast<unsigned char>(out[i]), 0x80u) << "byte " << i << " of " << out.size();
}

INSTANTIATE_TEST_SUITE_P(Terminals, EightBitLocale,
                         testing::Values("xterm-256color", "linux", "screen"),
                         [](const auto& param) { return TermName(param.param); });

// Sizes set from outside, as `stty -F /dev/pts/N rows R cols C` would: the emulator keeps its
// 25 x 80, the program sees the kernel's size and a SIGWINCH.
TEST(AnyKernelSize, NoCrashTheLockHoldsAndThePasswordOpens) {
  const char* bin = Program();
  if (bin == nullptr) GTEST_SKIP() << "dormilo2 not built";
  Folder folder;
  PtyOptions o;
  o.folder = folder.Path();
  PtyRun run({bin}, o);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().size() > 2000; }, 6000ms));
  const int sizes[][2] = {{1, 1},         {32767, 80},  {80, 32767}, {32768, 80},  {80, 32768},
                          {65535, 80},    {80, 65535},  {65535, 65535}, {0, 0},    {32768, 32768},
                          {1, 65535},     {65535, 1}};
  for (const auto& size : sizes) {
    EXPECT_TRUE(run.SetKernelSize(size[0], size[1]));
    // A frame or two at that size.
    EXPECT_FALSE(run.WaitExit(300ms).has_value()) << "ended at " << size[0] << " x " << size[1];
  }
  run.Resize(25, 80);
  run.Send("\x1b");
  ASSERT_TRUE(run.WaitFor([&] { return run.Shows("Please Enter Your Password:"); }, 10000ms))
      << [&] { std::string t; for (int r = 0; r < 25; ++r) t += run.Screen().RowText(r) + "\n"; return t; }();
  run.Send("letmein");
  const std::optional<int> status = run.WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "still locked";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(folder.Log().size(), 80u);
}

// Eight colours: the last small window is white on light grey, which must come out as bold
// light grey (bright white where bold brightens, as on the console) over light grey, its frame
// and title seen, not an empty grey box. Each hold is cut short by a key once it has begun.
class SeventhWindow : public testing::TestWithParam<const char*> {};

TEST_P(SeventhWindow, WhiteOnLightGreyIsSeen) {
  const char* bin = Program();
  if (bin == nullptr) GTEST_SKIP() << "dormilo2 not built";
  Folder folder;
  PtyOptions o;
  o.term = GetParam();
  o.folder = folder.Path();
  PtyRun run({bin}, o);
  ASSERT_TRUE(run.Started());
  OwnView view(run, /*utf8=*/true, /*boldIsBright=*/true);
  VtermScreen& vt = view.Screen();
  const std::string title = "[ DORMILO2 Active! ]";
  int titleRow = -1, titleCol = -1;
  const auto whiteOnGreyTitle = [&] {
    view.CatchUp();
    for (int r = 0; r < 25; ++r) {
      const std::size_t at = vt.RowText(r).find(title);
      if (at != std::string::npos && vt.At(r, static_cast<int>(at) + 2).bg == 7) {
        titleRow = r;
        titleCol = static_cast<int>(at);
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!whiteOnGreyTitle() && std::chrono::steady_clock::now() < deadline) {
    // Quiet for a while: a hold has begun, and a key ends it.
    const std::size_t before = run.Output().size();
    run.WaitFor([] { return false; }, 400ms);
    if (run.Output().size() == before) run.Send("x");
  }
  ASSERT_GE(titleRow, 0) << "no window on light grey seen";
  run.WaitFor([] { return false; }, 400ms);  // the whole of it, once its explode is over
  view.CatchUp();
  for (int c = 0; c < static_cast<int>(title.size()); ++c) {
    const support::SeenCell cell = vt.At(titleRow, titleCol + c);
    EXPECT_EQ(cell.glyph, static_cast<char32_t>(title[static_cast<std::size_t>(c)])) << c;
    if (title[static_cast<std::size_t>(c)] != ' ') {
      EXPECT_EQ(cell.fg, 15) << c;
    }
    EXPECT_EQ(cell.bg, 7) << c;
  }
  // The frame around it: a double line from the top left corner, in the same colours.
  int corner = -1;
  for (int c = titleCol; c >= 0; --c)
    if (vt.At(titleRow, c).glyph == U'╔') corner = c;
  ASSERT_GE(corner, 0) << vt.RowText(titleRow);
  EXPECT_EQ(vt.At(titleRow, corner).fg, 15);
  EXPECT_EQ(vt.At(titleRow, corner).bg, 7);
  int bottom = -1;
  for (int r = titleRow + 1; r < 25 && bottom < 0; ++r)
    if (vt.At(r, corner).glyph == U'╚') bottom = r;
  ASSERT_GT(bottom, titleRow) << "no bottom left corner under the title";
  EXPECT_EQ(vt.At(bottom, corner).fg, 15);
  for (int r = titleRow + 1; r < bottom; ++r) {
    EXPECT_EQ(vt.At(r, corner).glyph, U'║') << r;
    EXPECT_EQ(vt.At(r, corner).fg, 15) << r;
  }
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.WaitExit().has_value());
}

INSTANTIATE_TEST_SUITE_P(EightColours, SeventhWindow, testing::Values("xterm", "screen", "linux"),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
