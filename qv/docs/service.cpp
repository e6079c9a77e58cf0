/*
 * Answers the HTTP routes of the documents: ServeHTTP finds the route, turns away writers without
 * the right, and hands the request to a method that calls the store and answers with JSON or with
 * an error put into a status by errStatus. The texts of create and replace are read by readBody,
 * whatever form they are sent in. New documents, from a request or from the outbox, go through
 * add, which fills in where they came from. The list is put together from runs of records encoded
 * earlier, kept in listed_ under listMu_. Vault requests and read tokens are passed on to the
 * VaultRoutes made in the constructor.
 */
#include "qv/docs/service.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "base/free_memory.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/string_hash.h"
#include "base/wire/docs.h"
#include "base/wire/error.h"
#include "qv/api/sub_routes.h"
#include "qv/docs/few_threads.h"
#include "qv/docs/form.h"
#include "qv/docs/links.h"
#include "qv/docs/records.h"
#include "qv/docs/vault_net.h"
#include "qv/docs/vault_routes.h"
#include "qv/files/files.h"

namespace qv::docs {

namespace {

using api::Request;
using api::ResponseWriter;
using ojson = nlohmann::ordered_json;

// 1'114'112 is 1'048'576 plus 65'536: room for the form or JSON around a text of the largest size.
// The text itself is measured against kMaxText once it is taken out.
constexpr size_t kBodyCap = 1'114'112;
constexpr size_t kPatchBody = 16'384;
constexpr size_t kFolderBody = 4'096;
// How long a read works before what it freed is handed back after it.
constexpr auto kGiveBackAfter = std::chrono::milliseconds(100);

// The ordered JSON keeps its keys as they were added; the overload below takes nlohmann's plain
// kind, which sorts them by name.
void answer(ResponseWriter& w, int status, const ojson& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"});
}

void answer(ResponseWriter& w, int status, const nlohmann::json& value) {
  api::writeJSON(w, status, value, {"cache-control", "no-store"});
}

void refuse(ResponseWriter& w, int status, std::string_view message) {
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

void refuseError(ResponseWriter& w, const base::Error& e) {
  auto [status, message] = errStatus(e);
  refuse(w, status, message);
}

// The quotes are part of the value: version 7 is sent as "7" with them, and baseVersion strips
// them when the client sends the tag back.
std::string etag(int64_t version) {
  return "\"" + std::to_string(version) + "\"";
}

// url.PathEscape: a path segment, with "/" escaped.
std::string pathEscape(std::string_view s) {
  // Works byte by byte, so "a b/c.md" becomes "a%20b%2Fc.md" and a two-byte letter becomes two
  // escapes. The loop's unsigned char matters: a signed one could be negative, and the shift below
  // would index outside `hex`.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,:;=@").find(static_cast<char>(c)) != std::string::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The body of a small JSON request; nothing when it is over the limit or
// not a JSON object.
std::optional<nlohmann::json> smallJSON(const Request& r, size_t limit) {
  // The size is tested before parsing, so an oversized body costs no parse; a body of exactly
  // `limit` bytes is still read.
  if (r.body.size() > limit) return std::nullopt;
  auto j = api::ParseBody(r.body);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// A small body's record as far as it reads (empty when it is not one).
template <class R>
R smallRecord(const Request& r, size_t limit) {
  // A body that is too long, is not an object or does not read gives the same empty record as one
  // with no keys. The caller cannot tell these apart and passes the empty fields on to the store.
  auto j = smallJSON(r, limit);
  return j ? base::records::read<R>(*j).value_or(R{}) : R{};
}

// A form value, the query's first.
std::string formValue(const Request& r, const std::vector<FormPart>& parts, const char* key) {
  // Presence decides, not content: "?title=" in the query gives an empty title even when the form
  // has one. A part that carries a file name is a file and is passed over.
  if (r.query.has(key)) return r.query.get(key);
  for (auto& p : parts)
    if (p.name == key && (!p.filename || p.filename->empty())) return p.body;
  return "";
}

bool validSession(std::string_view s) {
  static const RE2 re("^[A-Za-z0-9_-]{1,64}$");
  return RE2::FullMatch(s, re);
}

}  // namespace

bool local(const Request& r) {
  return api::Local(r);
}

// All or nothing: a word with one character outside the set, such as a capital letter, comes back
// empty and is not lowered or trimmed. At most 32 characters pass.
std::string cleanWord(std::string_view s) {
  static const RE2 re("^[a-z0-9-]{1,32}$");
  return RE2::FullMatch(s, re) ? std::string(s) : std::string();
}

// A percent sign and one to nine digits, with an optional session before a colon: "%1" and
// "work:%12" pass, "12" and "%" do not.
bool validPane(std::string_view pane) {
  static const RE2 re("^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$");
  return RE2::FullMatch(pane, re);
}

// Puts a store or body error into a status and a sentence for the client. The first row whose kind
// fits wins; a row's own message replaces the error's sentence.
std::pair<int, std::string> errStatus(const base::Error& e) {
  using K = base::ErrorKind;
  // An empty message answers with the error's own sentence.
  struct Row {
    K kind;
    int status;
    std::string_view message;
  };
  static constexpr Row table[] = {
      {K::TooLarge, 413, ""},
      {K::NotText, 415, ""},
      {K::Empty, 400, "empty document"},
      {K::NotFound, 404, ""},
      {K::Changed, 409, "changed on the machine"},
      {K::Invalid, 400, ""},
      {K::Conflict, 409, ""},
      {K::NotAllowed, 400, "critic has no folders inside it: put the decision in critic itself"},
  };
  for (auto& row : table)
    if (e.is(row.kind))
      return {row.status, std::string(row.message.empty() ? e.root() : row.message)};
  // A kind without a row is a failure on this side, answered as 500 with the error's full text and
  // not just its root.
  return {500, e.text()};
}

// Reads a document's text, title and record from a multipart form, JSON or plain text. Failures
// come back in `error`, not as a separate result, so a caller must look at it before using the
// rest; create relies on the record still being filled when the only trouble is an empty text.
Body readBody(const Request& r) {
  Body b;
  auto failWith = [&](base::ErrorKind kind, std::string_view sentence) {
    b.error = base::Error(kind, std::string(sentence));
    return b;
  };
  if (r.body.size() > kBodyCap) return failWith(base::ErrorKind::TooLarge, kTooLarge);
  std::string header = r.headers.get("content-type");
  MediaType mt;
  // With no content type at all, `mt` stays empty and the body is read as JSON further down.
  if (!header.empty()) {
    auto parsed = parseMediaType(header);
    if (!parsed) return failWith(base::ErrorKind::NotText, kNotUTF8);
    mt = std::move(*parsed);
  }
  if (mt.type == "multipart/form-data") {
    auto boundary = mt.params.find("boundary");
    if (boundary == mt.params.end()) return failWith(base::ErrorKind::NotText, kNotUTF8);
    auto parts = parseMultipart(r.body, boundary->second);
    if (!parts) return failWith(base::ErrorKind::TooLarge, kTooLarge);
    // These go through formValue, so a query value wins over the form's.
    b.title = formValue(r, *parts, "title");
    b.record.title = b.title;
    b.record.session = formValue(r, *parts, "session");
    b.record.folder = formValue(r, *parts, "folder");
    // The first "file" part with a file name counts. Browsers send that part with an empty name
    // when nothing was chosen, and then the "content" field is used instead.
    const FormPart* file = nullptr;
    for (auto& p : *parts)
      if (p.name == "file" && p.filename && !p.filename->empty()) {
        file = &p;
        break;
      }
    if (file) {
      // Media types are compared without regard to case, so "Text/Plain" has to pass the test
      // below too.
      std::string lowerType = file->contentType;
      for (char& c : lowerType)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      // Either sign is enough: "notes.md" sent as application/octet-stream is taken, and so is
      // "README" sent as text/plain. Only when both fail is the file refused.
      if (!TextName(*file->filename) && !lowerType.starts_with("text/"))
        return failWith(base::ErrorKind::NotText, kNotUTF8);
      if (file->body.size() > kMaxText) return failWith(base::ErrorKind::TooLarge, kTooLarge);
      b.content = file->body;
      b.record.name = std::string(lastElement(*file->filename));
    } else {
      b.content = formValue(r, *parts, "content");
    }
  } else if (mt.type == "application/json" || mt.type == "application/x-www-form-urlencoded" ||
             mt.type.empty()) {
    // A key of another type than the record's fails the body, as a strict
    // decoder has it; null is no body.
    auto j = api::ParseBody(r.body);
    // A body labelled as a URL-encoded form is parsed as JSON too, so real form pairs fail here.
    if (j.is_discarded()) return failWith(base::ErrorKind::NotText, kNotUTF8);
    // A null body leaves the record at its defaults, and its empty content is judged by the check
    // at the end.
    if (!j.is_null()) {
      auto record = base::records::read<DocRecord>(j, base::records::kStrict);
      if (!record) return failWith(base::ErrorKind::NotText, kNotUTF8);
      b.record = std::move(*record);
    }
    b.title = b.record.title;
    b.content = b.record.content;
  } else if (mt.type.starts_with("text/")) {
    // Plain text has no place for other fields, so the title can only come from the query.
    if (r.body.size() > kMaxText) return failWith(base::ErrorKind::TooLarge, kTooLarge);
    b.content = r.body;
    b.title = r.query.get("title");
  } else {
    return failWith(base::ErrorKind::NotText, kNotUTF8);
  }
  // Covers the ways in that have not measured the text yet: the form's "content" field and the
  // JSON record.
  if (b.content.size() > kMaxText) return failWith(base::ErrorKind::TooLarge, kTooLarge);
  // The content stays in `b` even when the check fails; only `error` tells.
  if (auto s = Check(b.content); !s) b.error = s.error();
  return b;
}

// The version a save was based on. Nothing is returned for a malformed one, which replace answers
// with 400; 0 stands for no particular version, as given by "*" or by a record without a base
// version.
std::optional<int64_t> baseVersion(const Request& r, const DocRecord& record) {
  // When the header is there it decides alone: a malformed If-Match is not made good by the
  // record's base version.
  if (r.headers.has("if-match")) {
    std::string v(base::runes::trim(r.headers.get("if-match")));
    if (v == "*") return 0;
    std::string_view s = v;
    // Takes off a weak tag's mark and then the quotes, so W/"12" and 12 both read as 12.
    if (s.starts_with("W/")) s.remove_prefix(2);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    int64_t n = 0;
    // Eighteen digits at most keep the sum below inside int64_t: 999'999'999'999'999'999 fits,
    // while nineteen digits might not.
    if (s.empty() || s.size() > 18) return std::nullopt;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // A zero in the header is refused, though a zero in the record is accepted below: there it is
    // the same as leaving the field out.
    if (n <= 0) return std::nullopt;
    return n;
  }
  int64_t n = record.baseVersion.value_or(0);
  if (n < 0) return std::nullopt;
  return n;
}

Service::Service(ServiceOptions o) : o_(std::move(o)) {
  // Set before VaultRoutes is made from o_, and needed by logf, which calls it without a test.
  if (!o_.Logf)
    o_.Logf = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  vault_ = std::make_unique<VaultRoutes>(o_);
}

Service::~Service() = default;

void Service::logf(const std::string& line) const {
  o_.Logf(line);
}

bool Service::VaultReady() const {
  return o_.store->vault();
}

std::optional<std::string> Service::VaultNote(const std::string& scope, const std::string& ref) {
  return vault_->VaultNote(scope, ref);
}

bool Service::ReadTokenOK(const std::string& token) {
  return vault_->live().ReadTokenOK(token);
}

bool Service::ReadTokenReads(const api::Request& r) {
  return vault_->tokenReads(r);
}

std::map<std::string, Entry> Service::scanVault() const {
  return vault_->live().scanVault();
}

// True means the 403 has already been sent, so the caller must write nothing more. Without a
// CanWrite option everybody may write.
bool writeDenied(const ServiceOptions& o, ResponseWriter& w, const Request& r) {
  if (!o.CanWrite || o.CanWrite(r)) return false;
  refuse(w, 403, "read-only");
  return true;
}

bool Service::denied(ResponseWriter& w, const Request& r) const {
  return writeDenied(o_, w, r);
}

// The one way in for new documents: create asks for deduplication, the outbox does not. A pane or
// session of the wrong form is cleared and the document kept without it, since neither is worth
// losing a text for.
base::Result<Store::Added> Service::add(const base::Context& ctx, bool dedupe, NewDoc d) {
  if (!validPane(d.paneId)) d.paneId.clear();
  if (!validSession(d.session)) d.session.clear();
  // When the pane is found, its session replaces the one the writer gave, while the agent is only
  // filled in if none was named.
  if (!d.paneId.empty() && o_.Locate) {
    if (auto where = o_.Locate(ctx, d.paneId)) {
      d.session = where->Session;
      d.windowName = where->WindowName;
      d.window = where->Window;
      d.pane = where->Pane;
      if (d.agent.empty()) d.agent = where->Agent;
      // The agent's session and directory belong to the agent now in the pane. If the document
      // names another agent, or already has an agent session, neither field is taken from there.
      if (d.agentSession.empty() && !d.agent.empty() && d.agent == where->Agent) {
        d.agentSession = where->AgentSession;
        d.agentCwd = where->AgentCwd;
      }
    }
  }
  auto added = o_.store->add(dedupe, d);
  // Announced only when a document was really made: a duplicate was announced when it was first
  // kept.
  if (added && !added->duplicate && o_.Added) o_.Added(added->meta);
  return added;
}

// Returns false only when the path is not one of the documents' at all, and then nothing has been
// written, so the caller may try other routes. The handlers capture nothing and get the service as
// an argument, which lets one static table serve every instance.
bool Service::ServeHTTP(ResponseWriter& w, Request& r) {
  namespace routes = base::wire::routes;
  using P = const api::PathParams&;
  using Route = void (*)(Service&, ResponseWriter&, Request&, P);
  // A write is refused to who may not write before its body is read.
  static const api::SubRoutes<Route> kRoutes{
      {routes::docs.method, routes::docs.path,
       [](Service& d, ResponseWriter& w, Request& r, P) { d.listDocs(w, r); }},
      {routes::docs_new.method, routes::docs_new.path,
       [](Service& d, ResponseWriter& w, Request& r, P) {
         if (!d.denied(w, r)) d.create(w, r);
       }},
      {routes::docs_resolve.method, routes::docs_resolve.path,
       [](Service& d, ResponseWriter& w, Request& r, P) { d.resolveLink(w, r); }},
      {routes::docs_folders.method, routes::docs_folders.path,
       [](Service& d, ResponseWriter& w, Request&, P) {
         answer(w, 200,
                base::records::write(base::wire::DocFoldersOf<DocsShare>{d.o_.store->Folders()}));
       }},
      {routes::docs_folder_new.method, routes::docs_folder_new.path,
       [](Service& d, ResponseWriter& w, Request& r, P) {
         if (!d.denied(w, r)) d.makeFolder(w, r);
       }},
      {routes::docs_folder_remove.method, routes::docs_folder_remove.path,
       [](Service& d, ResponseWriter& w, Request& r, P) {
         if (!d.denied(w, r)) d.removeFolder(w, r);
       }},
      {routes::docs_folder_move.method, routes::docs_folder_move.path,
       [](Service& d, ResponseWriter& w, Request& r, P) {
         if (!d.denied(w, r)) d.moveFolder(w, r);
       }},
      // Every other method or path under the folders is a method not allowed.
      {"", "/api/docs/folders{rest...}",
       [](Service&, ResponseWriter& w, Request&, P) { refuse(w, 405, api::kMethodNotAllowed); }},
      {"", "/api/docs/vault",
       [](Service& d, ResponseWriter& w, Request& r, P) { d.vault_->serveVault(w, r); }},
      {"", "/api/docs/vault/{rest...}",
       [](Service& d, ResponseWriter& w, Request& r, P) { d.vault_->serveVault(w, r); }},
      {routes::doc.method, routes::doc.path,
       [](Service& d, ResponseWriter& w, Request& r, P p) { d.getDoc(w, r, p.get("id")); }},
      {routes::doc_save.method, routes::doc_save.path,
       [](Service& d, ResponseWriter& w, Request& r, P p) {
         if (!d.denied(w, r)) d.replace(w, r, p.get("id"));
       }},
      {routes::doc_move.method, routes::doc_move.path,
       [](Service& d, ResponseWriter& w, Request& r, P p) {
         if (!d.denied(w, r)) d.patchDoc(w, r, p.get("id"));
       }},
      {routes::doc_remove.method, routes::doc_remove.path,
       [](Service& d, ResponseWriter& w, Request& r, P p) {
         if (!d.denied(w, r)) d.deleteDoc(w, p.get("id"));
       }},
      {routes::doc_links.method, routes::doc_links.path,
       [](Service& d, ResponseWriter& w, Request&, P p) { d.docLinks(w, p.get("id")); }},
  };
  auto found = kRoutes.Find(r);
  if (found) {
    // The clock covers the whole handler, writing the answer included.
    const auto began = std::chrono::steady_clock::now();
    (*found.handler)(*this, w, r, found.params);
    // A read that worked long (every record parsed, the link tables or a
    // snapshot made afresh) has freed blocks by the megabyte, which glibc
    // keeps in its arenas. Handing them back walks the heap, a few ms at
    // 100,000 notes: a small share of such a read, and a quick one (a list
    // after a save) never pays it.
    if (std::chrono::steady_clock::now() - began >= kGiveBackAfter) base::give_back_free_memory();
  } else if (found.status == 405) {
    refuse(w, 405, found.message());
  } else if (std::string_view(r.path).starts_with("/api/docs/")) {
    // Any other path of the documents names no document.
    refuse(w, 404, kNoDoc);
  } else {
    return false;
  }
  return true;
}

namespace {

// Where the list's runs are cut: after a document whose id hashes so (one
// in kRunCut on average), or once a run is kRunMost long. A document that
// comes or goes moves no cut but its own run's.
constexpr size_t kRunCut = 256, kRunMost = 1024;

// Depends only on the id and the run's length so far, so cutting the same records from the same
// start gives the same runs.
bool endsRun(const Meta& m, size_t length) {
  return length >= kRunMost || base::StringHash{}(m.ID) % kRunCut == 0;
}

}  // namespace

// Splits the list into runs and reuses the encoded text of those that did not change. If one
// record is edited, its run is encoded again and the others are taken over. If one is added at the
// front, a new run starts there, usually ends at the old first run's cut, and the next old run
// matches again. `last` is consumed: the runs taken over are moved out of it.
std::vector<Service::ListedRun> Service::listedRuns(const DocList& docs,
                                                    std::vector<ListedRun> last) {
  // The last runs by their first document's id.
  std::unordered_map<std::string, size_t> byFirst;
  // front() needs a run with at least one record; the cutting loop below adds a record before it
  // can stop.
  for (size_t k = 0; k < last.size(); ++k) byFirst.emplace(last[k].metas.front()->ID, k);
  // Equal pointers settle most comparisons without looking at the records; the ids come next, so
  // that a shifted list is told apart without comparing every field.
  auto same = [](const std::shared_ptr<const Meta>& a, const std::shared_ptr<const Meta>& b) {
    return a == b || (a->ID == b->ID && *a == *b);
  };
  std::vector<ListedRun> out;
  std::vector<size_t> fresh;  // the runs to encode
  for (auto at = docs.begin(); at != docs.end();) {
    // A last run that starts here and holds the same records is taken
    // over as it is (its cuts are the same ids' again).
    if (auto it = byFirst.find((*at)->ID); it != byFirst.end()) {
      ListedRun& was = last[it->second];
      auto end = at;
      auto in = was.metas.begin();
      bool samePointers = true, sameRecords = true;
      for (; in != was.metas.end() && end != docs.end() && sameRecords; ++in, ++end)
        if (*in != *end) {
          samePointers = false;
          sameRecords = same(*in, *end);
        }
      // Both conditions are needed. A difference in the run's last record still moves `in` to the
      // end, and a list that ends early leaves `in` short of it with all compared records equal.
      if (sameRecords && in == was.metas.end()) {
        // (records made again but the same: the list's own from now on)
        if (!samePointers) was.metas.assign(at, end);
        out.push_back(std::move(was));
        at = end;
        continue;
      }
    }
    ListedRun run;
    for (size_t n = 1; at != docs.end(); ++n) {
      const auto& m = *at++;
      run.metas.push_back(m);
      if (endsRun(*m, n)) break;
    }
    // An index and not a pointer, because `out` may still grow and move its elements.
    fresh.push_back(out.size());
    out.push_back(std::move(run));
  }
  // (the first list after a start encodes every record, a few runs at a time)
  onFew(
      fresh.size(),
      [&](size_t i) {
        // Each call works on a run of its own and `out` no longer grows, so the threads need no
        // lock between them.
        ListedRun& run = out[fresh[i]];
        std::string json;
        for (const auto& m : run.metas) {
          // Commas go between the records only; listDocs adds those between runs, and the
          // brackets.
          if (!json.empty()) json += ',';
          json += api::EncodeJSON(toJSON(*m), true);
        }
        run.json = std::make_shared<const CodedRun>(json);
      },
      2);
  return out;
}

void Service::listDocs(ResponseWriter& w, const Request& r) {
  // (one list at a time: each takes over what the last one kept)
  std::lock_guard lock(listMu_);
  // Documents and folders come from one call, and listFolders_ is handed in under the same lock as
  // listed_.
  auto [listed, folders] = o_.store->ListAndFolders(&listFolders_);
  const DocList& docs = *listed;
  // The answer without its documents, then each document's record as it was
  // encoded while it stays the same: a list of thousands costs their copy.
  std::string rest =
      api::EncodeJSON(base::records::write(base::wire::DocListOf<DocsShare>{
                          .docs = {}, .folders = std::move(folders), .maxSize = kMaxText}),
                      true);
  constexpr std::string_view kDocs = "{\"docs\":[]";
  // The splice below relies on the encoded answer opening with an empty "docs" list. Should the
  // record's form ever begin otherwise, the whole list is encoded the plain way: slower, but still
  // a right answer.
  if (!rest.starts_with(kDocs)) {
    auto all = o_.store->List();
    return answer(
        w, 200,
        base::records::write(base::wire::DocListOf<DocsShare>{
            .docs = std::move(all), .folders = o_.store->Folders(), .maxSize = kMaxText}));
  }
  // listed_ is moved in and replaced by the result, so the next list compares with what this one
  // sends.
  listed_ = listedRuns(docs, std::move(listed_));
  CodedAnswer body;
  // Everything but the closing bracket, so the list is left open for the runs; the bracket follows
  // after them.
  body.add(kDocs.substr(0, kDocs.size() - 1));
  for (size_t i = 0; i < listed_.size(); ++i) {
    if (i > 0) body.add(",");
    body.add(listed_[i].json);
  }
  body.add("]");
  // What comes after the empty list in `rest`: the other fields and the closing brace.
  body.add(std::string_view(rest).substr(kDocs.size()));
  std::move(body).write(w, r);
}

void Service::docLinks(ResponseWriter& w, const std::string& id) {
  auto l = o_.store->LinksOf(id);
  if (!l) return refuseError(w, l.error());
  // Each link and backlink is its own record's fields after the ones it adds to.
  base::wire::DocLinksOf<ojson, ojson> out;
  for (auto& o : l->links) out.links.push_back(toJSON(o));
  for (auto& b : l->backlinks) out.backlinks.push_back(toJSON(b));
  answer(w, 200, base::records::write(out));
}

void Service::getDoc(ResponseWriter& w, Request& r, const std::string& id) {
  auto doc = o_.store->Get(id);
  if (!doc) return refuseError(w, doc.error());
  // The vault's file route refuses the same file: a note that became a
  // second name of the share's token is not handed out as a document either.
  if (withheldFile(o_, doc->File, doc->Rel, doc->St)) return refuse(w, 403, files::kSecret);
  // The mere presence of either key asks for the text itself, with or without a value.
  if (r.query.has("raw") || r.query.has("download")) {
    auto& h = w.header();
    h.set("content-type", "text/markdown; charset=utf-8");
    h.set("cache-control", "no-store");
    // With the sandbox policy below, this keeps a document opened in a browser tab from being
    // taken for a web page or running scripts on the share's origin.
    h.set("x-content-type-options", "nosniff");
    h.set("content-security-policy", "sandbox");
    // The extended form of the parameter carries the name as percent-escaped UTF-8, so spaces,
    // quotes and letters beyond ASCII survive in the header.
    h.set("content-disposition", std::string(r.query.has("download") ? "attachment" : "inline") +
                                     "; filename*=UTF-8''" + pathEscape(doc->meta.FileName));
    h.set("etag", etag(doc->meta.Version));
    w.WriteHeader(200);
    w.Write(doc->Content);
    return;
  }
  // The tag of the version being sent; a client returns it as If-Match when it saves, and replace
  // compares against it.
  w.header().set("etag", etag(doc->meta.Version));
  answer(w, 200, toJSON(*doc));
}

void Service::patchDoc(ResponseWriter& w, Request& r, const std::string& id) {
  auto json = smallJSON(r, kPatchBody);
  // Strict, unlike the folder requests: a key of the wrong type fails the whole body here and is
  // not dropped.
  auto body = json ? base::records::read<base::wire::DocPatch>(*json, base::records::kStrict)
                   : base::Result<base::wire::DocPatch>(base::fail("no body"));
  if (!body) return refuse(w, 400, "bad body");
  // The document is needed for its present folder: a patch that gives only a title must leave it
  // where it is. An empty folder in the body is a value of its own and not the same as none, while
  // a missing title and an empty one reach Move alike.
  auto doc = o_.store->Get(id);
  if (!doc) return refuseError(w, doc.error());
  auto moved =
      o_.store->Move(id, body->folder.value_or(doc->meta.Folder), body->title.value_or(""));
  if (!moved) return refuseError(w, moved.error());
  answer(w, 200, toJSON(*moved));
}

void Service::deleteDoc(ResponseWriter& w, const std::string& id) {
  if (auto s = o_.store->Delete(id); !s) return refuseError(w, s.error());
  answer(w, 200, base::records::write(base::wire::DocOk{}));
}

void Service::replace(ResponseWriter& w, Request& r, const std::string& id) {
  Body b = readBody(r);
  if (b.error) return refuseError(w, *b.error);
  auto base = baseVersion(r, b.record);
  if (!base) return refuse(w, 400, "If-Match is not a version");
  // Filled by Update when the base version is out of date, so the 409 can carry the document as it
  // now stands and its tag, and the client can merge and save again.
  Meta current;
  auto updated = o_.store->Update(id, b.title, b.content, *base, &current);
  if (!updated) {
    if (updated.error().is(base::ErrorKind::Changed)) {
      w.header().set("etag", etag(current.Version));
      return answer(w, 409,
                    base::records::write(base::wire::DocConflictAnswerOf<DocsShare>{
                        .error = "changed on the machine", .doc = std::move(current)}));
    }
    return refuseError(w, updated.error());
  }
  // The new version, which the client needs as the base of its next save.
  w.header().set("etag", etag(updated->Version));
  answer(w, 200, toJSON(*updated));
}

// Makes a document from the request's own text or, when the record has `fromFile`, from a file
// read on this machine. Some fields are believed only from a local request: the origin, the agent,
// the pane of a sent text and most source names.
void Service::create(ResponseWriter& w, Request& r) {
  Body b = readBody(r);
  const DocRecord& rec = b.record;
  NewDoc d;
  std::string origin;
  bool fromFile = rec.fromFile.has_value();
  // A request for a file normally brings no text, so readBody reports it as empty. That one error
  // is forgiven here; any other takes the branch below and is refused after it.
  if (fromFile && (!b.error || b.error->is(base::ErrorKind::Empty))) {
    if (!o_.ReadFile) return refuse(w, 404, "this qv reads no files");
    std::string pane = rec.fromFile->pane, path = rec.fromFile->path;
    FileAnswer f = o_.ReadFile(base::Context::WithTimeout(std::chrono::seconds(10)), pane, path);
    // A status other than 0 is the reader's own refusal, passed on with its answer as it is.
    if (f.status != 0) return answer(w, f.status, f.answer);
    if (!TextName(f.file.Name))
      return answer(w, 400,
                    base::records::write<nlohmann::json>(base::wire::ErrorAnswer{
                        .error = "only a .md or .txt file is kept as a document",
                        .reason = "not-a-document"}));
    b.content = f.file.Content;
    // The earlier error was about the request's empty text. It is dropped and the file's content
    // checked in its place, or every file would be refused as empty.
    b.error.reset();
    if (auto s = Check(b.content); !s) b.error = s.error();
    d.name = f.file.Name;
    d.paneId = rec.paneId;
    // Without a pane in the record, the one the file was read for stands in, so add can still find
    // the session.
    if (d.paneId.empty()) d.paneId = pane;
    origin = f.file.Origin;
  } else {
    fromFile = false;
    // Kept only from a local request and only as an absolute path; otherwise the origin stays
    // empty without an error.
    const std::string& o = rec.origin;
    if (local(r) && o.starts_with('/')) origin = o;
  }
  if (b.error) return refuseError(w, *b.error);
  std::string source = rec.source;
  // A remote request that calls itself "cli" is recorded as "web"; "app" is accepted from anyone,
  // and any unknown name becomes "web" too.
  if (!((source == "cli" || source == "outbox" || source == "brief") && local(r)) &&
      source != "app")
    source = "web";
  std::string folder = rec.folder;
  // A bad folder is refused here, where someone is waiting for the answer; the outbox keeps the
  // text and leaves the folder out.
  if (!CleanFolder(folder)) return refuse(w, 400, kNotFolder);
  if (hasBidiControl(folder)) return refuse(w, 400, kBidiName);
  d.title = b.title;
  d.content = std::move(b.content);
  if (!fromFile) d.name = rec.name;
  d.source = source;
  if (!fromFile) d.session = rec.session;
  d.folder = folder;
  // Something that is not an id is left out silently, and the document is made all the same.
  if (isID(rec.copyOf)) d.copyOf = rec.copyOf;
  d.origin = origin;
  if (local(r)) {
    // For a file the pane was already chosen above and must not be overwritten.
    if (!fromFile) d.paneId = rec.paneId;
    d.agent = cleanWord(rec.agent);
  }
  auto added = add(base::Context::WithTimeout(std::chrono::seconds(10)), true, std::move(d));
  if (!added) return refuseError(w, added.error());
  // Sending the same document twice is no error: the second answer is 200 with the one already
  // there, and 201 means a new one was made.
  answer(w, added->duplicate ? 200 : 201, toJSON(added->meta));
}

void Service::resolveLink(ResponseWriter& w, Request& r) {
  std::string from = r.query.get("from");
  // A malformed `from` is dropped and not refused; the link is then resolved without a document to
  // start from.
  if (!isID(from)) from.clear();
  Link l = ParseLink(r.query.get("target"));
  auto m = o_.store->ResolveFrom(l.Target, from);
  if (!m)
    refuse(w, 404, kNoDoc);
  else
    answer(w, 200, toJSON(*m));
}

void Service::makeFolder(ResponseWriter& w, Request& r) {
  // An unreadable body arrives as an empty path, and the store's verdict on that becomes the
  // answer. On success the path sent back is the store's, which may differ from the one asked for.
  auto made = o_.store->MakeFolder(smallRecord<base::wire::DocFolderPath>(r, kFolderBody).path);
  if (!made)
    refuseError(w, made.error());
  else
    answer(w, 201, base::records::write(base::wire::DocFolderMade{.path = *made}));
}

void Service::removeFolder(ResponseWriter& w, Request& r) {
  // The path is taken from the query and not from a body, unlike in the two other folder requests.
  if (auto s = o_.store->RemoveFolder(r.query.get("path")); !s)
    refuseError(w, s.error());
  else
    answer(w, 200, base::records::write(base::wire::DocOk{}));
}

void Service::moveFolder(ResponseWriter& w, Request& r) {
  auto body = smallRecord<base::wire::DocFolderMove>(r, kFolderBody);
  std::string to = body.to;
  // Answers with the target in its cleaned form, not as the client wrote it.
  auto moved = o_.store->MoveFolder(body.from, to);
  if (!moved)
    refuseError(w, moved.error());
  else
    answer(w, 200,
           base::records::write(
               base::wire::DocFolderMoved{.moved = *moved, .path = CleanFolder(to).value_or("")}));
}

}  // namespace qv::docs
