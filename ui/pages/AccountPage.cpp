#include "ui/pages/AccountPage.h"

#include <utility>

#include "game/adapters/CreateAdapter.h"
#include "ui/EngineTable.h"
#include "ui/JsString.h"
#include "support/JsonObject.h"
#include "support/Log.h"
#include "platform/Platform.h"
#include "res/PageQueries.h"

namespace kzu::ui {

void AccountCallback::show(std::string text) const {
  // The link, not the page, travels: the page may close before this runs.
  UIStudioExpand::post(webview_, [link = link_, text = std::move(text)] {
    if (AccountPage* page = link.get()) page->answer(text);
  });
}

void AccountCallback::log_connection(bool connected) {
  kzu::log::debug("ui", "OnConnectChanged: {}", connected ? "Connected" : "Disconnected");
}

AccountPage::AdapterFactory& AccountPage::adapter_factory() {
  static AdapterFactory factory = [](int engineKind) {
    return GameInterface::CreateAdapter(engineKind,
                                        [](int kind) { kzu::log::debug("ui", "[账号] 游戏引擎类型 {}", kind); });
  };
  return factory;
}

std::chrono::milliseconds& AccountPage::gate_deadline() {
  static std::chrono::milliseconds deadline = std::chrono::seconds(15);
  return deadline;
}

AccountPage::AccountPage(const char* html, int width, int height) : DialogPage(html, width, height) {}

AccountPage::~AccountPage() {
  // Results already posted find no page; then the adapter lets go of the
  // callback before the callback object goes with this page.
  cut_links();
  release_adapter();
}

void AccountPage::release_adapter() {
  if (!ownedAdapter_) return;
  ownedAdapter_->SetCallback(nullptr);
  ownedAdapter_->Uninit();
  adapter = nullptr;
  ownedAdapter_.reset();
}

bool AccountPage::init(void* arg) {
  if (!DialogPage::init(arg)) return false;
  callback_ = make_callback(webview, page_link<AccountPage>());
  return true;
}

int AccountPage::onMessage(const char*, std::size_t, void* data) {
  release_adapter();
  // A new zone, a new adapter: nothing waits for the old one's answer.
  if (busy_) end_request({});
  zone_ = data != nullptr ? *static_cast<const ZoneRecord*>(data) : ZoneRecord{};
  if (zone_.flag < 0 || zone_.server.host.empty()) {
    show_result(kNoZoneText);
    return 0;
  }
  ownedAdapter_ = adapter_factory()(zone_.flag);
  if (!ownedAdapter_) {
    show_result(kNoZoneText);
    return 0;
  }
  adapter = ownedAdapter_.get();
  adapter->SetCallback(callback_.get());
  adapter->Connect(zone_.server.host, zone_.server.portNumber());
  return 0;
}

void AccountPage::onDocumentReady(mbWebFrameHandle) {
  prefill();
  if (hasPending_) {
    hasPending_ = false;
    run_js(webview, result_script(pending_).c_str());
  }
}

void AccountPage::onJsQueryCallback(mbJsExecState, std::int64_t, int customMsg, const char* request) {
  // Only the page's own document may send the form.
  if (customMsg != res::queryCode(res::AccountQuery::Submit) || !sender_is_local()) return;
  // One request at a time: a second click must not send the form again.
  if (busy_) return;
  if (adapter == nullptr) {
    show_result(kNoZoneText);
    return;
  }
  // The client of the last request may still be asking the player: a second one would stack up beside it.
  if (adapter->AccountClientRunning()) {
    show_result(kClientBusyText);
    return;
  }
  kzu::JsonObject form;
  (void)form.Parse(request != nullptr ? request : "");  // malformed: every field reads empty
  GameInterface::AccountInfo info;
  info.gameExePath = zone_.clientPath;
  info.callbackWindow = window_id();
  info.host = zone_.server.host;
  info.port = zone_.server.portNumber();
  if (!submit(form, std::move(info))) {
    show_result(kFailedText);
    return;
  }
  busy_ = true;
  run_js(webview, "var b = document.getElementById('submit'); if (b) b.disabled = true;");
  const std::uint64_t sent = ++request_;
  const bool client = adapter->StartsAccountClients();
  post_at(webview, std::chrono::steady_clock::now() + gate_deadline(), [link = page_link<AccountPage>(), sent, client] {
    AccountPage* page = link.get();
    if (page != nullptr && page->busy_ && page->request_ == sent)
      page->end_request(client ? kClientSilentText : kGateSilentText);
  });
  if (client) watch_client(page_link<AccountPage>(), sent);
}

void AccountPage::watch_client(const PageLink<AccountPage>& link, std::uint64_t sent) {
  AccountPage* page = link.get();
  if (page == nullptr || !page->busy_ || page->request_ != sent || page->adapter == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (page->adapter->AccountClientRunning()) {
    post_at(page->webview, now + std::chrono::milliseconds(250), [link, sent] { watch_client(link, sent); });
    return;
  }
  // A client reports just before it leaves: its answer may still be on the way here.
  post_at(page->webview, now + std::chrono::seconds(1), [link, sent] {
    AccountPage* p = link.get();
    if (p != nullptr && p->busy_ && p->request_ == sent) p->end_request(kClientEndedText);
  });
}

void AccountPage::answer(const std::string& text) {
  if (busy_) {
    end_request(text);
    return;
  }
  show_result(text);
}

void AccountPage::end_request(const std::string& text) {
  busy_ = false;
  if (document_ready()) run_js(webview, "var b = document.getElementById('submit'); if (b) b.disabled = false;");
  if (!text.empty()) show_result(text);
}

void AccountPage::show_result(const std::string& text) {
  if (!document_ready()) {
    pending_ = text;
    hasPending_ = true;
    return;
  }
  run_js(webview, result_script(text).c_str());
}

std::uint32_t AccountPage::window_id() const {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window()));
}

std::string AccountPage::result_script(std::string_view text) {
  return "\n    console.log('ddddddddddddddds');\n"
         "    var  errorMessageElement = document.getElementById('error-message');\n"
         "    errorMessageElement.textContent = '" +
         jsEscape(text) + "';\n";
}

std::string AccountPage::adapter_text(const std::string& text) { return platform::gbkToUtf8(text); }

std::string AccountPage::form_value(const kzu::JsonObject& form, const char* key) {
  std::string value;
  form.Get(key, value);
  return value;
}

std::string AccountPage::gate_value(const kzu::JsonObject& form, const char* key) {
  return platform::utf8ToGbk(form_value(form, key));
}

}  // namespace kzu::ui
