// A throwaway certificate authority made when a test runs: its certificate in
// a private temporary folder (for the CA-file setting) and a server
// certificate for 127.0.0.1, ::1 and localhost signed by it. No private key
// is ever written to disk.
#pragma once

#include <string>

#include "base/testing/testing.h"
#include "tests/fakes/fake_http.h"

namespace qvtest {

class TestCA {
 public:
  TestCA();
  // ca.pem: the CA's certificate alone.
  const std::string& ca_file() const { return ca_file_; }
  // The loopback server's certificate and key.
  const TlsIdentity& server() const { return server_; }

 private:
  base::testing::TempDir dir_;
  std::string ca_file_;
  TlsIdentity server_;
};

}  // namespace qvtest
