// Whether a quick tunnel's address answers from outside.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "qv/tunnel/signal.h"

namespace qv::tunnel {

enum class Reach { cannotTell = 0, answers = 1, noAnswer = 2 };

struct Verdict {
  Reach verdict = Reach::cannotTell;
  std::string reason;
};

enum class Resolved { found, notFound, failed };
// Resolves a host name: found, a DNS "not found", or any other failure.
using Resolver = std::function<Resolved(const std::string& host)>;
Resolved systemResolve(const std::string& host);

// Resolves the address's host and sends HEAD <address>/ without following
// redirects, all within 15 s: 530 does not answer, any other status answers;
// a name no longer in DNS (while the service's own API host resolves) does
// not answer; everything else cannot tell.
Verdict lookUp(const Signal& cancel, const std::string& address,
               const Resolver& resolve = systemResolve,
               std::chrono::milliseconds deadline = std::chrono::seconds(15));

}  // namespace qv::tunnel
