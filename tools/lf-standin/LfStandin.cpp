// A stand-in for the LF engine's login library, for tests and the demo.
//
// It honours the calls the LF adapter makes: glConnect deciphers the entry
// point table with the LF key (LF_STANDIN_KEY, else the default key) and
// checks its CRC before it trusts a single address; the account calls
// answer through the entry points from the library's own thread, as the
// real library does. Accounts live in memory. With LF_STANDIN_TRACE set,
// every call is appended to that file (records as hex) so tests can look.
#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "game/adapters/LFLibrary.h"

namespace {

// Callback addresses in the order of the deciphered table's slots 0 to 5. They stay null until
// glConnect succeeds, and every caller checks for null before calling.
struct Entries {
  LfOnConnect onConnect = nullptr;
  LfOnStatus onStatus = nullptr;
  LfOnRegister onRegister = nullptr;
  LfOnGetPassword onGetPassword = nullptr;
  LfOnChangePassword onChangePassword = nullptr;
  LfOnRandomCode onRandomCode = nullptr;
};

struct StoredAccount {
  std::string password, question1, answer1, question2, answer2, birthday;
};

// The library's own thread: every answer runs here, never on the caller's.
class Worker {
 public:
  // Does nothing while the thread is running; stop_ is reset so a worker stopped earlier can start
  // again.
  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
  }
  // run leaves only once the queue is empty, so jobs posted before stop still run before the join
  // returns.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Jobs posted before start wait in the queue and run once the thread starts.
  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes on a new job or on stop; with stop set and jobs still queued, it keeps working
        // through them.
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The job runs outside the lock, so it may itself post more jobs.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// g_mutex guards g_entries and g_accounts. g_connected is atomic because the worker sets it while
// callers read it from their own threads.
std::mutex g_mutex;
Entries g_entries;
std::atomic<bool> g_connected{false};
std::map<std::string, StoredAccount> g_accounts;
Worker g_worker;

// Opens, appends and closes the trace file for every line. Nothing is written when
// LF_STANDIN_TRACE is unset or empty.
void trace(const std::string& line) {
  const char* path = std::getenv("LF_STANDIN_TRACE");
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

std::string hex(const unsigned char* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out.push_back(d[p[i] >> 4]);
    out.push_back(d[p[i] & 15]);
  }
  return out;
}

// Reads a fixed-width field that ends at the first NUL within width. For example, offset 10 and
// width 10 need size at least 20; a 15-byte record yields an empty string.
std::string field(const unsigned char* record, int size, int offset, int width) {
  if (offset + width > size) return {};
  const char* p = reinterpret_cast<const char*>(record + offset);
  return std::string(p, strnlen(p, static_cast<size_t>(width)));
}

// AES-128 in CTR mode with an all-zero initial counter block. The key must be exactly 16
// characters, whether it comes from the environment or the default. CTR is a stream mode, so the
// output is n bytes long, which the final length check confirms.
bool decipher(const unsigned char* in, int n, unsigned char* out) {
  const char* envKey = std::getenv("LF_STANDIN_KEY");
  std::string key = envKey && *envKey ? envKey : "~!QZ1999-01-01!~";
  if (key.size() != 16) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char counter[16] = {};
  int len = 0, tail = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               counter) == 1 &&
            EVP_DecryptUpdate(ctx, out, &len, in, n) == 1 && EVP_DecryptFinal_ex(ctx, out + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok && len + tail == n;
}

// Returns a copy taken under the lock, so callbacks run without g_mutex held.
Entries entries() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_entries;
}

}  // namespace

extern "C" {

// The table must be exactly 64 bytes, and the CRC-32 of the deciphered bytes must equal tableCrc
// before any address is used. The first six pointer-sized slots are read. Success returns 1 at
// once, but g_connected, onConnect(1) and onStatus follow later on the worker, so glGetConnected
// can still return 0 right after this returns.
__attribute__((visibility("default"))) int glConnect(const char* host, int port, const unsigned char* table,
                                                     int tableSize, uint32_t tableCrc) {
  if (!host || !table || tableSize != 64) return 0;
  unsigned char plain[64];
  if (!decipher(table, tableSize, plain)) return 0;
  if (crc32(0L, plain, 64) != tableCrc) {
    trace("connect refused: entry table checksum mismatch");
    return 0;
  }
  Entries e;
  void* slots[6];
  std::memcpy(slots, plain, sizeof slots);
  e.onConnect = reinterpret_cast<LfOnConnect>(slots[0]);
  e.onStatus = reinterpret_cast<LfOnStatus>(slots[1]);
  e.onRegister = reinterpret_cast<LfOnRegister>(slots[2]);
  e.onGetPassword = reinterpret_cast<LfOnGetPassword>(slots[3]);
  e.onChangePassword = reinterpret_cast<LfOnChangePassword>(slots[4]);
  e.onRandomCode = reinterpret_cast<LfOnRandomCode>(slots[5]);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries = e;
  }
  trace(std::string("connect ") + host + " " + std::to_string(port));
  g_worker.start();
  g_worker.post([e] {
    g_connected = true;
    if (e.onConnect) e.onConnect(1);
    if (e.onStatus) e.onStatus(0, 0, 0, 0);
  });
  return 1;
}

// Queued answers still run before the worker stops. The entry points stay stored, and a later
// glConnect replaces them.
__attribute__((visibility("default"))) void glFreeSocket() {
  trace("free");
  g_worker.stop();
  g_connected = false;
}

__attribute__((visibility("default"))) int glGetConnected() { return g_connected ? 1 : 0; }

__attribute__((visibility("default"))) void glSendRegUser(const unsigned char* r, int size) {
  trace("register " + hex(r, size));
  // Register record layout: account at 0, password at 10, bytes 20 to 39 unread, then question 1
  // at 40, answer 1 at 60, question 2 at 72, answer 2 at 92 and birthday at 104.
  std::string account = field(r, size, 0, 10);
  StoredAccount a{field(r, size, 10, 10), field(r, size, 40, 20), field(r, size, 60, 12),
                  field(r, size, 72, 20), field(r, size, 92, 12), field(r, size, 104, 10)};
  g_worker.post([account, a] {
    bool added;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      added = !account.empty() && g_accounts.emplace(account, a).second;
    }
    // Both an empty and a duplicate account fail. The code is -2 only for an empty account and 0
    // for a duplicate.
    if (auto cb = entries().onRegister) cb(added ? 1 : 0, added ? 0 : (account.empty() ? -2 : 0), "");
  });
}

__attribute__((visibility("default"))) void glSendChangePassword(const unsigned char* r, int size) {
  trace("change " + hex(r, size));
  std::string account = field(r, size, 0, 10), oldPw = field(r, size, 10, 10), newPw = field(r, size, 20, 10);
  g_worker.post([=] {
    bool ok = false;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = g_accounts.find(account);
      if (it != g_accounts.end() && it->second.password == oldPw) {
        it->second.password = newPw;
        ok = true;
      }
    }
    // An unknown account and a wrong old password give the same answer: -1, "wrong password".
    if (auto cb = entries().onChangePassword) cb(ok ? 1 : 0, ok ? 0 : -1, ok ? "ok" : "wrong password");
  });
}

__attribute__((visibility("default"))) void glSendGetPassword(const unsigned char* r, int size) {
  trace("getpass " + hex(r, size));
  std::string account = field(r, size, 0, 10);
  // This record has no password field, so question 1 starts at offset 10 here rather than 40 as in
  // the register record. All five answers must match exactly.
  StoredAccount asked{"",
                      field(r, size, 10, 20),
                      field(r, size, 30, 12),
                      field(r, size, 42, 20),
                      field(r, size, 62, 12),
                      field(r, size, 74, 10)};
  g_worker.post([=] {
    std::string password;
    bool ok = false;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = g_accounts.find(account);
      ok = it != g_accounts.end() && it->second.question1 == asked.question1 && it->second.answer1 == asked.answer1 &&
           it->second.question2 == asked.question2 && it->second.answer2 == asked.answer2 &&
           it->second.birthday == asked.birthday;
      if (ok) password = it->second.password;
    }
    // password is owned by the job, so its c_str stays valid for the callback's whole run.
    if (auto cb = entries().onGetPassword) cb(ok ? 1 : 0, 0, ok ? password.c_str() : "", ok ? "" : "no match");
  });
}

__attribute__((visibility("default"))) void glSendGetRandomCode() {
  trace("random");
  g_worker.post([] {
    // Always answers with the code 1234.
    if (auto cb = entries().onRandomCode) cb(1234, "1234");
  });
}
}
