// Throughput of the LZSS coder on 50 MiB of page-description-like data and
// on 50 MiB of random bytes, next to zlib's deflate at level 6 (what
// "gzip -6" compresses with) on the same data: both in this process, both
// reading the input from memory and counting their output, so the pair
// compares the coders and nothing else. Five rounds or more, the two coders
// in turn (the order changing every round); the medians, the median of the
// pair-by-pair ratios and the load are printed.
//
//   build/release/bench/bench_lzss [--rounds=5]
//
// "MB/s" is the input rate; "size" is output size / input size.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processpair.h"
#include "sendclient/lzss.h"
#include "tests/support/random.h"

namespace {

constexpr std::size_t kSize = 50u << 20;

using mvntest::Random;

// Print-job text: coordinates and operators, font and colour changes, text
// runs, page structure comments, and now and then a block of binary image
// data (a noisy gradient with flat stretches).
std::vector<BYTE> PostScriptLike(std::size_t size) {
  static const char* const kOps[] = {"moveto", "lineto", "rlineto", "curveto", "closepath stroke",
                                     "fill", "gsave", "grestore", "newpath", "translate",
                                     "0 setgray", "1 setlinewidth", "rectfill", "clip"};
  static const char* const kWords[] = {"Invoice", "total", "amount", "the", "of", "Customer",
                                       "Reference", "page", "and", "payable", "within", "days"};
  Random random(2024);
  std::string out;
  out.reserve(size + 70000);
  out += "%!PS-Adobe-3.0\n%%Creator: report writer\n%%Pages: (atend)\n%%EndComments\n";
  unsigned page = 1;
  char line[160];
  while (out.size() < size) {
    const unsigned pick = random.Below(100);
    if (pick < 55) {
      std::snprintf(line, sizeof line, "%u.%02u %u.%02u %s\n", random.Below(612), random.Below(100),
                    random.Below(792), random.Below(100), kOps[random.Below(14)]);
      out += line;
    } else if (pick < 75) {
      out += "(";
      for (unsigned n = 1 + random.Below(8); n > 0; --n) {
        out += kWords[random.Below(12)];
        out += n > 1 ? " " : "";
      }
      std::snprintf(line, sizeof line, ") %u %u moveto show\n", random.Below(612), random.Below(792));
      out += line;
    } else if (pick < 85) {
      std::snprintf(line, sizeof line, "/F%u %u selectfont %.3f %.3f %.3f setrgbcolor\n", random.Below(6),
                    8 + random.Below(10), random.Below(1000) / 1000.0, random.Below(1000) / 1000.0,
                    random.Below(1000) / 1000.0);
      out += line;
    } else if (pick < 87) {
      std::snprintf(line, sizeof line, "showpage\n%%%%Page: %u %u\n%%%%BeginPageSetup\n/pagesave save def\n",
                    page, page);
      out += line;
      ++page;
    } else if (pick < 88) {
      // Binary image: rows of a gradient with noise and flat runs.
      const unsigned width = 64 + random.Below(512);
      const unsigned rows = 8 + random.Below(64);
      std::snprintf(line, sizeof line, "%u %u 8 [%u 0 0 -%u 0 %u]\n%%%%BeginBinary: %u\n", width, rows,
                    width, rows, rows, width * rows);
      out += line;
      for (unsigned y = 0; y < rows; ++y) {
        for (unsigned x = 0; x < width; ++x) {
          unsigned v = (x * 255 / width + y) & 0xFF;
          if (random.Below(4) == 0) v ^= random.Below(16);
          if ((x / 32) % 3 == 0) v = 0xFF;
          out += static_cast<char>(v);
        }
      }
      out += "\n%%EndBinary\n";
    } else {
      out += "  ";
      out.append(random.Below(30), ' ');
      out += "% layout\n";
    }
  }
  out.resize(size);
  return std::vector<BYTE>(out.begin(), out.end());
}

std::vector<BYTE> RandomData(std::size_t size) {
  Random random(7);
  std::vector<BYTE> out(size);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random.Next();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// Counts what the coder writes, so the output costs nothing but the call.
struct CountingSink {
  std::size_t count = 0;
  std::uint32_t mix = 0;
  bool Put(BYTE b) {
    ++count;
    mix = mix * 31 + b;
    return true;
  }
};

// What the coder wrote, kept, so that the compiler keeps the coding.
volatile std::uint32_t g_mix = 0;

struct Coded {
  double seconds = -1;
  std::size_t size = 0;
};

Coded Lzss(const std::vector<BYTE>& data) {
  auto start = std::chrono::steady_clock::now();
  CLZSSMEMORYSOURCE source(data.data(), data.size());
  CountingSink sink;
  bool ok = LzssEncode(source, sink);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_mix = sink.mix;
  return ok ? Coded{seconds, sink.count} : Coded{};
}

// deflate at level 6 with gzip's framing, its output into one 64 KiB
// buffer over and over, counted.
Coded Deflate6(const std::vector<BYTE>& data) {
  auto start = std::chrono::steady_clock::now();
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<Bytef> out(65536);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  std::size_t size = 0;
  int result;
  do {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    result = deflate(&stream, Z_FINISH);
    size += out.size() - stream.avail_out;
  } while (result == Z_OK || result == Z_BUF_ERROR);
  deflateEnd(&stream);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result == Z_STREAM_END ? Coded{seconds, size} : Coded{};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(5, std::atoi(argv[i] + 9));
    } else {
      std::fprintf(stderr, "usage: bench_lzss [--rounds=N (5 or more)]\n");
      return 2;
    }
  }
  const std::vector<BYTE> inputs[] = {PostScriptLike(kSize), RandomData(kSize)};
  const char* names[] = {"postscript", "random"};
  std::printf("LZSS against deflate -6, both in memory, %.0f MiB each; medians of %d interleaved rounds\n",
              kSize / 1048576.0, rounds);
  std::printf("%-11s | %8s %8s %6s | %8s %8s %6s | %6s (min-max)   | %s\n", "input", "lzss s", "MB/s", "size",
              "zlib s", "MB/s", "size", "ratio", "load");
  for (int which = 0; which < 2; ++which) {
    const std::vector<BYTE>& data = inputs[which];
    std::vector<double> lzss, zlib, ratio;
    std::size_t lzssSize = 0, zlibSize = 0;
    double lowLoad = 1e9, highLoad = 0;
    for (int round = 0; round < rounds; ++round) {
      double load = mvnbench::LoadAverage();
      lowLoad = std::min(lowLoad, load);
      highLoad = std::max(highLoad, load);
      Coded a, b;
      if (round % 2 == 0) {
        a = Lzss(data);
        b = Deflate6(data);
      } else {
        b = Deflate6(data);
        a = Lzss(data);
      }
      if (a.seconds < 0 || b.seconds < 0) {
        std::fprintf(stderr, "a coder failed\n");
        return 1;
      }
      lzss.push_back(a.seconds);
      zlib.push_back(b.seconds);
      ratio.push_back(a.seconds / b.seconds);
      lzssSize = a.size;
      zlibSize = b.size;
    }
    double mb = static_cast<double>(data.size()) / 1e6;
    double l = mvnbench::MedianOf(lzss), z = mvnbench::MedianOf(zlib);
    std::printf("%-11s | %8.3f %8.1f %6.3f | %8.3f %8.1f %6.3f | %6.2f (%.2f-%.2f) | %.1f to %.1f\n", names[which], l,
                mb / l, static_cast<double>(lzssSize) / data.size(), z, mb / z,
                static_cast<double>(zlibSize) / data.size(), mvnbench::MedianOf(ratio),
                *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
                lowLoad, highLoad);
  }
  return 0;
}
