#pragma once
// A certificate authority made at test start with libcrypto: a P-256 root, and server
// certificates it issues for loopback addresses. Tests hand the root's PEM to the client
// as its only trusted root; a second authority stands for a server outside those roots.

#include <string>
#include <vector>

#include "tw/result.h"

namespace fake_service {

struct Identity {
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // its private key
};

class TestCa {
 public:
  static tw::Result<TestCa> create(const std::string& common_name = "Tarnwell Test CA");

  // An authority kept in files (the lab's): both PEM texts must read and belong together.
  static tw::Result<TestCa> from_pem(std::string cert_pem, std::string key_pem);

  // The root certificate in PEM form, and its key (to keep the authority in files).
  const std::string& pem() const { return cert_pem_; }
  const std::string& private_key_pem() const { return key_pem_; }

  // A server certificate valid from yesterday for a year, for these IP addresses and
  // names (subjectAltName), signed by this authority.
  tw::Result<Identity> issue(const std::string& common_name, const std::vector<std::string>& ip_addresses,
                             const std::vector<std::string>& dns_names = {}) const;

 private:
  std::string cert_pem_;
  std::string key_pem_;
};

}  // namespace fake_service
