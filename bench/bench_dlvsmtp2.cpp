// dlvsmtp2 delivering a 50 MiB job, as a process of its own that loads the
// module, sends the job (the module connects, greets, sends the mail and
// quits) and unloads it, against curl sending the very mail dlvsmtp2 sent
// (as the sink kept it) as a process of its own to the same server: each
// side pays for its start, its connection and its log-on. The server is
// the sink of smtpsink.h on the loopback port 25 (the module's port is
// fixed), in a network namespace of the program's own.
//
// The pairs are interleaved (the order changes every round); the program
// prints the medians, the median of the pair-by-pair ratios, the CPU
// ratio, the load over the rounds and MISSED with the figure when the
// module takes more than 1.3 x curl.
//
//   bench_dlvsmtp2 [--rounds=7] [--mib=50]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/processpair.h"
#include "bench/smtpsink.h"
#include "lib/config.h"
#include "platform/module/module.h"
#include "tests/support/network.h"
#include "tests/support/tempdir.h"
#include "tests/support/testheap.h"

namespace mvntest {
namespace {
CSTATICOBJECT<TestHeap> g_heap;
}
TestHeap& Heap() { return *g_heap; }
}  // namespace mvntest

namespace {

using InitializeFn = void* (*)(CCONFIG*);
using TerminateFn = int (*)(void*);
using SendFileFn = bool (*)(void*, const char*);

constexpr double kGoal = 1.3;

// The module's side, run as "bench_dlvsmtp2 --send INI JOB": the module
// loaded, its record made from the settings, one SendFile, unloaded; 0
// when the send succeeded.
int ModuleSend(const char* ini, const char* job) {
  mvntest::TestRoot root;
  return mvntest::RunOnHeap(mvntest::g_heap, [&] {
    HMODULE module = LoadLibraryA(MVN_DLVSMTP2_PATH);
    if (!module) return 1;
    auto initialize = reinterpret_cast<InitializeFn>(GetProcAddress(module, "Initialize"));
    auto terminate = reinterpret_cast<TerminateFn>(GetProcAddress(module, "Terminate"));
    auto sendFile = reinterpret_cast<SendFileFn>(GetProcAddress(module, "SendFile"));
    void* record = nullptr;
    {
      CCONFIGINI config(ini);
      config.OpenSection("MVNCSEND", false);
      record = initialize(&config);
    }
    bool sent = record && sendFile(record, job);
    if (record) terminate(record);
    FreeLibrary(module);
    return sent ? 0 : 1;
  });
}

// A job file as the send client writes it with its text encoding: lines of
// 64 characters and CR LF.
void WriteJob(const std::string& path, std::size_t size) {
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$#";
  std::mt19937 random(42);
  FILE* out = std::fopen(path.c_str(), "wb");
  std::string line(66, '\r');
  line[65] = '\n';
  for (std::size_t written = 0; written < size; written += line.size()) {
    for (int i = 0; i < 64; ++i) line[i] = alphabet[random() & 63];
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--send") == 0) return ModuleSend(argv[2], argv[3]);
  int rounds = 7;
  double mib = 50;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(5, std::atoi(argv[i] + 9));
    else if (std::strncmp(argv[i], "--mib=", 6) == 0) mib = std::atof(argv[i] + 6);
    else {
      std::fprintf(stderr, "usage: bench_dlvsmtp2 [--rounds=N (5 or more)] [--mib=M]\n");
      return 2;
    }
  }
  std::string reason;
  if (!mvntest::EnterPrivateNetwork(&reason)) {
    std::fprintf(stderr, "bench_dlvsmtp2: %s\n", reason.c_str());
    return 1;
  }
  mvntest::TempDir dir;
  std::string job = dir / "job.txt";
  std::string mail = dir / "module-mail.eml";
  std::string ini = dir / "MVNCSEND.INI";
  WriteJob(job, static_cast<std::size_t>(mib * 1024 * 1024));
  mvntest::WriteFile(ini, "[MVNCSEND]\r\nSMTPServer=127.0.0.1\r\nSMTPSendTo=fax@server.example\r\n"
                          "SMTPSentFrom=bench@desk.example\r\n");
  pid_t sink = mvnbench::StartSink(25, mail);
  if (sink < 0) return 1;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto module = [&] { return mvnbench::TimeProcess({self, "--send", ini, job}); };
  auto curl = [&] {
    return mvnbench::TimeProcess({"curl", "-s", "-S", "smtp://127.0.0.1:25", "--mail-from", "bench@desk.example",
                                  "--mail-rcpt", "fax@server.example", "-T", mail});
  };
  int status = 0;
  // One send of each first, not counted: the sink keeps the module's mail
  // for curl, and both programs are in the page cache.
  if (!module().ok || !std::filesystem::exists(mail) || !curl().ok) {
    std::fprintf(stderr, "bench_dlvsmtp2: the first sends failed (is curl installed?)\n");
    status = 1;
  } else {
    std::printf("A %.2f MiB job delivered by dlvsmtp2 to the sink on the loopback, whole processes\n"
                "(start, module loaded, connect, HELO, the mail, QUIT); curl sends the same %ju bytes\n",
                mib, static_cast<std::uintmax_t>(std::filesystem::file_size(mail)));
    mvnbench::PairRuns runs = mvnbench::RunPairs(rounds, module, curl);
    if (!mvnbench::ReportPair("dlvsmtp2 (SendFile)", "curl", runs, kGoal)) status = 3;
  }
  kill(sink, SIGKILL);
  waitpid(sink, nullptr, 0);
  return status;
}
