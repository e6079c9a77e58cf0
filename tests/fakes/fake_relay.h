// A relay for tests: it takes the relay client's websocket at
// /_relay/connect with a bearer token, answers with the public address in
// X-Relay-URL, and opens one yamux stream (client role) per connection to its
// public loopback port, piping the connection through it. Plain or TLS on
// either side. Scripted failures: a refusal status, no address header, a
// dropped link, a link that stops answering pings.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "tests/fakes/fake_http.h"

namespace qvtest {

class FakeRelay {
 public:
  struct Options {
    std::string token = "relay-token";
    std::optional<TlsIdentity> linkTls;    // the relay client's side
    std::optional<TlsIdentity> publicTls;  // the public side
  };
  explicit FakeRelay(Options o);
  ~FakeRelay();  // closes everything and waits for its thread
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // What the user gives as the relay: "http(s)://127.0.0.1:<port>".
  std::string server() const;
  int publicPort() const;
  // The address the relay answers with.
  std::string publicURL() const;

  // The next handshakes answer this status (0: take them).
  void refuse(int status);
  // Handshakes succeed without the X-Relay-URL header.
  void omitURL(bool omit);
  // Handshakes answer this address in place of the public one ("": that one).
  void answerURL(const std::string& url);
  // Closes every link at once.
  void dropLinks();
  // Stops reading the links: their pings go unanswered.
  void stallLinks();

  int links() const;       // links open now
  int handshakes() const;  // links taken so far
  // The close the last link ended with (code 0 when none came).
  uint16_t lastCloseCode() const;
  std::string lastCloseReason() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvtest
