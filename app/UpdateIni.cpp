/*
 * Reads and rewrites update.ini as a list of records, one per line, each tagged with its kind and
 * the section it falls under. iniRead parses the file and returns the first matching key. iniWrite
 * holds a process-wide mutex while it parses, changes or inserts one key and writes the whole list
 * back. Serialising emits every kept record as one line ending in LF, so a CRLF file comes back
 * with LF endings.
 */
#include "app/UpdateIni.h"

#include <mutex>
#include <sstream>
#include <vector>

#include "platform/Platform.h"

namespace kzu::app {
namespace {

enum class Kind { Blank, Comment, Section, Key, Other };

struct Record {
  Kind kind;
  std::string text;     // comment: raw line; section: name; key: key
  std::string value;    // key only
  std::string section;  // section a key belongs to
};

std::vector<Record> parse(const std::string& data) {
  std::vector<Record> records;
  std::string section;
  std::istringstream in(data);
  std::string line;
  while (std::getline(in, line)) {
    // Stripping the CR lets CRLF files parse like LF files, so values never carry a trailing CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      records.push_back({Kind::Blank, {}, {}, section});
    } else if (line[0] == ';' || line[0] == '#') {
      records.push_back({Kind::Comment, line, {}, section});
    } else if (line[0] == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      records.push_back({Kind::Section, section, {}, section});
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      // Only the first '=' splits, so "path=a=b" gives key "path" and value "a=b". Nothing is
      // trimmed, so "version = 1" has the key "version ".
      records.push_back({Kind::Key, line.substr(0, eq), line.substr(eq + 1), section});
    } else {
      records.push_back({Kind::Other, line, {}, section});
    }
  }
  return records;
}

std::string serialize(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    switch (r.kind) {
      case Kind::Blank: out += "\n"; break;
      case Kind::Comment: out += r.text + "\n"; break;
      case Kind::Section: out += "[" + r.text + "]\n"; break;
      case Kind::Key: out += r.text + "=" + r.value + "\n"; break;
      case Kind::Other: break;
    }
  }
  return out;
}

// The function-local static exists before its first use. It orders writers inside this process
// only.
std::mutex& writeLock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string iniRead(const std::filesystem::path& file, const std::string& section, const std::string& key) {
  auto data = platform::readFile(file);
  if (!data) return {};
  for (const Record& r : parse(*data))
    if (r.kind == Kind::Key && r.section == section && r.text == key) return r.value;
  return {};
}

bool iniWrite(const std::filesystem::path& file, const std::string& section, const std::string& key,
              const std::string& value) {
  // A line break would end the line early and let the rest be read as another
  // key (a path with a newline must not turn into another path).
  auto breaksLine = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
  if (breaksLine(section) || breaksLine(key) || breaksLine(value) || key.empty() ||
      key.find('=') != std::string::npos || section.find(']') != std::string::npos)
    return false;
  // Everything from the lock onward is inside the try, so any exception becomes a false return
  // instead of escaping.
  try {
    std::lock_guard<std::mutex> guard(writeLock());
    auto data = platform::readFile(file);
    std::vector<Record> records = parse(data ? *data : std::string());
    bool done = false;
    for (Record& r : records) {
      if (r.kind == Kind::Key && r.section == section && r.text == key) {
        r.value = value;
        done = true;
        break;
      }
    }
    if (!done) {
      // After the last record that belongs to the section (its header included).
      long last = -1;
      bool sectionExists = false;
      for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.kind == Kind::Section && r.text == section) sectionExists = true;
        if (sectionExists && r.section == section && (r.kind == Kind::Section || r.kind == Kind::Key))
          last = static_cast<long>(i);
      }
      Record rec{Kind::Key, key, value, section};
      if (sectionExists) {
        records.insert(records.begin() + last + 1, rec);
      } else if (section.empty()) {
        // Keys of the unnamed section stand before the first header.
        long pos = 0;
        // pos becomes the number of records before the first header. With no header at all, the
        // key goes at the end.
        for (size_t i = 0; i < records.size() && records[i].kind != Kind::Section; ++i) pos = static_cast<long>(i) + 1;
        records.insert(records.begin() + pos, rec);
      } else {
        records.push_back({Kind::Section, section, {}, section});
        records.push_back(rec);
      }
    }
    return platform::writeFileAtomic(file, serialize(records));
  } catch (...) {
    return false;
  }
}

}  // namespace kzu::app
