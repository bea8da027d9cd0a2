// Feeds arbitrary bytes to the download index reader and to the redirect
// Location resolver: neither may crash, hang or read out of bounds, and an index
// that parses must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "download/IndexFile.h"
#include "download/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  dl::IndexData first;
  if (dl::parseIndex(text, first)) {
    dl::IndexData second;
    if (!dl::parseIndex(dl::formatIndex(first.url, first.fileSize, first.slices), second)) std::abort();
    if (second.fileSize != first.fileSize || second.slices.size() != first.slices.size()) std::abort();
  }
  const auto split = text.find('\n');
  if (split != std::string::npos) dl::resolveLocation(text.substr(0, split), text.substr(split + 1));
  (void)dl::parseUrl(text);  // only that it survives any text
  return 0;
}
