// libFuzzer target: any bytes as box.res. Opening, listing and reading every
// entry must end in a result or a runtime error, never a crash, a hang or an
// allocation the input cannot justify.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "res/ArchiveLog.h"
#include "res/ResourceArchive.h"

namespace {

// The reader works on files; a memory-backed folder keeps the runs fast.
const std::string& scratch_path() {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/kzu-fuzz-archive-" + std::to_string(getpid()) + ".res";
  return path;
}

// libFuzzer ends without running static destructors, so each run removes
// its own file.
struct ScratchFile {
  ~ScratchFile() { std::remove(scratch_path().c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kzu::res::archive_log::set_level(4);
  ScratchFile scratch;
  std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  kzu::res::ResourceArchive archive("qofnej");
  try {
    archive.open(scratch_path());
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const std::string& name : archive.list_names()) {
    try {
      archive.read(name);
    } catch (const std::runtime_error&) {
    }
  }
  try {
    archive.read("html\\box_interface.html");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
