/*
 * Drives the QR login dialog. init creates the usage reporter and the account client and registers
 * the client's QR and login callbacks. These callbacks run off the UI thread and go through
 * qr_later, run_later and login_later, which post to the page's view and check the PageLink, so
 * work for a page that has closed is skipped. onDocumentReady picks the starting view from the
 * stored box settings. Two counters stop timers from acting late: qrWait_ stamps each request for
 * a code and shownCode_ each shown code, and any later event bumps them, so a pending timer finds
 * a mismatch and does nothing.
 */
#include "ui/pages/vx_login.h"

#include <algorithm>

#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "ui/EngineTable.h"
#include "ui/JsString.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "account/MachineCode.h"
#include "ui/PageManager.h"
#include "res/PageQueries.h"
#include "account/QrImage.h"
#include "account/WebAccountClient.h"
#include "game/catalogue/WebIni.h"
#include "account/use_info_update.h"

namespace kzu::ui {
namespace {

PageRegistration<vx_login> registerVxLogin("vx_login");

// Builds a one-argument call with the value escaped for a single-quoted JavaScript literal; for
// example, call("showState", "form") gives showState('form').
std::string call(std::string_view function, std::string_view value) {
  std::string script(function);
  script += "('";
  script += jsEscape(value);
  script += "')";
  return script;
}

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // F0 to F4 start a 4-byte sequence, E0 to EF a 3-byte one, and C2 to DF a 2-byte one.
  // Continuation bytes, C0, C1 and F5 and above each count as a single byte.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

vx_login::vx_login() : DialogPage("html/vx_login.html", kWidth, kHeight) {}

vx_login::~vx_login() {
  // Work already posted finds no page. Letting go of the client cuts off its
  // requests and retries at once; the reporter gets its short grace.
  cut_links();
  if (client_) {
    client_->setQrCodeCallback(nullptr);
    client_->setLoginCallback(nullptr);
  }
  client_.reset();
  usage_.reset();
  // The main page may go on with what asked for the login; not from inside
  // the page list's own change.
  post(MAIN_WEBVIEW, [] { PageManager::instance().send_to_page("BoxMain", "vx_login_closed", 15, nullptr); });
}

bool vx_login::init(void* arg) {
  if (!DialogPage::init(arg)) return false;
  usage_ =
      std::make_shared<kzu::account::use_info_update>(kzu::game::setup_log_address(), kzu::game::setup_log_token());
  client_ = std::make_shared<kzu::account::WebAccountClient>(kzu::game::setup_identity_verification());

  const int view = webview;
  const PageLink<vx_login> link = page_link<vx_login>();
  // Runs on the client's thread. A code address that cannot be drawn becomes the kNoQrText tip and
  // starts no expiry timer; a drawn code is shown, and passing true makes qr_later start
  // follow_code.
  client_->setQrCodeCallback([link, view](std::string url) {
    auto dataUrl = kzu::account::makeQrDataUrl(url, kQrSize, kQrSize, kQrLevel, false);
    if (!dataUrl) {
      kzu::log::debug("ui", "[QR] no image for a code address of {} bytes", url.size());
      qr_later(link, view, tip_script(kNoQrText), false);
      return;
    }
    qr_later(link, view, qr_script(*dataUrl), true);
  });
  // The callback lives inside the client: it must not keep the client alive.
  std::weak_ptr<kzu::account::WebAccountClient> weak = client_;
  // An empty name shows the real-name form, and a name shows the success view. Either way, the
  // login is stored with the client's token and user id as they are when this callback runs.
  client_->setLoginCallback([link, view, weak](std::string name) {
    auto client = weak.lock();
    // No client means the page has let it go, so the callback does nothing.
    if (!client) return;
    if (name.empty()) {
      run_later(link, view, state_script("form"));
    } else {
      run_later(link, view, verified_script(name));
      run_later(link, view, state_script("success"));
    }
    login_later(link, view, client->token(), std::move(name), client->userIdText());
  });
  return true;
}

void vx_login::onDocumentReady(mbWebFrameHandle) {
  BoxSettings settings;
  settings.read(configIniPath());
  // The stored token is handed to the client before a view is chosen, so a later real-name request
  // can use it.
  client_->setToken(settings.token);
  // Three starting views: a verified name shows success with no new code, a token without a name
  // shows the real-name form, and anything else asks for a QR code.
  if (!settings.verifiedName.empty()) {
    run_js(webview, verified_script(settings.verifiedName).c_str());
    run_js(webview, state_script("success").c_str());
  } else if (!settings.token.empty()) {
    run_js(webview, state_script("form").c_str());
  } else {
    start_flow();
  }
}

std::chrono::milliseconds& vx_login::qr_expiry() {
  // A function-local static, read from Settings once on the first call and at least 1 s. Returning
  // a reference lets tests overwrite it.
  static std::chrono::milliseconds expiry = std::chrono::seconds(std::max(1, Settings::current().qr_expiry_seconds));
  return expiry;
}

std::string vx_login::qr_expired_script() { return "refreshQrcode_set(''); " + qr_wait_script(kQrExpiredText); }

void vx_login::follow_code() {
  // Stamps this code; the timer below acts only if no later code, account switch or login has
  // changed shownCode_ in the meantime.
  const std::uint64_t code = ++shownCode_;
  const PageLink<vx_login> link = page_link<vx_login>();
  const int view = webview;
  post_at(view, std::chrono::steady_clock::now() + qr_expiry(), [link, view, code] {
    vx_login* page = link.get();
    if (page == nullptr || page->shownCode_ != code) return;
    // Nobody scanned it (or the service stopped answering the polls): stop
    // asking, and 刷新 starts over with a new code.
    page->client_->stop();
    // The expiry view shows over the old code, and only a new StartLogin asks for another.
    run_js(view, qr_expired_script().c_str());
  });
}

std::chrono::milliseconds& vx_login::qr_deadline() {
  // Also a static returned by reference, so tests can shorten the 15 s.
  static std::chrono::milliseconds deadline = std::chrono::seconds(15);
  return deadline;
}

void vx_login::start_flow() {
  client_->start();
  // Bumping shownCode_ makes the expiry timer of any earlier code stale. qrWait_ stamps this
  // request, and qrCame_ is reset so the deadline timer can tell whether anything arrived for it.
  ++shownCode_;
  const std::uint64_t wait = ++qrWait_;
  qrCame_ = false;
  run_js(webview, qr_wait_script(kQrWaitText).c_str());
  const PageLink<vx_login> link = page_link<vx_login>();
  const int view = webview;
  post_at(view, std::chrono::steady_clock::now() + qr_deadline(), [link, view, wait] {
    vx_login* page = link.get();
    // The service keeps being asked; the player learns why nothing shows yet.
    if (page != nullptr && page->qrWait_ == wait && !page->qrCame_) run_js(view, qr_wait_script(kQrSilentText).c_str());
  });
}

void vx_login::qr_later(const PageLink<vx_login>& link, int view, std::string script, bool code) {
  post(view, [link, view, script = std::move(script), code] {
    vx_login* page = link.get();
    if (page == nullptr) return;
    // Set for a code and for the failure tip alike, so the deadline timer does not replace either
    // with kQrSilentText.
    page->qrCame_ = true;
    run_js(view, script.c_str());
    if (code) page->follow_code();
  });
}

void vx_login::onJsQueryCallback(mbJsExecState, std::int64_t, int customMsg, const char* request) {
  // Only the page's own document may drive the login.
  if (!sender_is_local()) return;
  switch (static_cast<res::QrLoginQuery>(customMsg)) {
    case res::QrLoginQuery::SwitchAccount:
      // Bumping shownCode_ cancels a pending expiry. login_success with empty values clears the
      // stored token, name and account id, still notifies the main page, and reports nothing
      // because the id is empty.
      ++shownCode_;
      login_success("", "", "");
      run_js(webview, state_script("qrcode").c_str());
      client_->setToken("");
      break;
    case res::QrLoginQuery::RealName: real_name(request != nullptr ? request : ""); break;
    case res::QrLoginQuery::StartLogin: start_flow(); break;
  }
}

void vx_login::real_name(std::string_view request) {
  auto [name, idCardNo] = split_real_name(request);
  // The account id comes from the client, or else from the one stored by an earlier login; with
  // neither, no request is sent and kNoAccountText is shown.
  std::string accountId = client_->userIdText();
  if (accountId.empty()) {
    BoxSettings settings;
    settings.read(configIniPath());
    accountId = settings.accountId;
  }
  if (accountId.empty()) {
    run_js(webview, tip_script(kNoAccountText).c_str());
    return;
  }
  const int view = webview;
  const PageLink<vx_login> link = page_link<vx_login>();
  std::weak_ptr<kzu::account::WebAccountClient> weak = client_;
  // Masked before the request, so the success view and the stored name only ever hold the masked
  // form.
  std::string masked = masked_name(name);
  // Runs on the client's thread. A nonzero code shows the service's message as a tip; only a
  // success needs the client, for its token.
  client_->realName(name, idCardNo, [link, view, weak, masked, accountId](int code, std::string message) {
    if (code != 0) {
      run_later(link, view, tip_script(message));
      return;
    }
    auto client = weak.lock();
    if (!client) return;
    // The success view names the verified user, as after a scan.
    run_later(link, view, verified_script(masked));
    run_later(link, view, state_script("success"));
    // Uses the account id resolved above, which may be the stored one rather than the client's.
    login_later(link, view, client->token(), masked, accountId);
  });
}

void vx_login::login_success(const std::string& token, const std::string& name, const std::string& accountId) {
  BoxSettings settings;
  settings.read(configIniPath());
  settings.token = token;
  settings.verifiedName = name;
  settings.accountId = accountId;
  // The machine code is made once and kept in the settings file across later logins.
  if (settings.machineCode.empty()) settings.machineCode = kzu::account::getMachineCode();
  if (!settings.write(configIniPath())) kzu::log::debug("ui", "[LOGIN] could not write the box settings");
  // The settings are passed by the address of a local that ends with this call.
  PageManager::instance().send_to_page("BoxMain", "vx_login_success", 16, &settings);
  // Reported only when there is an account id and the reporter still exists.
  if (!accountId.empty() && usage_) usage_->createGameBox(settings.machineCode, accountId, "");
}

void vx_login::run_later(const PageLink<vx_login>& link, int view, std::string script) {
  post(view, [link, view, script = std::move(script)] {
    if (link.get() != nullptr) run_js(view, script.c_str());
  });
}

void vx_login::login_later(const PageLink<vx_login>& link, int view, std::string token, std::string name,
                           std::string accountId) {
  post(view, [link, token = std::move(token), name = std::move(name), accountId = std::move(accountId)] {
    vx_login* page = link.get();
    if (page == nullptr) return;
    ++page->shownCode_;  // scanned: the code no longer expires
    page->login_success(token, name, accountId);
  });
}

std::string vx_login::qr_script(std::string_view dataUrl) { return call("refreshQrcode_set", dataUrl); }
std::string vx_login::state_script(std::string_view state) { return call("showState", state); }
std::string vx_login::verified_script(std::string_view name) { return call("showVerified", name); }
std::string vx_login::tip_script(std::string_view text) { return call("setTipMessage", text); }
std::string vx_login::qr_wait_script(std::string_view text) {
  // Sets the wait box text directly rather than calling a page function, with the text escaped for
  // the single-quoted literal.
  return "document.getElementById('qr-wait').textContent = '" + jsEscape(text) + "'";
}

std::pair<std::string, std::string> vx_login::split_real_name(std::string_view request) {
  std::string parts[2];
  std::size_t found = 0;
  std::size_t at = 0;
  // Parts are separated by blanks; runs of blanks give empty parts, as a
  // plain split does.
  while (found < 2) {
    std::size_t end = request.find(' ', at);
    // For example, "a b c" gives ("a", "b"), "a  b" gives ("a", "") because the second blank ends
    // an empty part, and "a" gives ("a", "").
    parts[found++] = std::string(request.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {parts[0], parts[1]};
}

std::string vx_login::masked_name(std::string_view name) {
  // The whole first character: a character outside the BMP is kept whole
  // rather than cut to half of its UTF-16 pair, which UTF-8 cannot hold.
  std::size_t length = name.empty() ? 0 : sequence_length(static_cast<unsigned char>(name[0]));
  // Clamps a truncated sequence: a name that is only the byte E4 gives that byte followed by "**",
  // and an empty name gives just "**".
  if (length > name.size()) length = name.size();
  return std::string(name.substr(0, length)) + "**";
}

}  // namespace kzu::ui
