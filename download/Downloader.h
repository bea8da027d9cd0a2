// The multi-slice downloader: one file from an http(s) URL to a target path,
// fetched in up to `threadCount` byte ranges at once, resumable after a stop or
// a crash through the index file beside the target.
//
// Callbacks run on the engine's threads (progress and speed on timer threads,
// result on the download thread); UI callers post to their own thread.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "download/DownloadTypes.h"

namespace dl {

struct DownloadState;

class Downloader {
 public:
  Downloader();
  // Stops a running download (it ends with Canceled) and waits for it. May run
  // inside the result callback of its own download.
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Options of the next start.
  void setOptions(const Options& options);
  Options options() const;

  // Starts the download on a thread of its own. While a download of this object
  // runs, nothing starts and the returned future is not valid().
  std::future<Result> start(const std::string& url, const std::string& targetPath, ResultCallback onResult,
                            ProgressCallback onProgress = {}, SpeedCallback onSpeed = {});
  // Asks the running download to end; it saves its index and reports Canceled.
  void stop();
  // Waits until the running download has delivered its result.
  void wait();
  // Stops the running download without waiting for it: it ends on its own
  // thread (its result callback still runs), and destroying this object then
  // waits for nothing. For the UI thread, which must never wait on the network.
  void stopAndLetGo();
  // Waits up to `timeout` until every download that was let go has ended (at
  // program exit). True when none is left.
  static bool waitForLetGo(std::chrono::milliseconds timeout);

  // Deletes the part files an index names, a half-joined target (T + ".joining")
  // and then the index itself. Returns how many part files were deleted.
  static int removeDownloadFiles(const std::string& indexPath);
  // Clears what a download into `target` may have left before it starts: the
  // target, its check record, an old ".kzudl" state file and, unless the
  // download continues (`keepParts`), all removeDownloadFiles removes. Returns
  // how many part files were deleted.
  static int clearDownload(const std::string& target, bool keepParts = false);

 private:
  std::shared_ptr<DownloadState> state_;
  Options options_;
  std::thread thread_;
};

}  // namespace dl
