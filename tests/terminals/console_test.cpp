// The real program on a Linux virtual console, read back from the console's screen memory
// (/dev/vcsaN): with a code page 437 font every cell is the PC's own pair of character and
// attribute. The console is opened in the background and never brought to the front; keys are
// pushed into its input with TIOCSTI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/terminals/pc_screens.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Program() {
  const char* bin = std::getenv("DORMILO2_BIN");
  return bin ? bin : "dormilo2";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Code page 437's box-drawing characters, the only ones beyond ASCII on these screens.
const std::map<unsigned char, char32_t> kCp437Boxes = {
    {0xB3, U'│'}, {0xB4, U'┤'}, {0xBA, U'║'}, {0xBB, U'╗'}, {0xBC, U'╝'}, {0xBF, U'┐'},
    {0xC0, U'└'}, {0xC1, U'┴'}, {0xC2, U'┬'}, {0xC3, U'├'}, {0xC4, U'─'}, {0xC8, U'╚'},
    {0xC9, U'╔'}, {0xCD, U'═'}, {0xD9, U'┘'}, {0xDA, U'┌'}};

// A device node the test made, removed again at the end.
class Node {
 public:
  Node(const std::string& path, unsigned major, unsigned minor) : path_(path) {
    if (::access(path.c_str(), F_OK) == 0) return;
    made_ = ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(major, minor)) == 0;
  }
  ~Node() {
    if (made_) ::unlink(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

// One free virtual console with the program on it.
class Console {
 public:
  // The number of a console nobody has open, or nothing where there are no consoles.
  static std::optional<int> Free(std::string& why) {
    const int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      why = "no virtual consoles here (/dev/tty0: " + std::string(std::strerror(errno)) + ")";
      return std::nullopt;
    }
    int n = -1;
    const int r = ::ioctl(fd, VT_OPENQRY, &n);
    ::close(fd);
    if (r != 0 || n <= 0) {
      why = "no free virtual console";
      return std::nullopt;
    }
    return n;
  }

  Console(int n, const std::string& folder, const std::vector<std::string>& env,
          const std::string& args)
      : n_(n), folder_(folder),
        tty_("/dev/tty" + std::to_string(n), 4, static_cast<unsigned>(n)),
        vcsa_("/dev/vcsa" + std::to_string(n), 7, static_cast<unsigned>(128 + n)),
        vcsu_("/dev/vcsu" + std::to_string(n), 7, static_cast<unsigned>(64 + n)) {
    // The shell records its process (the group the program runs in) and the program's status.
    std::string script = "echo $$ > pid; env";
    for (const std::string& e : env) script += " '" + e + "'";
    script += " '" + Program() + "' " + args + "; echo $? > status";
    support::Command openvt;
    openvt.argv = {"/usr/bin/env", "openvt", "-c", std::to_string(n_), "--",
                   "/bin/sh",      "-c",     script};
    openvt.folder = folder_;
    started_ = support::RunChild(openvt).status == 0;  // openvt returns once the shell is started
    for (auto end = Clock::now() + 10s; started_ && group_ <= 0 && Clock::now() < end;) {
      group_ = std::atoi(ReadFile(folder_ + "/pid").c_str());
      if (group_ <= 0) std::this_thread::sleep_for(20ms);
    }
    ttyFd_ = ::open(tty_.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    vcsaFd_ = ::open(vcsa_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    vcsuFd_ = ::open(vcsu_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    cp437Font_ = FontIsCp437();
  }

  ~Console() {
    if (group_ > 0 && !Status()) ::kill(-group_, SIGKILL);
    for (int fd : {ttyFd_, vcsaFd_, vcsuFd_})
      if (fd >= 0) ::close(fd);
    // The console is free once the shell is gone; give it back.
    const std::string c = std::to_string(n_);
    for (int i = 0; i < 100; ++i) {
      if (support::RunChild("/usr/bin/env", {"deallocvt", c}).status == 0) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool Started() const { return started_ && group_ > 0 && ttyFd_ >= 0 && vcsaFd_ >= 0; }
  bool Cp437Font() const { return cp437Font_; }

  void Type(const std::string& keys) {
    for (char k : keys) ::ioctl(ttyFd_, TIOCSTI, &k);
  }

  std::optional<int> Status() const {
    const std::string s = ReadFile(folder_ + "/status");
    if (s.empty()) return std::nullopt;
    return std::atoi(s.c_str());
  }

  // The console's screen memory now: rows, columns, then character and attribute per cell.
  struct Memory {
    int rows = 0, cols = 0;
    std::vector<unsigned char> cells;     // character, attribute
    std::vector<char32_t> unicode;        // what the console's map says each character is
    bool cp437 = false;

    pcscreens::Seen At(int row, int col) const {
      const std::size_t i = static_cast<std::size_t>((row - 1) * cols + (col - 1));
      if (i * 2 + 1 >= cells.size()) return {U'?', -1, -1};
      const unsigned char ch = cells[2 * i], attr = cells[2 * i + 1];
      char32_t glyph = unicode.size() > i ? unicode[i] : U'?';
      if (cp437) {
        const auto box = kCp437Boxes.find(ch);
        glyph = ch >= 0x20 && ch < 0x7F ? ch : box != kCp437Boxes.end() ? box->second : U'\uFFFD';
      }
      return {glyph, attr & 0x0F, (attr >> 4) & 0x07};
    }
    pcscreens::SeenAt Seen() const {
      return [this](int r, int c) { return At(r, c); };
    }
  };

  Memory Read() const {
    Memory m;
    m.cp437 = cp437Font_;
    unsigned char head[4] = {};
    if (::pread(vcsaFd_, head, 4, 0) != 4) return m;
    m.rows = head[0];
    m.cols = head[1];
    m.cells.resize(static_cast<std::size_t>(m.rows * m.cols * 2));
    const ssize_t n = ::pread(vcsaFd_, m.cells.data(), m.cells.size(), 4);
    m.cells.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (vcsuFd_ >= 0) {
      m.unicode.resize(static_cast<std::size_t>(m.rows * m.cols));
      const ssize_t u = ::pread(vcsuFd_, m.unicode.data(), m.unicode.size() * 4, 0);
      m.unicode.resize(u > 0 ? static_cast<std::size_t>(u) / 4 : 0);
    }
    return m;
  }

 private:
  // Whether the console's font holds code page 437's box-drawing characters in their PC places;
  // where it does not, the characters are read through the console's own unicode map instead.
  bool FontIsCp437() const {
    if (ttyFd_ < 0) return false;
    std::vector<unipair> pairs(65535);
    unimapdesc d{static_cast<unsigned short>(pairs.size()), pairs.data()};
    if (::ioctl(ttyFd_, GIO_UNIMAP, &d) != 0) return false;
    for (const auto& [code, glyph] : kCp437Boxes) {
      bool found = false;
      for (unsigned i = 0; i < d.entry_ct && !found; ++i)
        found = pairs[i].unicode == glyph && pairs[i].fontpos == code;
      if (!found) return false;
    }
    return true;
  }

  int n_;
  std::string folder_;
  Node tty_, vcsa_, vcsu_;
  bool started_ = false;
  pid_t group_ = -1;
  int ttyFd_ = -1, vcsaFd_ = -1, vcsuFd_ = -1;
  bool cp437Font_ = false;
};

struct ConsoleCase {
  const char* what;
  std::string locale;
};
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.what; }

class ConsoleTest : public ::testing::TestWithParam<ConsoleCase> {
 protected:
  void SetUp() override {
    // One console test at a time on the machine, whichever test program runs it: two could be
    // told the same free console.
    lock_ = ::open("/tmp/dormilo2-console-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    std::string why;
    const auto n = Console::Free(why);
    if (!n) GTEST_SKIP() << why;
    n_ = *n;
    char name[] = "/tmp/dormilo2-console-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    std::ofstream(folder_ + "/HALVORN.DAT", std::ios::binary) << "letmein";
    std::ofstream(folder_ + "/BOOT.DAT", std::ios::binary) << "";
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    if (lock_ >= 0) ::close(lock_);
  }

  // Polls the console's memory until it holds `want` (generously: the machine may be slow), then
  // a little longer, so that the hold after the animation has begun before a key comes.
  ::testing::AssertionResult Shows(Console& c, const pcscreens::Screen& want, const char* what) {
    std::string diff;
    Console::Memory m;
    for (auto end = Clock::now() + 30s; Clock::now() < end;) {
      m = c.Read();
      diff = pcscreens::Differences(want, m.Seen(), 1, 1, glyphs_);
      if (diff.empty()) {
        std::this_thread::sleep_for(250ms);
        return ::testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(15ms);
    }
    return ::testing::AssertionFailure()
           << what << " (console " << n_ << ", " << m.rows << "x" << m.cols << "):\n"
           << diff << pcscreens::Picture(m.Seen(), m.rows, m.cols);
  }

  int lock_ = -1;
  int n_ = 0;
  std::string folder_;
  std::function<char32_t(char32_t)> glyphs_ = [](char32_t g) { return g; };
};

TEST_P(ConsoleTest, EveryScreenOfAnUnlockIsThePcsOwnTextMemory) {
  const ConsoleCase& p = GetParam();
  if (p.locale == "C") glyphs_ = pcscreens::SingleLines;
  Console c(n_, folder_, {"TERM=linux", "LC_ALL=" + p.locale, "LANG=" + p.locale}, "");
  ASSERT_TRUE(c.Started()) << "console " << n_;
  {
    const Console::Memory m = c.Read();
    ASSERT_EQ(m.rows, 25) << "the console is not 80x25";
    ASSERT_EQ(m.cols, 80) << "the console is not 80x25";
  }
  ASSERT_TRUE(Shows(c, pcscreens::Showing(25, pcscreens::Banner()), "banner"));
  for (const pcscreens::SmallStage& stage : pcscreens::kSmallStages) {
    c.Type(" ");  // a key cuts the hold short
    const std::string what = "stage " + std::to_string(stage.stage);
    ASSERT_TRUE(Shows(c, pcscreens::Showing(25, pcscreens::Small(stage)), what.c_str()));
  }
  c.Type("\x1b");
  ASSERT_TRUE(Shows(c, pcscreens::PasswordScreen(25), "password window"));
  c.Type("letmeiN");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(Shows(c, pcscreens::PasswordScreen(25), "after a wrong password"));
  c.Type("letmein");
  ASSERT_TRUE(Shows(c, pcscreens::Showing(25, pcscreens::Closing()), "closing window"));
  for (auto end = Clock::now() + 30s; !c.Status() && Clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(c.Status(), 0);
  EXPECT_TRUE(std::regex_match(ReadFile(folder_ + "/BOOT.DAT"),
                               std::regex("Computer Protection Access Granted And System Booted "
                                          "On   \\d\\d-\\d\\d-\\d{4} At \\d\\d:\\d\\d:\\d\\d")));
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleTest,
                         ::testing::Values(ConsoleCase{"UTF8", "C.UTF-8"},
                                           ConsoleCase{"C", "C"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
