/*
 * Runs the box's self-update on a worker thread. check_updates filters the offer (refused version,
 * not newer, no address) and starts run, which repeats attempt with doubling pauses until a step
 * ends the update. Each attempt fetches the .sig statement with its own curl session and verifies
 * it. It then downloads the package through the shared Downloader, while a 200 ms poll watches for
 * stalls and a progress callback holds the download to the statement's size. Every outcome passes
 * through set_outcome, which tells the observer. stopping_, mutex_ and wake_ let shutdown cut
 * short the pause and the download, and stopping_ is also handed to the statement fetch.
 */
#include "app/DBoxLogic.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/FileUtils.h"
#include "app/Rollback.h"
#include "app/UpdateManager.h"
#include "app/UpdateSignature.h"
#include "download/CurlHttpClient.h"
#include "download/Downloader.h"
#include "game/catalogue/WebIni.h"
#include "support/Settings.h"

namespace kzu::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Steady-clock milliseconds; only differences are used, for stall timing.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Reads the .source marker. A missing, unreadable or over-4096-byte file reads as empty, which
// never equals a real marker, so the download starts afresh.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 4096 ? std::string() : text;
}

}  // namespace

DBoxLogic::DBoxLogic(UpdateManager* manager)
    : manager_(manager),
      downloader_(std::make_shared<dl::Downloader>()),
      publicKey_(Settings::current().update_public_key) {
  // Only the byte cap comes from the settings; the other limits keep their defaults until
  // set_limits.
  limits_.maxBytes = Settings::current().update_max_bytes;
}

DBoxLogic::~DBoxLogic() { shutdown(); }

void DBoxLogic::set_update_manager(UpdateManager* manager) { manager_ = manager; }

void DBoxLogic::set_public_key(std::string base64) { publicKey_ = std::move(base64); }

void DBoxLogic::set_limits(const Limits& limits) { limits_ = limits; }

void DBoxLogic::set_observer(Observer observer) { observer_ = std::move(observer); }

void DBoxLogic::set_outcome(Outcome outcome) {
  outcome_ = outcome;
  // Once the box is ending, nobody is left to tell.
  if (observer_ && !stopping_) observer_(outcome);
}

std::filesystem::path DBoxLogic::target_path() const {
  if (manager_ == nullptr) return {};
  return manager_->mainFolder() / (manager_->exeName() + ".temp");
}

void DBoxLogic::log(const std::string& line) {
  if (manager_ != nullptr) manager_->log().log(line);
}

std::string DBoxLogic::statement_url(const std::string& packageUrl) {
  std::string url = packageUrl.substr(0, packageUrl.find('#'));
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return url + ".sig";
  return url.substr(0, query) + ".sig" + url.substr(query);
}

void DBoxLogic::check_updates() { check_updates(kzu::game::setup_box_version(), kzu::game::setup_box_url()); }

void DBoxLogic::check_updates(const std::string& version, const std::string& url) {
  // started_ makes this one-shot per object: a call after a start, or any call after shutdown,
  // returns at once.
  if (manager_ == nullptr || version.empty() || started_ || stopping_) return;
  // A version that failed to start and was rolled back is never fetched again, even when it is
  // newer.
  if (isRefusedVersion(*manager_, version)) {
    log("盒子更新: 版本 " + version + " 曾启动失败并已回退, 不再下载");
    return;
  }
  if (!manager_->hasNewerVersion(version)) return;
  if (url.empty()) {
    log("盒子更新: 新版本 " + version + " 没有下载地址 (box_url)");
    return;
  }
  // These are written before the worker exists, and thread creation orders the writes before
  // anything run reads.
  started_ = true;
  version_ = version;
  url_ = url;
  set_outcome(Outcome::Downloading);
  worker_ = std::thread([this] { run(); });
}

void DBoxLogic::run() {
  // Between attempts the update still counts as downloading: the page stays.
  int pause = limits_.firstPauseMs;
  // attempts counts the attempts made so far. When limits_.attempts is 0, the check below never
  // ends the loop.
  for (int attempts = 1;; ++attempts) {
    if (attempt() == Step::Done) return;
    if (stopping_) {
      set_outcome(Outcome::Stopped);
      return;
    }
    // With the defaults the pauses run 30 s, 60 s, 120 s and so on, doubling up to 30 minutes.
    // With attempts set to 3, the third failure logs and ends the loop.
    if (limits_.attempts > 0 && attempts >= limits_.attempts) {
      log("盒子更新: 多次下载失败, 本次运行不再尝试");
      set_outcome(Outcome::DownloadFailed);
      return;
    }
    log("盒子更新: " + std::to_string(pause) + " 毫秒后重试");
    std::unique_lock lock(mutex_);
    // shutdown sets stopping_ under mutex_ and then notifies, so the predicate also catches a stop
    // that came before this wait began.
    wake_.wait_for(lock, std::chrono::milliseconds(pause), [this] { return stopping_.load(); });
    if (stopping_) {
      set_outcome(Outcome::Stopped);
      return;
    }
    pause = std::min(pause * 2, limits_.maxPauseMs);
  }
}

// Succeeds only on a complete 200 or 206 body within kMaxStatementBytes. tooLarge tells attempt to
// refuse and remove the files rather than treat it as unreachable.
bool DBoxLogic::fetch_statement(std::string& text, bool& tooLarge) {
  dl::CurlHttpClient client;
  const dl::Options options = downloader_->options();
  // A session that cannot open counts as an unreachable statement, which attempt refuses, ending
  // the update for this run.
  if (!client.openSession(options.connectTimeoutMs, options.receiveTimeoutMs, options.verifyCertificate)) return false;
  // Found like the package: the engine follows the package's redirects with
  // the same limit and never from https down to http.
  std::string url = statement_url(url_);
  // A HEAD the server does not answer leaves the address as it is; the GET
  // below follows no redirect, so nothing gets past the HEAD's rules.
  dl::FileInfo info = client.getFileInfo(url, options.maxRedirects);
  if (info.status == 200) url = info.finalUrl;
  text.clear();
  tooLarge = false;
  bool ok = client.download(
      url, 0, -1,
      [&](const char* data, size_t length) {
        // The check comes before the append, so text never exceeds kMaxStatementBytes. Returning
        // false tells the client to stop.
        if (text.size() + length > kMaxStatementBytes) {
          tooLarge = true;
          return false;
        }
        text.append(data, length);
        return true;
      },
      &stopping_, nullptr);
  const int status = client.lastStatus();
  client.closeSession();
  // A receiver that refuses more bytes ends the body "cleanly": too large is a failure here.
  return ok && !tooLarge && (status == 200 || status == 206);
}

void DBoxLogic::remove_download_files() {
  const std::string target = target_path().string();
  dl::Downloader::clearDownload(target);
  FileUtils::deleteFile(target + ".source");
}

// Every refusal returns Done, so this object does not fetch that release again, since started_
// stays set.
DBoxLogic::Step DBoxLogic::refuse(const std::string& why, bool removeFiles) {
  if (removeFiles) remove_download_files();
  log("盒子更新: " + why + ", 不做更新");
  set_outcome(Outcome::SignatureRejected);
  return Step::Done;
}

DBoxLogic::Step DBoxLogic::attempt() {
  // The statement first: nothing is downloaded for a release it does not vouch for.
  std::string text;
  bool tooLarge = false;
  if (publicKey_.find_first_not_of(" \t\r\n") == std::string::npos)
    return refuse(statementCheckText(StatementCheck::NoKey), false);
  if (!fetch_statement(text, tooLarge)) {
    if (stopping_) {
      set_outcome(Outcome::Stopped);
      return Step::Done;
    }
    if (tooLarge) return refuse(statementCheckText(StatementCheck::TooLarge), true);
    // An unreachable statement leaves the part files in place.
    return refuse("签名文件无法下载 " + statement_url(url_), false);
  }
  ReleaseStatement statement;
  StatementCheck check = verifyReleaseStatement(text, publicKey_, statement);
  if (check != StatementCheck::Valid)
    return refuse(std::string("签名校验失败 (") + statementCheckText(check) + ")", true);
  // The statement must name exactly the offered version string.
  if (statement.version != version_)
    return refuse("签名校验失败 (release statement is for version " + statement.version + ", offered " + version_ + ")",
                  true);
  // The signed size is capped too, so an oversized release is refused before any package byte is
  // fetched.
  if (statement.size > limits_.maxBytes)
    return refuse("签名校验失败 (package of " + std::to_string(statement.size) + " bytes exceeds the cap of " +
                      std::to_string(limits_.maxBytes) + ")",
                  true);

  // Part files of an earlier attempt resume only for the same address and
  // the same statement; anything else starts afresh.
  const fs::path target = target_path();
  const std::string targetText = target.string();
  const std::string source = url_ + "\n" + statement.sha256 + "\n";
  if (readSmallFile(targetText + ".source") != source) {
    remove_download_files();
    // The marker is written before the download, so part files always sit beside the statement
    // they belong to. If this write fails, the next attempt finds no match and starts afresh
    // again.
    std::ofstream(targetText + ".source", std::ios::binary | std::ios::trunc) << source;
  } else if (FileUtils::isFile(targetText + ".efdindex")) {
    log("盒子更新: 继续上次的下载");
  }

  log("盒子更新: 下载新版本 " + version_ + " " + url_);
  // The statement's size bounds the download, so total() shows it from the start instead of -1.
  const std::int64_t bound = statement.size;
  auto oversize = std::make_shared<std::atomic<bool>>(false);
  auto lastProgress = std::make_shared<std::atomic<std::int64_t>>(nowMs());
  downloaded_ = 0;
  total_ = bound;
  // The callback holds only a weak pointer and calls stop() only while the downloader still
  // exists.
  std::weak_ptr<dl::Downloader> weak = downloader_;
  std::future<dl::Result> future;
  {
    // shutdown() stops under the same lock: a download starts before it, or not at all.
    std::lock_guard lock(mutex_);
    // If shutdown already ran, Again makes run see stopping_ and report Stopped.
    if (stopping_) return Step::Again;
    future = downloader_->start(
        url_, targetText, [](dl::Result) {},
        [this, bound, oversize, lastProgress, weak](std::int64_t total, std::int64_t done) {
          // exchange stores the new count and returns the old one. Only a changed count refreshes
          // lastProgress, so repeated callbacks with the same count still add up to a stall.
          if (done != downloaded_.exchange(done)) lastProgress->store(nowMs());
          // The download stops when either the announced total or the bytes received pass the
          // statement's size. oversize is checked after the download ends.
          if (total > bound || done > bound) {
            oversize->store(true);
            if (auto d = weak.lock()) d->stop();
          }
        });
  }
  // An invalid future means nothing started, so run retries after its pause.
  if (!future.valid()) {
    log("盒子更新: 下载未能开始");
    return Step::Again;
  }
  bool stalled = false;
  // stop() is issued once, at the first stall. The loop then keeps waiting for the engine to
  // finish.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (!stalled && nowMs() - lastProgress->load() > limits_.stallMs) {
      stalled = true;
      downloader_->stop();
    }
  }
  const dl::Result result = future.get();
  downloader_->wait();

  // oversize is checked before stopping_, so a package that grew past its statement is refused and
  // its files removed even if a shutdown came meanwhile.
  if (oversize->load())
    return refuse("签名校验失败 (package larger than its statement's " + std::to_string(bound) + " bytes)", true);
  if (stopping_) {
    set_outcome(Outcome::Stopped);
    return Step::Done;
  }
  // A stall or failed result keeps the part files, so the next attempt resumes. The log says which
  // of the two happened.
  if (result != dl::Result::Success || !FileUtils::isFile(targetText)) {
    log(stalled ? std::string("盒子更新: 下载停滞超过 ") + std::to_string(limits_.stallMs / 1000) + " 秒"
                : std::string("盒子更新: 下载未完成 (") + dl::resultName(result) + ")");
    return Step::Again;
  }
  set_outcome(Outcome::Downloaded);

  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  // The finished file is checked again. A size error, a short file or a long file is refused, and
  // its files are removed.
  if (ec || static_cast<std::int64_t>(size) != statement.size)
    return refuse("签名校验失败 (package size differs from the release statement)", true);
  if (fileSha256Hex(target) != statement.sha256)
    return refuse("签名校验失败 (package SHA-256 differs from the release statement)", true);
  downloaded_ = statement.size;
  log("盒子更新: 签名校验通过 (版本 " + statement.version + ", " + std::to_string(statement.size) + " 字节)");
  set_outcome(Outcome::Verified);

  // Only a prepared update removes the download files. A failed prepare leaves the verified
  // package in place.
  if (manager_->prepareUpdate(target, version_)) {
    remove_download_files();
    set_outcome(Outcome::Prepared);
  } else {
    set_outcome(Outcome::PrepareFailed);
  }
  return Step::Done;
}

void DBoxLogic::wait() {
  // Joining the worker from its own thread would deadlock, so in that case this does nothing.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void DBoxLogic::shutdown() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under mutex_ means attempt either starts its download before this point or
    // sees the flag and starts nothing.
    stopping_ = true;
    downloader_->stop();
  }
  wake_.notify_all();
  wait();
  downloader_->wait();
}

}  // namespace kzu::app
