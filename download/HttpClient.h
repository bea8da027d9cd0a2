// The HTTP side of the download engine: a HEAD for the file facts and a ranged
// GET that streams the body. One object per download thread; not thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace dl {

struct FileInfo {
  int64_t size = -1;  // Content-Length; -1 when unknown
  bool acceptsRanges = false;
  std::string finalUrl;  // after redirects
  int status = 0;        // of the final HEAD; 0 when none arrived
};

// Gets each block of the body; returning false ends the transfer.
using DataCallback = std::function<bool(const char* data, size_t length)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Stores the time-outs and the certificate rule; false when no session exists.
  virtual bool openSession(int connectTimeoutMs, int receiveTimeoutMs, bool verifyCertificate) = 0;
  virtual void closeSession() = 0;
  // Asks for bytes first..last (last -1: to the end) and passes the body of a 206
  // (or of a 200 when first is 0) to onData. False on any failure, on another
  // status, when a 200 comes for a range not starting at 0 (lastStatus() then
  // says 200 and no byte was passed on), when onData refuses a block, or when
  // *stop is set. True when the body ended or *finish was set. A body without a
  // length that the server ends by closing the connection ends cleanly (true);
  // a connection reset or cut chunked body is a failure.
  virtual bool download(const std::string& url, int64_t first, int64_t last, const DataCallback& onData,
                        const std::atomic<bool>* stop, const std::atomic<bool>* finish) = 0;
  // HEAD that follows up to maxRedirects redirects (none when 0 or less). A
  // failure, or a redirect beyond the limit, leaves status 0.
  virtual FileInfo getFileInfo(const std::string& url, int maxRedirects) = 0;
  // The same facts from a GET of the first byte, for servers that refuse HEAD
  // (403 from signed storage links, 405, 501): a 206 gives the size from its
  // Content-Range and says ranges work, a 200 its length and no ranges. The
  // transfer ends after the first block.
  virtual FileInfo getFileInfoByGet(const std::string& url, int maxRedirects) {
    FileInfo info;
    info.finalUrl = url;
    (void)maxRedirects;
    return info;
  }
  // While *cancel is set, a request waiting on a silent server gives up within
  // about 100 ms. Null: none.
  virtual void setCancel(const std::atomic<bool>* cancel) { (void)cancel; }
  // HTTP status of the last download() response; 0 when none arrived. Known
  // to onData from the first block on, so a receiver can tell a 200 from a 206.
  virtual int lastStatus() const = 0;
};

}  // namespace dl
