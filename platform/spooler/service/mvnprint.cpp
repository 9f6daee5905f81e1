// mvnprint -P <printer> [-U user] [-T title] file|-
//
// Submits a file (or standard input) as a print job to the spooler service
// and waits until the job has run. Exit code 0 when it printed, 1 when the
// service refused or failed it, 2 for a bad command line.
//
// A regular file is handed to the service as the open file itself, which
// the service reads once into the spool file; anything else (a pipe, a
// FIFO, a device, a file the service would not read) is sent as data.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler/service/protocol.h"

namespace {

namespace protocol = mvn::spooler::service;

const char kUsage[] =
    "usage: mvnprint -P <printer> [-U user] [-T title] file|-\n"
    "Submits the file (\"-\": standard input) as a print job to the spooler service\n"
    "mvnspoold of the machine root (MVN_ROOT) and waits until the job has run.\n"
    "  -P <printer>  the printer, a key below\n"
    "                HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\n"
    "  -U <user>     the job's user (only root and the service's user may name another)\n"
    "  -T <title>    the document's title (default: the file's name)\n"
    "Exit codes: 0 printed, 1 refused or failed, 2 bad command line.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

struct Request {
  std::string printer, user, title, file;
};

// Reads the command line into *request; -1 to go on, else the exit code
// (0 after the help, 2 for a bad command line).
int ParseArguments(int argc, char** argv, Request* request) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-P") {
      if (!value(&request->printer)) return Usage();
    } else if (arg == "-U") {
      if (!value(&request->user)) return Usage();
    } else if (arg == "-T") {
      if (!value(&request->title)) return Usage();
    } else if (request->file.empty() && (arg == "-" || arg[0] != '-')) {
      request->file = arg;
    } else {
      return Usage();
    }
  }
  if (request->printer.empty() || request->file.empty()) return Usage();
  if (HasLineBreak(request->printer) || HasLineBreak(request->user) || HasLineBreak(request->title)) {
    std::fprintf(stderr, "mvnprint: names cannot hold line breaks\n");
    return 2;
  }
  if (request->title.empty()) {
    std::size_t slash = request->file.rfind('/');
    request->title = request->file == "-"                 ? "stdin"
                     : slash == std::string::npos ? request->file
                                                  : request->file.substr(slash + 1);
  }
  return -1;
}

// The service's socket, connected; -1 after saying why not.
int ConnectToService() {
  std::string path = protocol::RootPath(protocol::kSocketFile, false);
  struct sockaddr_un address;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (path.empty() || !protocol::SocketAddress(path, &address) || fd < 0) {
    std::fprintf(stderr, "mvnprint: no spooler socket\n");
    if (fd >= 0) close(fd);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "mvnprint: the spooler service is not running (%s)\n", std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the header and the job: the open file itself when it is handed
// over, else its data in frames closed by the empty frame. false when the
// service stopped taking it; *readFailed when the input could not be read
// (then no closing frame is sent, so the service drops the job).
bool SendJob(int fd, int input, bool handOver, const Request& request, bool* readFailed) {
  std::string header = protocol::HeaderLine(protocol::kPrinterKey, request.printer);
  if (!request.user.empty()) header += protocol::HeaderLine(protocol::kUserKey, request.user);
  header += protocol::HeaderLine(protocol::kDocumentKey, request.title);
  if (handOver) header += protocol::HeaderLine(protocol::kDataKey, protocol::kDescriptorData);
  header += "\n";
  bool sent = protocol::WriteAll(fd, header.data(), header.size());
  if (handOver) return sent && protocol::SendDescriptor(fd, input);
  std::vector<unsigned char> frame(4 + 65536);
  while (sent) {
    ssize_t got = read(input, frame.data() + 4, 65536);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "mvnprint: %s: %s\n", request.file.c_str(), std::strerror(errno));
      *readFailed = true;
      return sent;
    }
    std::uint32_t n = static_cast<std::uint32_t>(got);
    protocol::PutFrameLength(n, frame.data());
    sent = protocol::WriteAll(fd, frame.data(), 4 + n);
    if (n == 0) break;
  }
  return sent;
}

// Tells what the service's answer line says; the exit code.
int TellReply(const std::string& reply, bool sent, const Request& request) {
  if (protocol::IsOkReply(reply)) {
    unsigned long id = 0, bytes = 0;
    std::sscanf(reply.c_str() + std::strlen(protocol::kOkReply), "%lu %lu", &id, &bytes);
    if (bytes == 0)
      std::printf("mvnprint: job %lu on %s was empty: an empty job spools nothing\n", id, request.printer.c_str());
    else
      std::printf("mvnprint: job %lu printed on %s (%lu bytes)\n", id, request.printer.c_str(), bytes);
    return 0;
  }
  // No answer: the service ended (or was ended) before the job did; what
  // it had spooled is removed at its next start, so nothing was printed.
  std::fprintf(stderr, "mvnprint: %s\n",
               reply.rfind(protocol::kErrorReply, 0) == 0 ? reply.c_str() + std::strlen(protocol::kErrorReply)
               : sent ? "the spooler service stopped before the job ended: the job was not printed"
                      : "the spooler service closed the connection: the job was not printed");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  if (int code = ParseArguments(argc, argv, &request); code >= 0) return code;

  int input = 0;
  if (request.file != "-") {
    input = open(request.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (input < 0) {
      std::fprintf(stderr, "mvnprint: %s: %s\n", request.file.c_str(), std::strerror(errno));
      return 1;
    }
  }
  protocol::HandedFile handed;
  const bool handOver = protocol::FileRefusal(input, &handed).empty();

  int fd = ConnectToService();
  if (fd < 0) return 1;
  signal(SIGPIPE, SIG_IGN);
  bool readFailed = false;
  const bool sent = SendJob(fd, input, handOver, request, &readFailed);
  if (readFailed) return 1;
  shutdown(fd, SHUT_WR);

  std::string reply;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  close(fd);
  return TellReply(reply, sent, request);
}
