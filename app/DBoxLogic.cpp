#include "app/DBoxLogic.h"

#include <system_error>

#include "download/CurlHttpClient.h"
#include "download/Downloader.h"
#include "app/FileUtils.h"
#include "support/Settings.h"
#include "app/UpdateManager.h"
#include "app/UpdateSignature.h"
#include "game/catalogue/WebIni.h"

namespace kzu::app {
namespace {

// A signature file is one line of Base64; anything much longer is not one.
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kReceiveTimeoutMs = 30000;

}  // namespace

DBoxLogic::DBoxLogic(UpdateManager* manager)
    : manager_(manager),
      downloader_(std::make_shared<dl::Downloader>()),
      publicKey_(Settings::current().update_public_key) {}

DBoxLogic::~DBoxLogic() { shutdown(); }

void DBoxLogic::set_update_manager(UpdateManager* manager) { manager_ = manager; }

void DBoxLogic::set_public_key(std::string base64) { publicKey_ = std::move(base64); }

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

void DBoxLogic::check_updates() { check_updates(kzu::game::setup_box_version(), kzu::game::setup_box_url()); }

void DBoxLogic::check_updates(const std::string& version, const std::string& url) {
  if (manager_ == nullptr || version.empty() || started_ || stopping_) return;
  if (!manager_->hasNewerVersion(version)) return;
  if (url.empty()) {
    log("盒子更新: 新版本 " + version + " 没有下载地址 (box_url)");
    return;
  }
  started_ = true;
  version_ = version;
  url_ = url;
  const std::string target = target_path().string();
  dl::Downloader::removeDownloadFiles(target + ".efdindex");
  log("盒子更新: 下载新版本 " + version_ + " " + url_);
  set_outcome(Outcome::Downloading);
  std::future<dl::Result> future =
      downloader_->start(url_, target, [this](dl::Result result) { download_ended(result); });
  if (!future.valid()) {
    log("盒子更新: 下载未能开始");
    set_outcome(Outcome::DownloadFailed);
  }
}

bool DBoxLogic::fetch_signature(std::string& text) {
  dl::CurlHttpClient client;
  if (!client.openSession(kConnectTimeoutMs, kReceiveTimeoutMs, true)) return false;
  text.clear();
  bool ok = client.download(
      url_ + ".sig", 0, -1,
      [&text](const char* data, size_t length) {
        if (text.size() + length > kMaxSignatureBytes) return false;
        text.append(data, length);
        return true;
      },
      &stopping_, nullptr);
  client.closeSession();
  return ok && (client.lastStatus() == 200 || client.lastStatus() == 206);
}

void DBoxLogic::download_ended(dl::Result result) {
  const std::filesystem::path target = target_path();
  const std::string targetText = target.string();
  if (result != dl::Result::Success || !FileUtils::isFile(targetText)) {
    log(std::string("盒子更新: 下载未完成 (") + dl::resultName(result) + ")");
    set_outcome(result == dl::Result::Canceled ? Outcome::Stopped : Outcome::DownloadFailed);
    return;
  }
  set_outcome(Outcome::Downloaded);

  // Only a package signed with the configured key may replace the program.
  std::string signature;
  SignatureCheck check = SignatureCheck::NoKey;
  if (publicKey_.find_first_not_of(" \t\r\n") == std::string::npos) {
    check = SignatureCheck::NoKey;
  } else if (!fetch_signature(signature)) {
    if (stopping_) {
      log("盒子更新: 程序结束, 签名未取得");
      FileUtils::deleteFile(targetText);
      set_outcome(Outcome::Stopped);
      return;
    }
    log("盒子更新: 签名文件无法下载 " + url_ + ".sig, 更新包已删除");
    FileUtils::deleteFile(targetText);
    set_outcome(Outcome::SignatureRejected);
    return;
  } else {
    check = verifyEd25519File(target, signature, publicKey_);
  }
  if (check != SignatureCheck::Valid) {
    log(std::string("盒子更新: 签名校验失败 (") + signatureCheckText(check) + "), 更新包已删除");
    FileUtils::deleteFile(targetText);
    set_outcome(Outcome::SignatureRejected);
    return;
  }
  log("盒子更新: 签名校验通过");
  set_outcome(Outcome::Verified);

  if (manager_->prepareUpdate(target, version_)) {
    FileUtils::deleteFile(targetText);
    set_outcome(Outcome::Prepared);
  } else {
    set_outcome(Outcome::PrepareFailed);
  }
}

void DBoxLogic::wait() { downloader_->wait(); }

void DBoxLogic::shutdown() {
  stopping_ = true;
  downloader_->stop();
  downloader_->wait();
}

}  // namespace kzu::app
