/*
 * Answers reads and writes of the quick prompt list and keeps it in one JSON file. A write first
 * has its If-Match header checked, then its body parsed; Store::Put cleans the prompts, compares
 * the version with the stored one and replaces the file. Every stored write raises the version by
 * one, and the version travels as the ETag that the next write must name. The store's mutex covers
 * the reading, comparing and writing together, so of two writers from the same version only one
 * succeeds.
 */
#include "qv/quick/quick.h"

#include <re2/re2.h>

#include <charconv>

#include "base/fs.h"
#include "base/json_file.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/error.h"
#include "qv/api/wire_routes.h"

namespace qv::quick {

namespace {

using PutBody = base::wire::QuickPut;

// A longer list is refused whole, not shortened.
constexpr size_t kMaxPrompts = 40;
// In bytes (512 KiB). The parser sees only this much of a body, so a longer one is cut and as a
// rule no longer parses.
constexpr size_t kMaxBody = 524288;

// Returns a copy, so the result can be assigned to the very string that the view points into.
std::string cut(std::string_view s, size_t n) {
  return std::string(base::runes::prefix(s, n));
}

void writeJSON(api::ResponseWriter& w, int status, const nlohmann::ordered_json& v) {
  // Errors pass through here as well, so no answer is to be kept by a cache.
  w.header().set("cache-control", "no-store");
  api::writeOrderedJSON(w, status, v);
}

void fail(api::ResponseWriter& w, int status, std::string_view message) {
  writeJSON(w, status, base::records::write(base::wire::ErrorAnswer{std::string(message)}));
}

// The version a write names in If-Match (-1: any), or why it names none.
struct IfMatch {
  int64_t version = -1;
  int status = 0;  // of the refusal; 0 when there is none
  std::string_view refusal;
};

// Reads the version out of forms such as 2, "2" and W/"2". The caller must look at status first: a
// refusal also carries version -1, which otherwise means any.
IfMatch ifMatchOf(const api::Request& r) {
  std::string match(base::runes::trim(r.headers.get("if-match")));
  if (match.empty())
    return {.status = 428,
            .refusal =
                "If-Match is required: the version the list was changed from (\"0\" when "
                "the machine has none, * for any)"};
  if (match == "*") return {};
  std::string_view m = match;
  if (m.starts_with("W/")) m.remove_prefix(2);
  while (m.starts_with("\"")) m.remove_prefix(1);
  while (m.ends_with("\"")) m.remove_suffix(1);
  int64_t version = -1;
  auto [p, ec] = std::from_chars(m.data(), m.data() + m.size(), version);
  // The whole rest must be a number, so 3x is refused. Negative numbers are refused too, which
  // leaves * as the one way for a client to ask for any version.
  if (m.empty() || ec != std::errc() || p != m.data() + m.size() || version < 0)
    return {.status = 400, .refusal = "If-Match is not a version"};
  return {.version = version};
}

}  // namespace

nlohmann::ordered_json toJSON(const List& l) {
  return base::records::write(l);
}

// One bad prompt refuses the whole list, while overlong text or titles are only cut. An empty list
// passes.
base::Result<std::vector<Prompt>> Clean(std::vector<Prompt> prompts) {
  static const RE2 id("^[A-Za-z0-9._-]{1,100}$");
  if (prompts.size() > kMaxPrompts)
    return base::fail(base::ErrorKind::Invalid, std::string(kBadPrompts));
  std::vector<std::string> seen;
  for (auto& p : prompts) {
    // Ids are compared exactly, so "a" and "A" are two ids. The linear search is cheap with at
    // most 40 prompts.
    if (!RE2::FullMatch(p.id, id) || std::find(seen.begin(), seen.end(), p.id) != seen.end())
      return base::fail(base::ErrorKind::Invalid, std::string(kBadPrompts));
    seen.push_back(p.id);
    p.text = cut(base::runes::trim(p.text), 4000);
    if (p.text.empty()) return base::fail(base::ErrorKind::Invalid, std::string(kBadPrompts));
    p.title = cut(base::runes::trim(p.title), 60);
    // A blank title is taken from the first line of the text: "Fix the tests\nthen push" gives
    // "Fix the tests". Without a line break find gives npos, and substr then takes the whole text.
    if (p.title.empty()) p.title = cut(std::string_view(p.text).substr(0, p.text.find('\n')), 40);
    // An unknown language is dropped without refusing the prompt.
    if (p.language != "en" && p.language != "ko") p.language.clear();
  }
  return prompts;
}

// The caller must hold mu. A missing, unreadable or malformed file counts as an empty list of
// version 0, so a first write names version 0.
List Store::read() {
  List l;
  auto j = base::read_json(Path);
  if (!j || !j->is_object()) return {};
  try {
    auto v = j->find("version");
    if (v == j->end() || !v->is_number_integer() || v->get<int64_t>() <= 0) return {};
    l.version = v->get<int64_t>();
    if (auto u = j->find("updatedAt"); u != j->end() && u->is_number_integer())
      l.updatedAt = u->get<int64_t>();
    if (auto b = j->find("by"); b != j->end() && b->is_string()) l.by = b->get<std::string>();
    if (auto ps = j->find("prompts"); ps != j->end() && ps->is_array())
      for (const auto& p : *ps) {
        auto prompt = base::records::read<Prompt>(p, base::records::kStrict);
        // One prompt that does not fit the record discards the whole list, version included,
        // rather than giving a partial one.
        if (!prompt) return {};
        l.prompts.push_back(std::move(*prompt));
      }
  } catch (const std::exception&) {
    return {};
  }
  return l;
}

List Store::Get() {
  std::lock_guard lock(mu);
  return read();
}

std::pair<List, base::Status> Store::Put(std::vector<Prompt> prompts, int64_t ifMatch,
                                         std::string_view by) {
  // The checks need no shared state, so they run before the lock is taken.
  auto cleaned = Clean(std::move(prompts));
  if (!cleaned) return {{}, base::fail(cleaned.error())};
  std::lock_guard lock(mu);
  // Calls read and not Get, because Get would lock the same non-recursive mutex again.
  List current = read();
  // The current list goes back with the error so that the client can be shown what it missed.
  if (ifMatch != -1 && ifMatch != current.version)
    return {current, base::fail(base::ErrorKind::Changed, std::string(kChanged))};
  List next;
  // Counts on from the stored version even when the write named any: * over version 2 gives 3.
  next.version = current.version + 1;
  auto now = Now ? Now() : std::chrono::system_clock::now();
  next.updatedAt =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  next.prompts = std::move(*cleaned);
  next.by = cut(base::runes::trim(by), 80);
  if (auto s = base::make_dirs(base::dirname(Path), 0700); !s) return {{}, s};
  // A unique temporary sibling, renamed over the list.
  if (auto s = base::write_json_atomic(Path, toJSON(next), 0600, true); !s) return {{}, s};
  return {next, {}};
}

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .admit = api::OwnerAdmits(IsOwner, [](api::ResponseWriter& w) { fail(w, 403, "read-only"); }),
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup&) { fail(w, 405, "method not allowed"); },
      // The version a write was made from is looked at before its body.
      .before_ask =
          [](api::ResponseWriter& w, const api::Request& r) {
            // A refusal is answered here, and returning false stops the write before its body is
            // parsed.
            const IfMatch m = ifMatchOf(r);
            if (m.status) fail(w, m.status, m.refusal);
            return m.status == 0;
          },
      // Every present key of the right kind, as a strict decoder has it.
      .body =
          [](const api::Request& r) {
            // The false turns exceptions off: bad JSON gives a discarded value, which does not fit
            // PutBody.
            return nlohmann::json::parse(std::string_view(r.body).substr(0, kMaxBody), nullptr,
                                         false);
          },
      .refuse = [](api::ResponseWriter& w, const api::Request&) { fail(w, 400, "bad request"); },
  };
  auto etag = [&w](int64_t v) { w.header().set("etag", "\"" + std::to_string(v) + "\""); };
  return api::Serve(
      w, r, how,
      api::on(routes::quick,
              [&](api::ResponseWriter& w, api::Request&) {
                List l = store.Get();
                etag(l.version);
                writeJSON(w, 200, toJSON(l));
              }),
      api::on(routes::quick_put, [&](api::ResponseWriter& w, api::Request& r, PutBody& body) {
        // The header has already passed before_ask, so its version can be used here without
        // looking at status again.
        auto [list, status] = store.Put(std::move(body.prompts), ifMatchOf(r).version, body.by);
        if (!status) {
          if (status.error().is(base::ErrorKind::Changed)) {
            etag(list.version);
            writeJSON(w, 409,
                      base::records::write(
                          base::wire::QuickChanged{.error = std::string(kChanged), .quick = list}));
          } else if (status.error().is(base::ErrorKind::Invalid)) {
            fail(w, 400,
                 "at most 40 prompts, each with a plain unique id (letters, digits, . _ -) and "
                 "text");
          } else {
            fail(w, 500, status.error().text());
          }
          return;
        }
        // Put has returned and released the mutex by now, so the callback may read the store
        // itself.
        if (Changed) Changed(list);
        etag(list.version);
        writeJSON(w, 200, toJSON(list));
      }));
}

}  // namespace qv::quick
