/*
 * Binds the LF login library at run time and bridges it to the adapter contract. Init loads the
 * shared object and looks up its functions. Connect hands the library an enciphered table of this
 * file's six entry points, and each later report arrives through one of them and is forwarded to
 * the one process-wide callback slot. The account operations pack fixed-size zero-filled records
 * for the matching send function, while StartGame only builds enciphered arguments and launches
 * the client.
 */
#include "game/adapters/LFInterface.h"

#include <dlfcn.h>

#include <cstring>

#include "lib/launcher_process/vad/common/CallbackSlot.h"
#include "game/adapters/LFCrypto.h"
#include "lib/launcher_process/vad/common/LogLine.h"
#include "support/Settings.h"

namespace GameInterface {

namespace {

// The library's entry points carry no context, so the target is process-wide.
kzu::gate::CallbackSlot& slot() {
  static auto* s = new kzu::gate::CallbackSlot();  // the library may call in while statics go away
  return *s;
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

void onConnect(int connected) {
  // The library's int flags become bools, with any non-zero value counted as true.
  slot().Invoke([&](ICallback& cb) { cb.OnConnectChanged(connected != 0); });
}
void onStatus(int l2, int reg, int getPwd, int chgPwd) {
  slot().Invoke([&](ICallback& cb) { cb.OnStatusReturn(l2 != 0, reg != 0, getPwd != 0, chgPwd != 0); });
}
void onRegister(int success, int code, const char* t) {
  slot().Invoke([&](ICallback& cb) { cb.OnRegisterResult(success != 0, code, text(t)); });
}
void onGetPassword(int success, int code, const char* t, const char* error) {
  slot().Invoke([&](ICallback& cb) { cb.OnGetPasswordResult(success != 0, code, text(t), text(error)); });
}
void onChangePassword(int success, int code, const char* t) {
  slot().Invoke([&](ICallback& cb) { cb.OnChangePasswordResult(success != 0, code, text(t)); });
}
void onRandomCode(int value, const char* t) {
  slot().Invoke([&](ICallback& cb) { cb.OnRandomCode(value, text(t)); });
}

// A zero-filled field holding at most size - 1 bytes of the value.
void putField(std::string& record, size_t offset, size_t size, const std::string& value) {
  // Keeps each field's last byte zero as its terminator: an account of 12 characters in a 10-byte
  // field keeps its first 9. The field must lie inside the record, and size must be at least 1.
  size_t n = std::min(value.size(), size - 1);
  record.replace(offset, n, value, 0, n);
}

template <typename F>
F lookup(void* module, const char* name) {
  // A missing name gives a null pointer. Init requires only glConnect; every other operation
  // checks its own pointer when called.
  return reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

LFConfig LFConfig::FromSettings() {
  LFConfig c;
  c.library = kzu::Settings::current().lf_library;
  c.key = kzu::Settings::current().lf_key;
  c.launch = LaunchConfig::FromSettings();
  return c;
}

LFInterface::~LFInterface() {
  Uninit();
  // Clears the shared slot only if it still holds this adapter's target, so a target that another
  // adapter set since then stays.
  if (ICallback* mine = callback_.load()) slot().ClearIf(mine);
}

bool LFInterface::Init() {
  // A second Init does not reload the library; it only reports whether glConnect was found.
  if (binding_.module) return binding_.glConnect != nullptr;
  void* module = dlopen(config_.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    KZU_LOGE("Failed to load {} ({})", config_.library, text(dlerror()));
    return false;
  }
  binding_.module = module;
  binding_.glConnect = lookup<GlConnect>(module, "glConnect");
  binding_.glFreeSocket = lookup<GlFreeSocket>(module, "glFreeSocket");
  binding_.glGetConnected = lookup<GlGetConnected>(module, "glGetConnected");
  binding_.glSendRegUser = lookup<GlSendRecord>(module, "glSendRegUser");
  binding_.glSendChangePassword = lookup<GlSendRecord>(module, "glSendChangePassword");
  binding_.glSendGetPassword = lookup<GlSendRecord>(module, "glSendGetPassword");
  binding_.glSendGetRandomCode = lookup<GlSendGetRandomCode>(module, "glSendGetRandomCode");
  if (!binding_.glConnect) {
    KZU_LOGE("Failed to get function pointer: glConnect");
    return false;
  }
  return true;
}

void LFInterface::Uninit() {
  if (!binding_.module) return;
  // The library's threads must be gone before its code is unmapped.
  if (binding_.glFreeSocket) binding_.glFreeSocket();
  dlclose(binding_.module);
  // Resetting every pointer lets a later Init load the library afresh, and until then the
  // operations return false.
  binding_ = Binding{};
}

void LFInterface::SetCallback(ICallback* callback) {
  // The target is kept for the destructor's ClearIf and also set in the process-wide slot used by
  // the library's reports, so whichever adapter set it last receives them.
  callback_.store(callback);
  slot().Set(callback);
}

std::string LFInterface::EntryTable() {
  std::string table(lf::kEntryTableSize, '\0');
  const void* entries[] = {
      reinterpret_cast<const void*>(&onConnect),        reinterpret_cast<const void*>(&onStatus),
      reinterpret_cast<const void*>(&onRegister),       reinterpret_cast<const void*>(&onGetPassword),
      reinterpret_cast<const void*>(&onChangePassword), reinterpret_cast<const void*>(&onRandomCode)};
  static_assert(sizeof(entries) <= lf::kEntryTableSize);
  // The six addresses fill the front of the table (48 bytes with 8-byte pointers), and the
  // remaining bytes stay zero.
  std::memcpy(table.data(), entries, sizeof entries);
  return table;
}

bool LFInterface::Connect(const std::string& host, int port) {
  KZU_LOGI("LFInterface::Connect called with server: {} port: {}", host, port);
  if (!binding_.glConnect) {
    KZU_LOGE("DLL not loaded or function not found");
    return false;
  }
  std::string table = EntryTable();
  // The CRC is taken over the plain table, and glConnect receives it together with the enciphered
  // table.
  uint32_t crc = lf::Crc32(table);
  auto enciphered = lf::Aes128Ctr(config_.key, table);
  if (!enciphered) {
    KZU_LOGE("lf_key 必须是 16 字节");
    return false;
  }
  return binding_.glConnect(host.c_str(), port, reinterpret_cast<const unsigned char*>(enciphered->data()),
                            lf::kEntryTableSize, crc) != 0;
}

std::string LFInterface::RegisterRecord(const AccountInfo& i) {
  std::string r(lf::kRegisterRecordSize, '\0');
  // Field order: account, password, user name, question 1, answer 1, question 2, answer 2,
  // birthday and verification code. The e-mail (text8) is not sent, and bytes from offset 124 on
  // stay zero.
  putField(r, 0, 10, i.account);
  putField(r, 10, 10, i.text1);
  putField(r, 20, 20, i.text2);
  putField(r, 40, 20, i.text4);
  putField(r, 60, 12, i.text5);
  putField(r, 72, 20, i.text6);
  putField(r, 92, 12, i.text7);
  putField(r, 104, 10, i.text3);
  putField(r, 114, 10, i.text9);
  return r;
}

std::string LFInterface::GetPasswordRecord(const AccountInfo& i) {
  std::string r(lf::kGetPasswordRecordSize, '\0');
  // Field order: account, question 1, answer 1, question 2, answer 2, then the birthday at offset
  // 74. Bytes from 84 on stay zero.
  putField(r, 0, 10, i.account);
  putField(r, 10, 20, i.text2);
  putField(r, 30, 12, i.text3);
  putField(r, 42, 20, i.text4);
  putField(r, 62, 12, i.text5);
  putField(r, 74, 10, i.text1);
  return r;
}

std::string LFInterface::ChangePasswordRecord(const AccountInfo& i) {
  std::string r(lf::kChangePasswordRecordSize, '\0');
  // Account, old password and new password each take a 10-byte field, and bytes from 30 on stay
  // zero.
  putField(r, 0, 10, i.account);
  putField(r, 10, 10, i.text1);
  putField(r, 20, 10, i.text2);
  return r;
}

namespace {

bool sendRecord(GlSendRecord fn, const std::string& record) {
  if (!fn) return false;
  // The send function returns nothing, so true only means the function was found and called; the
  // outcome comes back later through the entry points.
  fn(reinterpret_cast<const unsigned char*>(record.data()), static_cast<int>(record.size()));
  return true;
}

}  // namespace

bool LFInterface::RegisterAccount(const AccountInfo& info) {
  KZU_LOGI("LFInterface::RegisterAccount called with gameExePath: {} account: {}", info.gameExePath, info.account);
  return sendRecord(binding_.glSendRegUser, RegisterRecord(info));
}

bool LFInterface::GetPassword(const AccountInfo& info) {
  KZU_LOGI("LFInterface::GetPassword called with gameExePath: {} account: {}", info.gameExePath, info.account);
  return sendRecord(binding_.glSendGetPassword, GetPasswordRecord(info));
}

bool LFInterface::ChangePassword(const AccountInfo& info) {
  KZU_LOGI("LFInterface::ChangePassword called with gameExePath: {} account: {}", info.gameExePath, info.account);
  return sendRecord(binding_.glSendChangePassword, ChangePasswordRecord(info));
}

ProcessResult LFInterface::StartGame(const StartGameInfo& info, bool showWindow) {
  KZU_LOGI("LFInterface::StartGame called with gameExePath: {} callbackWindow: {}", info.gameExePath,
           info.callbackWindow);
  // A key that is not 16 bytes gives no arguments, and no client is started.
  auto args = lf::StartArguments(info, config_.key);
  if (!args) {
    KZU_LOGE("lf_key 必须是 16 字节");
    return std::nullopt;
  }
  return LaunchGame(info.gameExePath, *args, showWindow, config_.launch);
}

}  // namespace GameInterface
