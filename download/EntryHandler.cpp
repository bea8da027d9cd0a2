#include "EntryHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "CurlHttpClient.h"
#include "HttpLog.h"
#include "IndexFile.h"
#include "PeriodicTimer.h"
#include "Platform.h"
#include "ThreadPool.h"

namespace dl {
namespace fs = std::filesystem;
namespace {

constexpr int64_t kSingleSliceLimit = 15728640;  // 15 MiB
constexpr int64_t kBytesPerSlice = 10485760;     // 10 MiB
constexpr size_t kWriteBlock = 256 * 1024;

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Size of a file, -1 when it does not exist or cannot be read.
int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A resumed table must still describe this file: contiguous from 0 up to the
// size the server reports now. Anything else starts over rather than joining
// bytes that belong to another file.
bool tableFits(const std::vector<SliceInfo>& slices, int64_t indexSize, int64_t fileSize) {
  if (indexSize != fileSize) return false;
  if (fileSize == 0) return slices.empty();
  if (slices.empty() || slices.front().begin != 0) return false;
  for (size_t i = 1; i < slices.size(); ++i)
    if (slices[i - 1].end < 0 || slices[i].begin != slices[i - 1].end + 1) return false;
  return fileSize < 0 ? slices.size() == 1 && slices[0].end == -1 : slices.back().end == fileSize - 1;
}

}  // namespace

std::vector<SliceInfo> EntryHandler::planSlices(int64_t fileSize, int threadCount, bool acceptsRanges) {
  // An empty file needs no slice at all; it is joined into an empty target.
  if (fileSize == 0) return {};
  if (fileSize < 0 || threadCount < 2 || fileSize <= kSingleSliceLimit || !acceptsRanges)
    return {SliceInfo{0, fileSize > 0 ? fileSize - 1 : -1, 0, 0}};
  int64_t k = std::min<int64_t>(threadCount, (fileSize + kBytesPerSlice - 1) / kBytesPerSlice);
  k = std::max<int64_t>(k, 2);
  std::vector<SliceInfo> slices;
  int64_t begin = 0;
  for (int64_t i = 0; i < k; ++i) {
    const int64_t length = fileSize / k + (i < fileSize % k ? 1 : 0);
    slices.push_back({begin, begin + length - 1, 0, static_cast<int32_t>(i)});
    begin += length;
  }
  return slices;
}

std::vector<SliceInfo> EntryHandler::snapshot() {
  std::lock_guard lock(state_->table.mutex);
  return state_->table.slices;
}

int64_t EntryHandler::storedTotal() {
  std::lock_guard lock(state_->table.mutex);
  int64_t total = 0;
  for (const auto& s : state_->table.slices) total += s.capacity;
  return total;
}

void EntryHandler::saveIndex(const std::string& path) {
  writeIndex(path, url_, state_->fileSize.load(), snapshot());
  state_->lastIndexSaveMs = nowMs();
}

void EntryHandler::run() {
  DownloadState& s = *state_;
  logInfo("下载开始: %s -> %s", s.url.c_str(), s.targetPath.c_str());
  {
    std::lock_guard lock(s.optionsMutex);
    options_ = s.options;
  }
  url_ = s.url;
  Result result;
  try {
    result = download(options_);
  } catch (const std::exception& e) {
    // Nothing below throws on network or file trouble; this is the last guard.
    logFatal("下载异常: %s", e.what());
    result = Result::SliceFailed;
  }
  // Keep the progress for the next start. Without a table (the file facts never
  // arrived) there is nothing new to say, and the old index must stay.
  if (result != Result::Success && !s.table.slices.empty()) saveIndex(indexPath(s.targetPath));
  if (result == Result::Success) logInfo("下载成功: %s", s.targetPath.c_str());
  else if (result == Result::Canceled) logInfo("下载已暂停/取消: %s", s.targetPath.c_str());
  else logFatal("下载失败: %d, url=%s", static_cast<int>(result), url_.c_str());
  s.promise.set_value(result);
  if (s.onResult) s.onResult(result);
}

Result EntryHandler::download(const Options& opt) {
  DownloadState& s = *state_;
  CurlHttpClient client;
  if (!client.openSession(opt.connectTimeoutMs, opt.receiveTimeoutMs, opt.verifyCertificate)) {
    logFatal("HTTP 客户端初始化失败");
    return Result::NetworkInitFailed;
  }
  const FileInfo info = client.getFileInfo(url_, opt.maxRedirects);
  // A 404 or 500 to the HEAD is no file to download, however long its page is.
  if (info.status < 200 || info.status > 299) {
    logFatal("获取文件信息失败: %d, url=%s", info.status, url_.c_str());
    return Result::NetworkInitFailed;
  }
  if (!info.finalUrl.empty() && info.finalUrl != url_) url_ = info.finalUrl;
  s.fileSize = info.size;

  const std::string index = indexPath(s.targetPath);
  if (opt.indexExpirySeconds >= 0) {
    std::error_code ec;
    const auto written = fs::last_write_time(index, ec);
    if (!ec && fs::file_time_type::clock::now() - written > std::chrono::seconds(opt.indexExpirySeconds))
      removeQuietly(index);
  }
  {
    std::lock_guard lock(s.table.mutex);
    s.table.pauseFlag = &s.pause;
    s.table.stopFlag = &s.stop;
    s.table.reserved = opt.reserved;
    s.table.targetPath = s.targetPath;
    s.table.fileSize = info.size;
    s.table.acceptsRanges = info.acceptsRanges;
  }
  resumeOrPlan(opt, index);
  {
    ThreadPool pool(std::max(1, opt.threadCount));
    downloadLoop(pool, opt, index);
    pool.stop();
  }
  s.downloaded = storedTotal();

  std::lock_guard lock(s.table.mutex);
  const auto& t = s.table;
  if (s.stop) return Result::Canceled;
  for (size_t i = 0; i < t.slices.size(); ++i)
    if (!t.slices[i].isComplete() && t.failed[i]) return Result::SliceFailed;
  for (const auto& slice : t.slices)
    if (!slice.isComplete()) return Result::Incomplete;
  if (s.fileSize > 0 && s.downloaded != s.fileSize) return Result::Incomplete;
  return joinParts() ? Result::Success : Result::AssembleFailed;
}

void EntryHandler::resumeOrPlan(const Options& opt, const std::string& index) {
  DownloadState& s = *state_;
  IndexData old;
  const bool read = readIndex(index, old);
  std::vector<SliceInfo> slices;
  if (read && old.url == url_ && tableFits(old.slices, old.fileSize, s.fileSize)) {
    slices = std::move(old.slices);
    // The part files are the truth: every byte in them was written in order and
    // flushed before it counted, so a part longer than its recorded capacity (the
    // process died between two index saves) keeps those bytes; a missing or
    // shorter one counts only what is there.
    for (auto& slice : slices) {
      const std::string part = partPath(s.targetPath, slice.index);
      int64_t onDisk = std::max<int64_t>(0, sizeOf(part));
      if (slice.end >= 0 && onDisk > slice.length()) {
        std::error_code ec;
        fs::resize_file(part, static_cast<uintmax_t>(slice.length()), ec);
        onDisk = ec ? 0 : slice.length();
      }
      slice.capacity = onDisk;
    }
  } else {
    // Leftover parts of another download would be taken for progress.
    if (read)
      for (const auto& slice : old.slices) removeQuietly(partPath(s.targetPath, slice.index));
    removeQuietly(index);
    slices = planSlices(s.fileSize, opt.threadCount, s.table.acceptsRanges);
    for (const auto& slice : slices) removeQuietly(partPath(s.targetPath, slice.index));
  }
  {
    std::lock_guard lock(s.table.mutex);
    auto& t = s.table;
    t.slices = slices;
    t.running.assign(slices.size(), false);
    t.failed.assign(slices.size(), false);
    t.attempts.assign(slices.size(), 0);
    t.ended.assign(slices.size(), false);
    t.complete.clear();
    for (const auto& slice : slices) t.complete.push_back(slice.isComplete());
  }
  s.downloaded = storedTotal();
  saveIndex(index);
}

void EntryHandler::downloadLoop(ThreadPool& pool, const Options& opt, const std::string& index) {
  DownloadState& s = *state_;
  auto state = state_;
  PeriodicTimer progress(std::chrono::milliseconds(500), [state] {
    if (state->onProgress) state->onProgress(state->fileSize.load(), state->downloaded.load());
  });
  PeriodicTimer speed(std::chrono::milliseconds(1000), [state, last = state->downloaded.load()]() mutable {
    const int64_t now = state->downloaded.load();
    const int64_t grown = std::max<int64_t>(0, now - last);
    last = now;
    if (state->onSpeed) state->onSpeed(grown);
  });
  const int threads = std::max(1, opt.threadCount);
  while (!s.stop) {
    bool done = false;
    {
      std::lock_guard lock(s.table.mutex);
      auto& t = s.table;
      const size_t n = t.slices.size();
      // One more try for a slice that failed once.
      for (size_t i = 0; i < n; ++i)
        if (t.failed[i] && !t.running[i] && !t.complete[i] && t.attempts[i] < 2) t.failed[i] = false;
      int running = static_cast<int>(std::count(t.running.begin(), t.running.end(), true));
      for (size_t i = 0; i < n && running < threads && !s.pause; ++i) {
        if (t.running[i] || t.complete[i] || t.failed[i] || t.ended[i]) continue;
        t.running[i] = true;
        ++t.attempts[i];
        ++running;
        const int slice = static_cast<int>(i);
        const std::string part = partPath(s.targetPath, t.slices[i].index);
        const std::string url = url_;
        pool.submit([this, slice, part, url, opt] {
          CurlHttpClient client;
          bool ran = false;
          try {
            ran = client.openSession(opt.connectTimeoutMs, opt.receiveTimeoutMs, opt.verifyCertificate);
            if (ran) downloadSlice(slice, url, part, client, state_->stop);
          } catch (const std::exception& e) {
            logFatal("分片异常: %s", e.what());
            ran = false;
          }
          if (!ran) {
            std::lock_guard lock(state_->table.mutex);
            state_->table.failed[slice] = true;
            state_->table.running[slice] = false;
          }
          std::lock_guard wake(state_->wakeMutex);
          state_->wake.notify_all();
        });
      }
      done = running == 0 && std::all_of(t.complete.begin(), t.complete.end(), [](bool c) { return c; });
      if (!done && running == 0) {
        done = true;  // nothing runs: only finished, open-ended or twice-failed slices left
        for (size_t i = 0; i < n; ++i) done = done && (t.complete[i] || t.failed[i] || t.ended[i]);
        done = done && !s.pause;
      }
    }
    if (done) break;
    {
      std::unique_lock lock(s.wakeMutex);
      s.wake.wait_for(lock, std::chrono::milliseconds(100));
    }
    s.downloaded = storedTotal();
    if (s.lastIndexSaveMs < 0 || nowMs() - s.lastIndexSaveMs >= 5000) saveIndex(index);
  }
  s.downloaded = storedTotal();
  progress.stop();
  speed.stop();
}

void EntryHandler::downloadSlice(int index, const std::string& url, const std::string& part, HttpClient& client,
                                 const std::atomic<bool>& stop) {
  DownloadState& s = *state_;
  SliceInfo slice;
  {
    std::lock_guard lock(s.table.mutex);
    slice = s.table.slices[static_cast<size_t>(index)];
  }
  const int64_t length = slice.length();
  auto finish = [&](bool failed) {
    std::lock_guard lock(s.table.mutex);
    auto& t = s.table;
    t.slices[static_cast<size_t>(index)].capacity = slice.capacity;
    t.complete[static_cast<size_t>(index)] = slice.isComplete();
    t.ended[static_cast<size_t>(index)] = !failed && slice.end < 0;
    t.failed[static_cast<size_t>(index)] = failed || (slice.end >= 0 && !slice.isComplete());
    t.running[static_cast<size_t>(index)] = false;
  };
  // What is on disk counts (see resumeOrPlan); a part that is too long is cut.
  int64_t onDisk = sizeOf(part);
  if (onDisk > 0 && length >= 0 && onDisk > length) {
    std::error_code ec;
    fs::resize_file(part, static_cast<uintmax_t>(length), ec);
    onDisk = ec ? -1 : length;
  }
  std::FILE* file = onDisk > 0 ? std::fopen(part.c_str(), "r+b") : std::fopen(part.c_str(), "w+b");
  if (file && onDisk > 0 && std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    logFatal("无法打开分片文件: %s", part.c_str());
    finish(true);
    return;
  }
  slice.capacity = std::max<int64_t>(0, onDisk);

  // Bytes are gathered into blocks; a block counts as stored only once written
  // and flushed, so the index never claims bytes a crash could lose.
  std::vector<char> block;
  block.reserve(kWriteBlock);
  bool writeFailed = false;
  auto flush = [&] {
    if (block.empty()) return !writeFailed;
    const bool ok = std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0;
    if (ok) {
      slice.capacity += static_cast<int64_t>(block.size());
      std::lock_guard lock(s.table.mutex);
      s.table.slices[static_cast<size_t>(index)].capacity = slice.capacity;
    } else {
      writeFailed = true;
    }
    block.clear();
    return ok;
  };
  auto onData = [&](const char* data, size_t n) {
    if (stop) return false;
    const int64_t have = slice.capacity + static_cast<int64_t>(block.size());
    if (length >= 0) {
      if (have >= length) return false;
      n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length - have));
    }
    block.insert(block.end(), data, data + n);
    if (block.size() >= kWriteBlock && !flush()) return false;
    return length < 0 || slice.capacity + static_cast<int64_t>(block.size()) < length;
  };

  const int64_t first = slice.begin + slice.capacity;
  bool ok = slice.isComplete() || client.download(url, first, slice.end, onData, &stop, nullptr);
  flush();
  if (!ok && !stop && client.lastStatus() == 200 && slice.begin == 0 && slice.capacity > 0) {
    // The server sends the whole file instead of the rest: start this slice
    // over from byte 0 rather than append the wrong bytes.
    std::FILE* fresh = std::freopen(part.c_str(), "w+b", file);
    file = fresh;
    slice.capacity = 0;
    if (file) {
      ok = client.download(url, 0, slice.end, onData, &stop, nullptr);
      flush();
    }
  } else if (!ok && client.lastStatus() == 200 && first > 0) {
    logFatal("服务器不支持分段下载: %s", url.c_str());
  }
  if (file) std::fclose(file);
  if (writeFailed) logFatal("分片文件写入失败: %s", part.c_str());
  finish(writeFailed || !ok);
}

bool EntryHandler::joinParts() {
  // Caller holds the table mutex.
  const auto& t = state_->table;
  const std::string& target = t.targetPath;
  const std::string joining = target + ".joining";
  for (const auto& slice : t.slices)
    if (sizeOf(partPath(target, slice.index)) != slice.length()) return false;
  removeQuietly(joining);
  // The first part becomes the start of the file without a copy.
  bool firstMoved = false;
  if (!t.slices.empty()) {
    std::error_code ec;
    fs::rename(partPath(target, t.slices[0].index), joining, ec);
    firstMoved = !ec;
  }
  std::error_code ec;
  bool ok = true;
  for (size_t i = firstMoved ? 1 : 0; ok && i < t.slices.size(); ++i)
    ok = kzu::platform::appendFile(joining, partPath(target, t.slices[i].index));
  if (t.slices.empty()) {  // an empty file
    std::FILE* empty = std::fopen(joining.c_str(), "wb");
    ok = empty && std::fclose(empty) == 0;
  }
  if (ok) fs::rename(joining, target, ec);
  if (!ok || ec) {
    if (firstMoved) {
      // Give the first slice its part back so its bytes are not lost.
      fs::resize_file(joining, static_cast<uintmax_t>(t.slices[0].length()), ec);
      fs::rename(joining, partPath(target, t.slices[0].index), ec);
    }
    removeQuietly(joining);
    return false;
  }
  for (const auto& slice : t.slices) removeQuietly(partPath(target, slice.index));
  removeQuietly(indexPath(target));
  return true;
}

}  // namespace dl
