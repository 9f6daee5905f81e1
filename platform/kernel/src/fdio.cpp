#include "platform/kernel/fdio.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace mvn::kernel {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The writer's pid in "<pid>" or "<pid>.<n>", or 0 when the text is
// neither.
pid_t WriterOf(std::string_view rest) {
  const size_t dot = rest.find('.');
  const std::string_view pid = rest.substr(0, dot);
  const std::string_view counter = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  auto digits = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
  if (!digits(pid) || pid.size() > 9) return 0;
  if (dot != std::string_view::npos && !digits(counter)) return 0;
  return static_cast<pid_t>(std::strtol(std::string(pid).c_str(), nullptr, 10));
}

}  // namespace

void RemoveStaleTemporaries(const std::string& folder, const std::string& base) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = "." + base + ".";
  while (struct dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - 4) != ".tmp")
      continue;
    const pid_t pid = WriterOf(name.substr(prefix.size(), name.size() - prefix.size() - 4));
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace mvn::kernel
