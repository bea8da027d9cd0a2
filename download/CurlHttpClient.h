// HttpClient on libcurl (the box's WinHTTP client on Windows). Requests name
// the agent "KzuBox/1.0"; a redirect from https to http is not followed, and a
// HEAD ends after a minute at most.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "download/HttpClient.h"

namespace dl {

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;

  bool openSession(int connectTimeoutMs, int receiveTimeoutMs, bool verifyCertificate) override;
  void closeSession() override;
  bool download(const std::string& url, int64_t first, int64_t last, const DataCallback& onData,
                const std::atomic<bool>* stop, const std::atomic<bool>* finish) override;
  FileInfo getFileInfo(const std::string& url, int maxRedirects) override;
  FileInfo getFileInfoByGet(const std::string& url, int maxRedirects) override;
  void setCancel(const std::atomic<bool>* cancel) override { cancel_ = cancel; }
  // Largest block a transfer hands on at once (libcurl's receive buffer).
  void setBufferSize(long bytes) { bufferSize_ = bytes; }
  int lastStatus() const override { return lastStatus_; }

 private:
  struct Handle;
  FileInfo probe(const std::string& url, int maxRedirects, bool byGet);
  CURLcode perform(void* handle);
  std::unique_ptr<Handle> session_;
  int connectTimeoutMs_ = 10000;
  int receiveTimeoutMs_ = 30000;
  bool verifyCertificate_ = true;
  int lastStatus_ = 0;
  const std::atomic<bool>* cancel_ = nullptr;
  long bufferSize_ = 256L * 1024L;
};

}  // namespace dl
