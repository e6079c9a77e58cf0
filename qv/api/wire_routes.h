// A service's routes as base/wire declares them (base/wire/route_row.h): a
// row is a declared route and its handler, and the handler is handed the
// route's ask decoded, so that a service never matches a path or a method
// of its own. `Serve` finds the row a request is for, the way SubRoutes
// does (patterns, a path none has from a method none of its rows takes):
//
//   return api::Serve(w, r, how, api::on(routes::usage, [&](auto& w, auto& r) {...}),
//                     api::on(routes::usage_guard_set, [&](auto& w, auto& r, const GuardAsk& a)
//                     {...}));
//
// A handler of a route with no ask takes (w, r), one with an ask (w, r, ask);
// either may also take the pattern's parameters after the request. It
// returns nothing, or false to leave the request to the share's next rows.
#pragma once

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"
#include "qv/api/http.h"
#include "qv/api/sub_routes.h"

namespace qv::api {

// How a service answers what its rows do not: each may be left out.
struct ServeHow {
  // Asked once a row has the path, before the method is looked at: false
  // when it answered the request itself (a refusal).
  std::function<bool(ResponseWriter&, const Request&)> admit;
  // A method no row of the path takes (default: WriteMiss).
  std::function<void(ResponseWriter&, const RouteLookup&)> miss;
  // Asked before a route's ask is read (its origin, its size): false when
  // it answered the request itself.
  std::function<bool(ResponseWriter&, const Request&)> before_ask;
  // The JSON an ask is read from (default: the whole body, by ParseBody).
  std::function<nlohmann::json(const Request&)> body;
  // An ask the body does not hold (default: 400 {"error": "bad request body"}).
  std::function<void(ResponseWriter&, const Request&)> refuse;
};

// An admit that lets the owner through (everyone when `isOwner` is unset)
// and refuses anyone else as `refuse(w)` answers. `isOwner` must outlive it.
template <class Refuse>
std::function<bool(ResponseWriter&, const Request&)> OwnerAdmits(
    const std::function<bool(const Request&)>& isOwner, Refuse refuse) {
  return [&isOwner, refuse](ResponseWriter& w, const Request& r) {
    if (!isOwner || isOwner(r)) return true;
    refuse(w);
    return false;
  };
}

// A miss answered {"error": "method not allowed"} with no allow header.
void PlainMiss(ResponseWriter& w, const RouteLookup& miss);

// Whether one of the routes has the path, whatever the method.
template <class... R>
bool Takes(std::string_view path, const R&... routes) {
  PathParams params;
  return (MatchPath(routes.path, path, params) || ...);
}

template <class Ask, class Answer, class F>
struct OnRoute {
  const base::wire::Route<Ask, Answer>& route;
  F handler;
  // The ask read loosely: a value of another type, or a body that is no
  // object, reads as the ask's default, and the handler is always asked.
  bool loose = false;
};

template <class Ask, class Answer, class F>
OnRoute<Ask, Answer, F> on(const base::wire::Route<Ask, Answer>& route, F handler) {
  return {route, std::move(handler)};
}
template <class Ask, class Answer, class F>
OnRoute<Ask, Answer, F> on_loose(const base::wire::Route<Ask, Answer>& route, F handler) {
  return {route, std::move(handler), true};
}

namespace wire_detail {

// The handler's call, with the parameters when it takes them; true unless
// it declined.
template <class F, class... A>
bool call(F& f, ResponseWriter& w, Request& r, const PathParams& params, A&... ask) {
  auto done = [](auto&& g) {
    if constexpr (std::is_same_v<decltype(g()), void>) {
      g();
      return true;
    } else {
      return static_cast<bool>(g());
    }
  };
  if constexpr (std::is_invocable_v<F&, ResponseWriter&, Request&, const PathParams&, A&...>)
    return done([&] { return f(w, r, params, ask...); });
  else
    return done([&] { return f(w, r, ask...); });
}

nlohmann::json WholeBody(const Request& r);
void BadBody(ResponseWriter& w, const Request& r);

template <class Ask, class Answer, class F>
bool answer(OnRoute<Ask, Answer, F>& row, const ServeHow& how, ResponseWriter& w, Request& r,
            const PathParams& params) {
  if constexpr (std::is_same_v<Ask, base::wire::NoAsk>) {
    return call(row.handler, w, r, params);
  } else {
    if (how.before_ask && !how.before_ask(w, r)) return true;
    const auto json = how.body ? how.body(r) : WholeBody(r);
    if (row.loose) {
      Ask ask = base::records::read<Ask>(json).value_or(Ask{});
      return call(row.handler, w, r, params, ask);
    }
    auto ask = base::records::read<Ask>(json, base::records::kStrict);
    if (!ask) {
      how.refuse ? how.refuse(w, r) : BadBody(w, r);
      return true;
    }
    return call(row.handler, w, r, params, *ask);
  }
}

}  // namespace wire_detail

// Answers the request by the first row whose path and method take it; false
// when no row has its path (the share's next rows are asked), or when the
// row's handler declined.
template <class... Rows>
bool Serve(ResponseWriter& w, Request& r, const ServeHow& how, Rows... rows) {
  PathParams params;
  bool pathKnown = false;
  std::vector<std::string_view> allowed;
  auto taking = [&](auto& row) {
    if (!MatchPath(row.route.path, r.path, params)) return false;
    pathKnown = true;
    if (row.route.method == r.method) return true;
    if (std::find(allowed.begin(), allowed.end(), row.route.method) == allowed.end())
      allowed.push_back(row.route.method);
    return false;
  };
  // The first row that takes the request, by its place in the list.
  size_t found = sizeof...(Rows);
  size_t at = 0;
  ((found == sizeof...(Rows) && taking(rows) ? (found = at, ++at) : ++at), ...);
  if (!pathKnown) return false;
  if (how.admit && !how.admit(w, r)) return true;
  if (found == sizeof...(Rows)) {
    RouteLookup miss;
    miss.status = 405;
    for (std::string_view m : allowed)
      miss.allow += (miss.allow.empty() ? "" : ", ") + std::string(m);
    how.miss ? how.miss(w, miss) : WriteMiss(w, miss);
    return true;
  }
  // The params are the found row's: match it again for them.
  bool answered = true;
  at = 0;
  (((at++ == found) ? (MatchPath(rows.route.path, r.path, params),
                       answered = wire_detail::answer(rows, how, w, r, params), 0)
                    : 0),
   ...);
  return answered;
}

}  // namespace qv::api
