/*
 * Watches started game clients from detached threads. WatchClient records the start through
 * ClientRuns, adds the pid to a shared set and starts a thread that loops on waitChild until an
 * exit code comes back. finish then caps the log and completes the run record. For a non-zero code
 * or a quick exit, it also passes a ClientEnd with the log's last lines to the sink. All shared
 * state lives in one WatchState reached through state(), each part under its own mutex.
 */
#include "game/adapters/ClientWatch.h"

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "game/adapters/ClientRuns.h"
#include "lib/launcher_process/vad/common/LogLine.h"
#include "platform/Platform.h"

namespace GameInterface {
namespace fs = std::filesystem;

namespace {

// Never destroyed: the watcher threads are detached and may still run while
// the process exits and static objects go.
struct WatchState {
  std::mutex contextMutex;
  ClientContext context;
  std::mutex sinkMutex;  // held while the sink runs, so clearing it waits for a call in flight
  ClientEndSink sink;
  // Raised before the watching thread starts and lowered as its last step, after finish.
  std::atomic<int> watched{0};
  std::mutex runningMutex;
  std::set<int> running;  // process ids of the watched clients
};

WatchState& state() {
  static WatchState* s = new WatchState;
  return *s;
}

std::int64_t nowSeconds() {
  // Wall-clock seconds since the epoch, the unit ClientRun uses for start and end.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Keeps the head and the tail of a log that grew past the cap.
void capLog(const fs::path& log) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  // Only a log above kClientLogCap is cut: a 3 MiB log keeps its first and last 512 KiB plus a
  // note that 2097152 bytes were left out. A file_size error leaves the file as it is.
  if (ec || size <= kClientLogCap) return;
  std::ifstream in(log, std::ios::binary);
  std::string head(kClientLogCap / 2, '\0'), tail(kClientLogCap / 2, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  in.seekg(static_cast<std::streamoff>(size - tail.size()));
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  const std::string cut = fmt::format("\n…（日志过长，中间 {} 字节已省略）…\n", size - head.size() - tail.size());
  (void)kzu::platform::writeFileAtomic(log, head + cut + tail);
}

void finish(ClientEnd end, std::chrono::milliseconds quickExit, std::chrono::steady_clock::time_point started) {
  end.end = nowSeconds();
  // quick is measured on the steady clock from the time WatchClient took, so a wall-clock change
  // does not turn a run quick.
  end.quick = std::chrono::steady_clock::now() - started < quickExit;
  capLog(end.log);
  // An untracked end only gets its log capped.
  if (!end.tracked) return;
  // The start passed here matches the one add stored in WatchClient, which is how finish finds the
  // open run.
  if (!ClientRuns::box().finish({end.game, end.zone, end.start, end.end, end.exitCode})) {
    KZU_LOGE("无法写入游戏运行记录 {}", (kzu::platform::mainFolder() / "client-runs.txt").string());
  }
  // A clean exit after the quick-exit time is not reported.
  if (end.exitCode == 0 && !end.quick) return;
  end.lastLines = LastLines(end.log, 12);
  // Calling the sink under sinkMutex is what makes SetClientEndSink(nullptr) wait for a call in
  // flight.
  std::lock_guard<std::mutex> lock(state().sinkMutex);
  if (state().sink) state().sink(end);
}

}  // namespace

void SetClientContext(ClientContext context) {
  std::lock_guard<std::mutex> lock(state().contextMutex);
  state().context = std::move(context);
}

ClientContext CurrentClientContext() {
  std::lock_guard<std::mutex> lock(state().contextMutex);
  return state().context;
}

void SetClientEndSink(ClientEndSink sink) {
  std::lock_guard<std::mutex> lock(state().sinkMutex);
  state().sink = std::move(sink);
}

fs::path ClientLogFile(const std::string& game, bool windows) {
  std::string name = game;
  // A name like "../x", one holding a separator or NUL, or an empty name becomes "game", e.g.
  // logs/game.client.log; all such names share that file.
  const bool unsafe = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos;
  if (unsafe) name = "game";
  return kzu::platform::mainFolder() / "logs" / (name + (windows ? ".wine.log" : ".client.log"));
}

void WatchClient(int pid, ClientEnd end, std::chrono::milliseconds quickExit) {
  // The count and the pid are registered before the thread starts, so WatchedClients and
  // ClientRunning already see the client when WatchClient returns.
  ++state().watched;
  {
    std::lock_guard<std::mutex> lock(state().runningMutex);
    state().running.insert(pid);
  }
  // Recorded at once: a box closed before its client still keeps the start.
  if (end.tracked && !ClientRuns::box().add({end.game, end.zone, end.start, 0, -1})) {
    KZU_LOGE("无法写入游戏运行记录 {}", (kzu::platform::mainFolder() / "client-runs.txt").string());
  }
  const auto started = std::chrono::steady_clock::now();
  // The thread is detached, so the watched count is the only sign that it has ended.
  std::thread([pid, end = std::move(end), quickExit, started]() mutable {
    // Polled: the client may run for hours; a short sleep costs nothing.
    std::optional<int> code;
    while (!(code = kzu::platform::waitChild(pid, 500))) {
    }
    end.exitCode = *code;
    {
      std::lock_guard<std::mutex> lock(state().runningMutex);
      state().running.erase(pid);
    }
    // An exception escaping the thread function would call std::terminate; catching it here also
    // lets the count below still drop.
    try {
      finish(std::move(end), quickExit, started);
    } catch (const std::exception& e) {
      KZU_LOGE("游戏结束处理失败: {}", e.what());
    }
    --state().watched;
  }).detach();
}

int WatchedClients() { return state().watched.load(); }

bool ClientRunning(int pid) {
  std::lock_guard<std::mutex> lock(state().runningMutex);
  return state().running.count(pid) != 0;
}

// Reads at most the last 65536 bytes and strips trailing line breaks, then steps back over count
// line breaks. For "a\nb\nc\n" with count 2 it returns "b\nc". With fewer lines than count it
// returns the whole text; a missing file or one of only line breaks gives an empty string.
std::string LastLines(const fs::path& file, int count) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > 65536 ? size - 65536 : 0;
  in.seekg(from);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return {};
  size_t at = text.size();
  for (int n = 0; n < count && at != std::string::npos && at > 0; ++n) {
    at = text.rfind('\n', at - 1);
  }
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::string ClientEndText(const ClientEnd& end) {
  std::string what;
  // The seconds shown come from the wall-clock start and end. A zero code means the end was quick,
  // so only the time is named.
  if (end.exitCode != 0) {
    what = fmt::format("游戏客户端 {} 启动后 {} 秒退出，退出码 {}。", end.exe.filename().string(), end.end - end.start,
                       end.exitCode);
  } else {
    what = fmt::format("游戏客户端 {} 启动后 {} 秒就退出了。", end.exe.filename().string(), end.end - end.start);
  }
  std::string text = what + "\n\n";
  if (!end.lastLines.empty())
    text += (end.windows ? "Wine 日志的最后几行：\n" : "日志的最后几行：\n") + end.lastLines + "\n\n";
  // The full log's path always ends the text, even when no last lines were read.
  text += "完整日志：" + end.log.string();
  return text;
}

}  // namespace GameInterface
