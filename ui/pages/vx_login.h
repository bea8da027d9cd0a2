// The WeChat QR login page: a small modal over the main page that shows the
// account service's QR code, follows the scan to a login, asks for the real
// name when the account has none verified yet, and stores the login in the box
// settings before telling the main page ("vx_login_success").
//
// Threads: the page lives on the UI thread. The account client's callbacks run
// on its HTTP and retry threads; they hand scripts and the login step to the
// UI thread, where anything meant for a page that has closed meanwhile is
// dropped. Closing the page lets go of the client, which returns at once even
// while a request hangs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ui/pages/DialogPage.h"

namespace kzu::account {
class WebAccountClient;
class use_info_update;
}  // namespace kzu::account

namespace kzu::ui {

class vx_login : public DialogPage {
 public:
  static constexpr int kWidth = 386;
  static constexpr int kHeight = 356;
  static constexpr int kQrSize = 200;
  static constexpr int kQrLevel = 2;  // Q
  static constexpr const char* kNoAccountText = "信息异常,请切换账号重新扫码";
  // Shown when the QR code could not be drawn (an address too long for it).
  static constexpr const char* kNoQrText = "二维码生成失败,请稍后重试";
  // The QR box while the code is on its way, and once it did not come in time.
  static constexpr const char* kQrWaitText = "正在获取二维码…";
  static constexpr const char* kQrSilentText = "获取二维码超时，请点击刷新重试";
  // How long the QR code may take to come (15 s); tests shorten it.
  static std::chrono::milliseconds& qr_deadline();
  // Shown over the code once it has waited qr_expiry() without a login.
  static constexpr const char* kQrExpiredText = "二维码已过期，请点击刷新";
  // How long a shown code is waited on: qr_expiry_seconds of kzu.ini (120 s)
  // unless a test set it.
  static std::chrono::milliseconds& qr_expiry();
  // The script that takes the code away and says it expired.
  static std::string qr_expired_script();

  vx_login();
  ~vx_login() override;

  bool init(void* arg) override;
  void onDocumentReady(mbWebFrameHandle frame) override;
  // QrLoginQuery: SwitchAccount, RealName ("name idCardNo"), StartLogin (ask
  // for a QR code). Other codes, and queries from anything but the page's own document,
  // are ignored; no query is answered.
  void onJsQueryCallback(mbJsExecState es, std::int64_t queryId, int customMsg, const char* request) override;

  // The page's scripts, with the value escaped for a '…' literal.
  static std::string qr_script(std::string_view dataUrl);
  static std::string state_script(std::string_view state);  // "qrcode", "form", "success"
  static std::string verified_script(std::string_view name);
  static std::string tip_script(std::string_view text);
  static std::string qr_wait_script(std::string_view text);
  // Name and identity card number of a code 2 request: split at blanks, the
  // first two parts, missing ones empty.
  static std::pair<std::string, std::string> split_real_name(std::string_view request);
  // The first character of the name followed by "**".
  static std::string masked_name(std::string_view name);

  // The page's account client (tests look at it).
  const std::shared_ptr<kzu::account::WebAccountClient>& client() const { return client_; }

 private:
  // Any thread: runs the script in this page on the UI thread, unless the
  // page has closed by then.
  static void run_later(const PageLink<vx_login>& link, int view, std::string script);
  // Any thread: the login step on the UI thread, unless the page has closed.
  static void login_later(const PageLink<vx_login>& link, int view, std::string token, std::string name,
                          std::string accountId);
  // UI thread: stores the login, tells the main page and reports the box.
  void login_success(const std::string& token, const std::string& name, const std::string& accountId);
  void real_name(std::string_view request);
  // Asks the client for a QR code, with the deadline on its coming.
  void start_flow();
  // Any thread: the QR code (or the text why there is none) on the UI thread.
  static void qr_later(const PageLink<vx_login>& link, int view, std::string script, bool code);
  // UI thread: a code is shown; the player has qr_expiry() to scan it.
  void follow_code();

  std::shared_ptr<kzu::account::use_info_update> usage_;
  std::shared_ptr<kzu::account::WebAccountClient> client_;
  std::uint64_t qrWait_ = 0;
  bool qrCame_ = false;
  std::uint64_t shownCode_ = 0;  // counts the codes shown; a later event makes an expiry stale
};

}  // namespace kzu::ui
