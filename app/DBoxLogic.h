// The box's own update while it runs: when the web setup names a newer box
// version ("box_version") than the installed one, the new executable is
// downloaded from "box_url" beside the program (<exe>.temp), its Ed25519
// signature ("box_url" + ".sig") is checked against kzu.ini's
// update_public_key, and only a package that verifies is handed to
// UpdateManager::prepareUpdate. The next start switches to it.
//
// Threads: check_updates runs on the UI thread; the download's result and the
// signature check run on the download engine's thread. shutdown() (and the
// destructor) stop the download and wait for it, so the update manager is
// never used after the owner of this object let it go.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/BoxUpdateOutcome.h"
#include "download/DownloadTypes.h"

namespace dl {
class Downloader;
}

namespace kzu::app {

class UpdateManager;

class DBoxLogic {
 public:
  using Outcome = kzu::BoxUpdateOutcome;

  // The public key comes from kzu.ini unless set_public_key replaces it.
  explicit DBoxLogic(UpdateManager* manager = nullptr);
  ~DBoxLogic();
  DBoxLogic(const DBoxLogic&) = delete;
  DBoxLogic& operator=(const DBoxLogic&) = delete;

  void set_update_manager(UpdateManager* manager);
  void set_public_key(std::string base64);
  // Told of every change of outcome(), on the thread that makes it: the UI
  // thread for Downloading (inside check_updates), the download engine's
  // thread after that. Set it before the first check.
  using Observer = std::function<void(Outcome)>;
  void set_observer(Observer observer);
  // Whether the outcome ends the update for this run.
  static bool finished(Outcome outcome) { return boxUpdateFinished(outcome); }
  // "downloading", "signature-rejected", ...: for logs and the automation events.
  static const char* outcome_name(Outcome outcome) { return boxUpdateOutcomeName(outcome); }

  // With the values of the last web setup text read.
  void check_updates();
  void check_updates(const std::string& version, const std::string& url);

  // Stops a running download and waits for its result; later checks do nothing.
  void shutdown();
  // Waits for a running download's result (and the work after it).
  void wait();

  bool started() const { return started_; }
  Outcome outcome() const { return outcome_.load(); }
  // <main folder>/<exe name>.temp; empty without an update manager.
  std::filesystem::path target_path() const;

 private:
  void download_ended(dl::Result result);
  void set_outcome(Outcome outcome);
  bool fetch_signature(std::string& text);
  void log(const std::string& line);

  std::string version_;
  std::string url_;
  UpdateManager* manager_ = nullptr;
  std::shared_ptr<dl::Downloader> downloader_;
  bool started_ = false;
  std::string publicKey_;
  std::atomic<bool> stopping_{false};
  std::atomic<Outcome> outcome_{Outcome::Idle};
  Observer observer_;
};

}  // namespace kzu::app
