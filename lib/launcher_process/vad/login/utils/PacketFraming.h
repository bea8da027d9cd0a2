// Framing of sent packets: "#", the sequence digit, the message text, "!".
// The sequence digit and the envelope switch are shared by every session of
// the process, as the gate expects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kzu::gate {

// Longest body text (characters after the header) that still fits the
// envelope's work buffer of 600 bytes.
inline constexpr size_t kMaxEnvelopedBodyChars = 409;

// Returns the current sequence digit and advances it (1..9, then 1 again),
// in one atomic step.
int NextSequenceDigit();

// Switches the envelope on for every later send of the process; never off.
void EnableEnvelope();
bool EnvelopeEnabled();
// Sets the switch and returns what it was. The program itself only ever
// switches it on (EnableEnvelope); tests put it back after each case.
bool SetEnvelopeEnabled(bool on);

// Builds the wire text for a message text (22 header characters and the
// body characters) with the given digit. With `envelope` set and a body
// present, the body characters are wrapped in the envelope and encoded.
// nullopt when the body is too long for the envelope (the text is refused,
// never cut).
std::optional<std::string> FramePacketWith(std::string_view text, int digit, bool envelope);

// Frames with the process-wide envelope switch and the next sequence digit.
// A refused text does not use up a digit.
std::optional<std::string> FramePacket(std::string_view text);

}  // namespace kzu::gate
