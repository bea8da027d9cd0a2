#include "download/CurlHttpClient.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "download/CurlCommon.h"
#include "download/HttpLog.h"
#include "download/Url.h"

namespace dl {
namespace {

constexpr long kHeadDeadlineMs = 60000;

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string headerValue(CURL* h, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) return {};
  return header->value;
}

struct Transfer {
  const DataCallback* onData;
  const std::atomic<bool>* stop;
  const std::atomic<bool>* finish;
  CURL* handle;
  int64_t first;
  int* status;  // the client's lastStatus_, set before onData sees a byte
  bool checked = false;
  bool refused = false;   // status or range did not fit: nothing was passed on
  bool finished = false;  // *finish ended it
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->checked) {
    // The first block decides, before any byte reaches a part file: only a 206
    // for our range, or a 200 whose body starts where we asked (byte 0), fits.
    t->checked = true;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    *t->status = static_cast<int>(status);
    bool fits = status == 206 || (status == 200 && t->first == 0);
    if (status == 206) {
      const std::string range = headerValue(t->handle, "Content-Range");  // "bytes a-b/n"
      const auto space = range.find(' ');
      fits = space != std::string::npos && std::atoll(range.c_str() + space + 1) == t->first;
    }
    if (!fits) {
      t->refused = true;
      return 0;
    }
  }
  if (t->stop && t->stop->load()) return 0;
  if (t->finish && t->finish->load()) {
    t->finished = true;
    return 0;
  }
  if (!(*t->onData)(data, n)) {
    t->finished = true;  // the receiver has what it wants
    return 0;
  }
  return n;
}

// Lets a stop end a transfer that is waiting for bytes, not only one that gets them.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->stop && t->stop->load() ? 1 : 0;
}

}  // namespace

struct CurlHttpClient::Handle {
  curl::Easy easy;
  curl::Multi multi;  // only while a cancel flag is set
};

CurlHttpClient::CurlHttpClient() { curl::ensureGlobalInit(); }
CurlHttpClient::~CurlHttpClient() = default;

bool CurlHttpClient::openSession(int connectTimeoutMs, int receiveTimeoutMs, bool verifyCertificate) {
  closeSession();
  connectTimeoutMs_ = connectTimeoutMs;
  receiveTimeoutMs_ = receiveTimeoutMs;
  verifyCertificate_ = verifyCertificate;
  auto handle = std::make_unique<Handle>();
  handle->easy.reset(curl_easy_init());
  if (!handle->easy) return false;
  session_ = std::move(handle);
  return true;
}

void CurlHttpClient::closeSession() { session_.reset(); }

CURLcode CurlHttpClient::perform(void* handle) {
  CURL* h = static_cast<CURL*>(handle);
  if (!cancel_) return curl_easy_perform(h);
  if (!session_->multi) session_->multi.reset(curl_multi_init());
  if (!session_->multi) return curl_easy_perform(h);
  return curl::performUnless(h, session_->multi.get(), *cancel_);
}

FileInfo CurlHttpClient::getFileInfo(const std::string& url, int maxRedirects) {
  return probe(url, maxRedirects, false);
}

FileInfo CurlHttpClient::getFileInfoByGet(const std::string& url, int maxRedirects) {
  return probe(url, maxRedirects, true);
}

FileInfo CurlHttpClient::probe(const std::string& url, int maxRedirects, bool byGet) {
  FileInfo info;
  info.finalUrl = url;
  if (!session_ || !parseUrl(url)) return info;
  CURL* h = session_->easy.get();
  // The first request plus one per redirect allowed.
  const int attempts = std::max(0, maxRedirects) + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    curl_easy_reset(h);
    curl::applyCommon(h, connectTimeoutMs_, receiveTimeoutMs_);
    curl::applyTls(h, verifyCertificate_, {});
    curl_easy_setopt(h, CURLOPT_URL, info.finalUrl.c_str());
    if (byGet) {
      // One byte asked for; whatever comes, the first block ends the transfer.
      curl_easy_setopt(h, CURLOPT_RANGE, "0-0");
      curl_easy_setopt(
          h, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    } else {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
    // Only the header is waited for: a peer that trickles its header lines
    // is let go after a minute. The ranged GETs below have no such cap; the
    // slice engine watches their progress itself.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kHeadDeadlineMs);
    const CURLcode code = perform(h);
    // A GET that we cut after its first block ends with a write error.
    if (code != CURLE_OK && !(byGet && code == CURLE_WRITE_ERROR)) return info;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    info.status = static_cast<int>(status);
    const std::string location = headerValue(h, "Location");
    if (isRedirectStatus(status) && !location.empty()) {
      // Resolved against the URL that answered, so a relative Location works too.
      const auto next = resolveLocation(info.finalUrl, location);
      const auto nextParsed = next ? parseUrl(*next) : std::nullopt;
      if (!nextParsed) return info;
      if (parseUrl(info.finalUrl)->secure && !nextParsed->secure) {
        logError("Redirect from https to http refused: %s", next->c_str());
        info.status = 0;
        return info;
      }
      info.finalUrl = *next;
      info.status = 0;
      continue;
    }
    if (byGet && status == 206) {
      // "bytes 0-0/N": N is the size; "*" or a missing total leaves it unknown.
      const std::string range = headerValue(h, "Content-Range");
      const auto slash = range.rfind('/');
      if (slash != std::string::npos && slash + 1 < range.size() &&
          std::isdigit(static_cast<unsigned char>(range[slash + 1])))
        info.size = std::atoll(range.c_str() + slash + 1);
      info.acceptsRanges = info.size > 0;
      return info;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
        !headerValue(h, "Content-Length").empty())
      info.size = length;
    if (byGet) return info;  // a 200: the whole file, no ranges
    std::string ranges = headerValue(h, "Accept-Ranges");
    std::transform(ranges.begin(), ranges.end(), ranges.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    info.acceptsRanges = ranges.find("bytes") != std::string::npos;
    return info;
  }
  info.status = 0;  // ran out of hops
  return info;
}

bool CurlHttpClient::download(const std::string& url, int64_t first, int64_t last, const DataCallback& onData,
                              const std::atomic<bool>* stop, const std::atomic<bool>* finish) {
  lastStatus_ = 0;
  if (!session_ || !parseUrl(url)) return false;
  CURL* h = session_->easy.get();
  curl_easy_reset(h);
  curl::applyCommon(h, connectTimeoutMs_, receiveTimeoutMs_);
  curl::applyTls(h, verifyCertificate_, {});
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  const std::string range = std::to_string(first) + "-" + (last < 0 ? std::string() : std::to_string(last));
  curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, bufferSize_);
  Transfer t{&onData, stop, finish, h, first, &lastStatus_};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  lastStatus_ = static_cast<int>(status);
  if (t.refused) return false;
  if (t.finished) return true;
  if (code != CURLE_OK) return false;
  if (stop && stop->load()) return false;
  // An empty body never reaches onBody: judge the status here.
  return status == 206 || (status == 200 && first == 0);
}

}  // namespace dl
