// The failure report in its exact bytes, the key prompt, start-up refusals and the heap.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/host/fixture.h"
#include "tests/support/printers.h"

namespace host_test {
namespace {

using FailureTest = HostTest;

// The module name is exactly eight characters, blanks included. The extended grammar matters for
// the last group: there a dot also matches line ends, so the group can take in the key prompt,
// which spans several lines. In the default grammar a dot stops at a line end.
const std::regex kReport(
    "\r\n([^\r\n]*) in module (.{8}) at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n(.*)",
    std::regex::extended);

struct Report {
  std::string message, module, address, after;
};

// The whole text must match, so stray bytes before the report count as a mismatch. A mismatch is
// recorded as a test failure and gives empty fields, so the caller goes on and its comparisons
// fail too. The fields are copies and do not depend on the bytes passed in.
Report Parse(const std::string& bytes) {
  std::smatch m;
  if (!std::regex_match(bytes, m, kReport)) {
    ADD_FAILURE() << "not a failure report: " << testing::PrintToString(bytes);
    return {};
  }
  return {m[1], m[2], m[3], m[4]};
}

// One call site, so that its address can be compared between runs.
constexpr uint32_t kFailHereLine = __LINE__ + 1;
[[noreturn]] void FailHere(int number) { host::Fail(number); }

// The address expected here comes from kFailHereLine, which is __LINE__ + 1. FailHere must
// therefore stay on the line straight after that constant; even a comment put between the two
// would make this test fail. The place reported is that of the host::Fail call inside FailHere,
// not of the lambda that calls it.
TEST_F(FailureTest, ReportBytesNameTheCallingLine) {
  Sim().Press(1.0, ' ');
  EndsWith([] { FailHere(53); });
  EXPECT_EQ(Sim().TeletypeLog(), "\r\nFile not found in module DORMILO2 at address " +
                                     host::CallAddress(__FILE__, kFailHereLine) +
                                     "\r\n\r\nHit any key to return to system\r\n");
}

TEST_F(FailureTest, ReportOnDisplayThenKeyPrompt) {
  Sim().Press(0.0, 'a');  // typed ahead: thrown away before the prompt waits
  Sim().Press(3.0, 'b');
  // Lets the clock run so that the first key is in the buffer before the failure. If that key
  // answered the prompt, the clock would stop near one second and not at 3.0.
  host::WaitSeconds(1);
  EXPECT_EQ(EndsWith([] { FailHere(53); }), host::kExitFailed);
  const Report r = Parse(Sim().TeletypeLog());
  EXPECT_EQ(r.message, "File not found");
  EXPECT_EQ(r.module, "DORMILO2");
  EXPECT_EQ(r.after, "\r\nHit any key to return to system\r\n");
  EXPECT_DOUBLE_EQ(Sim().NowSeconds(), 3.0) << "the prompt waits for a key typed after it";
  // With both handles on the console the report goes through the teletype and leaves standard
  // output empty.
  EXPECT_EQ(Sim().StdoutLog(), "");
}

TEST_F(FailureTest, SameCallSiteSameAddressEveryRun) {
  Sim().Press(1.0, ' ');
  EndsWith([] { FailHere(62); });
  const Report first = Parse(Sim().TeletypeLog());
  // A fresh machine has an empty log, so Parse sees one report and not two in a row.
  Boot();
  Sim().Press(1.0, ' ');
  EndsWith([] { FailHere(62); });
  const Report second = Parse(Sim().TeletypeLog());
  EXPECT_EQ(first.address, second.address);
  EXPECT_EQ(first.message, "Input past end of file");
  Boot();
  Sim().Press(1.0, ' ');
  // The same error number from another line gives another address, so the address follows the
  // place of the call and not the number.
  EndsWith([] { host::Fail(62); });
  EXPECT_NE(Parse(Sim().TeletypeLog()).address, first.address) << "another call, another place";
}

TEST_F(FailureTest, ReportWritesAtDisplayCursorInColoursThere) {
  // Counted from 0, so the cursor is on row 5. The report opens with CR LF, which puts the message
  // on row 6, the row painted below.
  Sim().SetCursorPos(4, 0);
  for (auto& c : Sim().TextMemory(pc::kColourSegment).subspan(5 * 80, 80)) c.attr = 0x4E;
  Sim().Press(1.0, ' ');
  EndsWith([] { FailHere(5); });
  EXPECT_EQ(Sim().Row(6).rfind("Illegal function call in module DORMILO2 at address ", 0), 0u);
  // The teletype writes characters and keeps the attributes it finds, unlike PrintLine, which sets
  // 0x07.
  EXPECT_EQ(Sim().AttrAt(6, 1), 0x4E);
  // The two line ends after the address leave row 7 blank and bring the prompt to row 8.
  EXPECT_EQ(Sim().Row(8).rfind("Hit any key to return to system", 0), 0u);
}

struct RedirectCase {
  const char* name;
  bool stdinConsole, stdoutConsole;
};
void PrintTo(const RedirectCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "stdinConsole", c.stdinConsole,
                       "stdoutConsole", c.stdoutConsole);
}

class RedirectedReportTest : public HostTest, public ::testing::WithParamInterface<RedirectCase> {
};

// The prompt needs both handles on the console. Each case takes at least one away, and the report
// must then end right after the address line.
TEST_P(RedirectedReportTest, NoKeyPromptEndsAtOnce) {
  pc::SimPC::Settings s;
  s.stdinConsole = GetParam().stdinConsole;
  s.stdoutConsole = GetParam().stdoutConsole;
  Boot(s);  // no key in the script: a prompt would stall
  EXPECT_EQ(EndsWith([] { FailHere(70); }), host::kExitFailed);
  // The report follows standard output: to the teletype while that is the console, otherwise into
  // the redirected stream.
  const std::string bytes = s.stdoutConsole ? Sim().TeletypeLog() : Sim().StdoutLog();
  const Report r = Parse(bytes);
  EXPECT_EQ(r.message, "Permission denied");
  EXPECT_EQ(r.after, "");
  if (!s.stdoutConsole) {
    EXPECT_EQ(Sim().TeletypeLog(), "") << "nothing on the display";
  }
}

INSTANTIATE_TEST_SUITE_P(Handles, RedirectedReportTest,
                         ::testing::Values(RedirectCase{"StdoutToFile", true, false},
                                           RedirectCase{"StdinFromFile", false, true},
                                           RedirectCase{"Both", false, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FailureTest, ReportRestoresBreakCheckAndExitsOne) {
  pc::SimPC::Settings s;
  s.breakCheck = true;
  // Redirected so that the failure ends without a key prompt; no key is scripted here.
  s.stdoutConsole = false;
  Boot(s);
  // Start has switched the check off, so finding it on again after the failure shows that the
  // setting found at the start was put back.
  EXPECT_FALSE(Sim().GetBreakCheck());
  EXPECT_EQ(EndsWith([] { FailHere(75); }), host::kExitFailed);
  EXPECT_TRUE(Sim().GetBreakCheck());
  EXPECT_EQ(Sim().ExitCode(), host::kExitFailed);
}

struct ModuleCase {
  const char* file;
  const char* module;
};
void PrintTo(const ModuleCase& c, std::ostream* os) {
  support::PrintFields(os, "file", c.file, "module", c.module);
}

// ModuleName works on the path alone, so no simulated machine is booted for it.
class ModuleNameTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleNameTest, FromSourceFile) {
  EXPECT_EQ(host::ModuleName(GetParam().file), GetParam().module);
}

// Both the folder and the file name count. files/fileq.cpp gives FILEQ with or without a path
// before it, but myfiles/fileq.cpp does not, so the folder must match as a whole name. Shorter
// names are filled with blanks to eight characters, as VWSQ is with four; files without a module
// of their own fall under DORMILO2.
INSTANTIATE_TEST_SUITE_P(
    Files, ModuleNameTest,
    ::testing::Values(ModuleCase{"/src/dormilo2/sequence/gate.cpp", "DORMILO2"},
                      ModuleCase{"/src/dormilo2/files/fileq.cpp", "FILEQ   "},
                      ModuleCase{"files/fileq.cpp", "FILEQ   "},
                      ModuleCase{"/src/dormilo2/windows/vwsq.cpp", "VWSQ    "},
                      ModuleCase{"/src/dormilo2/windows/wcollaps.cpp", "WCOLLAPS"},
                      ModuleCase{"/src/dormilo2/windows/wexplode.cpp", "WEXPLODE"},
                      ModuleCase{"/src/dormilo2/windows/compose.cpp", "DORMILO2"},
                      ModuleCase{"/src/dormilo2/myfiles/fileq.cpp", "DORMILO2"},
                      ModuleCase{"/src/dormilo2/host/host.cpp", "DORMILO2"}));

TEST(CallAddressTest, StableWhereverTheTreeLies) {
  EXPECT_EQ(host::CallAddress("/home/a/dormilo2/windows/vwsq.cpp", 120),
            host::CallAddress("/tmp/b/windows/vwsq.cpp", 120));
  EXPECT_NE(host::CallAddress("/tmp/b/windows/vwsq.cpp", 120),
            host::CallAddress("/tmp/b/windows/vwsq.cpp", 121));
  EXPECT_NE(host::CallAddress("/tmp/b/windows/vwsq.cpp", 120),
            host::CallAddress("/tmp/b/files/fileq.cpp", 120));
  EXPECT_TRUE(std::regex_match(host::CallAddress("x.cpp", 65535), std::regex("[0-9A-F]{4}:FFFF")));
}

// ---- Start-up

struct StartCase {
  // More than a label: the test takes a name that begins with Refused to mean that the start must
  // fail.
  const char* name;
  uint8_t major, minor;
  uint32_t memoryBytes;
  std::string output;  // empty: starts
};
void PrintTo(const StartCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "major", c.major, "minor", c.minor,
                       "memoryBytes", c.memoryBytes, "output", c.output);
}

// Built without HostTest because Start itself is under test, and HostTest would already have run
// it in SetUp.
class StartTest : public ::testing::TestWithParam<StartCase> {
 protected:
  void TearDown() override { host::Reset(); }
};

TEST_P(StartTest, VersionAndMemory) {
  pc::SimPC::Settings s;
  s.dosMajor = GetParam().major;
  s.dosMinor = GetParam().minor;
  s.memoryBytes = GetParam().memoryBytes;
  pc::SimPC sim(s);
  pc::Install(sim);
  host::Reset();
  bool ended = false;
  try {
    // Returning and throwing are both valid outcomes here, so EndsWith, which reports a normal
    // return as a failure, cannot be used.
    host::Start(sim);
  } catch (const pc::ProgramEnded& e) {
    ended = true;
    EXPECT_EQ(e.exitCode, host::kExitFailed);
  }
  const bool refused = std::string(GetParam().name).rfind("Refused", 0) == 0;
  EXPECT_EQ(ended, refused);
  // Below DOS 2 the refusal prints nothing, the same as a good start, so the log alone cannot tell
  // them apart and the ended flag is compared as well.
  EXPECT_EQ(sim.TeletypeLog(), GetParam().output);
  if (!ended) {
    EXPECT_EQ(sim.FreeMemoryBytes(), 0u) << "the heap takes all free memory";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dos, StartTest,
    ::testing::Values(StartCase{"RefusedSilentlyBelowTwo", 1, 25, 512 * 1024, ""},
                      StartCase{"RefusedTwoZero", 2, 0, 512 * 1024,
                                "\r\nRequires DOS 2.10 or later\r\n"},
                      StartCase{"StartsTwoTen", 2, 10, 512 * 1024, ""},
                      StartCase{"StartsDosSix", 6, 22, 640 * 1024, ""},
                      StartCase{"RefusedLittleMemory", 5, 0, 8 * 1024, "\r\nOut of memory\r\n"}),
    [](const auto& i) { return std::string(i.param.name); });

class NoDisplayPC : public pc::SimPC {
 public:
  bool DisplayReady() override { return false; }
};

TEST(StartNoDisplayTest, RefusedWithInitialisationMessage) {
  NoDisplayPC sim;
  pc::Install(sim);
  host::Reset();
  EXPECT_THROW(host::Start(sim), pc::ProgramEnded);
  EXPECT_EQ(sim.TeletypeLog(), "\r\nError during run-time initialization\r\n");
  // There is no fixture to clean up, so the test resets the host itself while sim still exists.
  host::Reset();
}

// ---- The heap hand-over

TEST_F(FailureTest, GivingBackMakesRoomForSystemMemory) {
  const uint32_t total = 512 * 1024;
  // AdjustHeap returns the new heap size. 4001 bytes are rounded up to 251 units of 16, which is
  // 4016, so at least as much is given back as was asked for.
  EXPECT_EQ(host::AdjustHeap(-4001), static_cast<int32_t>(total - 4016)) << "whole 16-byte units";
  EXPECT_EQ(Sim().FreeMemoryBytes(), 4016u);
  pc::MemBlock block;
  // 251 paragraphs and their header need 252, but 4016 bytes are just 251, so DOS answers with
  // error 8, not enough memory. A request for 250 fits exactly and leaves nothing free.
  EXPECT_EQ(Sim().Allocate(251, block), 8) << "the arena header takes one paragraph";
  EXPECT_EQ(Sim().Allocate(250, block), 0);
  EXPECT_EQ(Sim().FreeMemoryBytes(), 0u);
}

TEST_F(FailureTest, GivingBackKeepsWhatTheHostNeeds) {
  // The request is larger than the whole 524,288 bytes, so it is cut down to leave the host 16 KB.
  // Once at that floor, a further request to give back changes nothing.
  EXPECT_EQ(host::AdjustHeap(-600000), 16 * 1024);
  EXPECT_EQ(Sim().FreeMemoryBytes(), 512u * 1024 - 16 * 1024);
  EXPECT_EQ(host::AdjustHeap(-16), 16 * 1024);
}

TEST_F(FailureTest, TakingBackStopsAtWhatThereIs) {
  host::AdjustHeap(-64000);
  pc::MemBlock block;
  ASSERT_EQ(Sim().Allocate(999, block), 0);  // 16,000 bytes with the header
  // 1000 is rounded up to 63 units of 16, or 1008. Of the 64,000 bytes given back, 48,000 were
  // still free after the allocation, so there is room for it.
  EXPECT_EQ(host::AdjustHeap(1000), static_cast<int32_t>(512 * 1024 - 64000 + 1008));
  // The largest int32_t asks for all there is: the sum with the present heap size would not fit in
  // 32 bits, yet the result is simply everything but the 16,000 bytes held by the block.
  EXPECT_EQ(host::AdjustHeap(0x7FFFFFFF), static_cast<int32_t>(512 * 1024 - 16000));
  EXPECT_EQ(Sim().FreeMemoryBytes(), 0u);
  EXPECT_EQ(Sim().Free(block), 0);
  // Freed memory stays with the system until AdjustHeap is called again; the heap does not grow by
  // itself.
  EXPECT_EQ(Sim().FreeMemoryBytes(), 16000u);
}

struct ArenaCase {
  uint16_t dosError;
  const char* output;
};
void PrintTo(const ArenaCase& c, std::ostream* os) {
  support::PrintFields(os, "dosError", c.dosError, "output", c.output);
}

class ArenaFailureTest : public HostTest, public ::testing::WithParamInterface<ArenaCase> {};

// Both handles are on the console and no key is scripted, so a prompt would stall. Comparing the
// whole log also shows that there is no module and no address.
TEST_P(ArenaFailureTest, MessageAloneNoPrompt) {
  Sim().InjectArenaError(GetParam().dosError);
  EXPECT_EQ(EndsWith([] { host::AdjustHeap(-1024); }), host::kExitFailed);
  EXPECT_EQ(Sim().TeletypeLog(), GetParam().output);
}

// Error 7, destroyed memory control blocks, has its own message; 8 and 9 share the other one.
INSTANTIATE_TEST_SUITE_P(Errors, ArenaFailureTest,
                         ::testing::Values(ArenaCase{7, "\r\nDOS memory-arena error\r\n"},
                                           ArenaCase{9, "\r\nFar heap corrupt\r\n"},
                                           ArenaCase{8, "\r\nFar heap corrupt\r\n"}));

}  // namespace
}  // namespace host_test
