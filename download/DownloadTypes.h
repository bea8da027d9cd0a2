// Options, result codes and callbacks of the slice download engine.
#pragma once

#include <cstdint>
#include <functional>

namespace dl {

struct Options {
  int32_t threadCount = 3;          // pool size and most slices
  int32_t indexExpirySeconds = -1;  // an older index is dropped first; negative: never
  int32_t connectTimeoutMs = 10000;
  int32_t receiveTimeoutMs = 30000;
  int32_t maxRedirects = 3;  // for the HEAD that learns the file facts
  bool verifyCertificate = true;
  int32_t reserved = 0;  // kept for the record layout; nothing reads it
  // Cap of the whole download across its slices, bytes per second; 0: none.
  int64_t limitBytesPerSecond = 0;
};

enum class Result : int32_t {
  Success = 0,
  Canceled = 6,            // stopped by the caller; index saved
  SliceFailed = 16,        // a slice failed twice
  NetworkInitFailed = 17,  // no HTTP client, or the file facts could not be learnt
  Incomplete = 18,         // slices left over, or the bytes do not add up to the size
  AssembleFailed = 19,     // joining the part files failed
};

const char* resultName(Result result);

using ResultCallback = std::function<void(Result)>;
// total is the file size (-1 unknown), downloaded the bytes stored so far.
using ProgressCallback = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedCallback = std::function<void(int64_t bytesPerSecond)>;

}  // namespace dl
