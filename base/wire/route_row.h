// A route of the share, declared once beside its records: its method, its
// path, the record it reads as its body (its ask) and the record it answers.
// The share's route table and its services match requests by these rows,
// a service's handler is handed the ask decoded (qv/api/wire_routes.h), and
// wire_ts writes them into the web front's route map (web/src/wire/routes.ts),
// which types each request of the page by its path and method.
//
// A path is literal text with "{name}" for a run up to the next "/" (and
// the forms qv/api/sub_routes.h's patterns know); the route map types a
// "{name}" run as any text and keeps a "{name:form}" run as written, which
// the page's request fills by name.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base::wire {

// A route that reads no body.
struct NoAsk {};
// A route whose answer the route map does not type: no record (a file, a
// stream, a socket, a text), or records only the desktop reads.
struct NoAnswer {};
// An answer that is one record or another (a refusal of its own).
template <class... R>
struct OneOf {};

template <class Ask, class Answer>
struct Route {
  using ask_type = Ask;
  using answer_type = Answer;
  std::string_view method;
  std::string_view path;
  // The header of base/wire (and the file of web/src/wire) its records are in.
  std::string_view family;
};

// The fixed part of the route's path, up to its first "{...}" run: for a
// patterned path the folder of every path it stands for
// ("/api/orch/workers/{id}" gives "/api/orch/workers/"); a path with no
// run is given whole.
template <class Ask, class Answer>
constexpr std::string_view stem_of(const Route<Ask, Answer>& route) {
  return route.path.substr(0, route.path.find('{'));
}

// A path of the route as a client asks it: each "{...}" run, in order,
// replaced by one of `parts` (escaped by the caller); a run without a part
// is left out.
template <class Ask, class Answer>
std::string path_of(const Route<Ask, Answer>& route,
                    std::initializer_list<std::string_view> parts) {
  std::string out;
  auto part = parts.begin();
  const std::string_view p = route.path;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '{') {
      out += p[i];
      continue;
    }
    const size_t end = p.find('}', i);
    if (end == std::string_view::npos) break;
    if (part != parts.end()) out += *part++;
    i = end;
  }
  return out;
}

}  // namespace base::wire
