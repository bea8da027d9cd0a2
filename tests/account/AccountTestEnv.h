// One test CA and one main folder per test process: kzu.ini names the CA as
// ca_bundle (so the box checks the simulator's certificate like any other) and
// an account_host of its own. Call accountTestEnv() before anything reads the
// settings.
#pragma once

#include <cstdlib>
#include <memory>

#include "tools/kzu-accountsim/AccountSim.h"
#include "tools/kzu-accountsim/TestCa.h"
#include "tests/support/TestSupport.h"

namespace kzu::test {

inline constexpr const char* kTestAccountHost = "acct.test.local";

struct AccountTestEnv {
  Sandbox home{"kzu-acct"};
  sim::CertificateFiles certificates;

  AccountTestEnv() {
    certificates = sim::ensureCertificates(home / "certs");
    writeText(home / "kzu.ini",
              "[kzu]\nca_bundle=" + certificates.caCertificate.string() + "\naccount_host=" + kTestAccountHost + "\n");
    ::setenv("KZU_HOME", home.path().c_str(), 1);
  }
};

inline const AccountTestEnv& accountTestEnv() {
  static AccountTestEnv env;
  return env;
}

// A simulator on a free loopback port, stopped with the object.
inline std::unique_ptr<sim::AccountSim> startAccountSim(sim::SimOptions options = {}) {
  auto sim = std::make_unique<sim::AccountSim>(std::move(options));
  std::string error;
  if (!sim->start(accountTestEnv().certificates, &error)) throw std::runtime_error(error);
  return sim;
}

}  // namespace kzu::test
