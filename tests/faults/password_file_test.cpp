// HALVORN.DAT in every shape it should not have: what the program does with it at the start.
#include <fcntl.h>
#include <sys/stat.h>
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
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileTest : public faults::ProgramFixture,
                         public ::testing::WithParamInterface<PasswordCase> {
 public:
  void Make(const PasswordCase& c) { c.make(*this, Path("HALVORN.DAT")); }
  using faults::ProgramFixture::Write;
};

TEST_P(PasswordFileTest, EndsWithTheRightMessageOrUnlocksAndNeverHangs) {
  const PasswordCase& c = GetParam();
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
        // A FIFO nobody writes to is opened without waiting and read as the empty stream it is.
        PasswordCase{"FifoWithoutAWriter",
                     [](auto&, const std::string& p) { ::mkfifo(p.c_str(), 0644); },
                     false,
                     "Input past end of file",
                     {}},
        // With a writer the FIFO is read as the stream it is.
        PasswordCase{"FifoWithAWriter",
                     [](auto&, const std::string& p) {
                       ::mkfifo(p.c_str(), 0644);
                       if (::fork() == 0) {
                         ::alarm(10);  // gone in any case, should the program never open it
                         const int fd = ::open(p.c_str(), O_WRONLY);
                         if (fd >= 0) (void)!::write(fd, "Secret7", 7);
                         ::_exit(0);
                       }
                     },
                     false, "", Keys("Secret7")},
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
