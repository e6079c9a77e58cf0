// The share's routes as one table. A row says which requests it takes
// (method and path), when in the walk it is asked (before any credential,
// open with checks of its own, or behind the access check), who answers, and
// what the server must know before the answer runs: the body it takes,
// whether it is a live stream, whether its handler may block. The router
// walks the rows in order; the first row that takes a request answers it, so
// a new route is one row in its place.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/wire/route_row.h"
#include "qv/agent/router.h"
#include "qv/api/http.h"
#include "qv/api/server.h"

namespace qv::agent {

// When in the walk a row is asked; the rows of one phase stand together.
enum class Phase {
  Open,     // before any credential is looked at
  Forms,    // open, with checks of their own; the client address is known
  Guarded,  // only what passed the access check, which stands before them
};

// The paths a row takes.
struct RoutePath {
  enum class Kind { Any, Exact, Prefix, Pattern };
  Kind kind = Kind::Any;
  // Exact: the path is one of these; Prefix: it begins with one of them.
  std::string_view first, second;
  // Pattern: what the pattern captures, nothing when the request does not match.
  std::optional<std::string> (*pattern)(const api::Request&) = nullptr;

  // Whether the request matches; a pattern's capture goes to `captured`.
  bool Matches(const api::Request& r, std::string& captured) const;
};

constexpr RoutePath anyPath() {
  return {};
}
constexpr RoutePath exact(std::string_view a, std::string_view b = {}) {
  return {RoutePath::Kind::Exact, a, b};
}
// The paths of routes declared in base/wire.
template <class A, class B, class C, class D>
constexpr RoutePath exact(const base::wire::Route<A, B>& a, const base::wire::Route<C, D>& b) {
  return exact(a.path, b.path);
}
template <class A, class B>
constexpr RoutePath exact(const base::wire::Route<A, B>& a) {
  return exact(a.path);
}
constexpr RoutePath prefix(std::string_view a, std::string_view b = {}) {
  return {RoutePath::Kind::Prefix, a, b};
}
constexpr RoutePath pattern(std::optional<std::string> (*p)(const api::Request&)) {
  return {RoutePath::Kind::Pattern, {}, {}, p};
}

// One path under a row that differs from the row: a stream, a larger body.
// A path ending in "/" stands for every path below it.
struct RouteAt {
  std::string_view path;
  api::RouteTraits traits;
};

struct RouteRow {
  std::string_view method;  // empty: any
  RoutePath path;
  Phase phase = Phase::Guarded;
  // Who answers: one of these four.
  // A sub-service, asked when it is wired; it may decline.
  std::shared_ptr<api::Routes> ProxyOptions::*service = nullptr;
  // A route the share answers itself, when its handler is given.
  Handler ProxyOptions::Own::*own = nullptr;
  // The same, given what the row's pattern captured.
  NamedHandler ProxyOptions::Own::*named = nullptr;
  // The router's own answer: false when it leaves the request to the next rows.
  bool (*answer)(Proxy&, api::ResponseWriter&, api::Request&,
                 const std::string& captured) = nullptr;
  // Whether `answer` may leave a request it matched to the next rows.
  bool mayDecline = false;
  // A sub-service's row: whether a request may block is the service's to say.
  api::RouteTraits traits;
  std::span<const RouteAt> at = {};

  // The traits of a path this row takes.
  const api::RouteTraits& TraitsOf(std::string_view path) const;
  // Whether the row answers every request it matches while it is wired.
  bool Final() const { return own || named || (answer && !mayDecline); }
};

// The rows in the order of the walk.
std::span<const RouteRow> RouteTable();

// Where in the walk the first row stands that takes the request's method and
// path: no row before it takes the request. Kept for the requests asked (a
// thousand, then begun again), since the table never changes and what a row
// takes depends on the method and the path, decoded and as sent, alone.
size_t FirstRow(const api::Request& r);

}  // namespace qv::agent
