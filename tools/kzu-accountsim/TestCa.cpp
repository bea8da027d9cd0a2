/*
 * Makes the simulator's certificates with OpenSSL: a self-signed P-256 CA and a server certificate
 * signed by it, both returned as PEM text. The helpers in the unnamed namespace hold OpenSSL
 * objects in unique_ptr aliases and turn each failed call into std::runtime_error through check().
 * ensureCertificates ties them to a folder: it reuses a CA pair found there, or makes a new one
 * and deletes any older server pair. It then makes a server pair whenever either server file is
 * missing.
 */
#include "tools/kzu-accountsim/TestCa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "platform/Platform.h"

namespace kzu::sim {
namespace {

// Free is the OpenSSL free function passed as a template argument, so each alias below frees with
// its matching function and the deleter holds no state.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr newKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// `write` must return 1 on success. The BIO's bytes are copied into the string before the BIO is
// freed, because `data` points into the BIO's own buffer.
std::string toPem(int (*write)(BIO*, const void*), const void* object) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get(), object) == 1, "PEM encoding");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// A lambda without captures converts to the plain function pointer toPem takes. The const_cast
// undoes the const void* of that shared signature.
std::string certPem(X509* cert) {
  return toPem([](BIO* b, const void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(const_cast<void*>(o))); },
               cert);
}

std::string keyPem(EVP_PKEY* key) {
  return toPem(
      [](BIO* b, const void* o) {
        // Null cipher and password, so the key is written unencrypted.
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(const_cast<void*>(o)), nullptr, nullptr, 0, nullptr,
                                        nullptr);
      },
      key);
}

// Only the first certificate in the text is read; text without one throws.
CertPtr readCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading the CA certificate");
  return cert;
}

KeyPtr readKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading the CA key");
  return key;
}

// Giving both issuer and subject lets values such as "hash" and "keyid:always" be computed from
// their keys. X509_add_ext adds a copy, so the local extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "making an extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, named `commonName`, not yet signed.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Value 2 means an X.509 v3 certificate, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  // Clearing the top bit keeps the 128-bit serial positive as a DER integer; a first byte of 0xC3
  // becomes 0x43.
  serial[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour before now until 365 days after now, so a clock that lags by up to an hour
  // still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kzu test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  return cert;
}

}  // namespace

PemPair makeCertificateAuthority(const std::string& commonName) {
  KeyPtr key = newKey();
  CertPtr cert = newCertificate(key.get(), commonName);
  // Self-signed: issuer equals subject, and the certificate serves as its own issuer for the
  // extensions.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing the CA");
  return {certPem(cert.get()), keyPem(key.get())};
}

PemPair makeServerCertificate(const PemPair& ca, const std::string& extraHost) {
  // The CA is parsed back from PEM, so a CA loaded from disk is handled the same way as a fresh
  // one.
  CertPtr caCert = readCert(ca.certificate);
  KeyPtr caKey = readKey(ca.privateKey);
  KeyPtr key = newKey();
  CertPtr cert = newCertificate(key.get(), "localhost");
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  std::string names = "DNS:localhost,IP:127.0.0.1";
  if (!extraHost.empty()) names += ",DNS:" + extraHost;
  addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), caCert.get(), NID_subject_alt_name, names);
  addExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
  // keyid:always copies the CA's subject key identifier, which makeCertificateAuthority adds.
  addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");
  return {certPem(cert.get()), keyPem(key.get())};
}

CertificateFiles ensureCertificates(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  CertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const auto caKeyPath = folder / "ca.key";
  std::error_code ec;
  PemPair ca;
  // The error_code overload makes a path that cannot be checked count as absent instead of
  // throwing.
  if (std::filesystem::exists(files.caCertificate, ec) && std::filesystem::exists(caKeyPath, ec)) {
    ca = {platform::readFile(files.caCertificate).value_or(""), platform::readFile(caKeyPath).value_or("")};
  } else {
    ca = makeCertificateAuthority("kzu test CA");
    // Keys get mode 0600 and certificates 0644.
    check(platform::writeFileAtomic(caKeyPath, ca.privateKey, 0600), "writing the CA key");
    check(platform::writeFileAtomic(files.caCertificate, ca.certificate, 0644), "writing the CA certificate");
    // A new CA invalidates any server certificate of an older one.
    std::filesystem::remove(files.serverCertificate, ec);
    std::filesystem::remove(files.serverKey, ec);
  }
  // A pair with only one of its two files is rebuilt in full.
  if (!std::filesystem::exists(files.serverCertificate, ec) || !std::filesystem::exists(files.serverKey, ec)) {
    // No extraHost is passed, so the names are only localhost and 127.0.0.1.
    PemPair server = makeServerCertificate(ca);
    check(platform::writeFileAtomic(files.serverKey, server.privateKey, 0600), "writing the server key");
    check(platform::writeFileAtomic(files.serverCertificate, server.certificate, 0644),
          "writing the server certificate");
  }
  return files;
}

}  // namespace kzu::sim
