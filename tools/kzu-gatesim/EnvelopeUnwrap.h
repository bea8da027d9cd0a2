// The gate's side of the body envelope: checks and undoes what the client wrapped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kzu::gatesim {

enum class UnwrapError { None, TooShort, BadMagic, BadKey, BadLength, BadChecksum };

struct Unwrapped {
  UnwrapError error = UnwrapError::None;
  std::string body;
};

// True when the bytes start like an envelope (the magic number).
bool LooksEnveloped(std::string_view bytes);
// Undoes the envelope: pair step, then the six rounds of every byte
// backwards, then the checksum is compared.
Unwrapped UnwrapEnvelope(std::string_view bytes);
const char* UnwrapErrorText(UnwrapError e);

}  // namespace kzu::gatesim
