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

#include "ArchiveBuilder.h"
#include "ArchiveLog.h"
#include "Platform.h"
#include "ResourceArchive.h"
#include "Settings.h"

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
  std::cout << "packed " << builder.size() << " files, " << bytes.size() << " bytes, into " << o.args[0]
            << "\n";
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
              << e.name << "\n";
  return 0;
}

int extract(const Options& o) {
  if (o.args.size() != 2) usage("extract needs an archive and a folder");
  kzu::res::ResourceArchive archive(o.key);
  archive.open(o.args[0]);
  const fs::path folder = o.args[1];
  int failures = 0;
  for (const std::string& name : archive.list_names()) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path rel = fs::path(relative).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
      std::cerr << "kzu-pack: skipping unsafe name " << name << "\n";
      ++failures;
      continue;
    }
    try {
      Bytes data = archive.read(name);
      fs::path target = folder / rel;
      fs::create_directories(target.parent_path());
      if (!kzu::platform::writeFileAtomic(target, std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
        throw std::runtime_error("cannot write " + target.string());
    } catch (const std::exception& e) {
      std::cerr << "kzu-pack: " << e.what() << "\n";
      ++failures;
    }
  }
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
