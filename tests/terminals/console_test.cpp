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
#include <sys/klog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/console_turn.h"
#include "tests/support/pty.h"
#include "tests/terminals/pc_screens.h"

namespace {

using namespace std::chrono_literals;
using support::ConsoleAllocated;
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

  // `gated`: the program starts only once Go() is called, so that the console can be read as it
  // was before. `after`: what the shell does once the program's status is recorded.
  Console(int n, const std::string& folder, const std::vector<std::string>& env,
          const std::string& args, bool gated = false, const std::string& after = "")
      : n_(n), folder_(folder),
        tty_("/dev/tty" + std::to_string(n), 4, static_cast<unsigned>(n)),
        vcsa_("/dev/vcsa" + std::to_string(n), 7, static_cast<unsigned>(128 + n)),
        vcsu_("/dev/vcsu" + std::to_string(n), 7, static_cast<unsigned>(64 + n)) {
    // The shell records its process (the group the program runs in) and the program's status.
    std::string script = "echo $$ > pid; ";
    if (gated) script += "while [ ! -e go ]; do sleep 0.05; done; ";
    script += "env";
    for (const std::string& e : env) script += " '" + e + "'";
    script += " '" + Program() + "' " + args + "; echo $? > status";
    if (!after.empty()) script += "; " + after;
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
  void Go() const { std::ofstream(folder_ + "/go") << ""; }
  int TtyFd() const { return ttyFd_; }
  pid_t Shell() const { return group_; }
  bool Cp437Font() const { return cp437Font_; }

  void Type(const std::string& keys) {
    for (char k : keys) ::ioctl(ttyFd_, TIOCSTI, &k);
  }

  std::optional<int> Status() const {
    const std::string s = ReadFile(folder_ + "/status");
    if (s.empty()) return std::nullopt;
    return std::atoi(s.c_str());
  }

  // The console's screen memory now: rows, columns, the cursor, then character and attribute
  // per cell.
  struct Memory {
    int rows = 0, cols = 0;
    int cursorRow = 0, cursorCol = 0;  // from 1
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

  Memory Read() const { return ReadScreen(vcsaFd_, vcsuFd_, cp437Font_); }
  // Any console's memory, from its /dev/vcsaN (and /dev/vcsuN, or -1).
  static Memory ReadScreen(int vcsaFd_, int vcsuFd_, bool cp437) {
    Memory m;
    m.cp437 = cp437;
    unsigned char head[4] = {};
    if (::pread(vcsaFd_, head, 4, 0) != 4) return m;
    m.rows = head[0];
    m.cols = head[1];
    m.cursorCol = head[2] + 1;
    m.cursorRow = head[3] + 1;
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

bool WaitUntil(const std::function<bool()>& done, Clock::time_point end);

// One console test at a time, on a free console, with a data folder of its own.
class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    turn_.emplace();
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
    turn_.reset();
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

  // The program on `c` (its standard error sent to the folder's "err") ends refused: status 1,
  // with `says` among what it wrote.
  ::testing::AssertionResult Refused(Console& c, const std::string& says) {
    if (!WaitUntil([&] { return c.Status().has_value(); }, Clock::now() + 20s))
      return ::testing::AssertionFailure() << "still running";
    const std::string err = ReadFile(folder_ + "/err");
    if (c.Status() != 1 || err.find(says) == std::string::npos)
      return ::testing::AssertionFailure() << "status " << *c.Status() << ", said: " << err;
    return ::testing::AssertionSuccess();
  }

  std::optional<support::ConsoleTurn> turn_;
  int n_ = 0;
  std::string folder_;
  std::function<char32_t(char32_t)> glyphs_ = [](char32_t g) { return g; };
};

class ConsoleTest : public ConsoleFixture, public ::testing::WithParamInterface<ConsoleCase> {};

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

// ---- The whole console (--all) and the console's own 43 rows

// A process as /proc tells it; nothing for one that is gone.
struct ProcessState {
  char state = 0;
  pid_t parent = 0;
  std::string name;
};
std::optional<ProcessState> StateOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
    return std::nullopt;
  return ProcessState{stat[close + 2], std::atoi(stat.c_str() + close + 4),
                      stat.substr(open + 1, close - open - 1)};
}
bool Dead(pid_t pid) {
  const auto s = StateOf(pid);
  return !s || s->state == 'Z' || s->state == 'X';
}
// A living child of `parent` called `name` other than `other`, waited for up to `limit`; -1
// when none came.
pid_t ChildNamed(pid_t parent, const std::string& name, Clock::duration limit,
                 pid_t other = -1) {
  for (const auto end = Clock::now() + limit;;) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      const auto s = StateOf(pid);
      if (s && s->parent == parent && s->name == name && s->state != 'Z' && pid != other)
        return pid;
    }
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(20ms);
  }
}
bool WaitUntil(const std::function<bool()>& done, Clock::time_point end) {
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The console in front.
int Front() {
  const std::string active = ReadFile("/sys/class/tty/tty0/active");
  if (active.starts_with("tty")) return std::atoi(active.c_str() + 3);
  vt_stat state{};
  const int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) ::ioctl(fd, VT_GETSTATE, &state);
  if (fd >= 0) ::close(fd);
  return state.v_active;
}
// Asks for console `n` in front, as chvt does: true when it is there within `limit`.
bool Activate(int n, Clock::duration limit) {
  const int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::ioctl(fd, VT_ACTIVATE, n);
  ::close(fd);
  return WaitUntil([n] { return Front() == n; }, Clock::now() + limit);
}

struct Font {
  bool readable = false;
  unsigned width = 0, height = 0, count = 0;
  std::vector<unsigned char> data;
  friend bool operator==(const Font&, const Font&) = default;
};
Font FontOf(int fd) {
  Font f;
  std::vector<unsigned char> data(512 * 32 * 4);
  console_font_op op{KD_FONT_OP_GET, 0, 32, 32, 512, data.data()};
  if (::ioctl(fd, KDFONTOP, &op) != 0) return f;
  data.resize((op.width + 7) / 8 * 32 * op.charcount);
  return Font{true, op.width, op.height, op.charcount, std::move(data)};
}

constexpr const char* kSysRq = "/proc/sys/kernel/sysrq";
std::optional<int> SysRq() {
  const std::string value = ReadFile(kSysRq);
  if (value.empty()) return std::nullopt;
  return std::atoi(value.c_str());
}
void SetSysRq(int value) { std::ofstream(kSysRq) << value << "\n"; }

// KillGroup: SIGKILL to the shell's whole process group, the program's with it.
// KillGuardianFirst: SIGKILL to the guardian, then (once the lock has started another) to the
// lock.
enum class End { Password, Term, Kill, Crash, KillGroup, KillGuardianFirst };

struct HoldCase {
  const char* what;
  std::string args;
  bool whole;   // --all: switching is refused while it runs
  bool rows43;  // "/43": the console itself has 43 rows while it runs
  End end;
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.what; }

// What the lock takes of the console, and gives back at every end: the switching to another
// console, SysRq's kill keys, the console's rows and font.
class ConsoleHoldFixture : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    if (IsSkipped()) return;
    front_ = Front();
    ASSERT_GT(front_, 0);
    ASSERT_NE(front_, n_) << "the free console is the one in front";
  }
  void TearDown() override {
    // However the test went, the machine is left switching, with its own console in front.
    if (front_ > 0) {
      const int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) ::ioctl(fd, VT_UNLOCKSWITCH, 0);
      if (fd >= 0) ::close(fd);
      if (Front() != front_) Activate(front_, 5s);
    }
    if (sysrqToRestore_) SetSysRq(*sysrqToRestore_);
    ConsoleFixture::TearDown();
  }

  // Switching works again by `end`: the test's console comes to the front when asked and the one
  // that was there goes back at once.
  ::testing::AssertionResult SwitchingWorks(Clock::time_point end) {
    bool switched = false;
    while (!switched && Clock::now() < end) switched = Activate(n_, 50ms);
    if (Front() != front_) Activate(front_, 5s);
    if (!switched)
      return ::testing::AssertionFailure() << "console " << n_ << " never came to the front";
    if (Front() != front_)
      return ::testing::AssertionFailure() << "console " << front_ << " did not come back";
    return ::testing::AssertionSuccess();
  }

  // The lock on `c` once it shows its banner on 25 rows, started by `starter` (strace) where
  // one runs it: its process and its guardian's, -1 for one not found.
  struct Processes {
    pid_t lock = -1, guardian = -1;
  };
  Processes ShowingTheBanner(Console& c, const char* starter = nullptr) {
    Processes p;
    EXPECT_TRUE(Shows(c, pcscreens::Showing(25, pcscreens::Banner()), "banner"));
    const pid_t parent = starter != nullptr ? ChildNamed(c.Shell(), starter, 5s) : c.Shell();
    if (parent <= 0) return p;
    p.lock = ChildNamed(parent, "dormilo2", 5s);
    if (p.lock > 0) p.guardian = ChildNamed(p.lock, "dormilo2-guard", 5s);
    return p;
  }

  // Ends the lock `lock` as `end` says; the moment its death was asked for (or its own end came).
  Clock::time_point EndLock(Console& c, pid_t lock, End end, int rows) {
    const auto status = [&c] { return c.Status().has_value(); };
    switch (end) {
      case End::Password:
        c.Type("\x1b");
        EXPECT_TRUE(Shows(c, pcscreens::PasswordScreen(rows), "password window"));
        c.Type("letmein");
        EXPECT_TRUE(WaitUntil(status, Clock::now() + 30s)) << "no end after the password";
        EXPECT_EQ(c.Status(), 0);
        return Clock::now();
      case End::Term:
      case End::Kill:
      case End::Crash: {
        const int sig = end == End::Term ? SIGTERM : end == End::Kill ? SIGKILL : SIGSEGV;
        const auto at = Clock::now();
        EXPECT_EQ(::kill(lock, sig), 0);
        EXPECT_TRUE(WaitUntil(status, Clock::now() + 30s)) << "the lock did not end";
        return at;
      }
      case End::KillGuardianFirst: {
        EXPECT_EQ(::kill(guardian_, SIGKILL), 0);
        const pid_t next = ChildNamed(lock, "dormilo2-guard", 10s, guardian_);
        EXPECT_GT(next, 0) << "no new guardian after the first was killed";
        if (next > 0) guardian_ = next;
        const auto at = Clock::now();
        EXPECT_EQ(::kill(lock, SIGKILL), 0);
        EXPECT_TRUE(WaitUntil(status, Clock::now() + 30s)) << "the lock did not end";
        return at;
      }
      case End::KillGroup: {
        const auto at = Clock::now();
        EXPECT_EQ(::kill(-c.Shell(), SIGKILL), 0);
        EXPECT_TRUE(WaitUntil([lock] { return Dead(lock); }, Clock::now() + 30s));
        return at;
      }
    }
    return Clock::now();
  }

  int front_ = 0;
  pid_t guardian_ = -1;
  std::optional<int> sysrqToRestore_;
};

class ConsoleHoldTest : public ConsoleHoldFixture,
                        public ::testing::WithParamInterface<HoldCase> {};

TEST_P(ConsoleHoldTest, HeldWhileItRunsAndGivenBackWithinASecondOfItsEnd) {
  const HoldCase& p = GetParam();
  Console c(n_, folder_, {"TERM=linux", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"}, p.args, true);
  ASSERT_TRUE(c.Started()) << "console " << n_;
  const Console::Memory before = c.Read();
  ASSERT_EQ(before.rows, 25) << "the console is not 80x25";
  const Font fontBefore = FontOf(c.TtyFd());
  const std::optional<int> sysrqBefore = SysRq();
  c.Go();

  const int rows = p.rows43 ? 43 : 25;
  ASSERT_TRUE(Shows(c, pcscreens::Showing(rows, pcscreens::Banner()), "banner"));
  EXPECT_EQ(c.Read().rows, rows) << "the console's own rows during the lock";
  EXPECT_EQ(c.Read().cols, 80);
  const pid_t lock = ChildNamed(c.Shell(), "dormilo2", 5s);
  ASSERT_GT(lock, 0);
  guardian_ = ChildNamed(lock, "dormilo2-guard", 5s);
  EXPECT_GT(guardian_, 0) << "nothing would give the console back after SIGKILL";
  if (p.rows43 && fontBefore.readable && fontBefore.height > 8) {
    const Font during = FontOf(c.TtyFd());
    EXPECT_EQ(during.height, 8u) << "the 43 rows of an 8-pixel font";
    EXPECT_EQ(during.count, fontBefore.count);
  }
  if (p.whole) {
    EXPECT_FALSE(Activate(n_, 1s)) << "another console came to the front during the lock";
    if (Front() != front_) Activate(front_, 5s);
    EXPECT_EQ(Front(), front_);
  }

  const auto ended = EndLock(c, lock, p.end, rows);
  const auto withinASecond = ended + 1s;
  if (p.whole) EXPECT_TRUE(SwitchingWorks(withinASecond));
  EXPECT_TRUE(WaitUntil([&] { return c.Read().rows == 25; }, withinASecond))
      << "rows " << c.Read().rows << " after the end";
  EXPECT_EQ(c.Read().cols, 80);
  const Font fontAfter = FontOf(c.TtyFd());
  EXPECT_EQ(fontAfter.readable, fontBefore.readable);
  EXPECT_TRUE(fontAfter == fontBefore) << "the console's font is not given back ("
                                       << fontAfter.width << "x" << fontAfter.height << ", was "
                                       << fontBefore.width << "x" << fontBefore.height << ")";
  EXPECT_EQ(SysRq(), sysrqBefore);
  if (guardian_ > 0)
    EXPECT_TRUE(WaitUntil([&] { return Dead(guardian_); }, Clock::now() + 10s))
        << "the guardian outlives its work";
  if (!fontBefore.readable)
    std::cout << "[ NOTE     ] console " << n_ << " has no font to read (rows only)\n";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConsoleHoldTest,
    ::testing::Values(HoldCase{"all_password", "--all", true, false, End::Password},
                      HoldCase{"all_sigterm", "--all", true, false, End::Term},
                      HoldCase{"all_sigkill", "--all", true, false, End::Kill},
                      HoldCase{"rows43_password", "/43", false, true, End::Password},
                      HoldCase{"rows43_sigterm", "/43", false, true, End::Term},
                      HoldCase{"rows43_sigkill", "/43", false, true, End::Kill},
                      HoldCase{"all_rows43_crash", "-a /43", true, true, End::Crash},
                      HoldCase{"all_rows43_sigkill", "--all /43", true, true, End::Kill},
                      HoldCase{"all_rows43_sigkill_group", "--all /43", true, true,
                               End::KillGroup},
                      HoldCase{"all_rows43_guardian_then_lock_sigkill", "--all /43", true, true,
                               End::KillGuardianFirst}),
    [](const auto& info) { return std::string(info.param.what); });

// SysRq's kill and keyboard functions off for the lock whatever else the machine allows, and
// the machine's own value back after SIGKILL.
struct SysRqCase {
  int before;
  int during;
};
class ConsoleSysRqTest : public ConsoleHoldFixture {};

TEST_F(ConsoleSysRqTest, KillAndKeyboardKeysOffDuringTheLockAndBackAfterSigkill) {
  const std::optional<int> machine = SysRq();
  if (!machine) GTEST_SKIP() << "this kernel has no " << kSysRq << " (no SysRq to hold)";
  sysrqToRestore_ = machine;
  // 1 is every function; 438 is Debian's default; 0x45 has the keyboard, the signals and a bit 0
  // that, left alone, would make 1 (every function) of what remains.
  for (const SysRqCase& v : {SysRqCase{1, 0x1BA}, SysRqCase{438, 434}, SysRqCase{0x45, 0}}) {
    SetSysRq(v.before);
    ASSERT_EQ(SysRq(), v.before);
    std::filesystem::remove(folder_ + "/status");
    std::filesystem::remove(folder_ + "/pid");
    Console c(n_, folder_, {"TERM=linux"}, "--all");
    ASSERT_TRUE(c.Started());
    ASSERT_TRUE(Shows(c, pcscreens::Showing(25, pcscreens::Banner()), "banner"));
    EXPECT_EQ(SysRq(), v.during) << "from " << v.before;
    const pid_t lock = ChildNamed(c.Shell(), "dormilo2", 5s);
    ASSERT_GT(lock, 0);
    const auto ended = EndLock(c, lock, End::Kill, 25);
    EXPECT_TRUE(WaitUntil([&] { return SysRq() == v.before; }, ended + 1s))
        << "from " << v.before << " left at " << SysRq().value_or(-1);
    EXPECT_TRUE(SwitchingWorks(ended + 1s));
  }
}

// ---- Kernel messages, --release, one lock at a time, the guardian's memory

// The console's log level: the first of printk's numbers.
int ConsoleLogLevel() { return std::atoi(ReadFile("/proc/sys/kernel/printk").c_str()); }

// Whether `needle` is anywhere in the memory process `pid` can read.
bool MemoryHolds(pid_t pid, const std::string& needle) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  bool found = false;
  for (std::string line; !found && std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3 || perms[0] != 'r')
      continue;
    // A sanitizer's shadow is terabytes of mapping that nothing of the program's is kept in.
    if (to - from > (1ul << 30)) continue;
    // Read a piece at a time, each overlapping the last by the needle's length less one.
    std::string bytes(std::size_t{1} << 20, '\0');
    for (unsigned long at = from; !found && at < to;) {
      const std::size_t want = std::min<unsigned long>(bytes.size(), to - at);
      const ssize_t n = ::pread(mem, bytes.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;
      found = std::string_view(bytes.data(), static_cast<std::size_t>(n)).find(needle) !=
              std::string_view::npos;
      if (static_cast<std::size_t>(n) < want || at + n >= to) break;
      at += static_cast<unsigned long>(n) - (needle.size() - 1);
    }
  }
  ::close(mem);
  return found;
}

class WholeConsoleHoldTest : public ConsoleHoldFixture {
 protected:
  // Read once the machine's consoles are this test's alone: another test's lock may have
  // lowered it until then.
  void SetUp() override {
    ConsoleHoldFixture::SetUp();
    levelBefore_ = ConsoleLogLevel();
  }
  void TearDown() override {
    if (levelBefore_ > 0 && ConsoleLogLevel() != levelBefore_)
      ::klogctl(8, nullptr, levelBefore_);
    ConsoleHoldFixture::TearDown();
  }
  int levelBefore_ = 0;
};

// The lock and its guardian killed at once (the lock stopped first, so that it cannot start
// another): the console stays held, with no lock on it, until root runs dormilo2 --release.
TEST_F(WholeConsoleHoldTest, KernelMessagesOffAndReleaseGivesBackWhatADeadLockHeld) {
  ASSERT_GT(levelBefore_, 1) << "the console's log level is already the lowest";
  Console c(n_, folder_, {"TERM=linux"}, "--all /43", true);
  ASSERT_TRUE(c.Started());
  const Font fontBefore = FontOf(c.TtyFd());
  c.Go();
  ASSERT_TRUE(Shows(c, pcscreens::Showing(43, pcscreens::Banner()), "banner"));
  EXPECT_EQ(ConsoleLogLevel(), 1) << "kernel messages would be printed over the lock";
  const pid_t lock = ChildNamed(c.Shell(), "dormilo2", 5s);
  ASSERT_GT(lock, 0);
  const pid_t guardian = ChildNamed(lock, "dormilo2-guard", 5s);
  ASSERT_GT(guardian, 0);
  ASSERT_EQ(::kill(lock, SIGSTOP), 0);
  ASSERT_EQ(::kill(guardian, SIGKILL), 0);
  ASSERT_EQ(::kill(lock, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return c.Status().has_value(); }, Clock::now() + 10s));
  EXPECT_FALSE(Activate(n_, 500ms)) << "switching came back with nobody to give it back";
  EXPECT_EQ(ConsoleLogLevel(), 1);

  const auto release = [] {
    support::Command r;
    r.argv = {Program(), "--release"};
    return support::RunChild(r);
  };
  const support::ChildResult first = release();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, "dormilo2: --release: tty" + std::to_string(n_) + " given back\n");
  EXPECT_EQ(ConsoleLogLevel(), levelBefore_);
  EXPECT_EQ(c.Read().rows, 25);
  EXPECT_TRUE(FontOf(c.TtyFd()) == fontBefore) << "the font is not given back";
  EXPECT_TRUE(SwitchingWorks(Clock::now() + 1s));
  EXPECT_FALSE(std::filesystem::exists("/run/dormilo2/console.state"));
  const support::ChildResult again = release();
  EXPECT_EQ(again.status, 0) << "nothing to give back is no failure: " << again.err;
  EXPECT_EQ(again.out, "");
}

// A second whole-console lock while one holds is refused, and its refusal leaves the first's
// hold whole.
TEST_F(WholeConsoleHoldTest, ASecondLockIsRefusedAndTheFirstHoldsOn) {
  Console first(n_, folder_, {"TERM=linux"}, "--all", true);
  ASSERT_TRUE(first.Started());
  first.Go();
  ASSERT_TRUE(Shows(first, pcscreens::Showing(25, pcscreens::Banner()), "banner"));
  std::string why;
  const auto other = Console::Free(why);
  if (!other) GTEST_SKIP() << why;
  char name[] = "/tmp/dormilo2-second-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  std::ofstream(folder + "/HALVORN.DAT", std::ios::binary) << "letmein";
  {
    Console second(*other, folder, {"TERM=linux"}, "--all 2>err", true);
    ASSERT_TRUE(second.Started());
    second.Go();
    EXPECT_TRUE(WaitUntil([&] { return second.Status().has_value(); }, Clock::now() + 10s));
    EXPECT_EQ(second.Status(), 1);
    EXPECT_TRUE(ReadFile(folder + "/err").starts_with(
        "dormilo2: --all: another lock holds the whole console"))
        << ReadFile(folder + "/err");
  }
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(Activate(n_, 500ms)) << "the refused lock gave back the first one's switching";
  EXPECT_EQ(ConsoleLogLevel(), 1);
  const pid_t lock = ChildNamed(first.Shell(), "dormilo2", 5s);
  ASSERT_GT(lock, 0);
  EndLock(first, lock, End::Password, 25);
  EXPECT_TRUE(SwitchingWorks(Clock::now() + 1s));
  EXPECT_EQ(ConsoleLogLevel(), levelBefore_);
}

// A guardian started after the password was read (the first one killed) is a program started
// afresh: no copy of the password in it, where the lock has one.
TEST_F(WholeConsoleHoldTest, TheReplacementGuardianHoldsNoCopyOfThePassword) {
  Console c(n_, folder_, {"TERM=linux"}, "--all", true);
  ASSERT_TRUE(c.Started());
  c.Go();
  const auto [lock, first] = ShowingTheBanner(c);
  ASSERT_GT(lock, 0);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(MemoryHolds(lock, "letmein")) << "the search cannot find the lock's own copy";
  // The lock's copy is kept out of swap.
  const std::string status = ReadFile("/proc/" + std::to_string(lock) + "/status");
  const std::size_t locked = status.find("VmLck:");
  ASSERT_NE(locked, std::string::npos);
  // AddressSanitizer takes mlock over and does nothing: a sanitized lock keeps nothing locked.
  if (ReadFile("/proc/" + std::to_string(lock) + "/maps").find("libasan") == std::string::npos)
    EXPECT_GT(std::atol(status.c_str() + locked + 6), 0) << "the lock's password can be swapped out";
  else
    std::cout << "the lock is sanitized, which ignores mlock: its VmLck is not checked\n";
  EXPECT_FALSE(MemoryHolds(first, "letmein")) << "the first guardian holds the password";
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const pid_t next = ChildNamed(lock, "dormilo2-guard", 10s, first);
  ASSERT_GT(next, 0) << "no new guardian";
  EXPECT_FALSE(MemoryHolds(next, "letmein")) << "the new guardian holds the password";
  EndLock(c, lock, End::Kill, 25);
  EXPECT_TRUE(SwitchingWorks(Clock::now() + 1s)) << "the new guardian gave nothing back";
}

// The bytes process `pid` wrote, from strace's record of its calls (-ff -xx: every byte as \xNN)
// in `trace`.<pid>.
std::string WrittenBy(const std::string& trace, pid_t pid) {
  const std::string text = ReadFile(trace + "." + std::to_string(pid));
  static const std::regex kWrite(R"re(write\(\d+, "((?:\\x[0-9a-f]{2})*)")re");
  std::string bytes;
  for (std::sregex_iterator it(text.begin(), text.end(), kWrite), end; it != end; ++it) {
    const std::string hex = (*it)[1];
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4)
      bytes += static_cast<char>(std::stoi(hex.substr(i + 2, 2), nullptr, 16));
  }
  return bytes;
}

// SIGKILL gives the lock no turn to give the terminal back: its guardian does. The shell's next
// words after it are in the console's own colours and characters: in the C locale, on a console
// set to ISO 8859-1 as that locale has it, where the lock's lines go through the line-drawing
// set and a letter written in that set is a line. Nothing tells a process whether a console's
// cursor is shown: that the guardian showed it is read from its own writes, through strace.
TEST_F(WholeConsoleHoldTest, AfterASigkillTheShellWritesInTheConsolesOwnLook) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const std::string trace = folder_ + "/trace";
  Console c(n_, folder_,
            {"TERM=linux", "LC_ALL=C", "LANG=C", "/usr/bin/strace", "-ff", "-qq", "-o", trace,
             "-e", "trace=write", "-e", "signal=none", "-s", "4096", "-xx", "--"},
            "--all", true,
            "while [ ! -e mark ]; do sleep 0.05; done; printf '\\r\\nmark'; : > marked");
  ASSERT_TRUE(c.Started());
  // Should the console outlive the test (not freed), it is in UTF-8 again, as it was made.
  struct BackToUtf8 {
    int fd;
    ~BackToUtf8() {
      if (ReadFile("/sys/module/vt/parameters/default_utf8").starts_with("1"))
        (void)!::write(fd, "\033%G", 3);
    }
  } backToUtf8{c.TtyFd()};
  ASSERT_EQ(::write(c.TtyFd(), "\033%@", 3), 3);
  const Console::Memory before = c.Read();
  ASSERT_GE(before.cells.size(), 2u);
  const unsigned char own = before.cells[1];
  EXPECT_EQ(own, 0x07) << "the console's own attribute";
  glyphs_ = pcscreens::SingleLines;
  c.Go();
  const auto [lock, guardian] = ShowingTheBanner(c, "strace");
  ASSERT_GT(lock, 0);
  ASSERT_GT(guardian, 0);
  EndLock(c, lock, End::Kill, 25);
  // strace ends with the last of its processes, the guardian: its work is done.
  EXPECT_TRUE(Dead(guardian));
  std::ofstream(folder_ + "/mark") << "";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder_ + "/marked"); },
                        Clock::now() + 10s));
  const Console::Memory after = c.Read();
  ASSERT_EQ(after.cursorCol, 5) << "the marker is not at the start of the cursor's row";
  std::string seen, characters;
  for (int col = 1; col <= 4; ++col) {
    const std::size_t i = static_cast<std::size_t>((after.cursorRow - 1) * after.cols + col - 1);
    ASSERT_LT(2 * i + 1, after.cells.size());
    const char32_t glyph = after.At(after.cursorRow, col).glyph;
    seen += glyph < 0x80 ? static_cast<char>(glyph) : '?';
    characters += static_cast<char>(after.cells[2 * i]);
    EXPECT_EQ(after.cells[2 * i + 1], own)
        << "column " << col << " of the shell's words is in the lock's colours";
  }
  EXPECT_EQ(seen, "mark") << "the shell's words are drawn in the line-drawing set (characters "
                          << testing::PrintToString(characters) << ")";
  const std::string written = WrittenBy(trace, guardian);
  EXPECT_NE(written.find("\033[?25h"), std::string::npos)
      << "the guardian did not show the cursor: " << testing::PrintToString(written);
}

// A console stopped (Scroll Lock, here its stand-in TCOOFF) takes no bytes until it is started
// again: the guardian gives up on them after a moment and gives back the rest, rather than
// waiting with switching locked for a key nobody may know to press.
TEST_F(WholeConsoleHoldTest, AConsoleStoppedByScrollLockHoldsTheGuardianUpOnlyAMoment) {
  Console c(n_, folder_, {"TERM=linux"}, "--all", true);
  ASSERT_TRUE(c.Started());
  c.Go();
  const auto [lock, guardian] = ShowingTheBanner(c);
  ASSERT_GT(lock, 0);
  ASSERT_GT(guardian, 0);
  struct StartedAgain {
    int fd;
    ~StartedAgain() { ::tcflow(fd, TCOON); }
  } startedAgain{c.TtyFd()};
  ASSERT_EQ(::tcflow(c.TtyFd(), TCOOFF), 0);
  // The shell's word of the death waits for the console too: the lock's own end is watched.
  const auto ended = Clock::now();
  ASSERT_EQ(::kill(lock, SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([lock] { return Dead(lock); }, ended + 30s));
  EXPECT_TRUE(SwitchingWorks(ended + 3s)) << "the guardian waits for the stopped console";
  EXPECT_TRUE(WaitUntil([&] { return Dead(guardian); }, Clock::now() + 5s))
      << "the guardian waits for the stopped console";
}

// --switch: a free console of the lock's own, in front and held while it runs, READY=1 once its
// first frame is on it; after the password the console that was in front comes back and the
// lock's is freed.
// READY=1 comes once the first frame is on the console: the lock is held still for a while in
// the call that sends it (strace delays its return), and the screen read then is what it drew
// before.
TEST_F(WholeConsoleHoldTest, ReadyOnlyOnceTheFirstFrameIsOnTheConsole) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const std::string notify = "@dormilo2-console-ready-" + std::to_string(::getpid());
  const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, notify.data() + 1, notify.size() - 1);
  ASSERT_EQ(::bind(manager, reinterpret_cast<const sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + notify.size())),
            0);
  Console c(n_, folder_,
            {"TERM=linux", "NOTIFY_SOCKET=" + notify, "/usr/bin/strace", "-o", "/dev/null", "-e",
             "trace=sendto", "-e", "inject=sendto:delay_exit=5000000", "--"},
            "--all", true);
  ASSERT_TRUE(c.Started());
  c.Go();
  pollfd p{manager, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "no READY=1";
  const Console::Memory screen = c.Read();
  char said[64] = {};
  EXPECT_EQ(::recv(manager, said, sizeof said, 0), 7);
  ::close(manager);
  EXPECT_STREQ(said, "READY=1");
  // The first frame: the banner's window at its smallest, three cells square at the middle of
  // the screen, as it begins to grow.
  const auto glyph = [&](int row, int col) { return screen.At(row, col).glyph; };
  EXPECT_TRUE(glyph(12, 39) == U'\u2554' && glyph(12, 41) == U'\u2557' &&
              glyph(14, 39) == U'\u255A' && glyph(14, 41) == U'\u255D')
      << "READY=1 before the first frame was on the console\n"
      << pcscreens::Picture(screen.Seen(), screen.rows, screen.cols);
  const pid_t tracer = ChildNamed(c.Shell(), "strace", 5s);
  ASSERT_GT(tracer, 0);
  const pid_t lock = ChildNamed(tracer, "dormilo2", 5s);
  ASSERT_GT(lock, 0);
  EndLock(c, lock, End::Kill, 25);
}

class SwitchConsoleHoldTest : public WholeConsoleHoldTest, public ::testing::WithParamInterface<End> {};

TEST_P(SwitchConsoleHoldTest, TakesAConsoleOfItsOwnAndGoesBack) {
  const std::string notify = "@dormilo2-console-notify-" + std::to_string(::getpid());
  const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, notify.data() + 1, notify.size() - 1);
  ASSERT_EQ(::bind(manager, reinterpret_cast<const sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + notify.size())),
            0);
  // Its own console is the first free one once the test's is taken.
  // Its standard output is not the console (a service manager's is the journal): the lock's
  // own console is its console all the same, the prompt drawn on it.
  Console c(n_, folder_, {"TERM=xterm", "NOTIFY_SOCKET=" + notify}, "--all --switch >out", true);
  ASSERT_TRUE(c.Started());
  std::string why;
  const auto own = Console::Free(why);
  ASSERT_TRUE(own.has_value()) << why;
  Node ownTty("/dev/tty" + std::to_string(*own), 4, static_cast<unsigned>(*own));
  Node ownVcsa("/dev/vcsa" + std::to_string(*own), 7, static_cast<unsigned>(128 + *own));
  if (ConsoleAllocated(*own)) GTEST_SKIP() << "tty" << *own << " is allocated already";
  c.Go();
  pollfd p{manager, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no READY=1";
  // On a console what is written is on the screen when the write returns: at READY=1 the first
  // frame is there.
  const int vcsa = ::open(ownVcsa.Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(vcsa, 0);
  Console::Memory screen = Console::ReadScreen(vcsa, -1, c.Cp437Font());
  ::close(vcsa);
  char said[64] = {};
  EXPECT_EQ(::recv(manager, said, sizeof said, 0), 7);
  EXPECT_STREQ(said, "READY=1");
  ::close(manager);
  // The blank of the mode set is no frame of the program's yet.
  bool drawn = false;
  for (std::size_t i = 0; i + 1 < screen.cells.size(); i += 2)
    drawn = drawn || (screen.cells[i] != ' ' && screen.cells[i] != 0);
  EXPECT_TRUE(drawn) << "READY=1 before the first frame was drawn";
  EXPECT_EQ(screen.rows, 25);
  EXPECT_EQ(Front(), *own) << "the lock's own console is not in front";
  EXPECT_FALSE(Activate(front_, 500ms)) << "switching away from the lock's console worked";
  auto ended = Clock::now();
  if (GetParam() == End::Password) {
    const int ownFd = ::open(ownTty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(ownFd, 0);
    const char escape = '\x1b';
    ::ioctl(ownFd, TIOCSTI, &escape);
    const std::string prompt = "Please Enter Your Password:";
    const auto prompted = [&] {
      const int vcsa = ::open(ownVcsa.Path().c_str(), O_RDONLY | O_CLOEXEC);
      const Console::Memory m = Console::ReadScreen(vcsa, -1, c.Cp437Font());
      ::close(vcsa);
      for (std::size_t i = 0; i < prompt.size(); ++i)
        if (m.At(14, 13 + static_cast<int>(i)).glyph != static_cast<char32_t>(prompt[i]))
          return false;
      return true;
    };
    EXPECT_TRUE(WaitUntil(prompted, Clock::now() + 20s)) << "no prompt on the lock's console";
    for (char k : std::string("letmein")) ::ioctl(ownFd, TIOCSTI, &k);
    ::close(ownFd);
    EXPECT_TRUE(WaitUntil([&] { return c.Status().has_value(); }, Clock::now() + 30s));
    EXPECT_EQ(c.Status(), 0);
    EXPECT_EQ(ReadFile(folder_ + "/out"), "") << "the lock's console text went elsewhere";
    ended = Clock::now();
  } else {
    // Its guardian goes back for it.
    const pid_t lock = ChildNamed(c.Shell(), "dormilo2", 5s);
    ASSERT_GT(lock, 0);
    ended = EndLock(c, lock, GetParam(), 25);
  }
  EXPECT_TRUE(WaitUntil([&] { return Front() == front_; }, ended + 1s))
      << "the console that was in front did not come back";
  EXPECT_TRUE(WaitUntil([&] { return Console::Free(why) == own && !ConsoleAllocated(*own); },
                        Clock::now() + 2s))
      << "the lock's own console is not freed";
  EXPECT_TRUE(SwitchingWorks(Clock::now() + 1s));
}

INSTANTIATE_TEST_SUITE_P(Ends, SwitchConsoleHoldTest, ::testing::Values(End::Password, End::Kill),
                         [](const auto& info) {
                           return std::string(info.param == End::Password ? "password"
                                                                          : "sigkill");
                         });

// The password file is looked up before anything of the console is taken. Its first look-up is
// held up for three seconds (strace delays the call's return): all that time switching works,
// the kernel's messages keep their level and nothing is recorded for --release. A file that is
// there then gives a lock that holds; a missing one a refusal that never held anything.
class SlowPasswordFileTest : public WholeConsoleHoldTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(SlowPasswordFileTest, NothingOfTheConsoleIsTakenUntilThePasswordIsRead) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ASSERT_GT(levelBefore_, 1) << "the console's log level is already the lowest";
  const bool present = GetParam();
  if (!present) std::filesystem::remove(folder_ + "/HALVORN.DAT");
  const std::string trace = folder_ + "/trace";
  // A sanitizer build's leak check cannot run under strace, and this lock ends by itself.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  Console c(n_, folder_,
            {"TERM=linux", noLeakCheck, "/usr/bin/strace", "-o", trace, "-P", "HALVORN.DAT", "-e",
             "trace=newfstatat", "-e", "inject=newfstatat:delay_exit=3000000:when=1", "--"},
            "--all 2>err", true);
  ASSERT_TRUE(c.Started());
  c.Go();
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(trace).find("(DELAYED)") != std::string::npos; },
                        Clock::now() + 20s))
      << "the password file was never looked up: " << ReadFile(trace);
  // Inside the three seconds.
  EXPECT_EQ(ConsoleLogLevel(), levelBefore_) << "kernel messages were off before the password";
  EXPECT_FALSE(std::filesystem::exists("/run/dormilo2/console.state"));
  EXPECT_TRUE(SwitchingWorks(Clock::now() + 1s)) << "switching locked before the password";
  EXPECT_EQ(ConsoleLogLevel(), levelBefore_);
  EXPECT_FALSE(c.Status().has_value()) << "the look-up was not held up: " << ReadFile(trace);

  if (!present) {
    EXPECT_TRUE(Refused(c, "dormilo2: HALVORN.DAT: No such file or directory"));
    EXPECT_EQ(ConsoleLogLevel(), levelBefore_);
    EXPECT_TRUE(SwitchingWorks(Clock::now() + 1s));
    return;
  }
  // Once it is read the lock holds as ever.
  const pid_t lock = ShowingTheBanner(c, "strace").lock;
  ASSERT_GT(lock, 0);
  EXPECT_EQ(ConsoleLogLevel(), 1);
  EXPECT_FALSE(Activate(n_, 500ms)) << "switching works during the lock";
  if (Front() != front_) Activate(front_, 5s);
  EndLock(c, lock, End::Password, 25);
  EXPECT_TRUE(SwitchingWorks(Clock::now() + 1s));
  EXPECT_EQ(ConsoleLogLevel(), levelBefore_);
}

INSTANTIATE_TEST_SUITE_P(PasswordFile, SlowPasswordFileTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "present" : "missing");
                         });

// --all where the console cannot be held whole: a message on standard error, status 1, and the
// terminal as it was, not one byte written to it.
const std::string kNotAConsole = "dormilo2: --all: not on a Linux virtual console";

// Each way of asking for the whole console, and the reason a pseudo-terminal gives.
struct RefusalCase {
  const char* what;
  std::vector<std::string> args;
  std::string says;
};
const RefusalCase kRefusals[] = {
    {"all", {"--all"}, kNotAConsole},
    {"switch", {"--all", "--switch"}, "dormilo2: --all: --switch: not on a Linux virtual console"},
    {"switch_alone", {"--switch", "/43"},
     "dormilo2: --all: --switch: not on a Linux virtual console"}};

TEST(WholeConsoleRefusal, UnderAPseudoTerminalNothingIsWrittenToIt) {
  for (const RefusalCase& r : kRefusals) {
    SCOPED_TRACE(r.what);
    char name[] = "/tmp/dormilo2-refusal-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = name;
    support::PtyOptions o;
    o.folder = folder;
    o.stderrFile = folder + "/err";
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    support::Pty pty(argv, o);
    ASSERT_TRUE(pty.Started());
    const std::optional<int> status = pty.WaitExit(10s);
    const std::string said = ReadFile(folder + "/err");
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(status.has_value()) << "the program ran on";
    EXPECT_EQ(support::ShellStatus(status), 1);
    EXPECT_TRUE(said.starts_with(r.says)) << said;
    EXPECT_TRUE(said.ends_with("\n")) << said;
    EXPECT_EQ(pty.Output(), "") << "bytes reached the terminal";
    EXPECT_TRUE(support::SameSettings(pty.SettingsBefore(), pty.SettingsNow()))
        << "the terminal's settings changed";
  }
}

// The refusal reaches the system log as every other refusal to start does: the program run in
// a private /dev whose log socket is the test's.
TEST(WholeConsoleRefusal, IsLoggedAsAnyRefusalToStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a private mount namespace for /dev/log";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  char name[] = "/tmp/dormilo2-refusal-log-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name, socketPath = folder + "/log.socket", real = folder + "/dev";
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const std::string script =
      "set -e; mount --make-rprivate /; mkdir -p '" + real + "'; mount --bind /dev '" + real +
      "'; mount -t tmpfs none /dev; for f in tty null zero urandom; do touch /dev/$f; "
      "mount --bind '" + real + "'/$f /dev/$f; done; mkdir /dev/pts; mount --bind '" + real +
      "/pts' /dev/pts; touch /dev/log; mount --bind '" + socketPath + "' /dev/log; exec '" +
      Program() + "' --all 2>/dev/null";
  support::PtyOptions o;
  o.folder = folder;
  support::Pty pty({"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", script}, o);
  const std::optional<int> status = pty.WaitExit(10s);
  std::vector<std::string> messages;
  char buf[2048];
  for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;)
    messages.emplace_back(buf, static_cast<std::size_t>(n));
  ::close(sock);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(support::ShellStatus(status), 1);
  ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(messages);
  // authpriv (10) at error (3): <83>.
  EXPECT_TRUE(messages[0].starts_with("<83>")) << messages[0];
  EXPECT_TRUE(std::regex_search(messages[0], std::regex(R"(dormilo2\[\d+\]: refused to lock )"
                                                        R"(pts/\d+: --all: not on a Linux )"
                                                        R"(virtual console)")))
      << messages[0];
}

TEST(WholeConsoleRefusal, UnderTmuxNothingIsWrittenToThePane) {
  if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  char name[] = "/tmp/dormilo2-tmuxall-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  const std::string socket = "dormilo2-all-" + std::to_string(::getpid());
  const auto tmux = [&](std::vector<std::string> args) {
    support::Command c;
    c.argv = {"/usr/bin/tmux", "-L", socket, "-f", "/dev/null"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = {"TMUX="};
    return support::RunChild(c).status;
  };
  // The pane's program waits until the pane's output is captured, then runs the lock; END marks
  // the moment everything it wrote has passed.
  const std::string script = "cd '" + folder + "'; while [ ! -e go ]; do sleep 0.05; done; '" +
                             Program() + "' --all 2>err; echo $? > status; printf END; sleep 60";
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "all", "-x", "80", "-y", "25", "sh", "-c", script}),
            0);
  ASSERT_EQ(tmux({"pipe-pane", "-o", "-t", "all", "cat > '" + folder + "/bytes'"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder + "/bytes"); },
                        Clock::now() + 10s));
  std::ofstream(folder + "/go") << "";
  const auto passed = [&] { return ReadFile(folder + "/bytes").find("END") != std::string::npos; };
  EXPECT_TRUE(WaitUntil(passed, Clock::now() + 20s));
  const std::string written = ReadFile(folder + "/bytes");
  const std::string said = ReadFile(folder + "/err");
  const std::string status = ReadFile(folder + "/status");
  tmux({"kill-server"});
  // tmux leaves its socket behind when the server is killed.
  const char* tmp = std::getenv("TMUX_TMPDIR");
  std::filesystem::remove(std::string(tmp && *tmp ? tmp : "/tmp") + "/tmux-" +
                          std::to_string(::getuid()) + "/" + socket);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(written, "END") << "bytes reached the pane";
  EXPECT_EQ(status, "1\n");
  EXPECT_TRUE(said.starts_with(kNotAConsole)) << said;
}

// Root without the privilege to lock switching (CAP_SYS_TTY_CONFIG dropped) on a real console.
class ConsoleRefusalTest : public ConsoleFixture {};

TEST_F(ConsoleRefusalTest, WithoutThePrivilegeTheConsoleIsUntouched) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  if (::getuid() != 0) GTEST_SKIP() << "needs root to open a console";
  // env runs setpriv, which runs the program without the capability.
  Console c(n_, folder_,
            {"TERM=linux", "/usr/bin/setpriv", "--inh-caps=-sys_tty_config",
             "--bounding-set=-sys_tty_config", "--"},
            "--all /43 2>err", true);
  ASSERT_TRUE(c.Started());
  const Console::Memory before = c.Read();
  const Font fontBefore = FontOf(c.TtyFd());
  c.Go();
  ASSERT_TRUE(WaitUntil([&] { return c.Status().has_value(); }, Clock::now() + 20s));
  EXPECT_EQ(c.Status(), 1);
  EXPECT_TRUE(ReadFile(folder_ + "/err").starts_with("dormilo2: --all: no privilege to lock "
                                                     "console switching"))
      << ReadFile(folder_ + "/err");
  const Console::Memory after = c.Read();
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_TRUE(after.cells == before.cells) << "the console's screen changed";
  EXPECT_TRUE(FontOf(c.TtyFd()) == fontBefore);
}

TEST_F(ConsoleRefusalTest, SwitchWithoutThePrivilegeTakesNoConsole) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  if (::getuid() != 0) GTEST_SKIP() << "needs root to open a console";
  Console c(n_, folder_,
            {"TERM=linux", "/usr/bin/setpriv", "--inh-caps=-sys_tty_config",
             "--bounding-set=-sys_tty_config", "--"},
            "--all --switch 2>err", true);
  ASSERT_TRUE(c.Started());
  const Console::Memory before = c.Read();
  const int front = Front();
  std::string why;
  const auto firstFree = Console::Free(why);
  c.Go();
  ASSERT_TRUE(WaitUntil([&] { return c.Status().has_value(); }, Clock::now() + 20s));
  EXPECT_EQ(c.Status(), 1);
  EXPECT_TRUE(ReadFile(folder_ + "/err").starts_with("dormilo2: --all: no privilege to take a "
                                                     "console of its own"))
      << ReadFile(folder_ + "/err");
  EXPECT_EQ(Front(), front);
  EXPECT_EQ(Console::Free(why), firstFree) << "a console was taken";
  EXPECT_TRUE(c.Read().cells == before.cells) << "the console's screen changed";
}

// A console of its own is taken only for a lock that will run: without a password file the
// start is refused, the console in front stays there and none is left allocated.
TEST_F(ConsoleRefusalTest, SwitchWithoutAPasswordFileTakesNoConsole) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to open a console";
  std::filesystem::remove(folder_ + "/HALVORN.DAT");
  Console c(n_, folder_, {"TERM=linux"}, "--all --switch 2>err", true);
  ASSERT_TRUE(c.Started());
  const int front = Front();
  std::string why;
  const auto firstFree = Console::Free(why);
  ASSERT_TRUE(firstFree.has_value()) << why;
  if (ConsoleAllocated(*firstFree)) GTEST_SKIP() << "tty" << *firstFree << " is allocated already";
  c.Go();
  EXPECT_TRUE(Refused(c, "dormilo2: HALVORN.DAT: No such file or directory"));
  EXPECT_EQ(Front(), front);
  EXPECT_TRUE(WaitUntil([&] { return !ConsoleAllocated(*firstFree); }, Clock::now() + 2s))
      << "tty" << *firstFree << " is left allocated";
  if (Front() != front) Activate(front, 5s);
}

}  // namespace
