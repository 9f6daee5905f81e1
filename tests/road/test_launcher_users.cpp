// The launchers' slots against another local user, as real processes on a
// private root: the spooler service and mvncuial run as root, mvnfuial and
// the other user's attempts as unused uids. Whatever a user makes first
// under a name in the shared mailslot folder, root's launchers still serve,
// and the leftovers moved aside stay one per name.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/win32.h"
#include "platform/mailslot/launcher.h"
#include "platform/mailslot/mailslot.h"
#include "tests/support/child.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mvntest::WaitFor;

// Users without accounts: the one who attacks and the one who only wants
// to print.
constexpr uid_t kUserA = 61011;
constexpr uid_t kUserB = 61012;

bool BecomeUser(uid_t uid) {
  return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

using mvntest::AsUser;

// A child as another user that does something and then stays alive (holding
// what it opened) until the object goes.
class UserHolding {
 public:
  UserHolding(uid_t uid, const std::function<bool()>& body) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      close(hold[1]);
      char byte = BecomeUser(uid) && body() ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(98);
      // Until the test closes its end.
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    m_hold = hold[1];
    char byte = 'n';
    m_ready = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  ~UserHolding() {
    if (m_hold >= 0) close(m_hold);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Ready() const { return m_ready; }

 private:
  pid_t m_pid = -1;
  int m_hold = -1;
  bool m_ready = false;
};

// The entries of a folder whose names start with prefix.
std::vector<std::string> EntriesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// Sends one control request to the service's socket; its reply line.
std::string ControlRequest(const std::string& socketPath, const std::string& control) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string request = "control=" + control + "\n\n";
  request.append(4, '\0');
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
  }
  close(fd);
  return reply;
}

class LauncherUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    // An installed machine: the root open to every user, the shared
    // mailslot folder made by root.
    chmod(m_root.str().c_str(), 0755);
    fs::create_directories(m_root / "logs");
    chmod((m_root / "logs").c_str(), 0777);
    m_log = m_root / "logs/starts.log";
    m_script = m_root / "record";
    mvntest::WriteFile(m_script, "#!/bin/sh\nprintf '%s %s\\n' \"$(id -u)\" \"$1\" >> '" + m_log + "'\n");
    chmod(m_script.c_str(), 0755);
    mvntest::WriteFile(m_log, "");
    chmod(m_log.c_str(), 0666);
    // Root's first slot makes the shared folder, as root's launcher does.
    HANDLE first = CreateMailslotA("\\\\.\\mailslot\\first", 0, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(first);
    m_mailslot = m_root / "mailslot";
  }

  std::unique_ptr<mvntest::ChildProcess> StartProgram(const char* program, uid_t uid, const std::string& output) {
    mvntest::ChildProcess::Options options;
    options.uid = uid;
    options.gid = uid;
    options.directory = m_root / "logs";
    options.output = output;
    options.env["MVN_MESSAGEBOX_LOG"] = m_root / "logs/boxes.log";
    auto child = std::make_unique<mvntest::ChildProcess>(std::vector<std::string>{program}, options);
    EXPECT_TRUE(child->Started()) << program;
    return child;
  }

  void StartService() {
    m_service = StartProgram(MVNSPOOLD_PATH, 0, m_root / "spoold.log");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(m_root / "spool/mvnspoold.ready"); }))
        << mvntest::ReadFile(m_root / "spoold.log");
  }

  // Waits until slot is served by a launcher of user owner (another
  // user's socket under the name does not count).
  bool WaitServedBy(const std::string& slot, uid_t owner) {
    return WaitFor([&] {
      HANDLE h = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return false;
      uid_t found = static_cast<uid_t>(-1);
      bool served = MailslotServerOwner(h, &found) && found == owner;
      CloseHandle(h);
      return served;
    });
  }

  // Sends a command line starting the recording script with tag to slot,
  // as root (the service's user) does, and waits for the start: the line
  // "<uid of the launcher's user> <tag>".
  ::testing::AssertionResult Launches(const std::string& slot, uid_t user, const std::string& tag) {
    HANDLE h = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << slot << ": error " << GetLastError();
    std::string message = m_script + " " + tag;
    message.push_back('\0');
    DWORD written = 0;
    bool sent = WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    CloseHandle(h);
    if (!sent) return ::testing::AssertionFailure() << "not sent: error " << GetLastError();
    const std::string line = std::to_string(user) + " " + tag + "\n";
    if (!WaitFor([&] { return mvntest::ReadFile(m_log).find(line) != std::string::npos; }))
      return ::testing::AssertionFailure() << "not started: " << mvntest::ReadFile(m_log);
    return ::testing::AssertionSuccess();
  }

  mvntest::TestRoot m_root;
  std::string m_log, m_script, m_mailslot;
  std::unique_ptr<mvntest::ChildProcess> m_service;
};

// What user A can leave under the console launcher's names in the shared
// mailslot folder before root's mvncuial starts. Each time root's launcher
// serves and starts the command root sends; A's entries are moved aside,
// one leftover per name however often A tries, and nothing A pointed at is
// written.
TEST_F(LauncherUsers, RootsConsoleLauncherServesWhateverAUserMadeFirst) {
  const std::string slot = m_mailslot + "/mvncuial";
  const std::string lock = slot + ".LOCK";
  const std::string victim = m_root / "victim";
  mvntest::WriteFile(victim, "root's file\n");
  struct Case {
    const char* what;
    std::function<bool()> plant;  // run as A; true when done
  } cases[] = {
      {"A's own console launcher slot, served and held",
       [] { return CreateMailslotA(mvn::launcher::kConsoleSlot, 260, 0, nullptr) != INVALID_HANDLE_VALUE; }},
      {"a lock file held by A",
       [&] {
         int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
         return fd >= 0 && flock(fd, LOCK_EX) == 0;
       }},
      {"a FIFO as the lock file", [&] { return mkfifo(lock.c_str(), 0666) == 0; }},
      {"a link to a file of root's as the lock file", [&] { return symlink(victim.c_str(), lock.c_str()) == 0; }},
      {"a folder as the slot",
       [&] {
         return mkdir(slot.c_str(), 0777) == 0 && mkdir((slot + "/inner").c_str(), 0777) == 0 &&
                symlink(victim.c_str(), (slot + "/inner/link").c_str()) == 0;
       }},
      {"a folder as the lock file", [&] { return mkdir(lock.c_str(), 0700) == 0; }},
  };
  int round = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Root's launcher of the round before removed its own entries; what
      // is left (had it not served) goes, so each attempt starts alike.
      std::error_code ignored;
      fs::remove_all(slot, ignored);
      fs::remove_all(lock, ignored);
      UserHolding planted(kUserA, c.plant);
      ASSERT_TRUE(planted.Ready());
      const std::string output = m_root / ("logs/mvncuial-" + std::to_string(++round) + ".out");
      auto launcher = StartProgram(MVNCUIAL_PATH, 0, output);
      if (!WaitServedBy(mvn::launcher::kConsoleSlot, 0)) {
        ADD_FAILURE() << "root's launcher does not serve: " << mvntest::ReadFile(output);
        continue;
      }
      EXPECT_TRUE(Launches(mvn::launcher::kConsoleSlot, 0, "console-" + std::to_string(round)));
      EXPECT_EQ(launcher->Stop(), 0);
      EXPECT_EQ(mvntest::ReadFile(victim), "root's file\n");
    }
  }
  // One leftover per name after twelve attempts, each A's (root made
  // nothing there).
  EXPECT_EQ(EntriesStartingWith(m_mailslot, ".mvncuial").size(), 2u);
  for (const std::string name : {"mvncuial", "mvncuial.LOCK"}) {
    const std::string aside = "." + name + ".STALE";
    struct stat st;
    ASSERT_EQ(lstat((m_mailslot + "/" + aside).c_str(), &st), 0) << aside;
    EXPECT_EQ(st.st_uid, kUserA) << aside;
  }
  // Root's launcher left its own slot behind no more than before.
  struct stat st;
  EXPECT_NE(lstat(slot.c_str(), &st), 0);
  EXPECT_NE(lstat(lock.c_str(), &st), 0);
}

// A fills the leftover of its folder past what root removes in one go
// (it is still A's, in the shared folder) and makes the folder again: root's
// launcher serves all the same, the new folder going to a leftover of its
// own.
TEST_F(LauncherUsers, AnOversizedLeftoverDoesNotStopRootsConsoleLauncher) {
  const std::string slot = m_mailslot + "/mvncuial";
  const std::string aside = m_mailslot + "/.mvncuial.STALE";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(AsUser(kUserA, [&] {
                if (round == 2) {
                  for (int i = 0; i < 12000; ++i)
                    if (mkfifo((aside + "/f" + std::to_string(i)).c_str(), 0600) != 0) return 1;
                }
                return mkdir(slot.c_str(), 0777) == 0 ? 0 : 2;
              }),
              0);
    const std::string output = m_root / ("logs/mvncuial-" + std::to_string(round) + ".out");
    auto launcher = StartProgram(MVNCUIAL_PATH, 0, output);
    ASSERT_TRUE(WaitServedBy(mvn::launcher::kConsoleSlot, 0)) << mvntest::ReadFile(output);
    EXPECT_TRUE(Launches(mvn::launcher::kConsoleSlot, 0, "round-" + std::to_string(round)));
    EXPECT_EQ(launcher->Stop(), 0);
  }
  EXPECT_EQ(EntriesStartingWith(m_mailslot, ".mvncuial.STALE").size(), 2u);
}

// Root ran a launcher before the service ever started, so the shared
// mailslot folder exists and A made the folder of the users' launchers
// first (or left a link or a file under its name). The service, at its
// start, moves that aside and makes its own; B's launcher then gets its
// folder on request and serves, and nothing in it is A's.
TEST_F(LauncherUsers, UserLaunchersServeWhenAUserMadeTheirFolderFirst) {
  const std::string folder = m_mailslot + "/mvnfuial";
  const std::string elsewhere = m_root / "logs/a-folder";
  const std::string slotOfB = std::string(mvn::launcher::kPerUserSlotPrefix) + std::to_string(kUserB) +
                              mvn::launcher::kPerUserSlotLeaf;
  struct Case {
    const char* what;
    std::function<bool()> plant;
  } cases[] = {
      {"a folder of A's, with B's folder in it",
       [&] { return mkdir(folder.c_str(), 0777) == 0 && mkdir((folder + "/" + std::to_string(kUserB)).c_str(), 0777) == 0; }},
      {"a link to a folder of A's",
       [&] { return mkdir(elsewhere.c_str(), 0777) == 0 && symlink(elsewhere.c_str(), folder.c_str()) == 0; }},
      {"a file", [&] {
         int fd = open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         return fd >= 0 && close(fd) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(elsewhere, ignored);
    ASSERT_EQ(AsUser(kUserA, [&] { return c.plant() ? 0 : 1; }), 0);
    StartService();
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    auto launcher = StartProgram(MVNFUIAL_PATH, kUserB, m_root / "logs/mvnfuial.out");
    if (WaitServedBy(slotOfB, kUserB)) {
      EXPECT_TRUE(Launches(slotOfB, kUserB, "user-b"));
      ASSERT_EQ(lstat((folder + "/" + std::to_string(kUserB)).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUserB);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    } else {
      ADD_FAILURE() << "B's launcher does not serve: " << mvntest::ReadFile(m_root / "logs/mvnfuial.out");
    }
    EXPECT_EQ(launcher->Stop(), 0);
    EXPECT_EQ(m_service->Stop(), 0);
    EXPECT_EQ(mvntest::ReadFile(m_root / "spoold.log").find("cannot make the mailslot folder"), std::string::npos)
        << mvntest::ReadFile(m_root / "spoold.log");
    mvntest::WriteFile(m_log, "");
  }
  EXPECT_EQ(EntriesStartingWith(m_mailslot, ".mvnfuial.").size(), 1u);
}

// A widens its own launcher folder (so others could plant entries in it)
// and asks the service for the folder again, many times over, each time
// with something new inside. Each request moves the widened folder aside
// and makes a fresh one; the leftovers stay one, not one per request.
TEST_F(LauncherUsers, LeftoversOfMovedAsideFoldersStayOnePerName) {
  StartService();
  const std::string socketPath = m_root / "spool/mvnspoold.sock";
  const std::string own = m_mailslot + "/mvnfuial/" + std::to_string(kUserA);
  constexpr int kRequests = 2000;
  int result = AsUser(kUserA, [&] {
    if (ControlRequest(socketPath, mvn::launcher::kSlotFolderControl).rfind("OK ", 0) != 0) return 1;
    for (int i = 0; i < kRequests; ++i) {
      if (chmod(own.c_str(), 0777) != 0) return 2;
      // A tree inside, so the leftover is no empty folder.
      const std::string inner = own + "/sub" + std::to_string(i);
      if (mkdir(inner.c_str(), 0777) != 0 || mkfifo((inner + "/fifo").c_str(), 0666) != 0) return 3;
      std::string reply = ControlRequest(socketPath, mvn::launcher::kSlotFolderControl);
      if (reply.rfind("OK ", 0) != 0) {
        std::fprintf(stderr, "request %d: %s\n", i, reply.c_str());
        return 4;
      }
    }
    return 0;
  }, 300s);
  EXPECT_EQ(result, 0);
  const std::string folder = m_mailslot + "/mvnfuial";
  EXPECT_EQ(EntriesStartingWith(folder, "." + std::to_string(kUserA) + ".").size(), 1u);
  struct stat st;
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUserA);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_empty(own));
}

}  // namespace
