// Reading the data file: OpenInput's refusals as the user sees them, ReadChars' bytes and ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "tests/host/fixture.h"
#include "tests/support/printers.h"

namespace host_test {
namespace {

// Base for the tests that read files. It boots with standard input redirected, so that a test can
// end in a failure report without scripting a key.
class InputFileTest : public HostTest {
 protected:
  void SetUp() override {
    pc::SimPC::Settings s;
    s.stdinConsole = false;  // failures end without the key prompt
    Boot(s);
  }
  // Binary mode keeps CR, LF and Ctrl-Z as given. The stream is a temporary that closes at the end
  // of the statement, so the bytes are in the file before the host opens it.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Sim().PathOf(name), std::ios::binary) << bytes;
  }
  // The message of the failure report that `body` ends the program with.
  template <typename F>
  std::string FailureOf(F&& body) {
    // If the body returns normally, EndsWith records the test failure, and the text returned below
    // then shows what the log did hold.
    EndsWith(body);
    const std::string log = Sim().TeletypeLog();
    const auto end = log.find(" in module ");
    // Skips the CR LF in front and stops before the module: from "\r\nFile not found in module
    // ..." it returns "File not found". The size check keeps substr from starting past the end of
    // the log.
    return end == std::string::npos || log.size() < 2 ? "(no report: " + log + ")"
                                                      : log.substr(2, end - 2);
  }
};

TEST_F(InputFileTest, ReadCharsKeepsLineEndsAsCharacters) {
  Write("HALVORN.DAT", "abc\r\ndefg");
  host::OpenInput("HALVORN.DAT", 1);
  // CR and LF count as one character each: seven characters are abc, the pair and de, which leaves
  // fg for the next read.
  EXPECT_EQ(host::ReadChars(7, 1), "abc\r\nde");
  EXPECT_EQ(host::ReadChars(2, 1), "fg");
  // The file is used up by now, but asking for nothing is not a read past the end.
  EXPECT_EQ(host::ReadChars(0, 1), "");
}

TEST_F(InputFileTest, BareNameFoundWhateverItsCase) {
  Write("HALVORN.DAT", "1234567");
  // The file is stored in capitals and asked for in small letters, so where the real file system
  // tells the two apart, the open works only by matching the name without regard to case.
  host::OpenInput("halvorn.dat", 3);
  EXPECT_EQ(host::ReadChars(7, 3), "1234567");
}

TEST_F(InputFileTest, ReadsCrossTheInternalBuffer) {
  std::string big;
  // The letters repeat every 26 bytes, and 26 divides no power of two. A buffer of such a size
  // that was lost or read twice would therefore shift the letters and show up in the comparison.
  for (int i = 0; i < 2000; ++i) big.push_back(static_cast<char>('A' + i % 26));
  Write("BIG.DAT", big);
  // 255 is the highest file number accepted; 256 is refused in the failure cases further down.
  host::OpenInput("BIG.DAT", 255);
  // The reads split the file at 1500, so the second must go on from where the first stopped and
  // not from the start of a buffer.
  EXPECT_EQ(host::ReadChars(1500, 255), big.substr(0, 1500));
  EXPECT_EQ(host::ReadChars(500, 255), big.substr(1500));
}

struct ShortCase {
  const char* name;
  std::string contents;
  int16_t firstCount;
  std::string firstRead;  // then one more byte is past the end
};
void PrintTo(const ShortCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "contents", c.contents, "firstCount", c.firstCount,
                       "firstRead", c.firstRead);
}

class ShortFileTest : public InputFileTest, public ::testing::WithParamInterface<ShortCase> {};

// The first read takes exactly what the file has to give and must succeed. The end is reported
// only when one more character is asked for.
TEST_P(ShortFileTest, EndIsInputPastEndOfFile) {
  Write("HALVORN.DAT", GetParam().contents);
  host::OpenInput("HALVORN.DAT", 1);
  EXPECT_EQ(host::ReadChars(GetParam().firstCount, 1), GetParam().firstRead);
  EXPECT_EQ(FailureOf([] { host::ReadChars(1, 1); }), "Input past end of file");
}

// Ctrl-Z, 0x1A, ends the file even with bytes behind it: of abc, Ctrl-Z, defgh just abc can be
// read. The literals are split after \x1A because a hex escape takes in all the hex digits that
// follow, and d, e and f would be among them.
INSTANTIATE_TEST_SUITE_P(
    Ends, ShortFileTest,
    ::testing::Values(ShortCase{"Empty", "", 0, ""}, ShortCase{"FiveBytes", "abcde", 5, "abcde"},
                      ShortCase{"CtrlZEndsFile", std::string("abc\x1A" "defgh"), 3, "abc"},
                      ShortCase{"CtrlZFirst", std::string("\x1A" "abcdefg"), 0, ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(InputFileTest, SevenFromFiveByteFileFails) {
  Write("HALVORN.DAT", "abcde");
  host::OpenInput("HALVORN.DAT", 1);
  // A read that cannot be met in full ends the program; the five characters that are there are not
  // handed back.
  EXPECT_EQ(FailureOf([] { host::ReadChars(7, 1); }), "Input past end of file");
}

TEST_F(InputFileTest, SevenAcrossCtrlZFails) {
  // The file has nine bytes, enough for seven, but the fourth is Ctrl-Z, so just three characters
  // count.
  Write("HALVORN.DAT", std::string("abc\x1A" "defgh"));
  host::OpenInput("HALVORN.DAT", 1);
  EXPECT_EQ(FailureOf([] { host::ReadChars(7, 1); }), "Input past end of file");
}

struct OpenCase {
  const char* name;
  std::string fileName;
  int16_t fileNumber;
  std::string message;
};
void PrintTo(const OpenCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "fileName", c.fileName, "fileNumber", c.fileNumber,
                       "message", c.message);
}

class OpenInputFailureTest : public InputFileTest,
                             public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenInputFailureTest, Refused) {
  // The good file exists in every case, so with HALVORN.DAT as the name the number alone can be
  // the reason for the refusal.
  Write("HALVORN.DAT", "1234567");
  std::filesystem::create_directory(Sim().PathOf("SUBDIR"));
  EXPECT_EQ(FailureOf([] {
              host::OpenInput(GetParam().fileName, GetParam().fileNumber);
            }),
            GetParam().message);
}

// A missing file and a missing folder on the way to it have different messages, and opening a
// folder as a file has a third. Numbers outside 1 to 255 and an empty name share one.
INSTANTIATE_TEST_SUITE_P(
    Failures, OpenInputFailureTest,
    ::testing::Values(OpenCase{"Missing", "MISSING.DAT", 1, "File not found"},
                      OpenCase{"Folder", "SUBDIR", 1, "Path/File access error"},
                      OpenCase{"MissingFolder", "NOWHERE/HALVORN.DAT", 1, "Path not found"},
                      OpenCase{"EmptyName", "", 1, "Bad file name or number"},
                      OpenCase{"NumberZero", "HALVORN.DAT", 0, "Bad file name or number"},
                      OpenCase{"Number256", "HALVORN.DAT", 256, "Bad file name or number"},
                      OpenCase{"NegativeNumber", "HALVORN.DAT", -1, "Bad file name or number"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(InputFileTest, NumberInUseIsAlreadyOpen) {
  Write("HALVORN.DAT", "1234567");
  host::OpenInput("HALVORN.DAT", 1);
  // The same file under the same number: the refusal comes from the number being taken, since the
  // file could be opened a moment before.
  EXPECT_EQ(FailureOf([] { host::OpenInput("HALVORN.DAT", 1); }), "File already open");
}

TEST_F(InputFileTest, FileLockedByAnotherIsPermissionDenied) {
  Write("LOCKED.DAT", "1234567");
  uint16_t handle = 0;
  // Opened through the simulated DOS and not through the host, so file number 1 is still unused.
  // The handle is kept open, because the lock lasts as long as it does.
  ASSERT_EQ(Sim().Files().Open("LOCKED.DAT", 0x12, handle), 0);  // read and write, deny all
  EXPECT_EQ(FailureOf([] { host::OpenInput("LOCKED.DAT", 1); }), "Permission denied");
}

struct ReadCase {
  const char* name;
  int16_t count, fileNumber;
  std::string message;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "count", c.count, "fileNumber", c.fileNumber,
                       "message", c.message);
}

class ReadCharsFailureTest : public InputFileTest,
                             public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadCharsFailureTest, Refused) {
  Write("HALVORN.DAT", "1234567");
  // File 1 is open and holds seven characters in all the cases, so what is refused is the count or
  // the number given and not a missing file.
  host::OpenInput("HALVORN.DAT", 1);
  EXPECT_EQ(FailureOf([] { host::ReadChars(GetParam().count, GetParam().fileNumber); }),
            GetParam().message);
}

// Number 2 is in range but was not opened, 300 is out of range, and both give the same message. A
// negative count is refused as an illegal call even though its file is open.
INSTANTIATE_TEST_SUITE_P(
    Failures, ReadCharsFailureTest,
    ::testing::Values(ReadCase{"NotOpen", 1, 2, "Bad file name or number"},
                      ReadCase{"OutOfRange", 1, 300, "Bad file name or number"},
                      ReadCase{"NegativeCount", -1, 1, "Illegal function call"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace host_test

namespace host_test {
namespace {

// A failure between BeginStartChecks and EndStartChecks is a refusal to start: on a console it
// does not wait for a key (a script with no key would stall if it did), it ends with status 1,
// and a plain line on the error output and one message in the system log say what failed.
struct RefusalCase {
  const char* name;
  // Puts the data file into the state that must be refused, at the full path on the real disk; for
  // a missing file it does nothing.
  std::function<void(const std::string& path)> make;
  // The same failure in two wordings: report is the DOS message on the display, errorLine the text
  // shared by the error output and the system log.
  std::string report, errorLine;
};
// Prints the name alone, since a std::function has no useful printed form.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StartCheckTest : public HostTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartCheckTest, RefusesAtOnceWithStatusOneAndSaysWhy) {
  const RefusalCase& c = GetParam();
  c.make(Sim().PathOf("HALVORN.DAT"));
  // Must come before the open, because it is what turns the failures that follow into refusals to
  // start.
  host::BeginStartChecks();
  // The cases stop at different calls: a missing file and a folder fail in OpenInput, while the
  // six-byte file opens and fails in ReadChars, which wants seven.
  const int status = EndsWith([] {
    std::string into;
    host::OpenInput("HALVORN.DAT", 1);
    host::ReadChars(7, 1, into);
  });
  EXPECT_EQ(status, 1);
  EXPECT_NE(Sim().TeletypeLog().find("\r\n" + c.report + " in module DORMILO2 at address "),
            std::string::npos)
      << Sim().TeletypeLog();
  // HostTest boots with both handles on the console, where an ordinary failure report does ask for
  // a key.
  EXPECT_EQ(Sim().TeletypeLog().find("Hit any key"), std::string::npos) << Sim().TeletypeLog();
  EXPECT_EQ(Sim().ErrorOutput(), "dormilo2: " + c.errorLine + "\n");
  ASSERT_EQ(Sim().SecurityLogEntries().size(), 1u);
  EXPECT_EQ(Sim().SecurityLogEntries()[0].level, pc::LogLevel::Error);
  EXPECT_EQ(Sim().SecurityLogEntries()[0].message, "refused to lock tty1: " + c.errorLine);
}

// For the open failures the error line has the system's own wording. A short file is no system
// error, so its line repeats the DOS message after the file name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StartCheckTest,
    ::testing::Values(
        RefusalCase{"Missing", [](const std::string&) {}, "File not found",
                    "HALVORN.DAT: No such file or directory"},
        RefusalCase{"Folder", [](const std::string& p) { std::filesystem::create_directory(p); },
                    "Path/File access error", "HALVORN.DAT: Is a directory"},
        RefusalCase{"SixBytes", [](const std::string& p) { std::ofstream(p) << "Secre7"; },
                    "Input past end of file", "HALVORN.DAT: Input past end of file"}),
    [](const auto& p) { return std::string(p.param.name); });

// After the checks a failure report is the DOS program's again: it waits for a key.
TEST_F(HostTest, AfterTheStartChecksAReportWaitsForAKey) {
  std::ofstream(Sim().PathOf("HALVORN.DAT")) << "Secret7";
  std::string into;
  host::BeginStartChecks();
  host::OpenInput("HALVORN.DAT", 1);
  host::ReadChars(7, 1, into);
  // Without this call the failure below would still count as a refusal to start, and would end at
  // once instead of waiting for the key.
  host::EndStartChecks();
  EXPECT_EQ(into, "Secret7");
  Sim().Press(5.0, ' ');
  EXPECT_EQ(EndsWith([] { host::OpenInput("NOTHERE.DAT", 2); }), 1);
  EXPECT_NE(Sim().TeletypeLog().find("Hit any key to return to system"), std::string::npos);
  EXPECT_DOUBLE_EQ(Sim().NowSeconds(), 5.0) << "the prompt waited for the key";
  // The line on the error output is written after the checks too; what ends with them is the
  // skipping of the key prompt.
  EXPECT_EQ(Sim().ErrorOutput(), "dormilo2: NOTHERE.DAT: No such file or directory\n");
}

// The log's words for the gate: the terminal and the count, nothing typed.
TEST_F(HostTest, WrongEntriesAndTheUnlockGoToTheSystemLog) {
  // The count is passed in, so the caller keeps it; the host puts the number it is given into the
  // message.
  host::ReportWrongEntry(1);
  host::ReportWrongEntry(2);
  host::ReportUnlock(2);
  host::ReportUnlock(1);
  const auto& log = Sim().SecurityLogEntries();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].message, "wrong password on tty1 (1 in a row)");
  EXPECT_EQ(log[0].level, pc::LogLevel::Warning);
  EXPECT_EQ(log[1].message, "wrong password on tty1 (2 in a row)");
  // The unlock message changes with the count: 2 gives "entries" and 1 gives "entry". It is logged
  // as a notice, a wrong entry as a warning.
  EXPECT_EQ(log[2].message, "unlocked tty1 with the password after 2 wrong entries");
  EXPECT_EQ(log[2].level, pc::LogLevel::Notice);
  EXPECT_EQ(log[3].message, "unlocked tty1 with the password after 1 wrong entry");
  EXPECT_EQ(EndsWith([] { host::EndProgram(); }), 0);
  EXPECT_EQ(Sim().ErrorOutput(), "") << "an unlock says nothing on the error output";
}

TEST_F(HostTest, AFailureTheSequenceShowedEndsWithStatusOne) {
  // BeginStartChecks was not called, yet the end is logged as a refusal to lock: this call takes
  // the text as given and needs no failure report before it.
  EXPECT_EQ(EndsWith([] { host::EndAfterFailure("Not Enough Memory"); }), 1);
  EXPECT_EQ(Sim().ErrorOutput(), "dormilo2: Not Enough Memory\n");
  ASSERT_EQ(Sim().SecurityLogEntries().size(), 1u);
  EXPECT_EQ(Sim().SecurityLogEntries()[0].message, "refused to lock tty1: Not Enough Memory");
}

}  // namespace
}  // namespace host_test
