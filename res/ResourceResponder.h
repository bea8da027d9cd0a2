// How the resource hook answers an intercepted request, without knowing the web
// view engine: the engine's side wraps its request job in one of these.
#pragma once

#include <cstddef>
#include <string_view>

namespace kzu::res {

class ResourceResponder {
 public:
  virtual ~ResourceResponder() = default;
  // A response header, e.g. ("Content-Type", "text/css").
  virtual void set_header(std::string_view name, std::string_view value) = 0;
  // The whole response body; the bytes are only valid during the call.
  virtual void set_data(const void* data, std::size_t size) = 0;
};

}  // namespace kzu::res
