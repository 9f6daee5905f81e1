// The check that a path is root's alone (see platform/kernel/rootsalone.h).
#include "platform/kernel/rootsalone.h"

#include <fcntl.h>
#include <limits.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/kernel/src/internal.h"
#include "platform/kernel/win32.h"

namespace mvn::kernel {

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit on a path

bool OwnerMayBe(uid_t owner) { return owner == 0 || owner == geteuid(); }

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Owner(uid_t owner) { return "uid " + std::to_string(owner); }

// Whom a path must belong to: root, and for a process of another user that
// user too.
std::string Allowed() { return geteuid() == 0 ? std::string("root") : "root or " + Owner(geteuid()); }

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether the folder (already open) is root's alone: owned by root or this
// process's user; no group or other write, except a sticky folder of root's
// above the checked path.
bool FolderPasses(int fd, const std::string& path, bool last, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = "the folder " + path + " cannot be examined: " + std::strerror(errno);
    return false;
  }
  if (!OwnerMayBe(st.st_uid)) {
    *why = "the folder " + path + " belongs to " + Owner(st.st_uid) + ", not to " + Allowed();
    return false;
  }
  bool othersWrite = (st.st_mode & 022) != 0;
  bool stickyOfRoots = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
  if (othersWrite && (last || !stickyOfRoots)) {
    *why = "the folder " + path + " may be written by its group or others (mode " + Mode(st.st_mode) + ")";
    return false;
  }
  return true;
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Walks path from "/" by descriptors. Every folder on the way is checked
// with FolderPasses; a symbolic link is followed only when it belongs to
// root or this process's user (its folder, checked before, keeps others
// from replacing it), and its target is walked in the same way. With
// wantFile the last component must be a regular file of root's alone and
// the result is its folder's descriptor with *name the file's name there;
// otherwise the result is the last folder's descriptor. -1 on refusal.
int Walk(const std::string& given, bool wantFile, std::string* name, std::string* why) {
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      *why = given + " is not a full path and the current folder is unknown";
      return -1;
    }
    path = std::string(cwd) + "/" + path;
  }
  std::deque<std::string> rest = Components(path);
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string at = "/";
  if (fd < 0) {
    *why = std::string("the folder / cannot be opened: ") + std::strerror(errno);
    return -1;
  }
  int links = 0;
  auto fail = [&](const std::string& reason) {
    *why = reason;
    close(fd);
    return -1;
  };
  if (!FolderPasses(fd, at, rest.empty() && !wantFile, why)) return fail(*why);
  while (!rest.empty()) {
    std::string part = rest.front();
    rest.pop_front();
    if (part == ".") {
      if (rest.empty() && !wantFile && !FolderPasses(fd, at, true, why)) return fail(*why);
      continue;
    }
    bool last = rest.empty();
    std::string next = part == ".." ? (at == "/" ? "/" : at.substr(0, std::max<std::size_t>(at.rfind('/'), 1)))
                                    : Join(at, part);
    struct stat st;
    if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(next + " cannot be examined: " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      if (!OwnerMayBe(st.st_uid))
        return fail(next + " is a symbolic link of " + Owner(st.st_uid) + ", not of " + Allowed());
      if (++links > kMostLinks) return fail(given + " has too many symbolic links on its way");
      char target[PATH_MAX];
      ssize_t n = readlinkat(fd, part.c_str(), target, sizeof target - 1);
      if (n <= 0) return fail(next + " cannot be read: " + std::strerror(n < 0 ? errno : EINVAL));
      target[n] = '\0';
      std::deque<std::string> spliced = Components(target);
      rest.insert(rest.begin(), spliced.begin(), spliced.end());
      if (target[0] == '/') {
        close(fd);
        fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        at = "/";
        if (fd < 0) {
          *why = std::string("the folder / cannot be opened: ") + std::strerror(errno);
          return -1;
        }
      }
      if (rest.empty() && !wantFile && !FolderPasses(fd, at, true, why)) return fail(*why);
      continue;
    }
    if (last && wantFile) {
      if (!S_ISREG(st.st_mode)) return fail(next + " is not a regular file");
      if (!OwnerMayBe(st.st_uid)) return fail(next + " belongs to " + Owner(st.st_uid) + ", not to " + Allowed());
      if ((st.st_mode & 022) != 0)
        return fail(next + " may be written by its group or others (mode " + Mode(st.st_mode) + ")");
      *name = part;
      return fd;
    }
    if (!S_ISDIR(st.st_mode)) return fail(next + " is not a folder");
    int child = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return fail("the folder " + next + " cannot be opened: " + std::strerror(errno));
    close(fd);
    fd = child;
    at = next;
    if (!FolderPasses(fd, at, last && !wantFile, why)) return fail(*why);
  }
  if (wantFile) return fail(given + " names a folder, not a file");
  return fd;
}

// How deep RemoveTree descends with a descriptor per level before it moves
// a deeper folder up to the top of the tree being removed.
constexpr int kDeepest = 16;

std::vector<std::string> Names(int fd) {
  std::vector<std::string> names;
  int copy = dup(fd);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return names;
  }
  // The copy shares its offset with fd: read from the start each time.
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Removes the entry name of the folder parent and all below it, by
// descriptors: links are removed, never followed. A folder is made root's
// and private before it is read, so its former owner can add nothing more
// to it (an open descriptor of theirs included); one deeper than kDeepest
// is moved to the top folder and removed from there.
void RemoveBelow(int parent, const std::string& name, int depth, int top, unsigned* moved) {
  if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
  if (depth >= kDeepest) {
    std::string up = ".deep-" + std::to_string((*moved)++);
    renameat(parent, name.c_str(), top, up.c_str());
    return;
  }
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (geteuid() == 0) fchown(fd, 0, 0);
  fchmod(fd, 0700);
  for (const std::string& child : Names(fd)) RemoveBelow(fd, child, depth + 1, top, moved);
  close(fd);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

bool RemoveTree(int parent, const std::string& name) {
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
  int top = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return false;
  if (geteuid() == 0) fchown(top, 0, 0);
  fchmod(top, 0700);
  unsigned moved = 0;
  // Every round empties what the folders it reads hold; only folders moved
  // up from too deep remain for the next one. Frozen folders cannot grow,
  // so the rounds end; the bound only guards against a file system that
  // refuses removals.
  for (int round = 0; round < 4096; ++round) {
    std::vector<std::string> names = Names(top);
    if (names.empty()) break;
    for (const std::string& child : names) RemoveBelow(top, child, 1, top, &moved);
  }
  close(top);
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool SafeEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// What is wrong with an entry that is not the user's folder, for messages.
std::string EntryFault(const struct stat& st, const std::string& path, uid_t uid, mode_t mode) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a folder";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != uid) return "the folder " + path + " belongs to " + Owner(st.st_uid) + ", not to " + Owner(uid);
  return "the folder " + path + " has mode " + Mode(st.st_mode) + ", not " + Mode(mode);
}

}  // namespace

bool CallersFile(const std::string& path, std::string* why) {
  std::string ignored;
  std::string name;
  int fd = Walk(path, true, &name, why ? why : &ignored);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int OpenUsersEntry(int shared, const std::string& sharedPath, const std::string& name, uid_t uid, gid_t gid,
                   mode_t mode, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  const std::string path = Join(sharedPath, name);
  if (!SafeEntryName(name)) {
    reason = "\"" + name + "\" cannot name a folder in " + sharedPath;
    return -1;
  }
  const bool root = geteuid() == 0;
  if (!root && uid != geteuid()) {
    reason = "only root makes the folder " + path + " of " + Owner(uid);
    return -1;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st;
    if (fstatat(shared, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        reason = path + " cannot be examined: " + std::strerror(errno);
        return -1;
      }
      // Made private first and given to the user only when it is surely
      // the folder made here.
      if (mkdirat(shared, name.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = "the folder " + path + " cannot be made: " + std::strerror(errno);
        return -1;
      }
      int made = openat(shared, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (made < 0) continue;  // replaced meanwhile: looked at again
      if (fstat(made, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
          (st.st_uid == uid || fchown(made, uid, gid) == 0) && fchmod(made, mode) == 0) {
        return made;
      }
      close(made);
      continue;
    }
    // The user's own folder, which only the user could have written (or
    // that is exactly as it must be): kept, its mode set as it must be.
    auto keep = [&](const struct stat& at) {
      return S_ISDIR(at.st_mode) && at.st_uid == uid && ((at.st_mode & 07777) == mode || (at.st_mode & 022) == 0);
    };
    if (keep(st)) {
      int fd = openat(shared, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (fstat(fd, &st) == 0 && keep(st) && ((st.st_mode & 07777) == mode || fchmod(fd, mode) == 0)) {
        return fd;
      }
      close(fd);
      continue;
    }
    if (!root) {
      reason = EntryFault(st, path, uid, mode);
      return -1;
    }
    // Root moves the entry aside: never followed, kept once for its owner
    // to look at, and the one kept before under this name goes.
    const std::string aside = "." + name + ".aside";
    if (!RemoveTree(shared, aside)) {
      reason = "the folder " + Join(sharedPath, aside) + " cannot be removed: " + std::strerror(errno);
      return -1;
    }
    if (renameat2(shared, name.c_str(), shared, aside.c_str(), RENAME_NOREPLACE) != 0 && errno != ENOENT &&
        errno != EEXIST) {
      reason = path + " cannot be moved aside: " + std::strerror(errno);
      return -1;
    }
  }
  reason = "the folder " + path + " keeps being replaced";
  return -1;
}

bool RequestUsersEntries(std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  const std::string path = MvnChosenRootDirectory() + "/spool/mvnspoold.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    reason = "the service's socket " + path + " has too long a name";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The header, then the empty frame that ends a request's data.
  std::string request = std::string("control=") + kUsersEntriesControl + "\n\n";
  request.append(4, '\0');
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    reason = "the spooler service cannot be reached at " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n' && reply.size() < 1024) reply.push_back(c);
  }
  close(fd);
  if (reply.rfind("OK", 0) == 0) return true;
  reason = "the spooler service did not make them: " + (reply.empty() ? std::string("no answer") : reply);
  return false;
}

bool MakeSharedFolders(std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  if (geteuid() != 0) {
    reason = "only root makes the shared folders";
    return false;
  }
  const std::string root = MvnChosenRootDirectory();
  int rootFd = OpenRootsFolder(root, &reason);
  if (rootFd < 0) return false;
  bool made = true;
  for (const char* name : {"temp", "locks"}) {
    int fd = OpenUsersEntry(rootFd, root, name, 0, 0, 01777, &reason);
    if (fd < 0) {
      made = false;
      break;
    }
    close(fd);
  }
  if (made) {
    int registry = OpenUsersEntry(rootFd, root, "registry", 0, 0, 0755, &reason);
    int users = registry < 0 ? -1 : OpenUsersEntry(registry, root + "/registry", "users", 0, 0, 01777, &reason);
    made = users >= 0;
    if (users >= 0) close(users);
    if (registry >= 0) close(registry);
  }
  close(rootFd);
  return made;
}

bool MakeUsersEntries(uid_t uid, gid_t gid, const std::string& name, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  // Root's own are in folders of root's alone, never in the shared ones.
  if (uid == 0 || name == "root") {
    reason = "root has no entries in the shared folders";
    return false;
  }
  if (!MakeSharedFolders(&reason)) return false;
  const std::string root = MvnChosenRootDirectory();
  for (const char* shared : {"temp", "registry/users"}) {
    const std::string path = root + "/" + shared;
    int sharedFd = OpenRootsFolder(path, nullptr);
    if (sharedFd < 0) {
      // Sticky and shared, so not root's alone by OpenRootsFolder's rule:
      // opened by its folder of root's.
      int parent = OpenRootsFolder(path.substr(0, path.rfind('/')), &reason);
      if (parent < 0) return false;
      sharedFd = openat(parent, path.substr(path.rfind('/') + 1).c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(parent);
      if (sharedFd < 0) {
        reason = "the folder " + path + " cannot be opened: " + std::strerror(errno);
        return false;
      }
    }
    int fd = OpenUsersEntry(sharedFd, path, name, uid, gid, 0700, &reason);
    close(sharedFd);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

int OpenRootsFolder(const std::string& folder, std::string* why) {
  std::string ignored;
  std::string name;
  return Walk(folder, false, &name, why ? why : &ignored);
}

bool RootsFile(const std::string& path, std::string* why) {
  if (geteuid() != 0) return true;
  std::string ignored;
  std::string name;
  int fd = Walk(path, true, &name, why ? why : &ignored);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool MachineRootIsRootsAlone(std::string* why) {
  if (geteuid() != 0) return true;
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  std::string root = MvnChosenRootDirectory();
  struct stat st;
  if (lstat(root.c_str(), &st) != 0 && errno == ENOENT) {
    // Root makes no /var/lib/mvn of its own accord. A root MVN_ROOT names
    // is made by root below its nearest folder that exists, which must
    // then be root's alone itself (root makes names in it).
    const char* configured = std::getenv("MVN_ROOT");
    if (!configured || !*configured) {
      reason = "the folder " + root + " does not exist";
      return false;
    }
    std::string existing = root;
    while (lstat(existing.c_str(), &st) != 0 && errno == ENOENT) {
      std::size_t slash = existing.rfind('/');
      if (slash == std::string::npos) {
        char cwd[PATH_MAX];
        existing = getcwd(cwd, sizeof cwd) ? cwd : "/";
        break;
      }
      existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    int parent = OpenRootsFolder(existing, &reason);
    if (parent < 0) return false;
    close(parent);
    return true;
  }
  int fd = OpenRootsFolder(root, &reason);
  if (fd < 0) return false;
  // The folders root keeps its settings, programs and libraries in: each
  // checked the same way relative to the root, when it is there already.
  for (const char* below : {"registry", "windows", "windows/system", "spool"}) {
    std::string path = root + "/" + below;
    // Missing, or a file root made there itself (the root is root's
    // alone): the program finds out and says so on its own.
    if (fstatat(fd, below, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
    } else if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      continue;
    }
    int child = OpenRootsFolder(path, &reason);
    if (child < 0) {
      close(fd);
      return false;
    }
    close(child);
  }
  close(fd);
  return true;
}

bool RequireMachineRootOfRoots() {
  if (geteuid() != 0) return true;
  // Nothing root makes from here on may be written by others, whatever
  // umask it was started with.
  mode_t mask = umask(0);
  umask(mask | 022);
  std::string why;
  if (MachineRootIsRootsAlone(&why)) return true;
  std::string line = "the machine root " + MvnChosenRootDirectory() + " is refused: " + why;
  if (!std::getenv("MVN_ROOT") || !*std::getenv("MVN_ROOT"))
    line += " (root takes its machine root from MVN_ROOT or /var/lib/mvn only)";
  SayOnStandardError(line);
  return false;
}

}  // namespace mvn::kernel
