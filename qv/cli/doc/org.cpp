// qv doc mv, rm, mkdir, mvdir, rmdir through the running share, and
// qv doc migrate, which moves the document files itself while no share runs.
#include <chrono>

#include "base/clock.h"
#include "base/lock_file.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/docs.h"
#include "qv/api/http.h"
#include "qv/cli/doc/doc.h"
#include "qv/cli/markers.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share_calls.h"
#include "qv/docs/dirs.h"
#include "qv/docs/records.h"
#include "qv/docs/service.h"
#include "qv/docs/text.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"
#include "qv/state/record.h"

namespace qv::cli {

namespace routes = base::wire::routes;

namespace {

using ojson = nlohmann::ordered_json;

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

using base::runes::printable;
using doctext::errorOf;
using doctext::metaOf;
using doctext::quoted;

// The share's reason: its error text, else the status and the transport's.
std::string reasonOf(const ApiDone& r, const ojson& answer) {
  // The text is made printable before it is tested, so a reason with nothing printable in it falls
  // through to the status.
  if (std::string e = printable(errorOf(answer)); !e.empty()) return e;
  std::string s = std::to_string(r.status);
  if (!r.error.empty()) s += " " + r.error;
  return s;
}

// Tells a share that has no such route from one that refused with a reason: callers pair it with
// status 404 to choose between the upgrade advice and the share's own text.
bool noErrorText(const ojson& answer) {
  return errorOf(answer).empty();
}

// An id as typed, or the id the share resolves the title or folder/title to.
std::optional<std::string> resolve(const state::Agent& share, const std::string& word) {
  // An id goes back without asking the share, so a result here does not prove that the document
  // exists. docMove learns that from the move request, docRemove from fetching the document.
  if (docs::isID(word)) return word;
  ojson found;
  auto r = apiDo(share, routes::docs_resolve.method,
                 std::string(routes::docs_resolve.path) + "?target=" + api::QueryEscape(word),
                 nullptr, &found);
  std::string id = metaOf(found).ID;
  // A 200 alone is not enough: the id goes into a request path next, so an answer without a
  // well-formed one counts as not found.
  if (r.status != 200 || !docs::isID(id)) return std::nullopt;
  return id;
}

}  // namespace

// The folder name is checked before the document is looked up, so a bad name costs no lookup. The
// code relies on fail not returning: folder and id are dereferenced right after their checks.
int docMove(const std::vector<std::string>& words, const std::string& title) {
  if (words.size() < 2) fail("  qv doc mv <doc> <folder>   (\"/\" is the top)");
  const state::Agent share = requireAgent(false);
  auto folder = docs::CleanFolder(words[1]);
  if (!folder) fail("  {} is not a folder name", quoted(words[1]));
  auto id = resolve(share, words[0]);
  if (!id) fail("  no document {} (qv doc ls)", quoted(words[0]));
  // An empty title means none was given and goes into the patch as no value, not as an empty
  // string.
  nlohmann::json body = base::records::write<nlohmann::json>(base::wire::DocPatch{
      .folder = *folder, .title = title.empty() ? std::nullopt : std::optional(title)});
  ojson answer;
  auto r = apiDo(share, routes::doc_move.method, base::wire::path_of(routes::doc_move, {*id}),
                 &body, &answer);
  if (r.status == 200) {
    // The line printed uses the title and folder from the share's answer, not the words typed, and
    // an empty folder is shown as "(top)".
    const docs::Meta moved = metaOf(answer);
    std::string to = printable(moved.Folder);
    out("  📄 " + printable(moved.Title) + " -> " + (to.empty() ? "(top)" : to) + "\n");
    return 0;
  }
  // A 405, or a 404 without error text, is read as a share that lacks the move route. A 404 with
  // text is a real refusal and goes to reasonOf below.
  if (r.status == 405 || (r.status == 404 && noErrorText(answer)))
    fail("  this qv has no folders yet; qv upgrade");
  fail("  not moved: {}", reasonOf(r, answer));
}

// Works in two passes: the first finds every document and the second removes them, so a mistyped
// word among several stops the command while all of them are still there.
int docRemove(const std::vector<std::string>& words, bool json) {
  if (words.empty())
    die(json, nlohmann::json::object(), "qv doc rm <doc>...   (its id, title or folder/title)");
  const state::Agent share = requireAgent(json);
  struct Found {
    std::string id, title, folder;
  };
  // Every word is resolved before anything goes.
  std::vector<Found> found;
  for (auto& word : words) {
    std::optional<ojson> doc;
    // Both branches end by fetching the document itself, because the title and folder are needed
    // for the report after it is gone. A title costs one request more, to resolve it to an id
    // first.
    if (docs::isID(word)) {
      ojson d;
      auto r =
          apiDo(share, routes::doc.method, base::wire::path_of(routes::doc, {word}), nullptr, &d);
      if (r.status == 200 && d.is_object()) doc = d;
    } else if (auto id = resolve(share, word)) {
      ojson d;
      auto r =
          apiDo(share, routes::doc.method, base::wire::path_of(routes::doc, {*id}), nullptr, &d);
      if (r.status == 200 && d.is_object()) doc = d;
    }
    if (!doc)
      die(json, base::wire::DocUnknown{word},
          "no document " + quoted(word) + " (qv doc ls): nothing removed");
    const docs::Meta m = metaOf(*doc);
    // Removal uses the id from the fetched document rather than the word typed.
    found.push_back({m.ID, m.Title, m.Folder});
  }
  const Palette& c = colours(stdout);
  base::wire::DocRemoved o;
  for (auto& f : found) {
    ojson answer;
    auto r = apiDo(share, routes::doc_remove.method,
                   base::wire::path_of(routes::doc_remove, {f.id}), nullptr, &answer);
    // A refusal stops the loop but does not bring back what went before. With three documents and
    // the second refused, removed lists the first, doc names the second, and the third is never
    // tried.
    if (r.status != 200)
      die(json, base::wire::DocNotRemoved{.doc = f.id, .removed = o.removed},
          base::runes::printable(f.title) + " not removed: " + reasonOf(r, answer));
    o.removed.push_back({f.id, f.title, f.folder});
    // With JSON asked for, nothing is printed inside the loop, so stdout gets a single value at
    // the end. Otherwise each line appears as its document goes, such as "plans/intro" for folder
    // "plans" and title "intro".
    if (!json)
      out("  removed " + base::runes::printable(f.folder.empty() ? "" : f.folder + "/") +
          base::runes::printable(f.title) + " " + c.dim + f.id + c.reset + "\n");
  }
  if (json) printJSON(base::records::write(o));
  return 0;
}

// Each verb is matched together with its number of words, so a wrong count ends in the same usage
// text as an unknown verb. Folder names go out as typed, without the CleanFolder check that
// docMove makes, and judging them is left to the share.
int docFolder(const std::string& verb, const std::vector<std::string>& words) {
  const state::Agent share = requireAgent(false);
  ojson answer;
  ApiDone r;
  if (verb == "mkdir" && words.size() == 1) {
    nlohmann::json body = base::records::write<nlohmann::json>(base::wire::DocFolderPath{words[0]});
    r = apiDo(share, routes::docs_folder_new.method, std::string(routes::docs_folder_new.path),
              &body, &answer);
  } else if (verb == "rmdir" && words.size() == 1) {
    // The path travels in the query because this request has no body, and it is escaped so that a
    // "&" or a space in a folder name stays part of it.
    r = apiDo(share, routes::docs_folder_remove.method,
              std::string(routes::docs_folder_remove.path) + "?path=" + api::QueryEscape(words[0]),
              nullptr, &answer);
  } else if (verb == "mvdir" && words.size() == 2) {
    nlohmann::json body = base::records::write<nlohmann::json>(
        base::wire::DocFolderMove{.from = words[0], .to = words[1]});
    r = apiDo(share, routes::docs_folder_move.method, std::string(routes::docs_folder_move.path),
              &body, &answer);
  } else {
    fail("  qv doc mkdir <folder> | mvdir <from> <to> | rmdir <folder>");
  }
  // Any 2xx status counts as done here, where docMove and docRemove insist on 200.
  if (r.status < 200 || r.status > 299) {
    if (r.status == 404 && noErrorText(answer)) fail("  this qv has no folders yet; qv upgrade");
    fail("  {}", reasonOf(r, answer));
  }
  if (verb == "mkdir") {
    out("  " +
        printable(base::records::read<base::wire::DocFolderMade>(answer)
                      .value_or(base::wire::DocFolderMade{})
                      .path) +
        "/\n");
  }
  if (verb == "mvdir") {
    // The path and the number of documents come from the share's answer, so they show what was
    // done rather than what was asked.
    auto moved = base::records::read<base::wire::DocFolderMoved>(answer).value_or(
        base::wire::DocFolderMoved{});
    out("  -> " + printable(moved.path) + "/ (" + std::to_string(moved.moved) + " documents)\n");
  }
  if (verb == "rmdir") out("  removed\n");
  return 0;
}

namespace {

constexpr const char* kShareRuns =
    "qv is running and keeps the documents where they are: qv exit, then qv doc migrate, then "
    "start qv again (quit the desktop app too: it runs qv)";

// A share counts as running while its process lives, answering or not: a
// share slow to answer must not have its documents moved under it.
bool shareLives() {
  // The recorded share is tried first, by its process id, and then any other live record, so one
  // stale record does not hide a second share.
  if (auto a = state::Read(); a && proc::Alive(a->pid)) return true;
  return !state::LiveRecords().empty();
}

}  // namespace

// Only builds text. The first report covers the move into the vault and the second the move out of
// the pane folders. A run may have done either or both, and a step that moved nothing gets no line
// of its own.
std::string migrateSummary(const std::string& flat, const std::string& vault,
                           const docs::MigrateReport& migration,
                           const docs::MigrateReport& relayout) {
  std::string s;
  if (migration.Moved > 0)
    s += "  " + std::to_string(migration.Moved) + " documents moved to " + vault +
         " (record: " + migration.Record + ")\n";
  if (relayout.Moved > 0)
    s += "  " + std::to_string(relayout.Moved) +
         " documents moved out of the pane folders, briefs into <window>/.briefs (record: " +
         relayout.Record + ")\n";
  // The folder and name counts are taken from one report, not summed: from the second move when it
  // left a record, otherwise from the first.
  const auto& counts = relayout.Record.empty() ? migration : relayout;
  s += "  " + std::to_string(counts.Dirs) + " folders, " + std::to_string(counts.Numbered) +
       " names with (n)\n";
  // The closing advice turns on the second move: once it has moved anything, the way back is the
  // copy it made, and the plain undo hint is shown only when it moved nothing.
  if (relayout.Moved > 0)
    s += "  the move out of the pane folders has no undo. qv doc migrate --undo does\n"
         "  something else: it takes every document out of the vault, back to " +
         flat + ".\n  The way back is the copy of " + vault + " made before this ran:\n  " +
         relayout.Copy + "\n";
  else
    s += "  undo: qv doc migrate --undo\n";
  s += "  open " + vault + " as a vault in Obsidian\n";
  return s;
}

namespace {

// What still waits in the outbox: a migration moves only what a share kept.
std::string waitingSummary(const std::vector<std::string>& waiting, const std::string& keptIn) {
  // Empty input gives empty text, so docMigrate can print the result without a test. With seven
  // titles waiting, five are quoted and "and 2 more" follows.
  if (waiting.empty()) return {};
  constexpr size_t kShown = 5;
  std::string titles;
  for (size_t i = 0; i < waiting.size() && i < kShown; ++i)
    titles += (i ? ", \"" : "\"") + printable(waiting[i]) + "\"";
  if (waiting.size() > kShown)
    titles += " and " + std::to_string(waiting.size() - kShown) + " more";
  bool one = waiting.size() == 1;
  return "  " + std::to_string(waiting.size()) + (one ? " document waits" : " documents wait") +
         " in " + docs::OutboxDir() + ": " + titles + "\n  " + (one ? "it moves" : "they move") +
         " into " + keptIn + " when qv starts next, not now\n";
}

}  // namespace

// The order matters: take the start lock, then look for a running share, then move files. Looking
// before locking would leave a gap in which a share could start. The lock object lives until the
// function returns, so it spans the moves and the report.
int docMigrate(bool undo, bool json) {
  (void)home::EnsurePrivate();
  // No share starts while the files move: the start verb takes this lock.
  auto lock =
      base::LockFile::acquire_for(startingMarker() + ".lock", std::chrono::seconds(60), 0600);
  if (!lock) die(json, nlohmann::json::object(), lock.error().text());
  if (shareLives()) die(json, nlohmann::json::object(), kShareRuns);
  std::string flat = docs::FlatDir(), vault = docs::VaultDir();
  // Both reports are handed to the calls below to be filled in, and start out empty. An undo
  // leaves relayout untouched, and so does a failed Migrate.
  docs::MigrateReport report, relayout;
  // Captures the reports by reference, so a failure's JSON carries whatever they hold at that
  // moment, along with the error text.
  auto failed = [&](const base::Error& e) {
    die(json,
        base::wire::DocMigrated<docs::MigrateReport>{
            .ok = false, .relayout = relayout, .report = report},
        e.text());
  };
  if (undo) {
    if (auto s = docs::Undo(flat, vault, report); !s) failed(s.error());
  } else {
    // Migrate brings the flat documents into the vault and Relayout then rearranges the vault, so
    // this order lets one run do both. Relayout is called even when Migrate moved nothing, which
    // covers a vault filled earlier.
    if (auto s = docs::Migrate(flat, vault, base::now_ms(), report); !s) failed(s.error());
    if (auto s = docs::Relayout(vault, base::now_ms(), relayout); !s) failed(s.error());
  }
  std::vector<std::string> waiting = docs::OutboxWaiting(docs::OutboxDir());
  if (json) {
    printJSON(base::records::write(base::wire::DocMigrated<docs::MigrateReport>{
        .relayout = relayout, .report = report, .waiting = waiting}));
    return 0;
  }
  if (undo) {
    out("  " + std::to_string(report.Moved) + " documents back in " + flat + "\n");
  } else if (report.Moved > 0 || relayout.Moved > 0) {
    // When nothing moved but documents wait in the outbox, none of these branches prints, and the
    // waiting text below is the whole output.
    out(migrateSummary(flat, vault, report, relayout));
  } else if (waiting.empty()) {
    out("  nothing to move: the documents are in " + vault + "\n");
  }
  // Waiting documents are announced for the place now in use: the flat folder after an undo, the
  // vault otherwise.
  out(waitingSummary(waiting, undo ? flat : vault));
  return 0;
}

}  // namespace qv::cli
