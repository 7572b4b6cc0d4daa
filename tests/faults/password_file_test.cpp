// HALVORN.DAT in every shape it should not have: what the program does with it at the start.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/faults/fixture.h"

namespace {

using faults::Keys;
using faults::Unlock;

struct PasswordCase {
  const char* name;
  std::function<void(faults::ProgramFixture&, const std::string& path)> make;
  bool asNobody;
  // Empty: the entry below unlocks and logs; otherwise the failure report's message.
  std::string message;
  std::vector<pc::BiosKey> entry;
  // The reason the plain line on the error output gives, where the case is about it.
  std::string why = {};
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileTest : public faults::ProgramFixture,
                         public ::testing::WithParamInterface<PasswordCase> {
 public:
  void Make(const PasswordCase& c) { c.make(*this, Path("HALVORN.DAT")); }
  using faults::ProgramFixture::Write;
};

extern std::vector<pid_t> writers;

TEST_P(PasswordFileTest, EndsWithTheRightMessageOrUnlocksAndNeverHangs) {
  const PasswordCase& c = GetParam();
  struct EndWriters {
    ~EndWriters() {
      for (pid_t pid : writers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      writers.clear();
    }
  } endWriters;
  Write("BOOT.DAT", "");
  Make(c);
  const faults::RunResult run = RunProgram(Unlock(c.entry), c.asNobody);
  ASSERT_TRUE(run.finished) << "the program hung or crashed";
  EXPECT_EQ(run.outcome, 'E') << run.screen;
  if (c.message.empty()) {
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Read("BOOT.DAT")->size(), 80u) << run.screen;
    return;
  }
  // Refused at the start: the report, no key awaited, nothing of the saver shown.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.Shows(c.message + " in module DORMILO2 at address ")) << run.screen;
  EXPECT_FALSE(run.Shows("Hit any key to return to system")) << run.screen;
  EXPECT_FALSE(run.Shows("Active!")) << "a saver window showed\n" << run.screen;
  EXPECT_EQ(*Read("BOOT.DAT"), "") << "nothing is logged without the password";
  if (!c.why.empty()) {
    // The reason first; advice may follow it.
    EXPECT_EQ(run.errorOutput.rfind("dormilo2: HALVORN.DAT: " + c.why + "\n", 0), 0u)
        << run.errorOutput;
  }
}

// A FIFO's writer, forked: it writes `bytes` once the program opens the FIFO and then stays
// (`stays`) or goes. Gone in any case after ten seconds, should the program never open it.
std::vector<pid_t> writers;

void FifoWriter(const std::string& path, const std::string& bytes, bool stays) {
  ::mkfifo(path.c_str(), 0644);
  if (const pid_t pid = ::fork(); pid != 0) {
    writers.push_back(pid);
    return;
  }
  ::alarm(10);
  ::signal(SIGPIPE, SIG_IGN);
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd >= 0) (void)!::write(fd, bytes.data(), bytes.size());
  if (stays) ::pause();
  ::_exit(0);
}

void Bytes(faults::ProgramFixture& f, const std::string& path, const std::string& bytes) {
  static_cast<void>(f);
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), 0644);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PasswordFileTest,
    ::testing::Values(
        PasswordCase{"Missing", [](auto&, const std::string&) {}, false, "File not found", {}},
        PasswordCase{"Folder",
                     [](auto&, const std::string& p) { ::mkdir(p.c_str(), 0755); },
                     false,
                     "Path/File access error",
                     {}},
        PasswordCase{"Unreadable",
                     [](auto& f, const std::string& p) {
                       Bytes(f, p, "Secret7");
                       ::chmod(p.c_str(), 0);
                     },
                     true, "Path/File access error", Keys("Secret7")},
        PasswordCase{"Empty",
                     [](auto& f, const std::string& p) { Bytes(f, p, ""); },
                     false,
                     "Input past end of file",
                     {}},
        PasswordCase{"SixBytes", [](auto& f, const std::string& p) { Bytes(f, p, "Secre7"); },
                     false, "Input past end of file", Keys("Secre7")},
        // Ctrl+Z is the end of the file, however many bytes follow it.
        PasswordCase{"CtrlZAmongTheFirstSeven",
                     [](auto& f, const std::string& p) { Bytes(f, p, "Sec\x1Aret7 and more"); },
                     false,
                     "Input past end of file",
                     {}},
        // Only a regular file is a password file. Anything else is refused at once, whatever
        // its other end does and whenever it does it: a FIFO's writer that has not written yet,
        // has written the password, or has written part of it and stays would each hold the
        // read for as long as it likes.
        PasswordCase{"FifoWithoutAWriter",
                     [](auto&, const std::string& p) { ::mkfifo(p.c_str(), 0644); },
                     false, "Path/File access error", {}, "not a regular file"},
        PasswordCase{"FifoWithAWriterThatGoes",
                     [](auto&, const std::string& p) { FifoWriter(p, "Secret7", false); },
                     false, "Path/File access error", Keys("Secret7"), "not a regular file"},
        PasswordCase{"FifoWithAWriterThatStays",
                     [](auto&, const std::string& p) { FifoWriter(p, "", true); },
                     false, "Path/File access error", {}, "not a regular file"},
        PasswordCase{"FifoWithAWriterThatStaysAfterThreeBytes",
                     [](auto&, const std::string& p) { FifoWriter(p, "Sec", true); },
                     false, "Path/File access error", {}, "not a regular file"},
        // A device reads as whatever it gives: seven zeros here, a password that seven function
        // keys would type.
        PasswordCase{"LinkToADevice",
                     [](auto&, const std::string& p) { (void)!::symlink("/dev/zero", p.c_str()); },
                     false, "Path/File access error", std::vector<pc::BiosKey>(7, {0, 0x3B}),
                     "not a regular file"},
        // Only the first seven bytes are read, whatever the size: here 4 GiB, mostly a hole.
        PasswordCase{"VeryLarge",
                     [](auto& f, const std::string& p) {
                       Bytes(f, p, "Secret7");
                       (void)!::truncate(p.c_str(), int64_t{4} << 30);
                     },
                     false, "", Keys("Secret7")},
        // CR, LF and code 0 are characters of the password like any other: Enter, Ctrl+Enter
        // and an extended key (or Ctrl+Break) type them.
        PasswordCase{
            "CrLfAndNulAmongTheFirstSeven",
            [](auto& f, const std::string& p) { Bytes(f, p, std::string("a\rb\nc\0d", 7)); },
            false,
            "",
            {{'a', 0x1E},
             {13, 0x1C},
             {'b', 0x30},
             {10, 0x1C},
             {'c', 0x2E},
             {0, 0x3B},
             {'d', 0x20}}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
