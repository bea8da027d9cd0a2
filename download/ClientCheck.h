// What a downloaded game client must be before the box runs it: a program (a
// Windows PE, an ELF, or a script with "#!"), and, when the game's record names
// them, of the given SHA-256 and size. A client that passed is remembered by
// its size and modification time beside it (T + ".verified"), so it is not
// hashed again at every start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace dl {

enum class ClientCheck {
  Ok,
  NotAProgram,  // an error page, an archive, anything that cannot run
  Mismatch,     // another size or SHA-256 than the record names
  Unreadable,
  Stopped,  // *stop was set while hashing
};

// "MZ" with a PE header where e_lfanew points, "\x7fELF", or "#!".
bool looksLikeProgram(const std::string& path);

// Lower-case hexadecimal SHA-256 of a file, read in blocks; empty when it cannot
// be read or *stop was set.
std::string sha256OfFile(const std::string& path, const std::atomic<bool>* stop = nullptr);

// The whole check. `sha256` empty: no hash asked for; `size` < 0: no size.
// A pass with a hash is remembered (see above).
ClientCheck checkClient(const std::string& path, const std::string& sha256, int64_t size,
                        const std::atomic<bool>* stop = nullptr);

// True when `path` passed checkClient with this hash and has not changed since
// (same size and modification time).
bool verifiedBefore(const std::string& path, const std::string& sha256);

// The record beside a client (T + ".verified").
std::string verifiedRecordPath(const std::string& path);

}  // namespace dl
