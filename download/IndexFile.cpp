/*
 * Writes and reads the progress index of a sliced download. formatIndex builds the magic followed
 * by a one-line JSON object, writeIndex stores it through the platform's atomic write, and
 * readIndex loads a file and hands its text to parseIndex. The parser uses no JSON library: it
 * finds each key by plain text search and takes slice triples from the innermost bracket groups,
 * so it relies on the layout formatIndex writes.
 */
#include "download/IndexFile.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"
#include "support/JsonText.h"

namespace dl {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the string value starting just after its opening quote.
std::string readJsonString(const std::string& text, size_t pos) {
  std::string out;
  // Stops at the first unescaped quote; with no closing quote, everything up to the end of the
  // text is returned.
  while (pos < text.size() && text[pos] != '"') {
    char c = text[pos++];
    // A backslash that is the last character is kept as is.
    if (c != '\\' || pos >= text.size()) {
      out += c;
      continue;
    }
    const char e = text[pos++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        int code = 0;
        bool ok = pos + 4 <= text.size();
        for (size_t i = 0; ok && i < 4; ++i) {
          const int v = hexValue(text[pos + i]);
          ok = v >= 0;
          code = code * 16 + v;
        }
        if (!ok) {
          out += 'u';
          break;
        }
        pos += 4;
        out += code < 0x80 ? static_cast<char>(code) : '?';
        break;
      }
      default: out += e;  // \" \/ \\ and anything else: the character itself
    }
  }
  return out;
}

}  // namespace

std::string formatIndex(const std::string& url, int64_t fileSize, const std::vector<SliceInfo>& slices) {
  std::string text = kIndexMagic;
  // Only the URL is escaped; the numbers are plain decimal, and slice indexes are not written
  // because their position in the list gives them back.
  text += "{\"url\":\"" + kzu::escapeJsonText(url) + "\",\"file_size\":" + std::to_string(fileSize) + ",\"slices\":[";
  for (size_t i = 0; i < slices.size(); ++i) {
    if (i) text += ',';
    text += '[' + std::to_string(slices[i].begin) + ',' + std::to_string(slices[i].end) + ',' +
            std::to_string(slices[i].capacity) + ']';
  }
  text += "]}";
  return text;
}

bool writeIndex(const std::string& path, const std::string& url, int64_t fileSize,
                const std::vector<SliceInfo>& slices) {
  return kzu::platform::writeFileAtomic(path, formatIndex(url, fileSize, slices));
}

bool parseIndex(const std::string& text, IndexData& out) {
  out = IndexData{};
  // The magic may appear anywhere in the text, and the object runs from the first '{' to the last
  // '}'.
  if (text.find(kIndexMagic) == std::string::npos) return false;
  const size_t open = text.find('{');
  const size_t close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const std::string json = text.substr(open, close - open + 1);

  const std::string urlKey = "\"url\":\"";
  if (const size_t u = json.find(urlKey); u != std::string::npos) out.url = readJsonString(json, u + urlKey.size());

  const std::string sizeKey = "\"file_size\":";
  const size_t s = json.find(sizeKey);
  if (s == std::string::npos) return false;
  const size_t sizeEnd = json.find_first_of(",}", s + sizeKey.size());
  // Reads up to the next comma or brace; strtoll gives 0 for text that is not a number, so
  // "file_size":x parses as 0.
  out.fileSize = std::strtoll(json.substr(s + sizeKey.size(), sizeEnd - (s + sizeKey.size())).c_str(), nullptr, 10);

  const std::string slicesKey = "\"slices\":";
  const size_t k = json.find(slicesKey);
  if (k == std::string::npos) return false;
  const size_t first = json.find('[', k + slicesKey.size());
  const size_t last = json.rfind(']');
  // A slices key with no bracket pair still counts as a valid index with no slices.
  if (first == std::string::npos || last == std::string::npos || last <= first) return true;
  const std::string list = json.substr(first + 1, last - first - 1);
  // Every innermost [...] group is one slice.
  size_t pos = 0;
  while ((pos = list.find('[', pos)) != std::string::npos) {
    const size_t end = list.find(']', pos);
    if (end == std::string::npos) break;
    // Searching back from the ']' for the nearest '[' skips outer brackets: in "[0,9,5],[10,19,0]"
    // the first group found is "0,9,5".
    const size_t inner = list.rfind('[', end);
    const std::string group = list.substr(inner + 1, end - inner - 1);
    long long b = 0, e = 0, c = 0;
    if (std::sscanf(group.c_str(), " %lld , %lld , %lld", &b, &e, &c) == 3)
      out.slices.push_back({b, e, c, static_cast<int32_t>(out.slices.size())});
    pos = end + 1;
  }
  return true;
}

bool readIndex(const std::string& path, IndexData& out) {
  out = IndexData{};
  const auto text = kzu::platform::readFile(path);
  // A missing file and an empty file both fail here, before any parsing.
  if (!text || text->empty()) return false;
  return parseIndex(*text, out);
}

}  // namespace dl
