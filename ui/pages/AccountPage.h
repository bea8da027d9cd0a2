// What the three account pages (RegisterAccount, ChagePass, GetPass) share:
// a small modal form over the main page that drives a game adapter of its own
// against the selected zone's login gate and shows the adapter's answer in the
// page's message line.
//
// Threads: the page lives on the UI thread. The adapter's results reach an
// AccountCallback on other threads; it posts them to the UI thread, where a
// result for a page that has closed in the meantime is dropped.
//
// Texts: everything inside the page is UTF-8. Form values go to the adapter in
// GBK (the login gate's code page); texts coming back from the adapter are
// taken through adapter_text() once, right where they arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "game/adapters/GameInterface.h"
#include "ui/pages/DialogPage.h"
#include "ui/pages/ZoneRecord.h"

namespace kzu {
class JsonObject;
}

namespace kzu::ui {

class AccountPage;

// The adapter's callback target of one page. Notifications it does not
// override do nothing.
class AccountCallback : public GameInterface::ICallback {
 public:
  AccountCallback(int webview, PageLink<AccountPage> link) : webview_(webview), link_(std::move(link)) {}

  void OnConnectChanged(bool) override {}
  void OnStatusReturn(bool, bool, bool, bool) override {}
  void OnRegisterResult(bool, int, const std::string&) override {}
  void OnGetPasswordResult(bool, int, const std::string&, const std::string&) override {}
  void OnChangePasswordResult(bool, int, const std::string&) override {}
  void OnRandomCode(int, const std::string&) override {}

  int webview() const { return webview_; }

 protected:
  // Any thread: shows the UTF-8 text in the page on the UI thread, unless the
  // page has closed by then.
  void show(std::string text) const;
  // The console line of a connection change.
  static void log_connection(bool connected);

 private:
  int webview_;
  PageLink<AccountPage> link_;
};

class AccountPage : public DialogPage {
 public:
  // Shown when there is no zone to talk to (none selected, or its game has no adapter).
  static constexpr const char* kNoZoneText = "请选择分区开始游戏";
  // Shown when the adapter could not send a request, and for failures without a text.
  static constexpr const char* kFailedText = "error";
  // Shown when the gate took a request and did not answer it in time.
  static constexpr const char* kGateSilentText = "登录网关没有回应，请稍后重试";
  // The game client that does the account work itself (LG engine): it ended
  // without an answer, it did not answer in time, or it still runs when the
  // form is sent again.
  static constexpr const char* kClientEndedText = "游戏客户端已退出，没有返回结果，请重新提交";
  static constexpr const char* kClientSilentText = "游戏客户端没有回应，请在客户端中完成或关闭它后重试";
  static constexpr const char* kClientBusyText = "游戏客户端仍在处理上一次请求，请在客户端中完成或关闭它后重试";
  // How long a request may wait for the gate's answer (15 s); tests shorten it.
  static std::chrono::milliseconds& gate_deadline();

  // Creates the adapter of an engine kind; null when the kind has none.
  // CreateAdapter by default; tests put a fake in its place.
  using AdapterFactory = std::function<std::unique_ptr<GameInterface::BaseInterface>(int engineKind)>;
  static AdapterFactory& adapter_factory();

  // Stops the adapter (no callback runs after this) and gives the main window back.
  ~AccountPage() override;

  bool init(void* arg) override;
  // data: the main page's ZoneRecord (copied). A new record replaces the
  // adapter of the previous one.
  int onMessage(const char* msg, std::size_t len, void* data) override;
  void onDocumentReady(mbWebFrameHandle frame) override;
  // AccountQuery::Submit: the form as JSON. Other codes are ignored; nothing is answered.
  void onJsQueryCallback(mbJsExecState es, std::int64_t queryId, int customMsg, const char* request) override;

  // Shows a UTF-8 text in the page's message line: now, or once the document
  // has loaded when it has not yet.
  void show_result(const std::string& text);
  // The adapter's answer to the request under way (or a text of its own):
  // the wait ends and the form may be sent again.
  void answer(const std::string& text);
  // A request is under way: the submit button is off and further forms are ignored.
  bool busy() const { return busy_; }

  // The script that puts a text into the page's "error-message" element.
  static std::string result_script(std::string_view text);
  // A text from an adapter in UTF-8. Adapters hand over GBK only (the gate's
  // bytes, a client's report and their own texts alike), so it is always
  // converted: a guess by validity would misread GBK that happens to be valid
  // UTF-8 ("一" is D2 BB).
  static std::string adapter_text(const std::string& text);
  // A form value in the login gate's code page; a missing key reads as empty.
  static std::string gate_value(const kzu::JsonObject& form, const char* key);
  // The UTF-8 form value; empty when missing or not a string.
  static std::string form_value(const kzu::JsonObject& form, const char* key);

  const ZoneRecord& zone() const { return zone_; }
  // The id that names this page's window to an adapter (the LG client reports
  // to it), made as the main page makes its own.
  std::uint32_t window_id() const;

 protected:
  AccountPage(const char* html, int width, int height);

  virtual std::unique_ptr<AccountCallback> make_callback(int webview, PageLink<AccountPage> link) = 0;
  // Hands the form to the adapter (never null here). `request` already holds
  // the client path, window id, host and port. False when nothing was sent.
  virtual bool submit(const kzu::JsonObject& form, GameInterface::AccountInfo request) = 0;
  // Runs once the document has loaded, before a pending result is shown.
  virtual void prefill() {}

 private:
  void release_adapter();
  void end_request(const std::string& text);
  // Follows the game client of request `sent` until it ends; an end without
  // its answer ends the wait.
  static void watch_client(const PageLink<AccountPage>& link, std::uint64_t sent);

  std::unique_ptr<AccountCallback> callback_;
  std::unique_ptr<GameInterface::BaseInterface> ownedAdapter_;
  ZoneRecord zone_;
  std::string pending_;
  bool hasPending_ = false;
  bool busy_ = false;
  std::uint64_t request_ = 0;
};

}  // namespace kzu::ui
