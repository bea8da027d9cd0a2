// kzu-gate: account operations against a login gate from the command line,
// so an operator can check a gate without the box.
//
//   kzu-gate register HOST PORT ACCOUNT PASSWORD [NAME BIRTHDAY Q1 A1 Q2 A2 EMAIL]
//   kzu-gate change   HOST PORT ACCOUNT OLD_PASSWORD NEW_PASSWORD
//   kzu-gate getpass  HOST PORT ACCOUNT BIRTHDAY Q1 A1 Q2 A2
//
// Texts are taken as UTF-8 and sent in the gate's code page (GBK). Prints the
// gate's result text; exit code 0 success, 1 refused by the gate, 2 usage,
// 3 no answer (gate down or silent), 4 the gate dropped the connection before
// its answer.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "game/adapters/VadInterface.h"
#include "lib/launcher_process/vad/login/socket/DataMessage.h"

namespace {

class PrintingCallback : public GameInterface::ICallback {
 public:
  void OnConnectChanged(bool) override {}
  void OnStatusReturn(bool, bool, bool, bool) override {}
  void OnRegisterResult(bool ok, int, const std::string& text) override { done(ok, text); }
  void OnGetPasswordResult(bool ok, int, const std::string& text, const std::string& error) override {
    // A refusal in the gate's own words (1286) comes as text, ours as error.
    done(ok, ok || error.empty() ? text : error);
  }
  void OnChangePasswordResult(bool ok, int, const std::string& text) override { done(ok, text); }
  void OnRandomCode(int, const std::string&) override {}

  // Waits for the answer; false on time-out.
  bool wait(int seconds, bool& ok, std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return answered_; })) return false;
    ok = ok_;
    text = text_;
    return true;
  }

 private:
  void done(bool ok, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (answered_) return;
    answered_ = true;
    ok_ = ok;
    // Result texts come in the gate's code page (GBK).
    text_ = kzu::platform::gbkToUtf8(text);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answered_ = false, ok_ = false;
  std::string text_;
};

int usage() {
  std::fprintf(stderr,
               "usage: kzu-gate register HOST PORT ACCOUNT PASSWORD [NAME BIRTHDAY Q1 A1 Q2 A2 EMAIL]\n"
               "       kzu-gate change   HOST PORT ACCOUNT OLD_PASSWORD NEW_PASSWORD\n"
               "       kzu-gate getpass  HOST PORT ACCOUNT BIRTHDAY Q1 A1 Q2 A2\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() < 4) return usage();
  const std::string op = a[0];
  const bool fits = (op == "register" && (a.size() == 5 || a.size() == 12)) || (op == "change" && a.size() == 6) ||
                    (op == "getpass" && a.size() == 9);
  char* end = nullptr;
  long port = std::strtol(a[2].c_str(), &end, 10);
  if (!fits || *end != '\0' || port <= 0 || port > 65535) return usage();
  for (auto& s : a) s = kzu::platform::utf8ToGbk(s);

  GameInterface::AccountInfo info;
  info.host = a[1];
  info.port = static_cast<uint16_t>(port);
  info.account = a[3];
  if (op == "register") {
    info.text1 = a[4];
    if (a.size() == 12) {
      info.text2 = a[5];
      info.text3 = a[6];
      info.text4 = a[7];
      info.text5 = a[8];
      info.text6 = a[9];
      info.text7 = a[10];
      info.text8 = a[11];
    }
  } else if (op == "change") {
    info.text1 = a[4];
    info.text2 = a[5];
  } else {
    info.text1 = a[4];
    info.text2 = a[5];
    info.text3 = a[6];
    info.text4 = a[7];
    info.text5 = a[8];
  }

  PrintingCallback callback;
  GameInterface::VadInterface gate;
  gate.SetCallback(&callback);
  gate.Init();
  gate.Connect(info.host, info.port);
  // The session is up once the handshake went out; give the connect its 3 seconds.
  for (int i = 0; i < 40 && !gate.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!gate.IsConnected()) {
    std::fprintf(stderr, "kzu-gate: cannot reach the gate at %s:%ld\n", info.host.c_str(), port);
    return 3;
  }
  bool sent = op == "register" ? gate.RegisterAccount(info)
              : op == "change" ? gate.ChangePassword(info)
                               : gate.GetPassword(info);
  if (!sent) {
    std::fprintf(stderr, "kzu-gate: the request could not be sent (see the log above)\n");
    return 3;
  }
  bool ok = false;
  std::string text;
  if (!callback.wait(10, ok, text)) {
    std::fprintf(stderr, "kzu-gate: no answer from the gate within 10 seconds\n");
    gate.SetCallback(nullptr);
    return 3;
  }
  gate.SetCallback(nullptr);
  std::printf("%s\n", text.c_str());
  if (ok) return 0;
  // The session reports requests lost with the connection in these words.
  return text == DataMessage::kConnectionLostText ? 4 : 1;
}
