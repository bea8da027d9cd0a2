#include "download/EntryHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "download/CurlHttpClient.h"
#include "download/HttpLog.h"
#include "download/IndexFile.h"
#include "download/PeriodicTimer.h"
#include "platform/Platform.h"
#include "download/ThreadPool.h"

namespace dl {
namespace fs = std::filesystem;
namespace {

constexpr int64_t kSingleSliceLimit = 15728640;  // 15 MiB
constexpr int64_t kBytesPerSlice = 10485760;     // 10 MiB
constexpr size_t kWriteBlock = 256 * 1024;
constexpr int64_t kIndexSaveEveryMs = 5000;
constexpr int64_t kIndexRetryMs = 1000;  // after a failed write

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

// One run per target at a time: a page opened again while the download it
// left is still stopping must not have two runs write the same part files.
// Never destroyed: a run that was let go may end after the statics are gone.
struct Busy {
  std::mutex mutex;
  std::condition_variable freed;
  std::set<std::string> targets;
};
Busy& busy() {
  static Busy* instance = new Busy;
  return *instance;
}

bool claimTarget(const std::string& target, const std::atomic<bool>& stop) {
  Busy& b = busy();
  std::unique_lock lock(b.mutex);
  while (b.targets.count(target) != 0) {
    if (stop) return false;
    b.freed.wait_for(lock, std::chrono::milliseconds(20));
  }
  b.targets.insert(target);
  return true;
}

void releaseTarget(const std::string& target) {
  Busy& b = busy();
  std::lock_guard lock(b.mutex);
  b.targets.erase(target);
  b.freed.notify_all();
}

// Sleeps until `until` unless *stop is set first (checked every 20 ms).
void waitUnlessStopped(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop) {
  while (!stop) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace

std::chrono::steady_clock::time_point RateLimiter::take(int64_t bytes) {
  using namespace std::chrono;
  std::lock_guard lock(mutex_);
  const auto now = steady_clock::now();
  if (next_ < now - milliseconds(100)) next_ = now - milliseconds(100);
  next_ += nanoseconds(bytes * 1000000000LL / std::max<int64_t>(1, rate_));
  return next_;
}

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
  std::vector<SliceInfo> slices;
  slices.reserve(state_->table.slices.size());
  for (const auto& record : state_->table.slices) slices.push_back(record.info);
  return slices;
}

int64_t EntryHandler::storedTotal() {
  std::lock_guard lock(state_->table.mutex);
  int64_t total = 0;
  for (const auto& record : state_->table.slices) total += record.info.capacity;
  return total;
}

void EntryHandler::saveIndex(const std::string& path) {
  // The part files stay the truth of what is stored (see resumeOrPlan), so an
  // index that cannot be written costs progress at the next start, not bytes:
  // the download goes on and the write is tried again soon.
  const bool written = writeIndex(path, url_, state_->fileSize.load(), snapshot());
  if (!written && !indexWriteFailed_) logError("索引文件写入失败: %s", path.c_str());
  if (written && indexWriteFailed_) logInfo("索引文件已写入: %s", path.c_str());
  indexWriteFailed_ = !written;
  state_->nextIndexSaveMs = nowMs() + (written ? kIndexSaveEveryMs : kIndexRetryMs);
}

void EntryHandler::run() {
  DownloadState& s = *state_;
  logInfo("下载开始: %s -> %s", s.url.c_str(), s.targetPath.c_str());
  {
    std::lock_guard lock(s.optionsMutex);
    options_ = s.options;
  }
  url_ = s.url;
  fetchUrl_ = s.url;
  s.limiter.setRate(options_.limitBytesPerSecond);
  Result result = Result::Canceled;
  if (claimTarget(s.targetPath, s.stop)) {
    try {
      result = download(options_);
    } catch (const std::exception& e) {
      // Nothing below throws on network or file trouble; this is the last guard.
      logError("下载异常: %s", e.what());
      result = Result::SliceFailed;
    }
    // Keep the progress for the next start. Without a table (the file facts never
    // arrived) there is nothing new to say, and the old index must stay.
    if (result != Result::Success && !s.table.slices.empty()) saveIndex(indexPath(s.targetPath));
    releaseTarget(s.targetPath);
  }
  if (result == Result::Success) logInfo("下载成功: %s", s.targetPath.c_str());
  else if (result == Result::Canceled) logInfo("下载已暂停/取消: %s", s.targetPath.c_str());
  else logError("下载失败: %d, url=%s", static_cast<int>(result), url_.c_str());
  s.promise.set_value(result);
  if (s.onResult) s.onResult(result);
}

Result EntryHandler::download(const Options& opt) {
  DownloadState& s = *state_;
  CurlHttpClient client;
  if (!client.openSession(opt.connectTimeoutMs, opt.receiveTimeoutMs, opt.verifyCertificate)) {
    logError("HTTP 客户端初始化失败");
    return Result::NetworkInitFailed;
  }
  client.setCancel(&s.stop);
  FileInfo info = client.getFileInfo(url_, opt.maxRedirects);
  if ((info.status < 200 || info.status > 299) && !s.stop) {
    // Some servers answer GET but refuse HEAD (signed storage links say 403,
    // plain ones 405 or 501), and some drop it: the GET itself tells.
    logInfo("HEAD 失败 (%d), 改用 GET: %s", info.status, url_.c_str());
    info = client.getFileInfoByGet(url_, opt.maxRedirects);
  }
  if (s.stop) return Result::Canceled;
  // A 404 or 500 is no file to download, however long its page is.
  if (info.status < 200 || info.status > 299) {
    logError("获取文件信息失败: %d, url=%s", info.status, url_.c_str());
    return Result::NetworkInitFailed;
  }
  // Redirect targets often change from one request to the next (signed links,
  // mirrors): the slices fetch from where this one led, the index keeps the
  // address the caller gave.
  if (!info.finalUrl.empty()) fetchUrl_ = info.finalUrl;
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
  for (const auto& record : t.slices)
    if (!record.info.isComplete() && record.failed) return Result::SliceFailed;
  for (const auto& record : t.slices)
    if (!record.info.isComplete()) return Result::Incomplete;
  if (s.fileSize > 0 && s.downloaded != s.fileSize) return Result::Incomplete;
  if (joinParts()) return Result::Success;
  return s.stop ? Result::Canceled : Result::AssembleFailed;  // a stop ends the join too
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
    t.slices.clear();
    for (const auto& slice : slices) t.slices.emplace_back(slice);
    t.rangesIgnored = false;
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
    std::vector<std::string> dropped;
    {
      std::lock_guard lock(s.table.mutex);
      auto& t = s.table;
      if (t.rangesIgnored && t.slices.size() > 1 &&
          std::none_of(t.slices.begin() + 1, t.slices.end(), [](const SliceRecord& r) { return r.running; }))
        dropped = mergeIntoOneSlice();
      const size_t n = t.slices.size();
      // One more try for a slice that failed once.
      for (auto& record : t.slices)
        if (record.failed && !record.running && !record.complete && record.attempts < 2) record.failed = false;
      int running = static_cast<int>(
          std::count_if(t.slices.begin(), t.slices.end(), [](const SliceRecord& r) { return r.running; }));
      for (size_t i = 0; i < n && running < threads && !s.pause; ++i) {
        SliceRecord& record = t.slices[i];
        if (record.running || record.complete || record.failed || (i > 0 && t.rangesIgnored)) continue;
        record.running = true;
        ++record.attempts;
        ++running;
        const int slice = static_cast<int>(i);
        const std::string part = partPath(s.targetPath, record.info.index);
        const std::string url = fetchUrl_;
        pool.submit([this, slice, part, url, opt] {
          CurlHttpClient client;
          // A capped download reads in small blocks, so that no block waits long for its turn.
          if (opt.limitBytesPerSecond > 0)
            client.setBufferSize(
                static_cast<long>(std::clamp<int64_t>(opt.limitBytesPerSecond / 10, 1024, 256 * 1024)));
          bool ran = false;
          try {
            ran = client.openSession(opt.connectTimeoutMs, opt.receiveTimeoutMs, opt.verifyCertificate);
            if (ran) downloadSlice(slice, url, part, client, state_->stop);
          } catch (const std::exception& e) {
            logError("分片异常: %s", e.what());
            ran = false;
          }
          if (!ran) {
            std::lock_guard lock(state_->table.mutex);
            SliceRecord& record = state_->table.slices[static_cast<size_t>(slice)];
            record.failed = true;
            record.running = false;
          }
          std::lock_guard wake(state_->wakeMutex);
          state_->wake.notify_all();
        });
      }
      done = running == 0 &&
             std::all_of(t.slices.begin(), t.slices.end(), [](const SliceRecord& r) { return r.complete; });
      if (!done && running == 0) {
        done = true;  // nothing runs: only finished or twice-failed slices left
        for (const auto& record : t.slices) done = done && (record.complete || record.failed);
        done = done && !s.pause && !(t.rangesIgnored && n > 1);
      }
    }
    if (!dropped.empty()) {
      for (const auto& part : dropped) removeQuietly(part);
      logInfo("服务器不支持分段下载, 改为单个分片: %s", fetchUrl_.c_str());
      saveIndex(index);
    }
    if (done) break;
    {
      std::unique_lock lock(s.wakeMutex);
      s.wake.wait_for(lock, std::chrono::milliseconds(100));
    }
    s.downloaded = storedTotal();
    if (s.nextIndexSaveMs < 0 || nowMs() >= s.nextIndexSaveMs) saveIndex(index);
  }
  s.downloaded = storedTotal();
  progress.stop();
  speed.stop();
}

std::vector<std::string> EntryHandler::mergeIntoOneSlice() {
  auto& t = state_->table;
  std::vector<std::string> dropped;
  for (size_t i = 1; i < t.slices.size(); ++i) dropped.push_back(partPath(t.targetPath, t.slices[i].info.index));
  // Slice 0 keeps its part: its bytes are the start of the file either way. It
  // may be running still, streaming the whole file it was sent.
  SliceInfo whole = t.slices[0].info;
  whole.end = t.fileSize - 1;
  SliceRecord merged(whole);
  merged.running = t.slices[0].running;
  merged.attempts = merged.running ? 1 : 0;  // a fresh retry for the merged slice
  t.slices.assign(1, merged);
  t.acceptsRanges = false;
  return dropped;
}

void EntryHandler::downloadSlice(int index, const std::string& url, const std::string& part, HttpClient& client,
                                 const std::atomic<bool>& stop) {
  DownloadState& s = *state_;
  SliceTable& t = s.table;
  const size_t at = static_cast<size_t>(index);
  SliceInfo slice;
  int64_t fileSize = -1;
  {
    std::lock_guard lock(t.mutex);
    slice = t.slices[at].info;
    fileSize = t.fileSize;
  }
  int64_t length = slice.length();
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
    logError("无法打开分片文件: %s", part.c_str());
    std::lock_guard lock(t.mutex);
    t.slices[at].failed = true;
    t.slices[at].running = false;
    return;
  }
  slice.capacity = std::max<int64_t>(0, onDisk);

  // Bytes are gathered into blocks; a block counts as stored only once written
  // and flushed, so the index never claims bytes a crash could lose.
  std::vector<char> block;
  block.reserve(kWriteBlock);
  bool writeFailed = false;
  bool cutShort = false;    // we ended the transfer before the body did
  bool statusSeen = false;  // per request
  auto flush = [&] {
    if (block.empty()) return !writeFailed;
    const bool ok = std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0;
    if (ok) {
      slice.capacity += static_cast<int64_t>(block.size());
      std::lock_guard lock(t.mutex);
      t.slices[at].info.capacity = slice.capacity;
    } else {
      writeFailed = true;
    }
    block.clear();
    return ok;
  };
  // A 200 to a range that starts at byte 0 carries the whole file: this slice
  // keeps it all rather than stop at its end and leave the rest to ranges the
  // server will not serve either.
  auto takeWholeFile = [&] {
    if (client.lastStatus() != 200 || slice.begin != 0 || slice.end < 0 || fileSize <= 0 || slice.end >= fileSize - 1)
      return;
    {
      std::lock_guard lock(t.mutex);
      t.rangesIgnored = true;
      t.slices[at].info.end = fileSize - 1;
    }
    slice.end = fileSize - 1;
    length = slice.length();
  };
  auto onData = [&](const char* data, size_t n) {
    if (!statusSeen) {
      statusSeen = true;
      takeWholeFile();
    }
    if (stop || (slice.begin > 0 && t.rangesIgnored)) {
      cutShort = true;
      return false;
    }
    const int64_t have = slice.capacity + static_cast<int64_t>(block.size());
    if (length >= 0) {
      if (have >= length) return false;
      n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length - have));
    }
    block.insert(block.end(), data, data + n);
    if (s.limiter.limited()) waitUnlessStopped(s.limiter.take(static_cast<int64_t>(n)), stop);
    if (block.size() >= kWriteBlock && !flush()) return false;
    return length < 0 || slice.capacity + static_cast<int64_t>(block.size()) < length;
  };

  const int64_t first = slice.begin + slice.capacity;
  bool ok = slice.isComplete() || client.download(url, first, slice.end, onData, &stop, nullptr);
  flush();
  bool dropped = false;  // the slice is no longer wanted; not a failure
  if (!ok && !stop && client.lastStatus() == 200 && slice.begin == 0 && first > 0) {
    // The server sends the whole file instead of the rest: start this slice
    // over from byte 0 rather than append the wrong bytes. (A 200 that broke
    // off midway is a failure like any other and keeps its retry.)
    std::FILE* fresh = std::freopen(part.c_str(), "w+b", file);
    file = fresh;
    slice.capacity = 0;
    {
      std::lock_guard lock(t.mutex);
      t.slices[at].info.capacity = 0;
    }
    if (file) {
      statusSeen = false;
      ok = client.download(url, 0, slice.end, onData, &stop, nullptr);
      flush();
    }
  } else if (!ok && client.lastStatus() == 200 && slice.begin > 0) {
    // A later slice was sent the whole file: ranges do not work here after all.
    t.rangesIgnored = true;
    dropped = true;
  } else if (slice.begin > 0 && t.rangesIgnored) {
    dropped = true;
  }
  if (file) std::fclose(file);
  if (writeFailed) logError("分片文件写入失败: %s", part.c_str());
  // Without a length the server's clean close is the only end of the file; a
  // reset, a stop or a failed write is not.
  const bool endedCleanly = ok && !cutShort && !writeFailed && !stop;

  std::lock_guard lock(t.mutex);
  SliceRecord& record = t.slices[at];
  SliceInfo& mine = record.info;
  mine.capacity = slice.capacity;
  if (mine.end < 0 && endedCleanly) {
    s.fileSize = mine.begin + slice.capacity;
    t.fileSize = s.fileSize;
    if (slice.capacity == 0) {
      // An empty file: no slice at all, joined into an empty target.
      removeQuietly(part);
      t.slices.clear();
      return;
    }
    mine.end = mine.begin + slice.capacity - 1;
  }
  // The table's end counts: slice 0 may have been stretched to the whole file.
  record.complete = mine.isComplete();
  record.failed = !dropped && (writeFailed || !ok || !record.complete);
  record.running = false;
}

bool EntryHandler::joinParts() {
  // Caller holds the table mutex.
  const auto& t = state_->table;
  const std::string& target = t.targetPath;
  const std::string joining = target + ".joining";
  for (const auto& record : t.slices)
    if (sizeOf(partPath(target, record.info.index)) != record.info.length()) return false;
  removeQuietly(joining);
  // The first part becomes the start of the file without a copy.
  bool firstMoved = false;
  if (!t.slices.empty()) {
    std::error_code ec;
    fs::rename(partPath(target, t.slices[0].info.index), joining, ec);
    firstMoved = !ec;
  }
  std::error_code ec;
  bool ok = true;
  for (size_t i = firstMoved ? 1 : 0; ok && i < t.slices.size(); ++i)
    ok = kzu::platform::appendFile(joining, partPath(target, t.slices[i].info.index), &state_->stop);
  if (t.slices.empty()) {  // an empty file
    std::FILE* empty = std::fopen(joining.c_str(), "wb");
    ok = empty && std::fclose(empty) == 0;
  }
  if (ok) fs::rename(joining, target, ec);
  if (!ok || ec) {
    if (firstMoved) {
      // Give the first slice its part back so its bytes are not lost.
      fs::resize_file(joining, static_cast<uintmax_t>(t.slices[0].info.length()), ec);
      fs::rename(joining, partPath(target, t.slices[0].info.index), ec);
    }
    removeQuietly(joining);
    return false;
  }
  for (const auto& record : t.slices) removeQuietly(partPath(target, record.info.index));
  removeQuietly(indexPath(target));
  return true;
}

}  // namespace dl
