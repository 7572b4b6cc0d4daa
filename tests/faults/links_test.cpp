// Names planted in a folder anyone may write to (mode 1777, as /tmp) by another user, for a lock
// run by root: a symbolic link is followed only where the kernel's protected_symlinks rule would
// follow it, whatever /proc/sys/fs/protected_symlinks says, and a file with a second name there
// is not opened. A refused BOOT.DAT is a missing one (the unlock goes on, nothing is written); a
// refused HALVORN.DAT is an unreadable one (the program refuses to start).
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/faults/fixture.h"
#include "tests/faults/pty_fixture.h"

namespace {

using namespace std::chrono_literals;

using faults::Keys;
using faults::Unlock;

const std::string kVictim = "root's own file\n";

class PlantedLinkTest : public faults::ProgramFixture {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    user_ = "d2link" + std::to_string(::getpid());
    if (std::system(("useradd -M -N -s /usr/sbin/nologin " + user_ + " 2>/dev/null").c_str()) != 0)
      return;
    if (const passwd* pw = ::getpwnam(user_.c_str())) uid_ = pw->pw_uid;
  }
  static void TearDownTestSuite() {
    if (uid_ != 0) (void)!std::system(("userdel " + user_ + " 2>/dev/null").c_str());
    uid_ = 0;
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the links are planted for a lock run by root";
    if (uid_ == 0) GTEST_SKIP() << "useradd could not make the other user";
    ProgramFixture::SetUp();
    ::chmod(folder_.c_str(), 01777);
    // The target lies outside the shared folder, private to root.
    char name[] = "/tmp/dormilo2-victim-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    victimFolder_ = name;
    victim_ = victimFolder_ + "/precious";
    std::ofstream(victim_) << kVictim;
    ::chmod(victim_.c_str(), 0644);
  }
  void TearDown() override {
    if (victimFolder_.empty()) return;
    std::filesystem::remove_all(victimFolder_);
    ProgramFixture::TearDown();
  }

  // `name` made by the other user with `plant` (true when done), as an attacker would plant it.
  void PlantAsOther(const std::string& name, bool (*plant)(const std::string& path,
                                                          const std::string& arg),
                    const std::string& arg) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(uid_) != 0 && ::setgid(65534) != 0) ::_exit(2);
      if (::setuid(uid_) != 0) ::_exit(2);
      ::_exit(plant(Path(name), arg) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not plant it";
    struct stat st {};
    ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, uid_);
  }
  // A symbolic link to `target`.
  void PlantAsOther(const std::string& name, const std::string& target) {
    PlantAsOther(
        name, [](const std::string& path, const std::string& to) {
          return ::symlink(to.c_str(), path.c_str()) == 0;
        },
        target);
  }
  std::string Victim() const {
    std::ifstream in(victim_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string user_;
  static uid_t uid_;
  std::string victimFolder_, victim_;
};

std::string PlantedLinkTest::user_;
uid_t PlantedLinkTest::uid_ = 0;

TEST_F(PlantedLinkTest, ABootLogLinkOfAnotherUserIsNotFollowed) {
  Write("HALVORN.DAT", "Secret7");
  PlantAsOther("BOOT.DAT", victim_);
  const faults::RunResult run = RunProgram(Unlock(Keys("Secret7")));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << "the unlock goes on as with no log\n" << run.screen;
  EXPECT_EQ(Victim(), kVictim) << "root wrote through the planted link";
  EXPECT_EQ(run.errorOutput,
            "dormilo2: BOOT.DAT: entry not written: a link of another user in a shared folder\n");
}

TEST_F(PlantedLinkTest, APasswordFileLinkOfAnotherUserIsARefusalToStart) {
  std::ofstream(victimFolder_ + "/password") << "Secret7";
  PlantAsOther("HALVORN.DAT", victimFolder_ + "/password");
  const faults::RunResult run = RunProgram(Unlock(Keys("Secret7")));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.Shows("Path/File access error in module DORMILO2")) << run.screen;
  EXPECT_FALSE(run.Shows("Active!")) << run.screen;
}

// A second name in the shared folder: nobody can tell who made it, and with
// protected_hardlinks off anybody could have. Root makes it here, as an attacker could there.
TEST_F(PlantedLinkTest, AFileWithASecondNameInTheSharedFolderIsNotWritten) {
  Write("HALVORN.DAT", "Secret7");
  ASSERT_EQ(::link(victim_.c_str(), Path("BOOT.DAT").c_str()), 0);
  const faults::RunResult run = RunProgram(Unlock(Keys("Secret7")));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_EQ(Victim(), kVictim) << "root wrote through the planted hard link";
  EXPECT_EQ(run.errorOutput,
            "dormilo2: BOOT.DAT: entry not written: a file with a second name in a shared folder\n");
}

// A password file in the shared folder that another user wrote, or that has a second name there
// (root makes it here, as an attacker could): its bytes are not the lock's to trust, and the lock
// refuses to start as for an unreadable one. Before, root's lock took the other user's password.
TEST_F(PlantedLinkTest, APasswordFileAnotherUserCouldHaveWrittenIsARefusalToStart) {
  struct Case {
    const char* what;
    const char* says;
  };
  for (const Case& c : {Case{"written by the other user", "a file of another user in a shared folder"},
                        Case{"a second name", "a file with a second name in a shared folder"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("HALVORN.DAT"));
    Write("BOOT.DAT", "");
    if (std::string(c.what) == "a second name") {
      std::ofstream(victimFolder_ + "/password") << "Secret7";
      ASSERT_EQ(::link((victimFolder_ + "/password").c_str(), Path("HALVORN.DAT").c_str()), 0);
    } else {
      PlantAsOther(
          "HALVORN.DAT", [](const std::string& path, const std::string& bytes) {
            std::ofstream out(path, std::ios::binary);
            out << bytes;
            return static_cast<bool>(out);
          },
          "Secret7");
    }
    const faults::RunResult run = RunProgram(Unlock(Keys("Secret7")));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.screen;
    EXPECT_TRUE(run.Shows("Path/File access error in module DORMILO2")) << run.screen;
    EXPECT_NE(run.errorOutput.find(std::string("dormilo2: HALVORN.DAT: ") + c.says),
              std::string::npos)
        << run.errorOutput;
    EXPECT_EQ(*Read("BOOT.DAT"), "") << "logged without the lock's own password";
  }
}

// The rule follows what it should: a link of the program's own user, and any link in a folder
// that is not both sticky and writable by others.
TEST_F(PlantedLinkTest, OwnLinksAndLinksInPrivateFoldersAreFollowed) {
  Write("HALVORN.DAT", "Secret7");
  ASSERT_EQ(::symlink(victim_.c_str(), Path("BOOT.DAT").c_str()), 0);
  faults::RunResult run = RunProgram(Unlock(Keys("Secret7")));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Victim().size(), kVictim.size() + 80) << "root's own link was not followed";

  ASSERT_EQ(::unlink(Path("BOOT.DAT").c_str()), 0);
  // Writable by others, but not sticky: anyone could have removed or replaced any name in it,
  // so the kernel's rule does not guard it, and neither does the program's.
  ::chmod(folder_.c_str(), 0777);
  PlantAsOther("BOOT.DAT", victim_);
  run = RunProgram(Unlock(Keys("Secret7")));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(Victim().size(), kVictim.size() + 160) << "a link in a private folder was not followed";
}

// The folder's owner can remove or replace any name in it anyway: the kernel follows the links
// it makes there, and so does the program.
TEST_F(PlantedLinkTest, TheSharedFoldersOwnersLinkIsFollowed) {
  Write("HALVORN.DAT", "Secret7");
  ASSERT_EQ(::chown(folder_.c_str(), uid_, static_cast<gid_t>(-1)), 0);
  ::chmod(folder_.c_str(), 01777);
  PlantAsOther("BOOT.DAT", victim_);
  const faults::RunResult run = RunProgram(Unlock(Keys("Secret7")));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_EQ(Victim().size(), kVictim.size() + 80) << "the folder owner's link was not followed";
  EXPECT_EQ(run.errorOutput, "");
}

// The real program, run by root in a pty in the shared folder with a planted BOOT.DAT link: the
// password opens, exit status 0, the link's target is unchanged.
TEST_F(PlantedLinkTest, TheRealProgramDoesNotFollowAPlantedBootLog) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  Write("HALVORN.DAT", "Secret7");
  PlantAsOther("BOOT.DAT", victim_);
  faults::PtyOptions o;
  o.folder = folder_;
  faults::PtyRun run({bin}, o);
  ASSERT_TRUE(faults::SignalFixture::ToThePromptOf(run));
  run.WaitFor([] { return false; }, 1000ms);
  run.Send("Secret7");
  const std::optional<int> status = run.WaitExit(15000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(Victim(), kVictim);
}

}  // namespace
