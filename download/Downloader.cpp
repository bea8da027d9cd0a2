#include "download/Downloader.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "download/ClientCheck.h"
#include "download/EntryHandler.h"
#include "download/IndexFile.h"

namespace dl {
namespace {

// Downloads let go and not yet ended. Never destroyed: they may end during exit.
struct LetGo {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};
LetGo& letGo() {
  static LetGo* instance = new LetGo;
  return *instance;
}

}  // namespace

const char* resultName(Result result) {
  switch (result) {
    case Result::Success: return "Success";
    case Result::Canceled: return "Canceled";
    case Result::SliceFailed: return "SliceFailed";
    case Result::NetworkInitFailed: return "NetworkInitFailed";
    case Result::Incomplete: return "Incomplete";
    case Result::AssembleFailed: return "AssembleFailed";
  }
  return "Unknown";
}

Downloader::Downloader() = default;

Downloader::~Downloader() {
  stop();
  wait();
}

void Downloader::setOptions(const Options& options) { options_ = options; }
Options Downloader::options() const { return options_; }

std::future<Result> Downloader::start(const std::string& url, const std::string& targetPath, ResultCallback onResult,
                                      ProgressCallback onProgress, SpeedCallback onSpeed) {
  if (thread_.joinable()) {
    if (state_ && state_->finished) thread_.join();
    else return {};
  }
  // A fresh state per download: a late timer tick of the last one touches only its own.
  state_ = std::make_shared<DownloadState>();
  state_->url = url;
  state_->targetPath = targetPath;
  state_->options = options_;
  state_->onResult = std::move(onResult);
  state_->onProgress = std::move(onProgress);
  state_->onSpeed = std::move(onSpeed);
  std::future<Result> future = state_->promise.get_future();
  std::unique_lock gate(state_->startGate);
  thread_ = std::thread([state = state_] {
    { std::lock_guard started(state->startGate); }
    EntryHandler(state).run();
    // Nothing after this touches the front object, which may be gone.
    std::lock_guard lock(letGo().mutex);
    state->finished = true;
    if (state->letGo) {
      --letGo().running;
      letGo().ended.notify_all();
    }
  });
  gate.unlock();  // `gate` refers to the state, which the thread keeps alive
  return future;
}

void Downloader::stop() {
  if (state_) state_->stop = true;
}

void Downloader::wait() {
  if (!thread_.joinable()) return;
  // Released from its own result callback: the thread ends right after it.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

void Downloader::stopAndLetGo() {
  stop();
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(letGo().mutex);
    if (!state_->finished) {
      state_->letGo = true;
      ++letGo().running;
    }
  }
  thread_.detach();
}

bool Downloader::waitForLetGo(std::chrono::milliseconds timeout) {
  std::unique_lock lock(letGo().mutex);
  return letGo().ended.wait_for(lock, timeout, [] { return letGo().running == 0; });
}

int Downloader::removeDownloadFiles(const std::string& index) {
  // An index that cannot be read names no parts; it is still removed.
  IndexData data;
  if (!readIndex(index, data)) data.slices.clear();
  const std::string suffix = ".efdindex";
  std::string target = index;
  if (target.size() >= suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0)
    target.resize(target.size() - suffix.size());
  int removed = 0;
  std::error_code ec;
  for (size_t i = 0; i < data.slices.size(); ++i)
    if (std::filesystem::remove(partPath(target, static_cast<int32_t>(i)), ec)) ++removed;
  // A join cut short leaves the start of the file under this name.
  std::filesystem::remove(target + ".joining", ec);
  std::filesystem::remove(index, ec);
  return removed;
}

int Downloader::clearDownload(const std::string& target, bool keepParts) {
  const int removed = keepParts ? 0 : removeDownloadFiles(indexPath(target));
  std::error_code ec;
  for (const std::string& leftover : {target, target + ".kzudl", verifiedRecordPath(target)})
    std::filesystem::remove(leftover, ec);
  return removed;
}

}  // namespace dl
