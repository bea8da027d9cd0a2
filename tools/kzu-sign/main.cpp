// Makes an Ed25519 key pair for box updates, signs an update package and
// checks a signature, in the formats the box reads (see usage()).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "app/UpdateSignature.h"

namespace {

// Printed to stderr for every argument shape that matches no command; each such path then exits
// with 2, while runtime failures exit with 1.
void usage() {
  std::cerr << "usage:\n"
               "  kzu-sign keygen KEY_BASENAME                     writes KEY_BASENAME.key (private) and\n"
               "                                                   KEY_BASENAME.pub (public)\n"
               "  kzu-sign sign KEY_FILE PACKAGE --version V       writes PACKAGE.sig, the signed release\n"
               "                                                   statement of PACKAGE as version V\n"
               "  kzu-sign verify PUB_FILE PACKAGE [--version V]   checks PACKAGE.sig against PACKAGE (and V);\n"
               "                                                   exit 0 when it holds\n"
               "\n"
               "formats:\n"
               "  .pub  one line of Base64: the 32 raw bytes of the Ed25519 public key; put this text\n"
               "        into kzu.ini as update_public_key=...\n"
               "  .key  one line of Base64: the 32 raw bytes of the Ed25519 private key (mode 0600)\n"
               "  .sig  the release statement (version, size, SHA-256 of the package) and a signature\n"
               "        line over it; serve it at the package's address with \".sig\" added to the path\n"
               "        (before any query string), and offer the same version as box_version\n";
}

// Reads the whole file in binary. It returns false only when the file cannot be opened or a hard
// read error sets badbit. Reaching end of file sets eofbit and failbit but not badbit, so a
// complete read returns true. An empty file gives an empty string and true.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// For secret files any existing file is removed first, so the file is created anew rather than
// truncated with its old mode, and umask 077 during the open strips all group and other permission
// bits. The umask is restored right after the open, so later files get the usual modes. The result
// reflects the stream state after writing; the close at scope end is not checked.
bool writeFile(const std::string& path, const std::string& text, bool secret) {
  if (secret) {
    std::remove(path.c_str());
    mode_t old = umask(077);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    umask(old);
    out << text;
    return static_cast<bool>(out);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kzu::app;
  if (argc < 3) {
    usage();
    return 2;
  }
  const std::string command = argv[1];
  if (command == "keygen" && argc == 3) {
    auto pair = generateEd25519KeyPair();
    if (!pair) {
      std::cerr << "kzu-sign: key generation failed\n";
      return 1;
    }
    const std::string base = argv[2];
    // The .key is written first; if it fails, the short-circuit skips the .pub.
    if (!writeFile(base + ".key", pair->privateKey + "\n", true) ||
        !writeFile(base + ".pub", pair->publicKey + "\n", false)) {
      std::cerr << "kzu-sign: cannot write " << base << ".key / .pub\n";
      return 1;
    }
    std::cout << "update_public_key=" << pair->publicKey << "\n";
    return 0;
  }
  // sign KEY PACKAGE --version V; verify PUB PACKAGE [--version V]
  std::string version;
  // --version is recognised only as the last two arguments and only when argc is at least 6. For
  // example, "kzu-sign sign K P --version 1.2" has argc 6, so version becomes "1.2" and positional
  // becomes 4, leaving argv[2] and argv[3] as key and package. Otherwise positional stays equal to
  // argc.
  int positional = argc;
  if (argc >= 6 && std::string(argv[argc - 2]) == "--version") {
    version = argv[argc - 1];
    positional = argc - 2;
  }
  if (command == "sign" && positional == 4) {
    if (version.empty()) {
      std::cerr << "kzu-sign: sign needs --version V (the version the box will record)\n";
      return 2;
    }
    std::string key;
    if (!readFile(argv[2], key)) {
      std::cerr << "kzu-sign: cannot read the key\n";
      return 1;
    }
    ReleaseStatement statement;
    statement.version = version;
    // Size and hash come from two separate looks at the package. An empty hash and a file_size
    // error are both reported as an unreadable package.
    statement.sha256 = fileSha256Hex(argv[3]);
    std::error_code ec;
    statement.size = static_cast<std::int64_t>(std::filesystem::file_size(argv[3], ec));
    if (statement.sha256.empty() || ec) {
      std::cerr << "kzu-sign: cannot read the package\n";
      return 1;
    }
    // An empty result is the only failure signal, and it covers both causes named in the message
    // below.
    const std::string text = makeReleaseStatement(statement, key);
    if (text.empty()) {
      std::cerr << "kzu-sign: the key is not Base64 of a 32-byte Ed25519 private key, or the version holds "
                   "characters other than letters, digits and . - + _\n";
      return 1;
    }
    const std::string sigPath = std::string(argv[3]) + ".sig";
    if (!writeFile(sigPath, text, false)) {
      std::cerr << "kzu-sign: cannot write " << sigPath << "\n";
      return 1;
    }
    std::cout << sigPath << "\n";
    return 0;
  }
  // Accepts "verify PUB PKG" (argc 4, no version) and "verify PUB PKG --version V" (argc 6,
  // positional 4). Any other shape falls through to usage.
  if (command == "verify" && (positional == 4 || (argc == 4 && version.empty()))) {
    std::string pub, text;
    if (!readFile(argv[2], pub) || !readFile(std::string(argv[3]) + ".sig", text)) {
      std::cerr << "kzu-sign: cannot read the public key or the statement\n";
      return 1;
    }
    ReleaseStatement statement;
    // The package is compared only after the signature holds. Size is compared before hashing, so
    // a wrong-sized package is rejected without reading it all. Verification results go to stdout
    // with exit 1; only usage errors exit 2.
    StatementCheck check = verifyReleaseStatement(text, pub, statement);
    if (check != StatementCheck::Valid) {
      std::cout << statementCheckText(check) << "\n";
      return 1;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(argv[3], ec);
    if (ec || static_cast<std::int64_t>(size) != statement.size) {
      std::cout << "package size differs from the statement\n";
      return 1;
    }
    if (fileSha256Hex(argv[3]) != statement.sha256) {
      std::cout << "package SHA-256 differs from the statement\n";
      return 1;
    }
    // The version is compared only when --version was given; otherwise any signed version is
    // accepted.
    if (!version.empty() && version != statement.version) {
      std::cout << "statement is for version " << statement.version << "\n";
      return 1;
    }
    std::cout << "release statement valid: version " << statement.version << "\n";
    return 0;
  }
  usage();
  return 2;
}
