// Exceptions of the networking core. They are thrown only for misuse of the API
// (wrong thread, bad options, starting twice); network failures never throw.
#pragma once

#include <stdexcept>
#include <string>

namespace kzu::net {

class CommonException : public std::runtime_error {
 public:
  explicit CommonException(const std::string& what) : std::runtime_error(what) {}
};

class ConnectException : public CommonException {
 public:
  explicit ConnectException(const std::string& what) : CommonException(what) {}
};

}  // namespace kzu::net
