// The work of one download, on a thread of its own: learn the file facts, plan
// or resume the slices, run them on a pool, keep the index, join the parts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/DownloadTypes.h"
#include "download/HttpClient.h"
#include "download/SliceInfo.h"

namespace dl {

class ThreadPool;

// One slice and where its download stands.
struct SliceRecord {
  SliceInfo info;
  bool running = false;   // a pool thread works on it
  bool complete = false;  // every byte stored
  bool failed = false;    // the last try failed; cleared for its second try
  int attempts = 0;

  SliceRecord() = default;
  explicit SliceRecord(const SliceInfo& slice) : info(slice), complete(slice.isComplete()) {}
};

// Slices and their flags; everything under `mutex`.
struct SliceTable {
  std::mutex mutex;
  std::vector<SliceRecord> slices;
  // The server answered a range with the whole file: slice 0 takes the whole
  // file and the others are dropped once none of them runs.
  std::atomic<bool> rangesIgnored{false};
  std::string targetPath;
  int64_t fileSize = -1;
  bool acceptsRanges = false;
  const std::atomic<bool>* pauseFlag = nullptr;
  const std::atomic<bool>* stopFlag = nullptr;
  int32_t reserved = 0;
};

// The cap of one download across its slices: each block waits for its turn,
// so the sum of all slices keeps to the rate (with a burst of 100 ms).
class RateLimiter {
 public:
  void setRate(int64_t bytesPerSecond) { rate_ = bytesPerSecond; }
  bool limited() const { return rate_ > 0; }
  // When `bytes` more may have arrived; the caller waits until then.
  std::chrono::steady_clock::time_point take(int64_t bytes);

 private:
  std::mutex mutex_;
  int64_t rate_ = 0;
  std::chrono::steady_clock::time_point next_{};
};

// What the front object and its download thread share.
struct DownloadState {
  std::string url;
  std::string targetPath;
  std::mutex optionsMutex;
  Options options;
  ResultCallback onResult;
  ProgressCallback onProgress;
  SpeedCallback onSpeed;
  std::atomic<bool> pause{false};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> fileSize{-1};
  std::atomic<int64_t> downloaded{0};
  // Download thread only: when the index is written next (-1: at once).
  int64_t nextIndexSaveMs = -1;
  SliceTable table;
  std::promise<Result> promise;
  std::atomic<bool> finished{false};
  bool letGo = false;  // under the let-go registry's mutex
  RateLimiter limiter;
  // Held by start() until the thread object is stored: a download that ends
  // at once may release the front object from its result callback.
  std::mutex startGate;
  // Wakes the loop early when a slice ends.
  std::mutex wakeMutex;
  std::condition_variable wake;
};

class EntryHandler {
 public:
  explicit EntryHandler(std::shared_ptr<DownloadState> state) : state_(std::move(state)) {}

  // The whole download; delivers the result through the promise and callback.
  void run();

  // Contiguous slices from 0; see the .cpp for the rule.
  static std::vector<SliceInfo> planSlices(int64_t fileSize, int threadCount, bool acceptsRanges);

  // Starts slices, saves the index every 5 s, reports progress and speed, gives
  // each failed slice one more try. Returns when all are done or on stop.
  void downloadLoop(ThreadPool& pool, const Options& options, const std::string& indexPath);

  // Fetches the rest of slice `index` into its part file. An open-ended slice
  // (unknown size) becomes complete when its body ends cleanly.
  void downloadSlice(int index, const std::string& url, const std::string& partPath, HttpClient& client,
                     const std::atomic<bool>& stop);

 private:
  Result download(const Options& options);
  // Takes the slices of a matching index (trusting the part files) or plans anew.
  void resumeOrPlan(const Options& options, const std::string& indexPath);
  bool joinParts();
  std::vector<SliceInfo> snapshot();
  int64_t storedTotal();
  // Writes the index; a failure is logged (once until a write succeeds again)
  // and the next write comes sooner than the regular one.
  void saveIndex(const std::string& indexPath);
  // Slices after the first are dropped and the first covers the whole file;
  // caller holds the table mutex. Returns the part files to delete.
  std::vector<std::string> mergeIntoOneSlice();

  std::shared_ptr<DownloadState> state_;
  std::string url_;       // as the caller gave it: the index is matched against it
  std::string fetchUrl_;  // after the redirects of the file facts: the slices use it
  Options options_;
  bool indexWriteFailed_ = false;
};

}  // namespace dl
