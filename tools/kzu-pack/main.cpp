// kzu-pack: builds box.res archives and opens them up for inspection.
//
//   kzu-pack pack [--key K] [--ini FILE] [--level N] OUTPUT [INPUT...]
//       INPUT is a folder (packed with its own name as the first path
//       component, e.g. html -> html\box_interface.html), a file (packed under
//       its file name), NAME=PATH (a file or folder packed under NAME), or
//       -C DIR (the contents of DIR, without DIR's name).
//   kzu-pack list [--key K] [--ini FILE] ARCHIVE
//   kzu-pack extract [--key K] [--ini FILE] ARCHIVE FOLDER
//
// The key is the setting archive_key (kzu.ini of the main folder, or --ini);
// --key overrides it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "res/ArchiveBuilder.h"
#include "res/ArchiveLog.h"
#include "platform/Platform.h"
#include "res/ResourceArchive.h"
#include "support/Settings.h"

namespace {

namespace fs = std::filesystem;
using kzu::res::Bytes;

struct Options {
  std::string command;
  std::string key;
  bool key_given = false;
  std::string ini;
  int level = 9;
  std::vector<std::string> args;
};

[[noreturn]] void usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "kzu-pack: " << problem << "\n";
  std::cerr << "usage: kzu-pack pack [--key K] [--ini FILE] [--level 0-9] OUTPUT [INPUT...]\n"
               "       kzu-pack list [--key K] [--ini FILE] ARCHIVE\n"
               "       kzu-pack extract [--key K] [--ini FILE] ARCHIVE FOLDER\n"
               "INPUT: FOLDER | FILE | NAME=PATH | -C FOLDER\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  if (argc < 2) usage("");
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--key") {
      o.key = value();
      o.key_given = true;
    } else if (a == "--ini") {
      o.ini = value();
    } else if (a == "--level") {
      std::string v = value();
      if (v.size() != 1 || v[0] < '0' || v[0] > '9') usage("--level takes 0 to 9");
      o.level = v[0] - '0';
    } else if (a == "-C") {
      o.args.push_back("-C");
      o.args.push_back(value());
    } else {
      o.args.push_back(a);
    }
  }
  if (!o.key_given) {
    o.key = o.ini.empty() ? kzu::Settings::current().archive_key : kzu::Settings::load(o.ini).archive_key;
  }
  return o;
}

// A name as it may reach a terminal: control characters (C0, DEL and the C1
// range) and invalid UTF-8 come out as \xNN or \uNNNN escapes, so a name can
// neither steer the terminal nor pose as another line. Backslashes, the
// archive's separators, stay as they are.
std::string printable(std::string_view name) {
  std::string out;
  auto hex = [&out](unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  };
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      hex(c, 2);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // Length and lowest code point of a UTF-8 sequence led by c.
      size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      unsigned cp = len == 4 ? c & 0x07u : len == 3 ? c & 0x0Fu : c & 0x1Fu;
      bool ok = len != 0 && i + len <= name.size();
      for (size_t k = 1; ok && k < len; ++k) {
        const auto d = static_cast<unsigned char>(name[i + k]);
        ok = (d & 0xC0) == 0x80;
        cp = (cp << 6) | (d & 0x3Fu);
      }
      ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF);
      if (!ok) {
        out += "\\x";
        hex(c, 2);
        ++i;
      } else if (cp >= 0x80 && cp <= 0x9F) {
        out += "\\u";
        hex(cp, 4);
        i += len;
      } else {
        out.append(name.substr(i, len));
        i += len;
      }
    }
  }
  return out;
}

// Entries the listing could not name (unreadable or over-long names) would
// otherwise vanish from list and extract without a word.
int report_unnamed(const kzu::res::ResourceArchive& archive, std::size_t named) {
  if (named >= archive.entry_count()) return 0;
  const std::size_t missing = archive.entry_count() - named;
  std::cerr << "kzu-pack: " << missing << " of " << archive.entry_count()
            << " entries have a name that cannot be read; they are left out\n";
  return 1;
}

Bytes read_input(const fs::path& path) {
  auto text = kzu::platform::readFile(path);
  if (!text) throw std::runtime_error("cannot read " + path.string());
  return Bytes(text->begin(), text->end());
}

// Adds `path` under `name`; folders recurse in name order, so the archive does
// not depend on the order the file system lists them in.
void add_path(kzu::res::ArchiveBuilder& builder, const fs::path& path, const std::string& name) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw std::runtime_error("no such file or folder: " + path.string());
  if (fs::is_directory(status)) {
    std::vector<fs::path> children;
    fs::directory_iterator it(path, ec);
    if (ec) throw std::runtime_error("cannot read folder " + path.string() + ": " + ec.message());
    for (const auto& entry : it) children.push_back(entry.path());
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
      std::string childName = child.filename().string();
      add_path(builder, child, name.empty() ? childName : name + "\\" + childName);
    }
    return;
  }
  if (!fs::is_regular_file(status)) throw std::runtime_error("not a regular file: " + path.string());
  builder.add(name, read_input(path));
}

int pack(const Options& o) {
  if (o.args.empty()) usage("pack needs an output");
  kzu::res::ArchiveBuilder builder(o.key, o.level);
  for (std::size_t i = 1; i < o.args.size(); ++i) {
    const std::string& a = o.args[i];
    if (a == "-C") {
      add_path(builder, o.args[++i], "");
    } else if (auto eq = a.find('='); eq != std::string::npos && eq > 0) {
      add_path(builder, a.substr(eq + 1), a.substr(0, eq));
    } else {
      fs::path p = fs::path(a).lexically_normal();
      if (p.has_filename() == false) p = p.parent_path();
      add_path(builder, a, p.filename().string());
    }
  }
  if (builder.size() == 0)
    std::cerr << "kzu-pack: warning: no files to pack; the archive is empty and cannot be opened\n";
  std::string bytes = builder.build();
  int error = 0;
  if (!kzu::platform::writeFileAtomic(o.args[0], bytes, 0644, &error))
    throw std::runtime_error("cannot write " + o.args[0] + ": " + kzu::platform::systemErrorText(error));
  std::cout << "packed " << builder.size() << " files, " << bytes.size() << " bytes, into " << o.args[0] << "\n";
  return 0;
}

int list(const Options& o) {
  if (o.args.size() != 1) usage("list needs one archive");
  kzu::res::ResourceArchive archive(o.key);
  archive.open(o.args[0]);
  auto entries = archive.list_entries();
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  for (const auto& e : entries)
    std::cout << e.full_size << "\t" << e.stored_size << "\t" << (e.compressed ? "zlib" : "plain") << "\t"
              << printable(e.name) << "\n";
  std::cout.flush();
  return report_unnamed(archive, entries.size());
}

int extract(const Options& o) {
  if (o.args.size() != 2) usage("extract needs an archive and a folder");
  kzu::res::ResourceArchive archive(o.key);
  archive.open(o.args[0]);
  const fs::path folder = o.args[1];
  int failures = 0;
  const std::vector<std::string> names = archive.list_names();
  for (const std::string& name : names) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path rel = fs::path(relative).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || !rel.has_filename()) {
      std::cerr << "kzu-pack: skipping unsafe name " << printable(name) << "\n";
      ++failures;
      continue;
    }
    try {
      Bytes data = archive.read(name);
      // Never through a link already in the destination: the file lands
      // inside the folder or not at all.
      std::string error;
      if (!kzu::platform::writeFileBeneath(
              folder, rel, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), &error))
        throw std::runtime_error(error);
    } catch (const std::exception& e) {
      std::cerr << "kzu-pack: " << printable(name) << ": " << printable(e.what()) << "\n";
      ++failures;
    }
  }
  if (report_unnamed(archive, names.size()) != 0) ++failures;
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The archive's own log lines are for the box; the tool reports for itself.
  kzu::res::archive_log::set_level(4);
  try {
    Options o = parse(argc, argv);
    if (o.command == "pack") return pack(o);
    if (o.command == "list") return list(o);
    if (o.command == "extract") return extract(o);
    usage("unknown command " + o.command);
  } catch (const std::exception& e) {
    std::cerr << "kzu-pack: " << e.what() << "\n";
    return 1;
  }
}
