// The box's own update while it runs: when the web setup names a newer box
// version ("box_version") than the installed one, the box first fetches the
// release statement beside "box_url" (see UpdateSignature.h) and checks it
// against kzu.ini's update_public_key: it must be signed, name the offered
// version, and give a size within the cap. Only then is the package
// downloaded beside the program (<exe>.temp), bounded by that size, and only a
// package whose size and SHA-256 match the statement is handed to
// UpdateManager::prepareUpdate. The next start switches to it.
//
// Everything runs on a worker thread of this object and the download engine's
// threads; check_updates only starts it, so no click waits on the network. A
// download that fails or stalls is tried again after a growing pause; its part
// files stay so the next attempt (or the next start) resumes them, unless the
// address or the statement changed.
//
// shutdown() (and the destructor) stop the work and wait for it, so the update
// manager is never used after the owner of this object let it go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "download/DownloadTypes.h"
#include "support/BoxUpdateOutcome.h"

namespace dl {
class Downloader;
}

namespace kzu::app {

class UpdateManager;
struct ReleaseStatement;

class DBoxLogic {
 public:
  using Outcome = kzu::BoxUpdateOutcome;

  struct Limits {
    std::int64_t maxBytes = 512LL << 20;  // hard cap of a package, whatever its statement says
    int stallMs = 60000;                  // no byte for this long ends an attempt
    int firstPauseMs = 30000;             // before the second attempt; doubles each time
    int maxPauseMs = 30 * 60000;
    int attempts = 0;  // 0: keep trying while the box runs
  };

  // The public key and the cap come from kzu.ini unless replaced below.
  explicit DBoxLogic(UpdateManager* manager = nullptr);
  ~DBoxLogic();
  DBoxLogic(const DBoxLogic&) = delete;
  DBoxLogic& operator=(const DBoxLogic&) = delete;

  void set_update_manager(UpdateManager* manager);
  void set_public_key(std::string base64);
  void set_limits(const Limits& limits);
  // Told of every change of outcome(), on the thread that makes it: the UI
  // thread for Downloading (inside check_updates), worker threads after that.
  // Set it before the first check.
  using Observer = std::function<void(Outcome)>;
  void set_observer(Observer observer);
  // Whether the outcome ends the update for this run.
  static bool finished(Outcome outcome) { return boxUpdateFinished(outcome); }
  // "downloading", "signature-rejected", ...: for logs and the automation events.
  static const char* outcome_name(Outcome outcome) { return boxUpdateOutcomeName(outcome); }
  // Where the statement of a package lies: ".sig" added to the path of its
  // address, before any query string (a fragment is dropped).
  static std::string statement_url(const std::string& packageUrl);

  // With the values of the last web setup text read.
  void check_updates();
  void check_updates(const std::string& version, const std::string& url);

  // Stops running work and waits for it; later checks do nothing.
  void shutdown();
  // Waits until the update ended for this run (prepared, refused, or out of attempts).
  void wait();

  bool started() const { return started_; }
  Outcome outcome() const { return outcome_.load(); }
  const std::string& version() const { return version_; }
  // Bytes of the package so far and its size (-1 until known).
  std::int64_t downloaded() const { return downloaded_.load(); }
  std::int64_t total() const { return total_.load(); }
  // <main folder>/<exe name>.temp; empty without an update manager.
  std::filesystem::path target_path() const;

 private:
  enum class Step { Done, Again };
  void run();
  Step attempt();
  Step refuse(const std::string& why, bool removeFiles);
  bool fetch_statement(std::string& text, bool& tooLarge);
  void remove_download_files();
  void set_outcome(Outcome outcome);
  void log(const std::string& line);

  std::string version_;
  std::string url_;
  UpdateManager* manager_ = nullptr;
  std::shared_ptr<dl::Downloader> downloader_;
  bool started_ = false;
  std::string publicKey_;
  Limits limits_;
  std::atomic<bool> stopping_{false};
  std::atomic<Outcome> outcome_{Outcome::Idle};
  std::atomic<std::int64_t> downloaded_{0};
  std::atomic<std::int64_t> total_{-1};
  Observer observer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread worker_;
};

}  // namespace kzu::app
