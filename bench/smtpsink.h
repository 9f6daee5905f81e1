// A mail sink for the benchmarks of the mail clients: one connection after
// the other; every command answered at once ("354" to DATA, "221" to QUIT
// and the connection closed, "250" to the rest); the data read in 1 MiB
// reads up to CR LF "." CR LF and answered "250". So the time of a send is
// the client's: how it hands the bytes to the socket and where it waits.
// The first mail's data is kept in a file, for the anchor to send the same
// bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace mvnbench {

inline bool SinkSend(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  return send(fd, text, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

inline void SinkConnection(int fd, const std::string& keepPath, bool* kept) {
  std::vector<char> buffer(1 << 20);
  std::string line;
  if (!SinkSend(fd, "220 sink ready\r\n")) return;
  for (;;) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return;
    line.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = line.find("\r\n")) != std::string::npos) {
      std::string command = line.substr(0, end);
      line.erase(0, end + 2);
      if (strncasecmp(command.c_str(), "QUIT", 4) == 0) {
        SinkSend(fd, "221 bye\r\n");
        return;
      }
      if (strncasecmp(command.c_str(), "DATA", 4) != 0) {
        if (!SinkSend(fd, "250 ok\r\n")) return;
        continue;
      }
      if (!SinkSend(fd, "354 go on\r\n")) return;
      // The data: what came after the command, then 1 MiB reads; the end
      // mark is looked for in the new bytes and the four before them.
      std::ofstream keep;
      if (!*kept) keep.open(keepPath, std::ios::binary);
      std::string tail = "\r\n";  // the line end of the DATA command
      std::string data = line;
      line.clear();
      for (;;) {
        std::string look = tail + data;
        std::size_t mark = look.find("\r\n.\r\n");
        if (mark != std::string::npos) {
          std::size_t used = mark + 5 - tail.size();  // bytes of data up to the mark's end
          if (keep.is_open()) keep.write(data.data(), static_cast<std::streamsize>(used > 3 ? used - 3 : 0));
          line = data.substr(used);
          break;
        }
        if (keep.is_open()) keep.write(data.data(), static_cast<std::streamsize>(data.size()));
        tail = look.size() >= 4 ? look.substr(look.size() - 4) : look;
        n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        data.assign(buffer.data(), static_cast<std::size_t>(n));
      }
      if (keep.is_open()) {
        keep.close();
        *kept = true;
      }
      if (!SinkSend(fd, "250 taken\r\n")) return;
    }
  }
}

// The sink in a child process on the loopback port; its pid, or -1.
inline pid_t StartSink(std::uint16_t port, const std::string& keepPath) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0) {
    std::perror("sink");
    return -1;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    bool kept = false;
    for (;;) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      SinkConnection(fd, keepPath, &kept);
      close(fd);
    }
  }
  close(listener);
  return pid;
}

}  // namespace mvnbench
