#include "ui/pages/DownloadGame.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "download/Downloader.h"
#include "ui/EngineTable.h"
#include "game/adapters/GameLauncher.h"
#include "ui/JsString.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "ui/pages/ZoneRecord.h"

namespace kzu::ui {
namespace {

PageRegistration<DownloadGame> registration("DownloadGame");

constexpr const char* kDeleteFailed = "文件删除失败 请检查文件占用";
constexpr const char* kStarting = "正在启动中";
constexpr const char* kFailed = "下载失败 请重新再试";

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

// Lives exactly as long as the page; posted work holds it weakly.
struct DownloadGame::Alive {
  DownloadGame* page;
};

DownloadGame::DownloadGame() : alive_(std::make_shared<Alive>(Alive{this})) {}

DownloadGame::~DownloadGame() {
  alive_.reset();  // from here on, nothing posted by the download reaches us
  if (webview != 0) leave_modal();
  downloader_.reset();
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
    flag_ = zone.flag;
    targetPath_ = zone.clientPath;
    url_ = zone.downloadUrl;
    server_ = zone.server;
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

std::string DownloadGame::progress_script(long long downloaded, long long total, const std::string& text) {
  return "updateProgress(" + std::to_string(downloaded) + "," + std::to_string(total) + ",'" + js_escape(text) + "')";
}

std::string DownloadGame::file_stem(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void DownloadGame::update_progress(long long downloaded, long long total, const std::string& text) {
  run_js(webview, progress_script(downloaded, total, text).c_str());
}

void DownloadGame::start_download() {
  const std::string& target = targetPath_;
  if (!under_lander(target) || downloader_ == nullptr) {
    update_progress(-1, -1, kFailed);
    return;
  }
  // What an earlier download left is removed first: every open starts anew.
  for (const std::string& leftover : {target, target + ".efdindex", target + ".kzudl"}) {
    FileUtils::deleteFile(leftover);
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  if (FileUtils::isFileExists(target)) {
    update_progress(0, 0, kDeleteFailed);
    return;
  }

  std::weak_ptr<Alive> alive = alive_;
  const std::string stem = file_stem(target);
  auto onProgress = [alive, stem](int64_t total, int64_t downloaded) {
    if (total < 0) return;
    post(0, [alive, stem, total, downloaded] {
      if (auto page = alive.lock()) page->page->update_progress(downloaded, total, stem);
    });
  };
  auto onResult = [alive](dl::Result result) {
    post(0, [alive, result] {
      if (auto page = alive.lock()) page->page->finished(result == dl::Result::Success);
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
  if (success && FileUtils::isFileExists(targetPath_) && make_runnable(targetPath_)) {
    update_progress(0, 0, kStarting);
    std::weak_ptr<Alive> alive = alive_;
    PageManager::instance().send_to_page("BoxMain", "startGame", 9, nullptr);
    if (!alive.expired()) post_close();  // unless the main page closed us already
  } else {
    update_progress(-1, -1, kFailed);
  }
}

}  // namespace kzu::ui
