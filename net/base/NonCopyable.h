// Base for objects that own a handle or a thread and must never be copied.
#pragma once

namespace kzu::base {

class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;

 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace kzu::base
