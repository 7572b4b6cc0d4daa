// dormilo2-passwd at a real pseudo-terminal: the keys it stores are the bytes the lock's gate
// reads, it writes HALVORN.DAT whole and private or not at all, shows nothing typed, and refuses
// a password the lock could not tell from another.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/latin1_locale.h"
#include "tests/support/vterm_pty.h"

namespace {

using namespace std::chrono_literals;

std::string Helper() { return DORMILO2_PASSWD_BIN; }

class PasswdTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the name has to be a writable array rather than a
  // pointer to a literal. folder_ is set only once the folder exists.
  void SetUp() override {
    char name[] = "/tmp/dormilo2-passwd-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path() const { return folder_ + "/HALVORN.DAT"; }
  // A terminal of the usual size, the program started in the test's folder.
  support::PtyOptions Here() const {
    support::PtyOptions o;
    o.folder = folder_;
    return o;
  }
  // The mode is set with chmod after the write, because a mode given at creation would pass
  // through the umask. The tests need exactly 0644 or 0600 to start from.
  void WriteOld(const std::string& bytes, mode_t mode) {
    std::ofstream(Path(), std::ios::binary) << bytes;
    ::chmod(Path().c_str(), mode);
  }
  // A file that cannot be opened gives nullopt, not an empty string, so a test can tell "no file"
  // from "a file with nothing in it".
  std::optional<std::string> Stored() const {
    std::ifstream in(Path(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Only "." and ".." are left out of the listing, so a leftover temporary file is seen whatever
  // its name, hidden ones included. The order is unspecified, which does not matter while callers
  // expect a single entry.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      names.push_back(e.path().filename().string());
    return names;
  }

  // One key per write, apart, so that a lone Escape is told from the start of a sequence.
  static void TypeKeys(support::VtermPty& s, const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
      s.Send(k);
      std::this_thread::sleep_for(80ms);
    }
  }
  // Types both entries, each ended by Enter unless `lines` is false (--keys), and returns the
  // exit status (-1: still running).
  int Enter(support::VtermPty& s, const std::vector<std::string>& first,
            const std::vector<std::string>& second, bool lines = true) {
    EXPECT_TRUE(s.WaitFor([&] { return s.Shows("New password:"); }, 5s)) << s.Screen().Text();
    TypeKeys(s, first);
    if (lines) TypeKeys(s, {"\r"});
    // The second question, or the end of a refusal.
    for (const auto end = std::chrono::steady_clock::now() + 5s; !s.Shows("Again:");) {
      if (const auto status = s.WaitExit(50ms)) return support::ShellStatus(status);
      if (std::chrono::steady_clock::now() >= end) return -1;
    }
    TypeKeys(s, second);
    if (lines) TypeKeys(s, {"\r"});
    return support::ShellStatus(s.WaitExit(5s));
  }

  // The helper gets this folder in one of two ways: as its working folder through Here(), or as an
  // argument in the tests that use RunChild.
  std::string folder_;
};

struct KeysCase {
  const char* what;
  std::vector<std::string> keys;  // what the terminal sends for each of the seven keys
  std::string stored;
  bool lines = true;  // ended by Enter; false: seven keys, --keys
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.what; }


// PasswdTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StoredKeysTest : public PasswdTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(StoredKeysTest, StoresWhatTheGateWillRead) {
  std::vector<std::string> argv{Helper()};
  if (!GetParam().lines) argv.push_back("--keys");
  support::VtermPty s(argv, Here());
  ASSERT_TRUE(s.Started());
  EXPECT_EQ(Enter(s, GetParam().keys, GetParam().keys, GetParam().lines), 0)
      << GetParam().what << "\n" << s.Screen().Text();
  EXPECT_EQ(Stored(), GetParam().stored) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, StoredKeysTest,
    ::testing::Values(
        KeysCase{"letters and digits, case kept", {"S", "e", "c", "R", "e", "t", "7"}, "SecRet7"},
        KeysCase{"both Backspaces, Escape and Ctrl+C are characters",
                 {"a", "\x7f", "\b", "\x03", "b", "c", "d"},
                 std::string("a\b\b\x03" "bcd")},
        KeysCase{"with --keys, Enter and Ctrl+J are characters",
                 {"a", "\r", "\x7f", "\n", "\x03", "b", "c"},
                 std::string("a\r\b\n\x03" "bc"), false},
        KeysCase{"with --keys, Enter ends nothing", {"\r", "\r", "\r", "\r", "\r", "\r", "\r"},
                 "\r\r\r\r\r\r\r", false},
        KeysCase{"cursor, function and editing keys are all code 0",
                 {"\x1b[A", "\x1bOP", "\x1b[3~", "\x1b[15~", "1", "2", "3"},
                 std::string("\0\0\0\0" "123", 7)},
        KeysCase{"Alt with a letter is an extended key", {"\x1bx", "a", "b", "c", "d", "e", "f"},
                 std::string("\0abcdef", 7)},
        KeysCase{"a lone Escape is 27", {"\x1b", "q", "w", "e", "r", "t", "y"}, "\x1bqwerty"},
        KeysCase{"a typed code page 437 letter is its byte",
                 {"\xc3\xa9", "\xc3\xb1", "x", "y", "z", "1", "2"},
                 "\x82\xa4xyz12"},
        KeysCase{"with --keys as without", {"S", "e", "c", "R", "e", "t", "7"}, "SecRet7", false}));

TEST_F(PasswdTest, WritesAPrivateFileInOneStepAndShowsNothingTyped) {
  // The old content is 12 bytes and readable by others. Writing over it in place without
  // truncating would leave five old bytes behind the new seven, and keeping its mode would leave
  // 0644; the checks below catch both.
  WriteOld("old-password", 0644);
  support::VtermPty s({Helper()}, Here());
  ASSERT_TRUE(s.Started());
  // Characters that none of the helper's own texts hold, so any of them on screen is an echo.
  const std::vector<std::string> keys{"@", "#", "%", "&", "*", "+", "="};
  ASSERT_EQ(Enter(s, keys, keys), 0) << s.Screen().Text();
  EXPECT_EQ(Stored(), "@#%&*+=") << "the old file is replaced, not appended to";
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // st_mode also carries the file type, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"HALVORN.DAT"}) << "a temporary file left";
  for (const auto& k : keys)
    EXPECT_EQ(s.Output().find(k), std::string::npos) << "echoed: " << k;
}

// The whole point of the helper: keys the gate counts in its own way (Enter, Backspace, an
// extended key, Ctrl+C) set with it open the lock when typed the same way.
TEST_F(PasswdTest, WhatItStoresOpensTheLock) {
  const std::vector<std::string> keys{"a", "\r", "\x7f", "\x1b[A", "\x03", "Z", "9"};
  {
    support::VtermPty s({Helper(), "--keys"}, Here());
    ASSERT_TRUE(s.Started());
    ASSERT_EQ(Enter(s, keys, keys, false), 0) << s.Screen().Text();
  }
  std::ofstream(folder_ + "/BOOT.DAT", std::ios::binary);
  support::VtermPty lock({support::BuiltProgram("DORMILO2_BIN", "dormilo2")}, Here());
  ASSERT_TRUE(lock.Started());
  // Escape once the banner has stopped growing, so that it cuts the hold short.
  ASSERT_TRUE(lock.WaitFor([&] { return lock.Screen().At(20, 70).glyph == U'\u255D'; }, 5s))
      << lock.Screen().Text();
  for (std::size_t seen = 0; seen != lock.Output().size();) {
    seen = lock.Output().size();
    lock.WaitFor([] { return false; }, 300ms);
  }
  lock.Send("\x1b");
  ASSERT_TRUE(lock.WaitFor([&] { return lock.Shows("Please Enter Your Password:"); }, 20s))
      << lock.Screen().Text();
  TypeKeys(lock, keys);
  EXPECT_EQ(support::ShellStatus(lock.WaitExit(15s)), 0) << lock.Screen().Text();
  std::ifstream in(folder_ + "/BOOT.DAT", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).size(), 80u);
}

TEST_F(PasswdTest, KeysTypedAheadCountForTheSecondEntry) {
  for (const bool lines : {true, false}) {
    std::vector<std::string> argv{Helper()};
    if (!lines) argv.push_back("--keys");
    support::VtermPty s(argv, Here());
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitFor([&] { return s.Shows("New password:"); }, 5s));
    s.Send(lines ? "abcdefg\rabcdefg\r" : "abcdefgabcdefg");
    EXPECT_EQ(support::ShellStatus(s.WaitExit(5s)), 0) << lines << "\n" << s.Screen().Text();
    EXPECT_EQ(Stored(), "abcdefg") << lines;
  }
}

struct RefusalCase {
  const char* what;
  // `second` stays empty when the first entry alone must be refused. Should the helper ask again
  // all the same, nothing would be typed and Enter would return -1 instead of 1.
  std::vector<std::string> first, second;
  std::string message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }


class RefusalTest : public PasswdTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, LeavesTheOldFileAsItWas) {
  WriteOld("oldpass", 0600);
  support::VtermPty s({Helper()}, Here());
  ASSERT_TRUE(s.Started());
  EXPECT_EQ(Enter(s, GetParam().first, GetParam().second), 1) << GetParam().what;
  EXPECT_TRUE(s.Shows(GetParam().message)) << s.Screen().Text();
  // The old password is a full seven bytes and differs from everything typed, so even a partial
  // write would show.
  EXPECT_EQ(Stored(), "oldpass");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"HALVORN.DAT"});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"entries differ in the last key",
                    {"a", "b", "c", "d", "e", "f", "g"},
                    {"a", "b", "c", "d", "e", "f", "h"},
                    "the two entries differ"},
        RefusalCase{"entries differ only in case",
                    {"a", "b", "c", "d", "e", "f", "g"},
                    {"A", "b", "c", "d", "e", "f", "g"},
                    "the two entries differ"},
        RefusalCase{"Ctrl+Z would end the file early",
                    {"a", "b", "\x1a", "d", "e", "f", "g"},
                    {},
                    "Ctrl+Z cannot be part of the password"},
        RefusalCase{"eight characters, where the lock would open at the seventh",
                    {"a", "b", "c", "d", "e", "f", "g", "h"},
                    {},
                    "a password is exactly seven characters; that was 8"},
        RefusalCase{"six characters, which the lock would take with Enter as the seventh",
                    {"a", "b", "c", "d", "e", "f"},
                    {},
                    "a password is exactly seven characters; that was 6"},
        RefusalCase{"Enter alone", {}, {}, "a password is exactly seven characters; that was 0"},
        RefusalCase{"a function key is one character",
                    {"a", "b", "c", "d", "e", "f", "\x1bOP", "g"},
                    {},
                    "a password is exactly seven characters; that was 8"},
        RefusalCase{"the second entry is a line too",
                    {"a", "b", "c", "d", "e", "f", "g"},
                    {"a", "b", "c", "d", "e", "f", "g", "g"},
                    "the two entries differ"}));

// In a Latin-1 terminal é comes as the byte E9h, and is stored as the lock reads it: code page
// 437's 82h.
TEST_F(PasswdTest, KeysInTheLocalesCharacterSet) {
  const auto locales = support::Latin1LocaleFolder();
  // Without localedef's data the locale cannot be built, which says nothing about the helper, so
  // the test is skipped and not failed.
  if (!locales) GTEST_SKIP() << "localedef cannot build " << support::kLatin1Locale << " (locales package)";
  support::PtyOptions o = Here();
  o.locale = support::kLatin1Locale;
  // LOCPATH is where glibc looks for compiled locales; this one was built in a folder of its own,
  // outside the system's.
  o.env = {"LOCPATH=" + *locales};
  support::VtermPty s({Helper()}, o);
  ASSERT_TRUE(s.Started());
  const std::vector<std::string> keys = {"c", "a", "f", "\xe9", "1", "2", "3"};
  EXPECT_EQ(Enter(s, keys, keys), 0) << s.Screen().Text();
  EXPECT_EQ(Stored(), "caf\x82" "123");
}

// A locale built with localedef into a folder of its own, once per test program, for the
// character sets a machine seldom has installed; nothing when localedef cannot build it.
std::optional<std::string> BuiltLocale(const std::string& source, const std::string& charmap) {
  struct Made {
    std::optional<std::string> folder;
    std::string scratch;
    Made(const std::string& src, const std::string& map) {
      char name[] = "/tmp/dormilo2-locale-XXXXXX";
      if (::mkdtemp(name) == nullptr) return;
      scratch = name;
      const std::string command = "localedef -i " + src + " -f " + map + " '" + scratch + "/" +
                                  src + "." + map + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) folder = scratch;
    }
    ~Made() {
      if (!scratch.empty()) std::filesystem::remove_all(scratch);
    }
  };
  static std::map<std::string, std::unique_ptr<Made>> made;
  auto& m = made[source + "." + charmap];
  if (!m) m = std::make_unique<Made>(source, charmap);
  return m->folder;
}

// A character code page 437 lacks would be a 0 at the lock, which every function and cursor
// key types: in any character set the terminal sends it in, it is refused by its place and
// name, before anything is written.
struct CharsetCase {
  const char* what;
  const char* source;   // the locale's source, or nullptr for C.UTF-8, or "C"
  const char* charmap;
  std::vector<std::string> first, second;  // each key as the terminal sends it
  std::string says;     // on standard error, in the locale's own bytes
};
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.what; }

class CharsetRefusalTest : public PasswdTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(CharsetRefusalTest, NamesTheCharacterAndItsPlaceAndWritesNothing) {
  const CharsetCase& c = GetParam();
  WriteOld("oldpass", 0600);
  support::PtyOptions o = Here();
  o.locale = "C.UTF-8";
  if (c.source != nullptr && std::string(c.source) == "C") {
    o.locale = "C";
  } else if (c.source != nullptr) {
    const auto folder = BuiltLocale(c.source, c.charmap);
    if (!folder) GTEST_SKIP() << "localedef cannot build " << c.source << "." << c.charmap;
    o.locale = std::string(c.source) + "." + c.charmap;
    o.env = {"LOCPATH=" + *folder};
  }
  o.stderrFile = folder_ + "/.err";
  support::VtermPty s({Helper()}, o);
  ASSERT_TRUE(s.Started());
  EXPECT_EQ(Enter(s, c.first, c.second), 1) << c.what << "\n" << s.Screen().Text();
  std::ifstream in(o.stderrFile, std::ios::binary);
  const std::string err(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(err.find("dormilo2-passwd: " + c.says + ", has no code page 437 code"), std::string::npos)
      << err;
  EXPECT_NE(err.find("; HALVORN.DAT is unchanged\n"), std::string::npos) << err;
  EXPECT_EQ(Stored(), "oldpass");
  if (c.second.empty()) {
    EXPECT_FALSE(s.Shows("Again:")) << "refused at the first entry";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, CharsetRefusalTest,
    ::testing::Values(
        CharsetCase{"Cyrillic in UTF-8", nullptr, nullptr,
                    {"\xd0\xbf", "\xd0\xb0", "\xd1\x80", "\xd0\xbe", "\xd0\xbb", "\xd1\x8c", "1"},
                    {},
                    "character 1, \xd0\xbf (U+043F)"},
        CharsetCase{"a euro sign in UTF-8", nullptr, nullptr,
                    {"a", "b", "\xe2\x82\xac", "d", "e", "f", "g"},
                    {},
                    "character 3, \xe2\x82\xac (U+20AC)"},
        CharsetCase{"after letters the code page has", nullptr, nullptr,
                    {"\xc3\xa9", "\x1b[A", "\xc3\xb1", "x", "\xce\xa9", "\xd0\x96", "1"},
                    {},
                    "character 6, \xd0\x96 (U+0416)"},
        CharsetCase{"only in the second entry", nullptr, nullptr,
                    {"a", "b", "c", "d", "e", "f", "g"},
                    {"a", "b", "c", "d", "e", "f", "\xe2\x82\xac"},
                    "character 7, \xe2\x82\xac (U+20AC)"},
        // A byte that begins no character: no character of the code page either, though it
        // has no name to show.
        CharsetCase{"a stray byte in UTF-8", nullptr, nullptr,
                    {"a", "b", "\xff", "d", "e", "f", "g"},
                    {},
                    "character 3, \xef\xbf\xbd (U+FFFD)"},
        // No locale set, as over ssh: the bytes are UTF-8, as the lock takes them, and the
        // character is shown as the C locale can.
        CharsetCase{"Cyrillic in the C locale", "C", nullptr,
                    {"1", "\xd0\xbf", "\xd0\xb0", "\xd1\x80", "\xd0\xbe", "\xd0\xbb", "\xd1\x8c"},
                    {},
                    "character 2, ? (U+043F)"},
        CharsetCase{"a euro sign in ISO 8859-15", "en_US", "ISO-8859-15",
                    {"a", "b", "\xa4", "d", "e", "f", "g"},
                    {},
                    "character 3, \xa4 (U+20AC)"},
        CharsetCase{"Cyrillic in KOI8-R", "ru_RU", "KOI8-R",
                    {"\xd0", "\xc1", "\xd2", "\xcf", "\xcc", "\xd8", "1"},
                    {},
                    "character 1, \xd0 (U+043F)"},
        CharsetCase{"a character of two bytes in EUC-JP", "ja_JP", "EUC-JP",
                    {"a", "b", "\xc6\xfc", "c", "d", "e", "f"},
                    {},
                    "character 3, \xc6\xfc (U+65E5)"}),
    [](const auto& p) {
      std::string name = p.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// --check names each byte of the password that no key can type: a UTF-8 sequence, which the
// lock reads as code page 437 characters, shown in the user's locale or as ASCII.
struct CheckCase {
  const char* what;
  const char* locale;
  std::string bytes;
  int status;
  std::vector<std::string> says;  // each a line of standard error after the file's name
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class PasswdCheckTest : public PasswdTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PasswdCheckTest, NamesTheBytesNoKeyCanType) {
  const CheckCase& c = GetParam();
  WriteOld(c.bytes, 0600);
  ::setenv("LC_ALL", c.locale, 1);
  // The child takes its locale from this process's environment, so LC_ALL is set just before the
  // call and removed right after it, ahead of the checks, to keep it from reaching later tests.
  const auto r = support::RunChild(Helper(), {"--check", folder_});
  ::unsetenv("LC_ALL");
  EXPECT_EQ(r.status, c.status) << r.err;
  std::string expected;
  // Standard error is compared whole, not searched: the lines must come in this order, and a case
  // with no lines requires silence.
  for (const std::string& line : c.says) expected += "dormilo2-passwd: " + Path() + ": " + line + "\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Stored(), c.bytes) << "--check writes nothing";
}

// Appended to a std::string in each case, because two character pointers cannot be added.
const char* const kWriteIt = "; write the password with dormilo2-passwd";

// Bytes count from 1, and a sequence is reported once, at its lead byte: "caf" takes 1 to 3, so
// C3h is byte 4 and A9h gets no line of its own. With two sequences the lines name bytes 1 and 3.
// A sequence that starts at byte 7 is reported although it ends at byte 8; one that starts at byte
// 8 is not.
INSTANTIATE_TEST_SUITE_P(
    Check, PasswdCheckTest,
    ::testing::Values(
        CheckCase{"UTF-8 e acute", "C.UTF-8", "caf\xc3\xa9" "12", 1,
                  {std::string("byte 4 (C3h) is code page 437's ├, not é") + kWriteIt}},
        CheckCase{"ASCII stand-ins in the C locale", "C", "caf\xc3\xa9" "12", 1,
                  {std::string("byte 4 (C3h) is code page 437's +, not e") + kWriteIt}},
        CheckCase{"two sequences", "C.UTF-8", "\xc3\xa9\xc3\xa8" "abc", 1,
                  {std::string("byte 1 (C3h) is code page 437's ├, not é") + kWriteIt,
                   std::string("byte 3 (C3h) is code page 437's ├, not è") + kWriteIt}},
        CheckCase{"a euro sign code page 437 lacks", "C.UTF-8", "a\xe2\x82\xac" "bcd", 1,
                  {std::string("byte 2 (E2h) is code page 437's Γ, not €") + kWriteIt}},
        CheckCase{"a sequence the seventh byte begins", "C.UTF-8", "abcdef\xc3\xa9", 1,
                  {std::string("byte 7 (C3h) is code page 437's ├, not é") + kWriteIt}},
        CheckCase{"code page 437 e acute can be typed", "C.UTF-8", "caf\x82" "123", 0, {}},
        CheckCase{"a lead byte without a continuation", "C.UTF-8", "ab\xc3" "cdefg", 0, {}},
        CheckCase{"a sequence past the seventh byte", "C.UTF-8", "abcdefg\xc3\xa9", 0, {}}),
    [](const auto& p) {
      std::string name = p.param.what;
      // Test names may hold only letters, digits and underscores, so "UTF-8 e acute" becomes
      // UTF_8_e_acute. Descriptions must stay distinct after this, since duplicate names are
      // rejected.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(PasswdTest, CheckWithoutAPasswordFileSaysSo) {
  const auto r = support::RunChild(Helper(), {"-c", folder_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read " + Path()), std::string::npos) << r.err;
}

// Nothing but a regular file is read: a FIFO that a writer holds open would hold the check.
TEST_F(PasswdTest, CheckRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  support::Child writer([&] {
    const int fd = ::open(Path().c_str(), O_WRONLY);
    ::sleep(30);
    return fd >= 0 ? 0 : 1;
  });
  const auto r = support::RunChild(Helper(), {"--check", folder_}, {}, 5s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dormilo2-passwd: cannot read " + Path() + ": not a regular file\n");
}

TEST_F(PasswdTest, NoTerminalNoFile) {
  const auto r = support::RunChild(Helper(), {folder_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not one"), std::string::npos) << r.err;
  // Checks that no file exists at all; an empty one would also fail here.
  EXPECT_FALSE(Stored().has_value());
}

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  // Fragments to be found in the two streams, not whole texts, so the rest of the help can change
  // without touching the cases.
  std::string inOut, inErr;
};
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

// Has no folder of its own, so it suits only command lines that end before a password is written.
class PasswdCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(PasswdCommandLineTest, AnswersWithoutATerminal) {
  const auto r = support::RunChild(Helper(), GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_NE(r.out.find(GetParam().inOut), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(GetParam().inErr), std::string::npos) << r.err;
}

// Status 2 stands for a command line that is itself wrong, such as an unknown option or too many
// folders; a well-formed one whose folder does not exist gives 1.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PasswdCommandLineTest,
    ::testing::Values(CommandLineCase{{"--help"}, 0, "Usage: dormilo2-passwd [FOLDER]", ""},
                      CommandLineCase{{"--version"}, 0, "dormilo2-passwd " DORMILO2_VERSION, ""},
                      CommandLineCase{{"-h"}, 0, "Usage: dormilo2-passwd [FOLDER]", ""},
                      CommandLineCase{{"-V"}, 0, "dormilo2-passwd " DORMILO2_VERSION, ""},
                      CommandLineCase{{"-x"}, 2, "", "Try 'dormilo2-passwd --help'"},
                      CommandLineCase{{"--check", "/tmp", "/tmp"}, 2, "", "Usage:"},
                      CommandLineCase{{"--check", "-x"}, 2, "", "Usage:"},
                      CommandLineCase{{"/tmp", "/tmp"}, 2, "", "Usage:"},
                      CommandLineCase{{"/nonexistent/dormilo2"}, 1, "", "no such folder"}));

}  // namespace
