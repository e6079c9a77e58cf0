// A stand-in for the maker's control plane: the account's machines (list,
// announce and heartbeat, leave, rename, goodbye, open), events and the
// devices' keys. Loopback only. Requests need a bearer token that the fake
// identity provider signed and that has not expired (401 otherwise). What it
// does by itself is below; any answer can be scripted ahead of it through
// http().script(...), and http().requests(...) gives every request with its
// Authorization header and body.
//
//   GET    /api/machines                -> the machines (JSON list)
//   PUT    /api/machines                -> announce/heartbeat {machine, id?, url, sessions?, ...}:
//                                           {"slug"}; the sessions are listed (name, windows,
//                                           attached)
//   DELETE /api/machines                -> leave {machine, id?}: 204
//   PATCH  /api/machines/<slug>         -> rename {"name": text|null}: the machine; 404 unknown
//   POST   /api/machines/<id|slug>/goodbye -> 204; the machine goes offline
//   POST   /api/machines/<slug>/open    -> {"location"} of an online machine; 404 otherwise.
//                                           With mintThrough(), the key in it is minted
//                                           by the machine's own share (POST <url>/api/mint
//                                           with a control token the provider signed).
//   POST   /api/events                  -> 204
//   GET    /api/devices/keys            -> the device keys (JSON list, empty at first)
//   GET    /api/settings                -> the account's settings {terminal, updatedAt}
//   PUT    /api/settings                -> {terminal}: kept, stamped; the settings
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_http.h"
#include "tests/fakes/identity_provider.h"

namespace qvtest {

class FakeControlPlane {
 public:
  explicit FakeControlPlane(const FakeIdentityProvider* idp,
                            std::optional<TlsIdentity> tls = std::nullopt);
  ~FakeControlPlane();

  FakeHttpServer& http() { return *http_; }
  std::string address() const { return http_->address(); }

  // Puts a machine on the account as listed (slug, name, hostname, renamed,
  // url, seen, online, sessions); `id` is the machine identifier it
  // announces with, when it has one.
  void add(const nlohmann::json& machine, const std::string& id = "");
  // The account's machines as GET /api/machines lists them.
  nlohmann::json machines() const;
  void set_device_keys(const nlohmann::json& keys);
  // Opens mint their key at the machine's share for this owner, trusting
  // the share's certificate through `ca_file` ("": the system's).
  void mintThrough(const std::string& owner, const std::string& ca_file);
  // The machine is listed in the other form the control plane speaks:
  // `status` {state: "online"|"offline"} in place of the boolean `online`.
  void listWithStatus(const std::string& slug);
  // The account's settings as GET /api/settings answers them.
  void set_settings(const nlohmann::json& settings);
  nlohmann::json settings() const;

 private:
  struct Entry {
    nlohmann::json listed;
    std::string id;
  };
  Answer handle(const Recorded& r);
  Entry* find(const std::string& slug);
  Entry* announced(const nlohmann::json& identity);

  const FakeIdentityProvider* idp_;
  mutable std::mutex mu_;
  std::vector<Entry> machines_;
  nlohmann::json keys_ = nlohmann::json::array();
  nlohmann::json settings_ = {{"terminal", nullptr}, {"updatedAt", nullptr}};
  std::string mintOwner_, mintCA_;
  std::vector<std::string> statusForm_;
  nlohmann::json listed(const Entry& m) const;
  Answer open(const std::string& url);
  std::unique_ptr<FakeHttpServer> http_;
};

}  // namespace qvtest
