// The check that a path is root's alone: what passes, what is refused and
// what the refusal names, for folders and files set up as another local
// user would leave them.
#include "platform/kernel/rootsalone.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kernel/win32.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
constexpr uid_t kUser = 60001;

struct Case {
  const char* name;
  // Prepares below base (root's, 0755) and gives the path to check.
  std::function<std::string(const std::string& base)> setUp;
  bool file;          // checked with RootsFile, else OpenRootsFolder
  const char* found;  // "" passes; else a part of the refusal
};

std::string Folder(const std::string& path, mode_t mode, uid_t owner = 0) {
  fs::create_directories(path);
  chmod(path.c_str(), mode);
  chown(path.c_str(), owner, owner);
  return path;
}

std::string File(const std::string& path, mode_t mode, uid_t owner = 0) {
  mvntest::WriteFile(path, "x");
  chmod(path.c_str(), mode);
  chown(path.c_str(), owner, owner);
  return path;
}

std::string Link(const std::string& target, const std::string& path, uid_t owner = 0) {
  symlink(target.c_str(), path.c_str());
  lchown(path.c_str(), owner, owner);
  return path;
}

TEST(RootsAlone, FoldersAndFilesOfRootPassAndAnyOtherUsersHoldIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  const Case cases[] = {
      {"root's folders", [](const std::string& b) { return Folder(b + "/a/b", 0755); }, false, ""},
      {"root's sticky folder above", [](const std::string& b) { Folder(b + "/t", 01777); return Folder(b + "/t/r", 0700); },
       false, ""},
      {"root's link to root's folder",
       [](const std::string& b) { Folder(b + "/real", 0755); return Link("real", b + "/l"); }, false, ""},
      {"root's file", [](const std::string& b) { return File(b + "/f", 0755); }, true, ""},
      {"a user's folder on the way",
       [](const std::string& b) { Folder(b + "/u", 0755, kUser); return Folder(b + "/u/r", 0755); }, false,
       "/u belongs to uid 60001, not to root"},
      {"a user's folder at the end", [](const std::string& b) { return Folder(b + "/u", 0700, kUser); }, false,
       "/u belongs to uid 60001"},
      {"a group-writable folder", [](const std::string& b) { return Folder(b + "/g", 0775) + "/"; }, false,
       "/g may be written by its group or others (mode 0775)"},
      {"a sticky folder as the one checked", [](const std::string& b) { return Folder(b + "/t", 01777); }, false,
       "/t may be written by its group or others (mode 1777)"},
      {"a user's sticky folder above",
       [](const std::string& b) { Folder(b + "/t", 01777, kUser); return Folder(b + "/t/r", 0700); }, false,
       "/t belongs to uid 60001"},
      {"a user's link in a sticky folder",
       [](const std::string& b) {
         Folder(b + "/t", 01777);
         Folder(b + "/real", 0755);
         return Link(b + "/real", b + "/t/l", kUser);
       },
       false, "/t/l is a symbolic link of uid 60001, not of root"},
      {"root's link to a user's folder",
       [](const std::string& b) { Folder(b + "/u", 0755, kUser); return Link(b + "/u", b + "/l"); }, false,
       "/u belongs to uid 60001"},
      {"a loop of links", [](const std::string& b) { Link("l2", b + "/l1"); Link("l1", b + "/l2"); return b + "/l1"; },
       false, "too many symbolic links"},
      {"a file where a folder is named", [](const std::string& b) { return File(b + "/f", 0644) + "/x"; }, false,
       "/f is not a folder"},
      {"a user's file", [](const std::string& b) { return File(b + "/f", 0755, kUser); }, true,
       "/f belongs to uid 60001, not to root"},
      {"a file others may write", [](const std::string& b) { return File(b + "/f", 0777); }, true,
       "/f may be written by its group or others (mode 0777)"},
      {"a user's file hard-linked into root's folder",
       [](const std::string& b) {
         Folder(b + "/u", 0755, kUser);
         File(b + "/u/f", 0755, kUser);
         link((b + "/u/f").c_str(), (b + "/f").c_str());
         return b + "/f";
       },
       true, "/f belongs to uid 60001"},
      {"a FIFO as the file", [](const std::string& b) { mkfifo((b + "/p").c_str(), 0600); return b + "/p"; }, true,
       "/p is not a regular file"},
      {"a folder as the file", [](const std::string& b) { return Folder(b + "/d", 0755); }, true,
       "/d is not a regular file"},
      {"a missing folder", [](const std::string& b) { return b + "/none/x"; }, false, "/none cannot be examined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mvntest::TempDir dir;
    chmod(dir.str().c_str(), 0755);
    std::string path = c.setUp(dir.str());
    std::string why;
    bool passed;
    if (c.file) {
      passed = mvn::kernel::RootsFile(path, &why);
    } else {
      int fd = mvn::kernel::OpenRootsFolder(path, &why);
      passed = fd >= 0;
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(passed, !*c.found) << why;
    if (*c.found) {
      EXPECT_THAT(why, ::testing::HasSubstr(c.found)) << why;
    }
  }
}

TEST(RootsAlone, TheFolderOpenedIsTheOneChecked) {
  mvntest::TempDir dir;
  chmod(dir.str().c_str(), 0755);
  Folder(dir / "a", 0755, geteuid());
  mvntest::WriteFile(dir / "a/marker", "here");
  std::string why;
  int fd = mvn::kernel::OpenRootsFolder(dir / "a", &why);
  ASSERT_GE(fd, 0) << why;
  // Renamed away and replaced after the check: the descriptor still holds
  // the folder that was checked.
  fs::rename(dir / "a", dir / "b");
  fs::create_directories(dir / "a");
  struct stat st;
  EXPECT_EQ(fstatat(fd, "marker", &st, 0), 0);
  close(fd);
}

TEST(RootsAlone, AFolderSwappedForALinkInALoopIsNeverPassed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A user swaps their own folder and a link of theirs to a folder of
  // root's, over and over (RENAME_EXCHANGE), while root checks the path:
  // every check refuses, whichever of the two it meets.
  mvntest::TempDir dir;
  chmod(dir.str().c_str(), 0755);
  Folder(dir / "roots", 0755);
  Folder(dir / "u", 0755, kUser);
  Folder(dir / "u/d", 0755, kUser);
  Link(dir / "roots", dir / "u/l", kUser);
  pid_t swapper = fork();
  if (swapper == 0) {
    if (setgid(kUser) != 0 || setuid(kUser) != 0) _exit(2);
    for (int i = 0; i < 2000000; ++i)
      syscall(SYS_renameat2, AT_FDCWD, (dir / "u/d").c_str(), AT_FDCWD, (dir / "u/l").c_str(), RENAME_EXCHANGE);
    _exit(0);
  }
  ASSERT_GT(swapper, 0);
  int refused = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
    std::string why;
    int fd = mvn::kernel::OpenRootsFolder(dir / "u/d", &why);
    if (fd >= 0) close(fd);
    EXPECT_LT(fd, 0) << "passed at check " << i;
    if (fd < 0) ++refused;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_GT(refused, 0);
}

// Root without MVN_ROOT has only /var/lib/mvn; while that is missing, an
// open with a share mode and a look-up of the windows folders go on
// without it and never make it (the folder would then pass as an
// installed machine root).
TEST(RootsAlone, RootMakesNoDefaultMachineRootOfItsOwnAccord) {
  if (geteuid() != 0) GTEST_SKIP() << "root's default machine root";
  if (fs::exists("/var/lib/mvn")) GTEST_SKIP() << "this machine has a machine root in /var/lib/mvn";
  mvntest::TempDir dir;
  std::string file = dir / "shared";
  mvntest::WriteFile(file, "x");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("MVN_ROOT");
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) _exit(10);
    CloseHandle(h);
    char path[MAX_PATH];
    GetWindowsDirectoryA(path, sizeof path);
    GetSystemDirectoryA(path, sizeof path);
    MvnRootPath("rootlocks/x", path, sizeof path, true);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the open failed: " << status;
  EXPECT_FALSE(fs::exists("/var/lib/mvn"));
  fs::remove_all("/var/lib/mvn");
}

}  // namespace

// The per-user entries of a shared folder, as two users and root meet them.
namespace entries {

constexpr uid_t kUserA = 61001;
constexpr uid_t kUserB = 61002;

using mvntest::AsUser;

// A shared folder as root makes it: root's, sticky, open to all.
struct Shared {
  Shared() {
    chmod(dir.str().c_str(), 0755);
    path = Folder(dir.str() + "/temp", 01777);
  }
  int Open() const { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
  mvntest::TempDir dir;
  std::string path;
};

TEST(UsersEntry, RootMovesAsideWhatAnotherUserMadeUnderTheNameAndMakesTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  struct Case {
    const char* name;
    // What user A leaves under B's name (as A, in the shared folder).
    std::function<void(const std::string& entry)> plant;
  };
  const Case cases[] = {
      {"a folder of A's", [](const std::string& e) { mkdir(e.c_str(), 0777); }},
      {"a folder of A's with a file", [](const std::string& e) {
         mkdir(e.c_str(), 0755);
         mvntest::WriteFile(e + "/HKCU.db", "A's");
       }},
      {"a link to a folder of root's", [](const std::string& e) { symlink("/etc", e.c_str()); }},
      {"a FIFO", [](const std::string& e) { mkfifo(e.c_str(), 0666); }},
      {"a file where the folder belongs", [](const std::string& e) { mvntest::WriteFile(e, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shared shared;
    const std::string entry = shared.path + "/userb";
    ASSERT_EQ(AsUser(kUserA, [&] { c.plant(entry); return 0; }), 0);
    struct stat etc;
    ASSERT_EQ(stat("/etc", &etc), 0);
    int fd = shared.Open();
    std::string why;
    int mine = mvn::kernel::OpenUsersEntry(fd, shared.path, "userb", kUserB, kUserB, 0700, &why);
    ASSERT_GE(mine, 0) << why;
    struct stat st;
    ASSERT_EQ(fstat(mine, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, kUserB);
    EXPECT_EQ(st.st_gid, kUserB);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Nothing A left is in the folder handed out, and a link was never
    // followed: the folder it named is as it was.
    EXPECT_EQ(lstat((entry + "/HKCU.db").c_str(), &st), -1);
    struct stat etcAfter;
    ASSERT_EQ(stat("/etc", &etcAfter), 0);
    EXPECT_EQ(etcAfter.st_uid, etc.st_uid);
    EXPECT_EQ(etcAfter.st_mode, etc.st_mode);
    // What A made is kept aside once, as it was.
    ASSERT_EQ(lstat((shared.path + "/.userb.aside").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUserA);
    close(mine);
    // Asked again: the same folder, nothing more moved.
    mine = mvn::kernel::OpenUsersEntry(fd, shared.path, "userb", kUserB, kUserB, 0700, &why);
    ASSERT_GE(mine, 0) << why;
    ASSERT_EQ(lstat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUserB);
    close(mine);
    close(fd);
  }
}

TEST(UsersEntry, LeftoversStayOnePerNameHoweverOftenAndDeepTheNameIsTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  Shared shared;
  const std::string entry = shared.path + "/userb";
  int fd = shared.Open();
  for (int round = 0; round < 20; ++round) {
    // B's folder is gone (removed by root between sessions) and A takes the
    // name again, each time with a deeper tree below it and a link out of
    // it that the removal must not follow.
    fs::remove_all(entry);
    ASSERT_EQ(AsUser(kUserA, [&] {
                std::string at = entry;
                if (mkdir(at.c_str(), 0755) != 0) return 2;
                for (int depth = 0; depth < 3 * round; ++depth) {
                  at += "/d";
                  if (mkdir(at.c_str(), 0755) != 0) return 3;
                }
                mvntest::WriteFile(at + "/f", "x");
                return symlink("/etc/passwd", (at + "/l").c_str()) == 0 ? 0 : 4;
              }),
              0)
        << round;
    std::string why;
    int mine = mvn::kernel::OpenUsersEntry(fd, shared.path, "userb", kUserB, kUserB, 0700, &why);
    ASSERT_GE(mine, 0) << round << ": " << why;
    close(mine);
  }
  close(fd);
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(shared.path)) {
    const std::string name = e.path().filename();
    if (name.find("aside") != std::string::npos || name.find("deep") != std::string::npos) aside.push_back(name);
  }
  EXPECT_EQ(aside, std::vector<std::string>{".userb.aside"});
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST(UsersEntry, AUserMakesOnlyItsOwnAndIsToldWhoHoldsItsName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  Shared shared;
  // B's own: made by B, B's, private.
  EXPECT_EQ(AsUser(kUserB, [&] {
              int fd = shared.Open();
              std::string why;
              int mine = mvn::kernel::OpenUsersEntry(fd, shared.path, "userb", kUserB, kUserB, 0700, &why);
              struct stat st;
              return mine >= 0 && fstat(mine, &st) == 0 && st.st_uid == kUserB && (st.st_mode & 07777) == 0700 ? 0 : 1;
            }),
            0);
  // A cannot make one for B, nor use B's, nor move it.
  EXPECT_EQ(AsUser(kUserA, [&] {
              int fd = shared.Open();
              std::string why;
              int other = mvn::kernel::OpenUsersEntry(fd, shared.path, "userb", kUserB, kUserB, 0700, &why);
              return other < 0 && why.find("only root makes the folder") != std::string::npos ? 0 : 1;
            }),
            0);
  // A name A took first: B is refused with the folder and its owner named,
  // and nothing of A's is used.
  ASSERT_EQ(AsUser(kUserA, [&] { return mkdir((shared.path + "/usera2").c_str(), 0777); }), 0);
  EXPECT_EQ(AsUser(kUserB, [&] {
              int fd = shared.Open();
              std::string why;
              int got = mvn::kernel::OpenUsersEntry(fd, shared.path, "usera2", kUserB, kUserB, 0700, &why);
              return got < 0 && why == "the folder " + shared.path + "/usera2 belongs to uid 61001, not to uid 61002"
                         ? 0
                         : 1;
            }),
            0);
  struct stat st;
  ASSERT_EQ(lstat((shared.path + "/usera2").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUserA);
}

TEST(CallersFile, AFileAnotherUserOwnsOrCouldHavePutThereIsRefusedToEveryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  mvntest::TempDir dir;
  chmod(dir.str().c_str(), 0755);
  const std::string b = dir.str();
  Folder(b + "/tmp", 01777);
  File(b + "/tmp/a.ini", 0644, kUserA);
  File(b + "/tmp/b.ini", 0600, kUserB);
  Folder(b + "/shared", 0777);
  File(b + "/shared/b.ini", 0600, kUserB);
  Folder(b + "/home", 0755, kUserB);
  File(b + "/home/b.ini", 0644, kUserB);
  File(b + "/home/open.ini", 0666, kUserB);
  const struct {
    const char* path;
    uid_t as;
    const char* found;  // "" passes
  } cases[] = {
      {"/tmp/a.ini", kUserB, "/tmp/a.ini belongs to uid 61001, not to root or uid 61002"},
      {"/tmp/a.ini", 0, "/tmp/a.ini belongs to uid 61001, not to root"},
      {"/tmp/b.ini", kUserB, ""},
      {"/shared/b.ini", kUserB, "/shared may be written by its group or others (mode 0777)"},
      {"/home/b.ini", kUserB, ""},
      {"/home/b.ini", kUserA, "/home belongs to uid 61002, not to root or uid 61001"},
      {"/home/open.ini", kUserB, "/home/open.ini may be written by its group or others (mode 0666)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " as " + std::to_string(c.as));
    EXPECT_EQ(AsUser(c.as, [&] {
                std::string why;
                bool passed = mvn::kernel::CallersFile(b + c.path, &why);
                if (!*c.found) return passed ? 0 : 1;
                return !passed && why.find(c.found) != std::string::npos ? 0 : 2;
              }),
              0);
  }
}

}  // namespace entries
