// Whole processes timed in pairs: ours and an anchor run in turn (the
// order changing every round), each from fork to reap, with the CPU time
// the kernel accounts to it and the machine's load beside every round.
// The report gives the medians, the median of the pair-by-pair ratios and
// a MISSED line with the figure when the ratio is past its goal.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace mvnbench {

// The one-minute load average, as /proc/loadavg gives it (-1 unreadable).
inline double LoadAverage() {
  double load = -1;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  return load;
}

struct ProcessRun {
  double wall = -1;  // seconds from fork to reap
  double cpu = 0;    // user + system of the process and what it waited for
  long maxRssKiB = 0;  // its peak resident size
  bool ok = false;     // exited with 0
};

// Runs argv (searched on PATH) with its output thrown away, or into
// outputPath when given.
inline ProcessRun TimeProcess(const std::vector<std::string>& argv, const std::string& outputPath = "") {
  ProcessRun run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
    if (!freopen(out, "w", stdout)) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.maxRssKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The rounds of one pair.
struct PairRuns {
  std::vector<double> oursWall, anchorWall, oursCpu, anchorCpu, ratio, cpuRatio, load;
  bool failed = false;
};

// rounds x (ours, anchor) in turn; ours first in even rounds. Each side is
// a function giving one run; a failed run ends the pair.
inline PairRuns RunPairs(int rounds, const std::function<ProcessRun()>& ours,
                         const std::function<ProcessRun()>& anchor) {
  PairRuns runs;
  for (int round = 0; round < rounds; ++round) {
    runs.load.push_back(LoadAverage());
    ProcessRun a, b;
    if (round % 2 == 0) {
      a = ours();
      b = anchor();
    } else {
      b = anchor();
      a = ours();
    }
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "round %d: a run failed (ours %d, anchor %d)\n", round, a.ok, b.ok);
      runs.failed = true;
      return runs;
    }
    runs.oursWall.push_back(a.wall);
    runs.anchorWall.push_back(b.wall);
    runs.oursCpu.push_back(a.cpu);
    runs.anchorCpu.push_back(b.cpu);
    runs.ratio.push_back(a.wall / b.wall);
    runs.cpuRatio.push_back(b.cpu > 0 ? a.cpu / b.cpu : 0);
  }
  return runs;
}

// One line per pair: medians of wall and CPU, the median pair ratio, the
// load over the rounds; then the goal, with MISSED and the figure when the
// median pair ratio is past it. True when the goal was met.
//
// pause (seconds, with its name) is time our side waits because its
// protocol prescribes it: it is shown apart, the goal is checked on our
// wall time less it, and the ratio with it counted is printed beside.
inline bool ReportPair(const char* ours, const char* anchor, const PairRuns& runs, double goal, double pause = 0,
                       const char* pauseName = "prescribed pauses") {
  if (runs.failed || runs.ratio.empty()) {
    std::printf("%s / %s: no figure (a run failed)  !!! MISSED !!!\n", ours, anchor);
    return false;
  }
  std::vector<double> ratio = runs.ratio;
  if (pause > 0) {
    for (std::size_t i = 0; i < ratio.size(); ++i) ratio[i] = (runs.oursWall[i] - pause) / runs.anchorWall[i];
  }
  double median = MedianOf(ratio);
  auto [low, high] = std::minmax_element(runs.load.begin(), runs.load.end());
  std::printf("%-28s wall %8.3f s  cpu %8.3f s\n", ours, MedianOf(runs.oursWall), MedianOf(runs.oursCpu));
  if (pause > 0) {
    std::printf("%-28s wall %8.3f s  (%s %.0f ms taken off)\n", "  less its pauses", MedianOf(runs.oursWall) - pause,
                pauseName, pause * 1000);
  }
  std::printf("%-28s wall %8.3f s  cpu %8.3f s\n", anchor, MedianOf(runs.anchorWall), MedianOf(runs.anchorCpu));
  std::printf("  ratio%s (median of %zu interleaved pairs): wall %.2f (min %.2f, max %.2f), cpu %.2f; load %.2f to %.2f\n",
              pause > 0 ? " less the pauses" : "", ratio.size(), median, *std::min_element(ratio.begin(), ratio.end()),
              *std::max_element(ratio.begin(), ratio.end()), MedianOf(runs.cpuRatio), *low, *high);
  if (pause > 0) {
    std::printf("  ratio with the pauses counted: wall %.2f (min %.2f, max %.2f)\n", MedianOf(runs.ratio),
                *std::min_element(runs.ratio.begin(), runs.ratio.end()),
                *std::max_element(runs.ratio.begin(), runs.ratio.end()));
  }
  bool met = median <= goal;
  std::printf("  goal %.2f or less%s: %s%.2f\n", goal, pause > 0 ? " (pauses apart)" : "",
              met ? "met, " : "!!! MISSED !!! ", median);
  return met;
}

}  // namespace mvnbench
