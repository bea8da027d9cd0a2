// The small modal page that fetches a missing game client with the slice
// downloader, shows its progress, and hands the start back to the main page
// ("startGame") once the file is there. Opened by the main page with "init"
// and the zone record; closes itself after a success, stays open showing the
// failure otherwise until the player closes it.
//
// Threads: UI thread. The downloader's callbacks arrive on its own threads and
// only post to the UI thread; what they post never reaches a page that has
// closed (nor a later page of the same name).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ui/UIStudioExpand.h"

namespace dl {
class Downloader;
}

namespace kzu::ui {

class DownloadGame : public UIStudioExpand {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;

  DownloadGame();
  // Hides the main page's overlay, gives the main window back its input and
  // stops a running download without waiting for it (it saves its index on
  // its own thread, so the next open continues it).
  ~DownloadGame() override;

  bool init(void* arg) override;
  // "init" with a ZoneRecord* takes the client's path, address and checks from
  // the zone; every other message is ignored.
  int onMessage(const char* msg, std::size_t len, void* data) override;
  // Starts the download (once per page).
  void onDocumentReady(mbWebFrameHandle frame) override;
  void onAlert(const char* text) override;

  // The page script "updateProgress(downloaded,total,'text')", text escaped;
  // a download that continues an earlier one adds ",true".
  static std::string progress_script(long long downloaded, long long total, const std::string& text,
                                     bool resumed = false);
  // The text shown while downloading: the target's file name without its extension.
  static std::string file_stem(const std::string& path);

  const std::string& target_path() const { return targetPath_; }
  const std::string& url() const { return url_; }

 private:
  void start_download();
  void finished(bool success);
  // Checks the client on a worker (program, size, hash), then starts it or
  // deletes it and says why.
  void check_client();
  void checked(int outcome);
  void update_progress(long long downloaded, long long total, const std::string& text, bool resumed = false);

  std::shared_ptr<dl::Downloader> downloader_;
  std::string targetPath_;
  std::string url_;
  std::string clientSha256_;
  long long clientSize_ = -1;
  bool started_ = false;
  bool resumed_ = false;                          // continues what an earlier download left
  std::shared_ptr<std::atomic<bool>> checkStop_;  // ends a check still hashing
};

}  // namespace kzu::ui
