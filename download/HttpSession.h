// The one HTTP session of the process, shared by every AsyncHttp instance.
//
// It stands for the connection-level state that requests may share (DNS cache,
// TLS session cache). It is created when the first request starts and closed
// when the last one in flight ends; its use count is kept under its own mutex.
#pragma once

#include <cstdint>

namespace dl {

class HttpSession {
 public:
  // Holds the session for one request. ok() is false when it could not be opened.
  class Use {
   public:
    Use();
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    bool ok() const { return handle_ != nullptr; }
    // The CURLSH* to attach to easy handles.
    void* handle() const { return handle_; }

   private:
    void* handle_ = nullptr;
  };

  // For diagnostics and tests: requests in flight, whether a session is open,
  // and how many sessions were opened since the process started.
  static int usersNow();
  static bool isOpen();
  static int64_t openedSoFar();
};

}  // namespace dl
