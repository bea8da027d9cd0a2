// Download benchmark: our slice engine (kzu-get, 3 slices) beside aria2c -x3 and
// curl, the same file from nginx on loopback, in one run:
//   1. 1 GiB unthrottled;
//   2. 256 MiB with nginx limiting each connection to 20 MB/s;
//   3. 256 MiB throttled, each downloader killed with SIGKILL part-way and
//      started again: the bytes nginx sent in all beside the file size;
//   4. a 2 MiB/s cap over about 10 s, beside aria2c's;
//   5. how long a stop takes during a silent HEAD and during the join.
// Prints MB/s, our ratios to the peers, resent bytes and our peak resident memory.
//
//   bench_download [--big-mib N] [--small-mib N]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "download/Downloader.h"
#include "tests/download/DownloadPeers.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kzu::test::Child;

// The name also names the nginx files and the output file, and command turns a URL, an output path
// and a resume flag into the executable and its arguments.
struct Tool {
  std::string name;
  std::function<std::pair<fs::path, std::vector<std::string>>(const std::string& url, const fs::path& out, bool resume)>
      command;
};

struct Run {
  double seconds = 0;
  int exitCode = -1;
  long rssKb = 0;
};

// Times from just before the child starts until wait returns. With killAfter above zero, it waits
// up to that many seconds for the child to exit on its own, polling every 5 ms, then sends SIGKILL
// without checking whether it already ended.
Run runTool(const Tool& tool, const std::string& url, const fs::path& out, bool resume, const fs::path& log,
            double killAfter = -1) {
  auto [exe, args] = tool.command(url, out, resume);
  const auto start = std::chrono::steady_clock::now();
  Child child(exe, args, log);
  if (killAfter > 0) {
    kzu::test::waitUntil([&] { return child.exited(); }, std::chrono::milliseconds(static_cast<int>(killAfter * 1000)),
                         std::chrono::milliseconds(5));
    child.kill(SIGKILL);
  }
  Run r;
  r.exitCode = child.wait();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.rssKb = child.maxResidentKb();
  return r;
}

void cleanOutputs(const fs::path& dir) {
  // Empties the output folder after each run, so the next tool starts without an output or partial
  // file left behind.
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
}

// Decimal megabytes: 256 MiB (268,435,456 bytes) in 2 s gives 134.2 MB/s.
double mbps(int64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  int64_t bigMiB = 1024, smallMiB = 256;
  // Options are read in pairs, so an unknown name is skipped along with the word after it, and a
  // last option with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--big-mib")) bigMiB = std::atoll(argv[i + 1]);
    if (!std::strcmp(argv[i], "--small-mib")) smallMiB = std::atoll(argv[i + 1]);
  }
  // A shift by 20 turns MiB into bytes: 1024 << 20 = 1,073,741,824.
  const int64_t big = bigMiB << 20, small = smallMiB << 20;
  kzu::test::Sandbox box("kzu-bench-dl");
  const fs::path www = box / "www", out = box / "out", logs = box / "logs";
  fs::create_directories(www);
  fs::create_directories(out);
  fs::create_directories(logs);
  std::printf("writing %lld MiB and %lld MiB source files...\n", static_cast<long long>(bigMiB),
              static_cast<long long>(smallMiB));
  kzu::test::writePatternFile(www / "big.bin", big, 1);
  kzu::test::writePatternFile(www / "small.bin", small, 2);
  const std::string bigSha = kzu::test::sha256OfFile(www / "big.bin");
  const std::string smallSha = kzu::test::sha256OfFile(www / "small.bin");
  // One name per downloader, so nginx's log tells their bytes apart.
  const std::vector<std::string> names{"kzu", "aria2c", "curl"};
  for (const auto& n : names) {
    // Hard links give every tool its own URL for the same bytes without copying the file.
    fs::create_hard_link(www / "big.bin", www / (n + "-big.bin"));
    fs::create_hard_link(www / "small.bin", www / (n + "-small.bin"));
  }

  const fs::path kzuGet = kzu::test::builtBinary("tools/kzu-get/kzu-get");
  const std::vector<Tool> tools{
      {"kzu",
       [&](const std::string& url, const fs::path& o, bool) {
         // The resume flag is ignored, so a restarted kzu-get gets the same arguments as the first
         // run.
         return std::pair{kzuGet, std::vector<std::string>{"-q", "-t", "3", url, o.string()}};
       }},
      {"aria2c",
       [](const std::string& url, const fs::path& o, bool resume) {
         std::vector<std::string> a{"-x3",
                                    "-s3",
                                    "-k1M",
                                    "-q",
                                    "--allow-overwrite=true",
                                    "--auto-file-renaming=false",
                                    "-d",
                                    o.parent_path().string(),
                                    "-o",
                                    o.filename().string(),
                                    url};
         // aria2c's -c and curl's "-C -" make the tool continue from the partial file left by a
         // killed run instead of starting over.
         if (resume) a.insert(a.begin(), "-c");
         return std::pair{fs::path("/usr/bin/aria2c"), a};
       }},
      {"curl",
       [](const std::string& url, const fs::path& o, bool resume) {
         std::vector<std::string> a{"-s", "-o", o.string(), url};
         if (resume) a.insert(a.begin(), {"-C", "-"});
         return std::pair{fs::path("/usr/bin/curl"), a};
       }},
  };

  // Reference: a plain copy of the big file.
  {
    const auto start = std::chrono::steady_clock::now();
    // copy_file fails when the target exists, which the cleanOutputs call after it prevents on the
    // next use of the folder.
    fs::copy_file(www / "big.bin", out / "copy.bin");
    std::printf("file copy (page cache to disk): %.0f MB/s\n",
                mbps(big, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
    cleanOutputs(out);
  }

  long peakRssKb = 0;
  // A rate of 0 selects the "/files/" path, and any other rate the "/slow/" path. Speeds are
  // pushed in tool order, so the printed ratios depend on kzu, aria2c and curl being the first,
  // second and third tools.
  auto speedRound = [&](const char* title, int64_t rate, const char* file, int64_t size, const std::string& sha) {
    kzu::test::Nginx nginx(box / ("nginx-" + std::string(file)), www, rate);
    std::printf("\n%s\n", title);
    std::vector<double> speeds;
    for (const auto& tool : tools) {
      const std::string uri = "/" + std::string(rate ? "slow" : "files") + "/" + tool.name + "-" + file + ".bin";
      const fs::path target = out / (tool.name + ".bin");
      const Run r = runTool(tool, nginx.url(uri), target, false, logs / (tool.name + ".log"));
      // A run is reported as ok only when it exits with 0 and its output hashes to the source's
      // SHA-256; its speed is recorded either way.
      const bool ok = r.exitCode == 0 && kzu::test::sha256OfFile(target) == sha;
      speeds.push_back(mbps(size, r.seconds));
      // The peak comes from kzu's speed runs only; the resume and speed-limit runs do not count
      // toward it.
      if (tool.name == "kzu") peakRssKb = std::max(peakRssKb, r.rssKb);
      std::printf("  %-7s %8.1f MB/s  %6.2f s  %s\n", tool.name.c_str(), speeds.back(), r.seconds,
                  ok ? "ok" : "WRONG FILE OR FAILED");
      cleanOutputs(out);
    }
    std::printf("  kzu / aria2c = %.2f   kzu / curl = %.2f   kzu / max(peers) = %.2f\n", speeds[0] / speeds[1],
                speeds[0] / speeds[2], speeds[0] / std::max(speeds[1], speeds[2]));
  };
  speedRound("unthrottled, big file", 0, "big", big, bigSha);
  speedRound("throttled to 20 MB/s per connection, small file", 20 * 1000 * 1000, "small", small, smallSha);

  {
    kzu::test::Nginx nginx(box / "nginx-resume", www, 20 * 1000 * 1000);
    std::printf("\nresume: killed part-way (40%% of the 3-connection time), then started again\n");
    // Three connections at 20 MB/s move 60e6 bytes a second, so 256 MiB takes about 4.47 s and the
    // kill comes at about 1.79 s.
    const double killAfter = 0.4 * static_cast<double>(small) / 60e6;
    std::vector<int64_t> resent;
    for (const auto& tool : tools) {
      const std::string uri = "/slow/" + tool.name + "-small.bin";
      const fs::path target = out / (tool.name + ".bin");
      runTool(tool, nginx.url(uri), target, true, logs / (tool.name + "-1.log"), killAfter);
      nginx.waitIdle();
      const Run r = runTool(tool, nginx.url(uri), target, true, logs / (tool.name + "-2.log"));
      const bool ok = r.exitCode == 0 && kzu::test::sha256OfFile(target) == smallSha;
      nginx.waitIdle();
      // Bytes sent for this URL over both runs, less the file size: 300,000,000 sent for
      // 268,435,456 means 31,564,544 bytes sent twice.
      resent.push_back(nginx.bytesSent(uri) - small);
      std::printf("  %-7s sent %lld for %lld: %lld bytes twice  %s\n", tool.name.c_str(),
                  static_cast<long long>(nginx.bytesSent(uri)), static_cast<long long>(small),
                  static_cast<long long>(resent.back()), ok ? "ok" : "WRONG FILE OR FAILED");
      cleanOutputs(out);
    }
    // When aria2c resent nothing, the ratio prints 0.0 instead of dividing by zero.
    std::printf("  kzu resent / aria2c resent = %.3f\n",
                resent[1] > 0 ? static_cast<double>(resent[0]) / static_cast<double>(resent[1]) : 0.0);
  }
  {
    // The cap across all slices: 2 MiB/s, about 10 s of file, from an
    // unthrottled nginx, beside aria2c's overall cap.
    kzu::test::Nginx nginx(box / "nginx-limit", www, 0);
    // 20 << 20 is 20 MiB, which takes about 10 s at 2 MiB/s.
    const int64_t limited = 20 << 20;
    kzu::test::writePatternFile(www / "limited.bin", limited, 3);
    std::printf("\nspeed limit 2 MiB/s (2048 KiB/s), %lld MiB, 3 connections\n", static_cast<long long>(limited >> 20));
    struct Capped {
      const char* name;
      fs::path exe;
      std::vector<std::string> args;
    };
    const fs::path target = out / "limited.bin";
    const std::string url = nginx.url("/files/limited.bin");
    const std::vector<Capped> capped{
        {"kzu", kzuGet, {"-q", "-t", "3", "-l", "2048", url, target.string()}},
        {"aria2c",
         "/usr/bin/aria2c",
         {"-x3", "-s3", "-k1M", "-q", "--max-overall-download-limit=2M", "--allow-overwrite=true",
          "--auto-file-renaming=false", "-d", out.string(), "-o", "limited.bin", url}},
    };
    for (const auto& c : capped) {
      const auto start = std::chrono::steady_clock::now();
      Child child(c.exe, c.args, logs / (std::string(c.name) + "-limit.log"));
      const int code = child.wait();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // 2 << 20 is 2,097,152 bytes a second, so 20 MiB in 10 s prints 1.000, and the same in 9 s
      // prints 1.111, above the goal.
      const double rate = static_cast<double>(limited) / seconds / (2 << 20);
      std::printf("  %-7s %6.2f s  %.3f of the limit (goal 0.90 to 1.10)  %s\n", c.name, seconds, rate,
                  code == 0 ? "ok" : "FAILED");
      cleanOutputs(out);
    }
  }

  {
    // How long a stop takes to end the download: while its HEAD waits on a
    // silent server, and while the parts are joined.
    std::printf("\ncancel latency (stop until the result is delivered)\n");
    kzu::test::DlServer server(www);
    // Starts a download whose progress callback stores the bytes received so far in done, waits up
    // to 120 s for ready (checking every 1 ms), then measures from stop() until the future has its
    // result.
    auto timeStop = [&](const std::string& url, const fs::path& target, const std::function<bool()>& ready,
                        std::atomic<int64_t>& done) {
      dl::Downloader d;
      auto f = d.start(url, target.string(), nullptr, [&](int64_t, int64_t got) { done = got; });
      kzu::test::waitUntil(ready, std::chrono::seconds(120), std::chrono::milliseconds(1));
      const auto stopped = std::chrono::steady_clock::now();
      d.stop();
      f.wait();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped).count();
      return std::pair{ms, f.get()};
    };
    std::atomic<int64_t> done{0};
    const auto began = std::chrono::steady_clock::now();
    // began is taken just before this call, so ready turns true 300 ms later, while the HEAD to
    // the silent URL is still waiting.
    auto [headMs, headResult] = timeStop(
        server.url("/slow?ms=60000"), out / "silent.bin",
        [&] { return std::chrono::steady_clock::now() - began > std::chrono::milliseconds(300); }, done);
    std::printf("  silent HEAD:  %7.1f ms  (goal under 100 ms)  %s\n", headMs, dl::resultName(headResult));
    done = 0;
    // The join has begun once the first part has become the half-joined file.
    auto [joinMs, joinResult] = timeStop(
        server.url("/files/big.bin"), out / "join.bin", [&] { return fs::exists(out / "join.bin.joining"); }, done);
    std::printf("  during join:  %7.1f ms  (goal under 100 ms)  %s\n", joinMs, dl::resultName(joinResult));
    // The UI never waits at all: it lets the download go.
    dl::Downloader d;
    d.start(server.url("/slow?ms=60000"), (out / "letgo.bin").string(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto letGo = std::chrono::steady_clock::now();
    // Only this call is timed; the download itself is left running.
    d.stopAndLetGo();
    std::printf("  let go (UI):  %7.3f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - letGo).count());
    // Called before cleanOutputs, so the download left running has up to 10 s to end before its
    // output folder is emptied.
    dl::Downloader::waitForLetGo(std::chrono::seconds(10));
    cleanOutputs(out);
  }

  // Dividing kilobytes by 1024 gives MiB: 20,480 KB prints 20.0 MiB.
  std::printf("\nkzu-get peak resident memory: %.1f MiB (goal: under 32 MiB)\n", static_cast<double>(peakRssKb) / 1024);
  return 0;
}
