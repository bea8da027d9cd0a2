// Makes an Ed25519 key pair for box updates, signs an update package and
// checks a signature, in the formats the box reads (see usage()).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "app/UpdateSignature.h"

namespace {

void usage() {
  std::cerr << "usage:\n"
               "  kzu-sign keygen KEY_BASENAME      writes KEY_BASENAME.key (private) and KEY_BASENAME.pub (public)\n"
               "  kzu-sign sign KEY_FILE PACKAGE    writes PACKAGE.sig\n"
               "  kzu-sign verify PUB_FILE PACKAGE  checks PACKAGE.sig; exit 0 when it verifies\n"
               "\n"
               "formats (one line of standard Base64 each):\n"
               "  .pub  the 32 raw bytes of the Ed25519 public key; put this text into kzu.ini as\n"
               "        update_public_key=...\n"
               "  .key  the 32 raw bytes of the Ed25519 private key (created with mode 0600)\n"
               "  .sig  the 64 raw bytes of the Ed25519 signature over the whole package; serve it\n"
               "        at the package's address + \".sig\"\n";
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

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
    if (!writeFile(base + ".key", pair->privateKey + "\n", true) ||
        !writeFile(base + ".pub", pair->publicKey + "\n", false)) {
      std::cerr << "kzu-sign: cannot write " << base << ".key / .pub\n";
      return 1;
    }
    std::cout << "update_public_key=" << pair->publicKey << "\n";
    return 0;
  }
  if (command == "sign" && argc == 4) {
    std::string key, data;
    if (!readFile(argv[2], key) || !readFile(argv[3], data)) {
      std::cerr << "kzu-sign: cannot read the key or the package\n";
      return 1;
    }
    std::string signature = signEd25519(data, key);
    if (signature.empty()) {
      std::cerr << "kzu-sign: the key is not Base64 of a 32-byte Ed25519 private key\n";
      return 1;
    }
    const std::string sigPath = std::string(argv[3]) + ".sig";
    if (!writeFile(sigPath, signature + "\n", false)) {
      std::cerr << "kzu-sign: cannot write " << sigPath << "\n";
      return 1;
    }
    std::cout << sigPath << "\n";
    return 0;
  }
  if (command == "verify" && argc == 4) {
    std::string pub, signature;
    if (!readFile(argv[2], pub) || !readFile(std::string(argv[3]) + ".sig", signature)) {
      std::cerr << "kzu-sign: cannot read the public key or the signature\n";
      return 1;
    }
    SignatureCheck check = verifyEd25519File(argv[3], signature, pub);
    std::cout << signatureCheckText(check) << "\n";
    return check == SignatureCheck::Valid ? 0 : 1;
  }
  usage();
  return 2;
}
