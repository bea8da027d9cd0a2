// kzu-get: fetch one file with the box's slice download engine.
//
//   kzu-get [-t THREADS] [-l KIB] [-q] URL TARGET
//
// -l caps the whole download (all slices together) at KIB KiB per second.
//
// A second run with the same URL and TARGET resumes where the first ended (also
// after Ctrl-C, which stops cleanly with status 6, or a crash). A
// progress line (bytes, speed, time left) goes to standard error unless -q.
// Exit status: the engine's result (0 Success, 6 Canceled, 16 SliceFailed,
// 17 NetworkInitFailed, 18 Incomplete, 19 AssembleFailed), 2 for bad arguments.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "download/Downloader.h"
#include "download/HttpLog.h"
#include "support/Log.h"

namespace {

// Ctrl-C asks the engine to stop, so the index is saved and a rerun resumes.
volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

std::string human(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
  return buf;
}

std::string duration(int64_t seconds) {
  if (seconds < 0) return "--:--";
  char buf[32];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return buf;
}

int usage() {
  std::fprintf(stderr, "usage: kzu-get [-t THREADS] [-l KIB] [-q] URL TARGET\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dl::Options options;
  bool quiet = false;
  std::string url, target;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-t" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (!end || *end || n < 1 || n > 64) return usage();
      options.threadCount = static_cast<int>(n);
    } else if (arg == "-l" && i + 1 < argc) {
      char* end = nullptr;
      const long long kib = std::strtoll(argv[++i], &end, 10);
      if (!end || *end || kib < 0) return usage();
      options.limitBytesPerSecond = kib * 1024;
    } else if (arg == "-q") {
      quiet = true;
    } else if (arg == "-v") {
      kzu::log::addSink(
          [](const kzu::log::Record& r) {
            const char* tag = r.level >= kzu::log::Level::Error ? "FATAL" : "INFO ";
            std::fprintf(stderr, "%s %.*s\n", tag, static_cast<int>(r.text.size()), r.text.data());
          },
          {dl::kLogTag});
    } else if (url.empty()) {
      url = arg;
    } else if (target.empty()) {
      target = arg;
    } else {
      return usage();
    }
  }
  if (url.empty() || target.empty()) return usage();

  std::mutex lineMutex;
  std::atomic<int64_t> speed{0};
  dl::Downloader downloader;
  downloader.setOptions(options);
  auto onProgress = [&](int64_t total, int64_t done) {
    if (quiet) return;
    const int64_t rate = speed.load();
    std::string line = human(static_cast<double>(done));
    if (total >= 0) {
      char pct[16];
      std::snprintf(pct, sizeof pct, " (%.1f%%)",
                    total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0);
      line += " / " + human(static_cast<double>(total)) + pct;
    }
    line += "  " + human(static_cast<double>(rate)) + "/s  left " +
            duration(total >= 0 && rate > 0 ? (total - done) / rate : -1);
    std::lock_guard lock(lineMutex);
    std::fprintf(stderr, "\r%-70s", line.c_str());
    std::fflush(stderr);
  };
  auto future = downloader.start(url, target, nullptr, onProgress, [&](int64_t bps) { speed = bps; });
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (interrupted) downloader.stop();
  const dl::Result result = future.get();
  downloader.wait();
  {
    std::lock_guard lock(lineMutex);
    if (!quiet) std::fprintf(stderr, "\n");
    std::fprintf(stderr, "%s\n", dl::resultName(result));
  }
  return static_cast<int>(result);
}
