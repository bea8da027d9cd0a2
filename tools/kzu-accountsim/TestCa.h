// A throw-away certificate authority for the account service simulator: a CA
// and a server certificate for 127.0.0.1 and localhost, both on P-256 keys.
// Tests and the demo hand ca.pem to the box (ca_bundle in kzu.ini) so HTTPS is
// verified the same way as against a real service.
#pragma once

#include <filesystem>
#include <string>

namespace kzu::sim {

struct PemPair {
  std::string certificate;
  std::string privateKey;
};

// Self-signed CA certificate valid for a year from an hour ago.
PemPair makeCertificateAuthority(const std::string& commonName);
// Server certificate signed by `ca` with subject alternative names
// DNS:localhost and IP:127.0.0.1 (and `extraHost` as DNS name when set).
PemPair makeServerCertificate(const PemPair& ca, const std::string& extraHost = {});

// The files of one simulator certificate folder.
struct CertificateFiles {
  std::filesystem::path caCertificate;      // ca.pem
  std::filesystem::path serverCertificate;  // server.pem
  std::filesystem::path serverKey;          // server.key
};

// Uses the CA and server certificate in `folder`, creating whatever is missing
// (keys with mode 0600). Throws std::runtime_error when OpenSSL or the file
// system fails.
CertificateFiles ensureCertificates(const std::filesystem::path& folder);

}  // namespace kzu::sim
