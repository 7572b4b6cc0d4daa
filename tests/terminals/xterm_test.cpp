// The real program in xterm.js, which forgives less than libvterm and tmux: a whole unlock at
// several sizes, every screen cell by cell, then what the shell prints after it; the terminal's
// modes as they were before; and terminal answers at the password prompt that must not count as
// keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "tests/terminals/pc_screens.h"
#include "tests/terminals/xterm_session.h"

namespace {

using namespace std::chrono_literals;
using pcscreens::Differences;
using xtermtest::Snapshot;

std::string Program() {
  const char* bin = std::getenv("DORMILO2_BIN");
  return bin ? bin : "dormilo2";
}

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/dormilo2-xterm-XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~Folder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& Path() const { return path_; }
  void Write(const std::string& file, const std::string& bytes) const {
    std::ofstream(path_ + "/" + file, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& file) const {
    std::ifstream in(path_ + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

bool HaveXterm() {
  return std::string(XTERM_NODE).size() > 0 &&
         std::filesystem::exists(std::string(XTERM_MODULES) + "/@xterm/headless/package.json");
}

struct SizeCase {
  const char* what;
  int rows, cols;
  std::string term;
  std::string locale;        // LC_ALL
  std::vector<std::string> args;
  int pcRows;                // the PC screen's rows
  int top, left;             // where the PC screen's first cell shows (rows may round either way)
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class XtermUnlockTest : public ::testing::TestWithParam<SizeCase> {
 protected:
  void SetUp() override {
    if (!HaveXterm()) GTEST_SKIP() << "node or @xterm/headless missing: run scripts/deps.sh and rebuild";
    ASSERT_FALSE(folder_.Path().empty());
    folder_.Write("HALVORN.DAT", "letmein");
    folder_.Write("BOOT.DAT", "");
  }

  // The PC screen sits at (top, left): inside it `want`, around it blank black cells.
  std::string Check(const Snapshot& s, const pcscreens::Screen& want, int top, int left) {
    std::string diff = Differences(want, s.Seen(), top, left, glyphs_);
    int around = 0;
    for (int r = 1; r <= s.rows; ++r) {
      for (int c = 1; c <= s.cols; ++c) {
        if (r >= top && r < top + want.Rows() && c >= left && c < left + want.Cols()) continue;
        const pcscreens::Seen g = s.At(r, c);
        if (g.glyph != U' ' || g.bg != pcscreens::kBlack) ++around;
      }
    }
    if (around) diff += "  " + std::to_string(around) + " cells around the PC screen not blank black\n";
    return diff;
  }

  // Waits until the terminal shows `want` in full, then a little longer, so that the hold after
  // the last step of the animation has begun before a key is sent.
  ::testing::AssertionResult Shows(xtermtest::XtermSession& x, const pcscreens::Screen& want,
                                   const char* what) {
    const SizeCase& p = GetParam();
    std::string diff;
    auto s = x.WaitFor([&](const Snapshot& snap) {
      if (top_ == 0) {
        // Where the banner's top-left corner is tells how the rows were rounded.
        for (int t : {p.top, p.top + 1})
          if (snap.At(t + 3, p.left + 7).glyph == glyphs_(U'╔')) top_ = t;
        if (top_ == 0) return false;
      }
      diff = Check(snap, want, top_, p.left);
      return diff.empty();
    }, 20000ms);
    if (!s) return ::testing::AssertionFailure() << what << ": xterm.js gave no snapshot";
    if (top_ == 0) diff = "  no banner corner where the PC screen's first rows should be\n";
    if (!diff.empty())
      return ::testing::AssertionFailure() << what << ":\n" << diff << s->Text();
    if (!s->json["cursorHidden"].get<bool>())
      return ::testing::AssertionFailure() << what << ": the cursor is visible";
    std::this_thread::sleep_for(250ms);
    return ::testing::AssertionSuccess();
  }

  Folder folder_;
  std::function<char32_t(char32_t)> glyphs_ = [](char32_t g) { return g; };
  int top_ = 0;
};

TEST_P(XtermUnlockTest, EveryScreenThenTheShellScrollsAndEveryModeIsAsBefore) {
  const SizeCase& p = GetParam();
  if (p.locale == "C") glyphs_ = pcscreens::SingleLines;
  const int lines = p.rows + 5;  // enough to scroll every size
  // A shell's life around the lock: a line before, the lock, then lines enough to scroll.
  const std::string script =
      "printf 'before\\n'; \"$0\" \"$@\"; echo \"status $?\"; i=1; "
      "while [ $i -le " + std::to_string(lines) + " ]; do echo \"line $i\"; i=$((i+1)); done";
  xtermtest::Options o;
  o.argv = {"/bin/sh", "-c", script, Program()};
  o.argv.insert(o.argv.end(), p.args.begin(), p.args.end());
  o.folder = folder_.Path();
  o.term = p.term;
  o.env = {"LC_ALL=" + p.locale, "LANG=" + p.locale};
  o.rows = p.rows;
  o.cols = p.cols;
  xtermtest::XtermSession x(o);
  ASSERT_TRUE(x.Started());

  ASSERT_TRUE(Shows(x, pcscreens::Showing(p.pcRows, pcscreens::Banner()), "banner"));
  for (const pcscreens::SmallStage& stage : pcscreens::kSmallStages) {
    x.Type(" ");  // a key cuts the hold short and steps to the next stage
    const std::string what = "stage " + std::to_string(stage.stage);
    ASSERT_TRUE(Shows(x, pcscreens::Showing(p.pcRows, pcscreens::Small(stage)), what.c_str()));
  }
  x.Type("\x1b");
  ASSERT_TRUE(Shows(x, pcscreens::PasswordScreen(p.pcRows), "password window"));
  x.Type("letmeiN");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(Shows(x, pcscreens::PasswordScreen(p.pcRows), "after a wrong password"));
  x.Type("letmein");
  ASSERT_TRUE(Shows(x, pcscreens::Showing(p.pcRows, pcscreens::Closing()), "closing window"));

  ASSERT_EQ(x.WaitExit(20000ms), 0);
  auto end = x.Snap();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::regex_match(folder_.Read("BOOT.DAT"),
                               std::regex("Computer Protection Access Granted And System Booted "
                                          "On   \\d\\d-\\d\\d-\\d{4} At \\d\\d:\\d\\d:\\d\\d")));

  // The main screen is back with the line from before, and the shell's lines scroll up under it:
  // the last `rows` of what was printed, the cursor's empty line at the bottom.
  std::vector<std::string> printed = {"before", "status 0"};
  for (int i = 1; i <= lines; ++i) printed.push_back("line " + std::to_string(i));
  printed.push_back("");
  const std::size_t first = printed.size() - static_cast<std::size_t>(p.rows);
  for (int r = 1; r <= p.rows; ++r) {
    std::string row = end->Row(r);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, printed[first + static_cast<std::size_t>(r - 1)]) << "row " << r << "\n" << end->Text();
    for (int c = 1; c <= static_cast<int>(row.size()); ++c) {
      const pcscreens::Seen g = end->At(r, c);
      const int flags = end->json["lines"][static_cast<std::size_t>(r - 1)]["flags"]
                                         [static_cast<std::size_t>(c - 1)].get<int>();
      EXPECT_TRUE(g.fg == -1 && g.bg == -1 && flags == 0)
          << "the shell's text in colours or attributes left set, row " << r << " col " << c;
      if (g.fg != -1 || g.bg != -1 || flags != 0) break;
    }
  }
  const auto& j = end->json;
  EXPECT_EQ(j["bufferType"], "normal");
  EXPECT_EQ(j["cursorY"], p.rows - 1);
  EXPECT_EQ(j["cursorX"], 0);
  const nlohmann::json wholeScreen = {0, p.rows - 1};
  EXPECT_EQ(j["region"], wholeScreen) << "a scrolling region left set";
  EXPECT_EQ(j["regionLeft"], wholeScreen) << "a scrolling region left set as the alternate "
                                             "screen was left (one region for both on an xterm)";
  EXPECT_FALSE(j["cursorHidden"].get<bool>());
  EXPECT_EQ(j["cursorStyle"], "bar") << "the user's cursor shape comes back";
  EXPECT_EQ(j["cursorBlink"], true) << "the user's cursor shape comes back";
  EXPECT_EQ(j["glevel"], 0) << "shifted out to another character set";
  EXPECT_EQ(j["mouseProtocol"], "NONE");
  EXPECT_EQ(j["mouseEncoding"], "DEFAULT");
  EXPECT_EQ(j["visibleDrawing"], 0) << "a cursor showed while the lock owned the terminal";
  const auto& m = j["modes"];
  EXPECT_EQ(m["applicationCursorKeysMode"], false);
  EXPECT_EQ(m["applicationKeypadMode"], false);
  EXPECT_EQ(m["bracketedPasteMode"], false);
  EXPECT_EQ(m["insertMode"], false);
  EXPECT_EQ(m["mouseTrackingMode"], "none");
  EXPECT_EQ(m["originMode"], false);
  EXPECT_EQ(m["reverseWraparoundMode"], false);
  EXPECT_EQ(m["sendFocusMode"], false);
  EXPECT_EQ(m["synchronizedOutputMode"], false);
  EXPECT_EQ(m["wraparoundMode"], true);
  if (p.locale == "C") {
    std::size_t high = 0;
    for (char b : x.Output()) high += static_cast<unsigned char>(b) >= 0x80;
    EXPECT_EQ(high, 0u) << "bytes from 80h up reached a terminal that is not in UTF-8";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, XtermUnlockTest,
    ::testing::Values(
        SizeCase{"80x25", 25, 80, "xterm-256color", "C.UTF-8", {}, 25, 1, 1},
        SizeCase{"120x40 centred", 40, 120, "xterm-256color", "C.UTF-8", {}, 25, 8, 21},
        SizeCase{"80x43 with /43", 43, 80, "xterm-256color", "C.UTF-8", {"/43"}, 43, 1, 1},
        SizeCase{"80x25 in eight colours", 25, 80, "xterm", "C.UTF-8", {}, 25, 1, 1},
        SizeCase{"80x25 with LANG=C", 25, 80, "xterm-256color", "C", {}, 25, 1, 1}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace

namespace {

// Answers a terminal sends of its own accord or when asked: none of them is a key.
struct AnswerCase {
  const char* what;
  std::string query;    // written into xterm.js, which answers it
  std::string sent;     // sent as the terminal sends it, where xterm.js has no query for it
  bool byteByByte;      // the answers trickle in one byte at a time, as over a slow link
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.what; }

class XtermAnswersTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(XtermAnswersTest, NeitherCutAHoldShortNorCountAsPasswordKeys) {
  if (!HaveXterm()) GTEST_SKIP() << "node or @xterm/headless missing: run scripts/deps.sh and rebuild";
  const AnswerCase& p = GetParam();
  Folder folder;
  folder.Write("HALVORN.DAT", "letmein");
  folder.Write("BOOT.DAT", "");
  xtermtest::Options o;
  o.argv = {Program()};
  o.folder = folder.Path();
  o.env = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
  xtermtest::XtermSession x(o);
  ASSERT_TRUE(x.Started());
  const pcscreens::Screen banner = pcscreens::Showing(25, pcscreens::Banner());
  const pcscreens::Screen gate = pcscreens::PasswordScreen(25);
  auto showing = [&](const pcscreens::Screen& want) {
    return [&want](const Snapshot& s) { return Differences(want, s.Seen()).empty(); };
  };
  auto answers = [&] {
    std::string a = p.query.empty() ? "" : x.Ask(p.query);
    if (!p.query.empty()) EXPECT_FALSE(a.empty()) << "xterm.js did not answer";
    return a + p.sent;
  };
  auto hand = [&](const std::string& a) {
    if (!p.byteByByte) return x.Type(a);
    for (char b : a) x.Type(std::string(1, b));
  };

  auto s = x.WaitFor(showing(banner), 20000ms);
  ASSERT_TRUE(s && Differences(banner, s->Seen()).empty()) << (s ? s->Text() : "");
  // The banner is held ten seconds; an answer taken for a key would end the hold at once.
  hand(answers());
  s = x.WaitFor([](const Snapshot&) { return false; }, 1500ms);
  ASSERT_TRUE(s);
  const std::string diff = Differences(banner, s->Seen());
  EXPECT_TRUE(diff.empty()) << "the hold was cut short:\n" << diff << s->Text();

  x.Type("\x1b");
  s = x.WaitFor(showing(gate), 20000ms);
  ASSERT_TRUE(s && Differences(gate, s->Seen()).empty()) << (s ? s->Text() : "");
  x.Type("let");
  hand(answers());
  x.Type("mein");
  EXPECT_EQ(x.WaitExit(20000ms), 0) << "the password was not taken";
  EXPECT_EQ(folder.Read("BOOT.DAT").size(), 80u);
}

const std::string kEsc = "\x1b";
INSTANTIATE_TEST_SUITE_P(
    Answers, XtermAnswersTest,
    ::testing::Values(
        AnswerCase{"cursor position report", kEsc + "[6n", "", false},
        AnswerCase{"cursor position report, a byte at a time", kEsc + "[6n", "", true},
        AnswerCase{"extended cursor position report", kEsc + "[?6n", "", false},
        AnswerCase{"device status", kEsc + "[5n", "", false},
        AnswerCase{"device attributes", kEsc + "[c" + kEsc + "[>c", "", false},
        AnswerCase{"mode reports", kEsc + "[?2004$p" + kEsc + "[4$p", "", false},
        AnswerCase{"mode report, a byte at a time", kEsc + "[?2004$p", "", true},
        AnswerCase{"status strings", kEsc + "P$qm" + kEsc + "\\" + kEsc + "P$q q" + kEsc + "\\" +
                                         kEsc + "P$qr" + kEsc + "\\",
                   "", false},
        AnswerCase{"colour reports", kEsc + "]11;?" + kEsc + "\\" + kEsc + "]10;?\x07", "", false},
        AnswerCase{"colour report, a byte at a time", kEsc + "]11;?" + kEsc + "\\", "", true},
        AnswerCase{"focus in and out", "", kEsc + "[I" + kEsc + "[O", false},
        AnswerCase{"everything at once", kEsc + "[6n" + kEsc + "[c" + kEsc + "[?2004$p" + kEsc +
                                             "P$q q" + kEsc + "\\" + kEsc + "]11;?" + kEsc + "\\",
                   kEsc + "[I", false}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
