// The SMTP engine sending a 50 MiB job as the attachment of a mail, as a
// process of its own that starts, connects, greets, sends and quits,
// against curl sending the identical MIME message (the one the engine
// sent, as the sink kept it) as a process of its own to the same server:
// each side pays for its start, its connection and its log-on. The server
// is the sink of smtpsink.h on the loopback (in a network namespace of the
// program's own), so the time is the clients'.
//
// The engine's dialogue holds pauses its protocol prescribes: the command
// pause (integer parameter 1) after the connection is made and after each
// command before its reply is looked at (twice after HELO), and the pause
// after the socket is closed. curl has neither. The first, uncounted send
// runs with the engine's log; the states it entered, as the log names
// them, give the prescribed pauses of the dialogue, which are shown apart
// and named: the goal is checked on the engine's time less them, and the
// ratio with them counted is printed beside.
//
// The pairs are interleaved (the order changes every round); the program
// prints the medians, the median of the pair-by-pair ratios, the CPU
// ratio, the load over the rounds and MISSED with the figure when the
// engine, its prescribed pauses taken off, takes more than 1.3 x curl.
//
//   bench_smtpengine [--rounds=7] [--mib=50]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/enginepauses.h"
#include "bench/processpair.h"
#include "bench/smtpsink.h"
#include "smtpengine/smtpengine.h"
#include "tests/support/network.h"
#include "tests/support/tempdir.h"

using namespace mvn::smtpengine;

namespace {

constexpr std::uint16_t kSinkPort = 2526;
constexpr double kGoal = 1.3;

// The engine's side, run as "bench_smtpengine --send JOB [LOG]": one
// channel, the whole dialogue with the engine's defaults, 0 when the
// server took the mail; with LOG the channel writes its log there.
int EngineSend(const char* job, const char* log) {
  if (smeAttach(1) != 1) return 1;
  if (log && smeStringParam(0, 20, log) <= 0) return 1;
  smeIntegerParam(0, SME_PARAM_SMTP_PORT, kSinkPort);
  int result = smeSmtpConnect(0, "127.0.0.1", "<bench@desk.example>", nullptr);
  if (result == 0)
    result = smeSendEmail(0, "<fax@server.example>", nullptr, nullptr, "MVN::SEND,SENDER-DEFAULTS=no", "", job);
  if (result == 0) result = smeClose(0);
  EngineRelease();
  return result == 0 ? 0 : 1;
}

void WriteJob(const std::string& path, std::size_t size) {
  std::mt19937 random(42);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  mvntest::WriteFile(path, data);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--send") == 0)
    return EngineSend(argv[2], argc == 4 ? argv[3] : nullptr);
  int rounds = 7;
  double mib = 50;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(5, std::atoi(argv[i] + 9));
    else if (std::strncmp(argv[i], "--mib=", 6) == 0) mib = std::atof(argv[i] + 6);
    else {
      std::fprintf(stderr, "usage: bench_smtpengine [--rounds=N (5 or more)] [--mib=M]\n");
      return 2;
    }
  }
  std::string reason;
  if (!mvntest::EnterPrivateNetwork(&reason)) {
    std::fprintf(stderr, "bench_smtpengine: %s\n", reason.c_str());
    return 1;
  }
  mvntest::TempDir dir;
  std::string job = dir / "job.bin";
  std::string mail = dir / "engine-mail.eml";
  WriteJob(job, static_cast<std::size_t>(mib * 1024 * 1024));
  pid_t sink = mvnbench::StartSink(kSinkPort, mail);
  if (sink < 0) return 1;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto engine = [&] { return mvnbench::TimeProcess({self, "--send", job}); };
  std::string url = "smtp://127.0.0.1:" + std::to_string(kSinkPort);
  auto curl = [&] {
    return mvnbench::TimeProcess({"curl", "-s", "-S", url, "--mail-from", "bench@desk.example", "--mail-rcpt",
                                  "fax@server.example", "-T", mail});
  };
  int status = 0;
  // One send of each first, not counted: the engine's with its log, which
  // gives the dialogue's prescribed pauses; the sink keeps the engine's
  // mail for curl, and both programs are in the page cache.
  std::string log = dir / "engine.log";
  mvnbench::EnginePauses pauses;
  if (!mvnbench::TimeProcess({self, "--send", job, log}).ok || !std::filesystem::exists(mail) || !curl().ok) {
    std::fprintf(stderr, "bench_smtpengine: the first sends failed (is curl installed?)\n");
    status = 1;
  } else if (!(pauses = mvnbench::EnginePausesFromLog(log)).read || pauses.closes != 1) {
    std::fprintf(stderr, "bench_smtpengine: the engine's log shows no whole dialogue\n");
    status = 1;
  } else {
    std::filesystem::remove(log);
    std::printf("A %.2f MiB job as a mail's attachment to the sink on the loopback, whole processes\n"
                "(start, connect, HELO, the mail, QUIT); curl sends the same %ju bytes\n",
                mib, static_cast<std::uintmax_t>(std::filesystem::file_size(mail)));
    std::printf("prescribed pauses %.0f ms, from the states the engine's log shows: %s\n", pauses.Seconds() * 1000,
                pauses.Describe().c_str());
    mvnbench::PairRuns runs = mvnbench::RunPairs(rounds, engine, curl);
    if (!mvnbench::ReportPair("engine (smeSendEmail)", "curl", runs, kGoal, pauses.Seconds())) status = 3;
  }
  kill(sink, SIGKILL);
  waitpid(sink, nullptr, 0);
  return status;
}
