// Another machine of the account, reached from here: found in the account's
// machine list, opened through the control plane (a one-time https address
// on that machine whose answer sets its share's login cookie), its cookie
// kept in <home>/remote/<slug>.json for 11 hours, JSON calls to its share
// and its terminal socket.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/open_hold.h"
#include "base/wire/route_row.h"
#include "qv/account/control.h"
#include "qv/remote/terminal_socket.h"

namespace qv::remote {

// Errors callers recognise (`base::Error::is`, or IsOffline for the offline
// failure a recent open left behind).
inline constexpr const char* kNotSignedIn = "not signed in here: qv login";
inline constexpr const char* kOffline = "that machine is not online";
inline constexpr const char* kNoSuchMachine =
    "no machine of that name on this account (qv machines)";

// Whether the failure is the offline error, also as a recent failure's
// "... (asked 5s ago; qv asks again in 10s)".
bool IsOffline(const base::Error& e);

// How long a cookie is kept, and how long a failed open holds back the next.
inline constexpr std::chrono::hours kCookieLife{11};
inline constexpr std::chrono::seconds kFailureHold = base::kOpenFailureHold;

// The machine a user's word names: its slug exactly, else the first whose
// name or host name equals it without regard to case; spaces around the word
// do not count.
base::Result<account::Machine> Resolve(std::string_view query,
                                       const std::vector<account::Machine>& machines);

// A worker id "machine/%N": (machine, pane), or nothing.
std::optional<std::pair<std::string, std::string>> SplitID(std::string_view id);

// What one call gave: the HTTP status (0 without an answer) and the failure.
struct Reply {
  int status = 0;
  base::Status error;
};

// One other machine's share. Calls may come from several threads at once: a
// reopen replaces the address and cookie under the lock, and each call works
// on the copy it took.
class Client {
 public:
  Client(account::Machine machine, std::string from);

  const account::Machine& machine() const { return machine_; }
  const std::string& from() const { return from_; }
  // "https://host[:port]" and "name=value"; empty until opened.
  std::string base() const;
  std::string cookie() const;

  // One JSON call (a path with its query); the answer decoded into `into`
  // when given (an answer that is no JSON leaves it as it was). 401, 403, a
  // tunnel that is down or a host that is gone: the cookie is dropped, the
  // machine opened again and the call made once more.
  Reply Do(const base::Context& ctx, const std::string& method, const std::string& path,
           const nlohmann::json* body = nullptr, nlohmann::json* into = nullptr);
  Reply Get(const base::Context& ctx, const std::string& path, nlohmann::json* into = nullptr) {
    return Do(ctx, "GET", path, nullptr, into);
  }
  Reply Post(const base::Context& ctx, const std::string& path, const nlohmann::json& body,
             nlohmann::json* into = nullptr) {
    return Do(ctx, "POST", path, &body, into);
  }
  // One JSON call by the route's row, its method and its path as declared.
  template <class Ask, class Answer>
  Reply Do(const base::Context& ctx, const base::wire::Route<Ask, Answer>& route,
           const nlohmann::json* body = nullptr, nlohmann::json* into = nullptr) {
    return Do(ctx, std::string(route.method), std::string(route.path), body, into);
  }

  // The terminal socket on the session, its first message (the terminal
  // server's token and the size) sent; one retry after reopening.
  base::Result<std::unique_ptr<TerminalSocket>> Terminal(const base::Context& ctx,
                                                         const std::string& session,
                                                         const std::string& clientID,
                                                         const std::string& device, int columns,
                                                         int rows);

  // From the cache when it is fresh, else through the control plane.
  base::Status Open(const base::Context& ctx);

 private:
  friend base::Result<std::shared_ptr<Client>> Open(const base::Context&, const std::string&,
                                                    const account::Machine&);
  base::Status open(const base::Context& ctx);    // the failure gate, then ask
  base::Status reopen(const base::Context& ctx);  // drop the cache, then open
  base::Status ask(const base::Context& ctx);     // the handshake
  Reply call(const base::Context& ctx, const std::string& method, const std::string& path,
             const nlohmann::json* body, nlohmann::json* into);
  struct Socket {
    std::unique_ptr<TerminalSocket> ws;
    int status = 0;  // of the handshake that failed
  };
  Socket terminal(const base::Context& ctx, const std::string& session, const std::string& clientID,
                  const std::string& device, int columns, int rows, base::Error& error);
  void set(std::string base, std::string cookie, std::string pin);
  // The headers that prove the login: its cookie, and its pin when the share
  // gave one (its login is then bound to the pin, the cookie alone opens no
  // API); with the base they go to, taken together.
  std::vector<std::pair<std::string, std::string>> login(std::string& base) const;

  const account::Machine machine_;
  const std::string from_;
  mutable std::mutex mu_;  // guards base_, cookie_ and pin_
  std::string base_, cookie_, pin_;
};

// A client of the machine, open: from a fresh cache, else through the
// control plane. A slug that is not ^[a-z0-9-]{1,64}$ is no machine of this
// account (nothing is asked).
base::Result<std::shared_ptr<Client>> Open(const base::Context& ctx, const std::string& from,
                                           const account::Machine& machine);

// Tells the terminal socket the new size.
base::Status Resize(TerminalSocket& ws, int columns, int rows);

// The files under <home>/remote.
std::string cacheFile(const std::string& slug);
std::string failFile(const std::string& slug);

}  // namespace qv::remote
