#include "ui/pages/DownloadGame.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "download/ClientCheck.h"
#include "download/Downloader.h"
#include "download/IndexFile.h"
#include "ui/EngineTable.h"
#include "game/adapters/GameLauncher.h"
#include "ui/JsString.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "support/Settings.h"
#include "ui/pages/ZoneRecord.h"

namespace kzu::ui {
namespace {

PageRegistration<DownloadGame> registerDownloadGame("DownloadGame");

constexpr const char* kDeleteFailed = "文件删除失败 请检查文件占用";
constexpr const char* kStarting = "正在启动中";
constexpr const char* kFailed = "下载失败 请重新再试";
constexpr const char* kNotAProgram = "下载的文件不是有效的游戏程序";
constexpr const char* kMismatch = "文件校验失败，请重新下载";
constexpr const char* kChecking = "正在校验文件";

using kzu::platform::FileUtils;

// Game clients live below <main folder>/lander; the page deletes its target
// before the download, so it touches nothing else.
bool under_lander(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(path).lexically_normal();
  const fs::path base = (platform::mainFolder() / "lander").lexically_normal();
  if (!target.is_absolute() || !target.has_filename()) return false;
  auto [baseEnd, targetAt] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  // (A trailing separator of base normalises to an empty last element.)
  return (baseEnd == base.end() || (std::next(baseEnd) == base.end() && baseEnd->empty())) && targetAt != target.end();
}

}  // namespace

DownloadGame::DownloadGame() = default;

DownloadGame::~DownloadGame() {
  cut_links();  // from here on, nothing posted by the download reaches us
  if (webview != 0) leave_modal();
  // The player gets the box back at once, whatever the download waits on.
  if (downloader_) downloader_->stopAndLetGo();
  downloader_.reset();
  if (checkStop_) *checkStop_ = true;
}

bool DownloadGame::init(void*) {
  if (!create_window("html/ui_download_game.html", kWidth, kHeight)) return false;
  hook_window();
  downloader_ = std::make_shared<dl::Downloader>();
  return true;
}

int DownloadGame::onMessage(const char* msg, std::size_t len, void* data) {
  std::string_view name(msg != nullptr ? msg : "", msg != nullptr ? len : 0);
  if (name == "init" && data != nullptr) {
    const auto& zone = *static_cast<const ZoneRecord*>(data);
    targetPath_ = zone.clientPath;
    url_ = zone.downloadUrl;
    clientSha256_ = zone.clientSha256;
    clientSize_ = zone.clientSize;
  }
  return 0;
}

void DownloadGame::onDocumentReady(mbWebFrameHandle) {
  // A reload of the page must not delete the file that is being written.
  if (started_) return;
  started_ = true;
  start_download();
}

void DownloadGame::onAlert(const char* text) { close_rule(text); }

std::string DownloadGame::progress_script(long long downloaded, long long total, const std::string& text,
                                          bool resumed) {
  return "updateProgress(" + std::to_string(downloaded) + "," + std::to_string(total) + ",'" + jsEscape(text) + "'" +
         (resumed ? ",true)" : ")");
}

std::string DownloadGame::file_stem(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void DownloadGame::update_progress(long long downloaded, long long total, const std::string& text, bool resumed) {
  run_js(webview, progress_script(downloaded, total, text, resumed).c_str());
}

void DownloadGame::start_download() {
  const std::string& target = targetPath_;
  if (!under_lander(target) || downloader_ == nullptr) {
    update_progress(-1, -1, kFailed);
    return;
  }
  // What an earlier download of this address left is continued: its index
  // names the address, and the engine trusts the part files for the rest. A
  // client that is there without an index was finished: it is only checked.
  const std::string index = target + ".efdindex";
  dl::IndexData earlier;
  const bool hasIndex = dl::readIndex(index, earlier);
  resumed_ = hasIndex && earlier.url == url_;
  if (!resumed_ && FileUtils::isFile(target) && !FileUtils::isFileExists(index)) {
    check_client();
    return;
  }
  // An old client goes; a continued download keeps its parts, another address
  // (or an index that does not read) takes its parts with it.
  dl::Downloader::clearDownload(target, resumed_);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  if (FileUtils::isFileExists(target)) {
    update_progress(0, 0, kDeleteFailed);
    return;
  }

  const std::string stem = file_stem(target);
  if (resumed_ && earlier.fileSize > 0) {
    // The bytes already there, before the first request goes out.
    long long have = 0;
    for (const dl::SliceInfo& slice : earlier.slices) {
      const auto onDisk = std::filesystem::file_size(dl::partPath(target, slice.index), ec);
      if (!ec) have += std::min<long long>(static_cast<long long>(onDisk), std::max<long long>(0, slice.length()));
    }
    update_progress(std::min<long long>(have, earlier.fileSize), earlier.fileSize, stem, true);
  }
  const long long limitKib = Settings::current().download_limit_kib;
  dl::Options options = downloader_->options();
  options.limitBytesPerSecond = limitKib * 1024;
  downloader_->setOptions(options);
  if (limitKib > 0) run_js(webview, ("showLimit(" + std::to_string(limitKib) + ")").c_str());

  const PageLink<DownloadGame> link = page_link<DownloadGame>();
  auto onProgress = [link, stem, resumed = resumed_](int64_t total, int64_t downloaded) {
    if (total < 0) return;
    post(0, [link, stem, total, downloaded, resumed] {
      if (DownloadGame* page = link.get()) page->update_progress(downloaded, total, stem, resumed);
    });
  };
  auto onResult = [link](dl::Result result) {
    post(0, [link, result] {
      if (DownloadGame* page = link.get()) page->finished(result == dl::Result::Success);
    });
  };
  downloader_->start(url_, target, onResult, onProgress, [](int64_t) {});
}

// A native client arrives as plain data: it may run once whoever may read it
// may also execute it (a Windows client is started through Wine and stays as is).
static bool make_runnable(const std::string& target) {
  if (GameInterface::isWindowsProgram(target)) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::perms now = fs::status(target, ec).permissions();
  if (ec) return false;
  fs::perms exec = fs::perms::owner_exec;
  if ((now & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
  if ((now & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
  fs::permissions(target, exec, fs::perm_options::add, ec);
  return !ec;
}

void DownloadGame::finished(bool success) {
  if (success && FileUtils::isFile(targetPath_)) check_client();
  else update_progress(-1, -1, kFailed);
}

void DownloadGame::check_client() {
  // Hashing a large client takes seconds: a worker does it, and a closed page
  // stops it.
  if (!clientSha256_.empty()) update_progress(0, 0, kChecking);
  checkStop_ = std::make_shared<std::atomic<bool>>(false);
  const PageLink<DownloadGame> link = page_link<DownloadGame>();
  std::thread([link, stop = checkStop_, path = targetPath_, sha = clientSha256_, size = clientSize_] {
    const dl::ClientCheck outcome = dl::checkClient(path, sha, size, stop.get());
    post(0, [link, outcome] {
      if (DownloadGame* page = link.get()) page->checked(static_cast<int>(outcome));
    });
  }).detach();
}

void DownloadGame::checked(int outcome) {
  const auto result = static_cast<dl::ClientCheck>(outcome);
  if (result == dl::ClientCheck::Stopped) return;
  if (result == dl::ClientCheck::Ok && make_runnable(targetPath_)) {
    update_progress(0, 0, kStarting);
    const PageLink<DownloadGame> link = page_link<DownloadGame>();
    PageManager::instance().send_to_page("BoxMain", "startGame", 9, nullptr);
    if (link.get() != nullptr) post_close();  // unless the main page closed us already
    return;
  }
  if (result == dl::ClientCheck::NotAProgram || result == dl::ClientCheck::Mismatch) {
    // Never left to be started, nor taken for a finished download next time.
    FileUtils::deleteFile(targetPath_);
    FileUtils::deleteFile(dl::verifiedRecordPath(targetPath_));
    update_progress(-1, -1, result == dl::ClientCheck::NotAProgram ? kNotAProgram : kMismatch);
    return;
  }
  update_progress(-1, -1, kFailed);
}

}  // namespace kzu::ui
