/*
 * Reference-counts one libcurl share handle for the process under the state mutex. The first Use
 * creates the share and makes it share DNS and TLS session data, later ones reuse it, and the last
 * destructor cleans it up. The lock callbacks give libcurl one mutex per kind of shared data.
 */
#include "download/HttpSession.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "download/CurlCommon.h"
#include "download/HttpLog.h"

namespace dl {
namespace {

struct SessionState {
  std::mutex mutex;
  CURLSH* share = nullptr;
  int users = 0;
  int64_t opened = 0;
  // One lock per kind of shared data, as libcurl asks for.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> dataLocks;
};

SessionState& state() {
  static SessionState s;  // function-local static: creation is race-free
  return s;
}

// Read and write access take the same exclusive lock; libcurl's data kind picks which mutex.
void lockData(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<SessionState*>(user)->dataLocks[data].lock();
}
void unlockData(CURL*, curl_lock_data data, void* user) { static_cast<SessionState*>(user)->dataLocks[data].unlock(); }

}  // namespace

HttpSession::Use::Use() {
  curl::ensureGlobalInit();
  SessionState& s = state();
  std::lock_guard lock(s.mutex);
  if (++s.users == 1) {
    s.share = curl_share_init();
    // The count goes back so the next Use tries again; handle_ stays null, so ok() is false and
    // the destructor skips the decrement.
    if (!s.share) {
      --s.users;
      logError("curl_share_init failed, err=%lu", 0ul);
      return;
    }
    curl_share_setopt(s.share, CURLSHOPT_USERDATA, &s);
    curl_share_setopt(s.share, CURLSHOPT_LOCKFUNC, lockData);
    curl_share_setopt(s.share, CURLSHOPT_UNLOCKFUNC, unlockData);
    curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Counts creations, so a share closed and reopened between requests shows as two.
    ++s.opened;
  }
  handle_ = s.share;
}

HttpSession::Use::~Use() {
  if (!handle_) return;
  SessionState& s = state();
  std::lock_guard lock(s.mutex);
  if (--s.users == 0) {
    curl_share_cleanup(s.share);
    s.share = nullptr;
  }
}

int HttpSession::usersNow() {
  std::lock_guard lock(state().mutex);
  return state().users;
}

bool HttpSession::isOpen() {
  std::lock_guard lock(state().mutex);
  return state().share != nullptr;
}

int64_t HttpSession::openedSoFar() {
  std::lock_guard lock(state().mutex);
  return state().opened;
}

}  // namespace dl
