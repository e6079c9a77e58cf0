// A service's own route table, as the share has one for its services: rows
// of {method, pattern, handler}, the first row whose pattern and method take
// a request answering it. What no row takes is told apart: a path no row
// has (404) from a method no row of the path takes (405, with the methods
// that are), so that each service answers a miss in its own words.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/api/http.h"

namespace qv::api {

// The services' words for a miss.
inline constexpr std::string_view kNoSuchRoute = "no such route";
inline constexpr std::string_view kMethodNotAllowed = "method not allowed";

// What a pattern's parameters took from a path, by name.
class PathParams {
 public:
  // The value under the name; empty when the pattern has no such parameter.
  const std::string& get(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string_view name, std::string value);
  void clear() { values_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// Whether the path matches the pattern, its parameters into `params`. A
// pattern is literal text with "{name}" for a non-empty run up to the next
// "/", "{name:hex24}" for one that is an id of the share (24 lower-case
// hexadecimal digits), and, last, "{name...}" for the rest of the path,
// slashes and all (it may be empty). A bad pattern ("{" without "}", a kind
// of run it does not know) matches nothing.
bool MatchPath(std::string_view pattern, std::string_view path, PathParams& params);

// What a look-up found besides the handler: the parameters of the row that
// takes the request, or why no row does.
struct RouteLookup {
  PathParams params;
  int status = 0;     // no row takes it: 404 or 405
  std::string allow;  // for 405: the methods the path takes, "GET, POST"
  // The miss in the services' words.
  std::string_view message() const { return status == 405 ? kMethodNotAllowed : kNoSuchRoute; }
};

// The plain answer to a miss: {"error": message}, with an allow header on a 405.
void WriteMiss(ResponseWriter& w, const RouteLookup& miss);

template <class Handler>
class SubRoutes {
 public:
  struct Row {
    std::string_view method;  // empty: any
    std::string_view pattern;
    Handler handler;
  };

  struct Found : RouteLookup {
    const Handler* handler = nullptr;
    explicit operator bool() const { return handler != nullptr; }
  };

  SubRoutes(std::initializer_list<Row> rows) : rows_(rows) {}

  Found Find(std::string_view method, std::string_view path) const {
    Found f;
    std::vector<std::string_view> allowed;
    bool pathKnown = false;
    for (const Row& row : rows_) {
      if (!MatchPath(row.pattern, path, f.params)) continue;
      pathKnown = true;
      if (row.method.empty() || row.method == method) {
        f.handler = &row.handler;
        return f;
      }
      if (std::find(allowed.begin(), allowed.end(), row.method) == allowed.end())
        allowed.push_back(row.method);
    }
    f.params.clear();
    f.status = pathKnown ? 405 : 404;
    for (std::string_view m : allowed) f.allow += (f.allow.empty() ? "" : ", ") + std::string(m);
    return f;
  }
  Found Find(const Request& r) const { return Find(r.method, r.path); }

  // Whether some row has the path, whatever the method.
  bool Takes(std::string_view path) const {
    PathParams params;
    for (const Row& row : rows_)
      if (MatchPath(row.pattern, path, params)) return true;
    return false;
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace qv::api
