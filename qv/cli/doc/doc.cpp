// qv doc: hands a text to the running share (or, without one, to the outbox
// it takes from when it starts), lists the documents flat, as a folder tree
// or as a worked-out view, and prints one.
#include "qv/cli/doc/doc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/docs.h"
#include "base/wire/error.h"
#include "qv/cli/flags.h"
#include "qv/cli/help.h"
#include "qv/cli/help_texts.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share_calls.h"
#include "qv/cli/verbs.h"
#include "qv/docs/dirs.h"
#include "qv/docs/records.h"
#include "qv/docs/store.h"
#include "qv/docs/tree.h"
#include "qv/orch/sends.h"

namespace qv::cli {

namespace {

// Splits the words after "doc" into one Words value and runs a handler on it. A named sub-verb
// passes through word<>, which sends the word itself when a file of that name is here and
// otherwise calls its handler; docCommand takes the rest straight to send(). send() checks the
// text locally before it looks for a share, then posts it, and falls back to toOutbox() when no
// share took it. docList narrows the metadata first and only then picks a form to print. The
// handlers are declared here because docVerbs() names them as template arguments ahead of their
// bodies.
struct Words;
int add(const Words& w);
int docList(const Words& w);
int docCat(const Words& w);
int move(const Words& w);
int remove(const Words& w);
int folder(const Words& w);
int here(const Words& w);
int migrate(const Words& w);
template <int (*Run)(const Words&)>
int word(const Args& args, bool);
const FlagSpec& docFlags();

}  // namespace

// The span borrows a function-local static that is built on the first call and lives until the
// program ends, so callers may keep it and the names in it.
std::span<const Verb> docVerbs() {
  static const std::vector<Verb> t = [] {
    // The sub-verbs share the verb's flags, as its refusals name them.
    std::vector<SubVerb> doc;
    // Aliases such as "ls" and "list" are given the same word<> instance, so their run pointers
    // compare equal; nearestDocVerb relies on that to get from one name to another.
    for (auto [name, run] : std::initializer_list<std::pair<std::string_view, SubHandler>>{
             {"add", word<add>},
             {"ls", word<docList>},
             {"list", word<docList>},
             {"cat", word<docCat>},
             {"mv", word<move>},
             {"move", word<move>},
             {"rm", word<remove>},
             {"mkdir", word<folder>},
             {"mvdir", word<folder>},
             {"rmdir", word<folder>},
             {"here", word<here>},
             {"migrate", word<migrate>},
         })
      doc.push_back({.name = name, .run = run, .flags = docFlags()});
    return std::vector<Verb>{
        {.name = "doc", .run = docCommand, .flags = docFlags(), .subs = doc, .json = true}};
  }();
  return t;
}

namespace doctext {

std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An answer that cannot be read as a document gives an empty Meta instead of an error. Callers
// that must tell the two apart look at ID, as send() does.
docs::Meta metaOf(const nlohmann::ordered_json& j) {
  return base::records::read<docs::Meta>(j, {.floats_as_integers = true}).value_or(docs::Meta{});
}

// Gives "" when the answer holds no readable error, which is send()'s cue to fall back on the HTTP
// status and its phrase.
std::string errorOf(const nlohmann::ordered_json& j) {
  return base::records::read<base::wire::ErrorAnswer>(j).value_or(base::wire::ErrorAnswer{}).error;
}

}  // namespace doctext

namespace {

using ojson = nlohmann::ordered_json;

struct Words {
  std::string title, folder, by;
  // Tells "--by not given" from "--by given with an empty value"; the first lists flat, the second
  // is refused by docList's check of the view names.
  bool hasBy = false;
  bool json = false, tree = false, here = false, undo = false;
  // pos[0] is the sub-verb, or the file to send when no sub-verb was named; what belongs to the
  // sub-verb starts at pos[1].
  std::vector<std::string> pos;
};

// The words after the verb, through the one flag reader: the first value of
// each value flag (one standing last has none), the switches, and the words
// that are neither a flag nor a flag's value.
Words readWords(const Args& args) {
  Words w;
  size_t at = 0;
  while (at < args.size() && args[at] != "doc") ++at;
  // With no "doc" among the args, at equals args.size(), and the min keeps the start at end()
  // instead of one past it, so the result is an empty list.
  std::vector<std::string> words(
      args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())), args.end());
  std::map<std::string, std::string*> values = {
      {"--title", &w.title}, {"--folder", &w.folder}, {"--by", &w.by}};
  // A copy, since the shared table holds only the flags of doc itself and --json is added just for
  // this reading.
  FlagSpec spec = docFlags();
  spec.emplace("--json", false);
  std::set<std::string> seen;
  const auto given = base::flags::read(words, spec);
  for (const auto& g : given) {
    if (auto v = values.find(g.flag); v != values.end()) {
      // True for a value flag that is the very last word, as in "ls --by": it counts as not given.
      // "ls --by=" differs, because its last word is "--by=" and not the bare flag, so it is
      // stored as an empty value and sets hasBy.
      bool valueless = &g == &given.back() && g.value->empty() && words.back() == g.flag;
      // insert() reports false for a flag met before, so in "--title a --title b" the title stays
      // "a".
      if (valueless || !seen.insert(g.flag).second) continue;
      *v->second = *g.value;
      if (g.flag == "--by") w.hasBy = true;
      continue;
    }
    if (g.flag == "--json") w.json = true;
    if (g.flag == "--tree") w.tree = true;
    if (g.flag == "--here") w.here = true;
    if (g.flag == "--undo") w.undo = true;
  }
  w.pos = positionalWords(words, docFlags());
  return w;
}

using base::runes::printable;
using doctext::metaOf;
using doctext::quoted;

std::string folderPart(const docs::Meta& meta) {
  std::string f = printable(meta.Folder);
  return f.empty() ? "" : " in " + f + "/";
}

// Takes milliseconds since the epoch and shows them in this machine's time zone. The formatted
// text must fit in 31 characters plus the terminator, as strftime leaves the buffer unspecified
// otherwise; "%m-%d %H:%M" needs 11.
std::string localTime(int64_t ms, const char* format) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Padded with spaces to `width` characters; a longer text is not cut.
std::string pad(std::string s, size_t width) {
  // Counted in runes, because a title with accents has more bytes than characters and a byte count
  // would pad it too little.
  size_t n = base::runes::count(s);
  if (n < width) s.append(width - n, ' ');
  return s;
}

// Writes by length, not up to a NUL, so docCat can pass a document through it byte for byte.
void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// The reason phrase of an HTTP status, for answers without an error.
std::string reason(int status) {
  // 404 has no row: send() takes that status to the outbox before it asks for a phrase.
  static const std::map<int, const char*> phrases = {{200, "OK"},
                                                     {201, "Created"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {405, "Method Not Allowed"},
                                                     {409, "Conflict"},
                                                     {413, "Request Entity Too Large"},
                                                     {415, "Unsupported Media Type"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"},
                                                     {504, "Gateway Timeout"}};
  auto it = phrases.find(status);
  // An unlisted status gives "", so the message then shows the number alone.
  return it == phrases.end() ? "" : it->second;
}

// ---- sending ---------------------------------------------------------------

constexpr const char* kTooOld = "the running qv is too old for qv doc";

// `why` is said before where the text waits; none when it was said already.
int toOutbox(const std::string& content, const std::string& name, const std::string& title,
             const std::string& pane, const std::string& folder, const char* why = kNotSharing) {
  // The folder and the files in it are made for the owner alone (0700 and 0600), since waiting
  // texts may be private.
  std::string dir = docs::OutboxDir();
  if (auto s = base::make_dirs(dir, 0700); !s) fail("  {}", s.error().text());
  std::string ext = ".md";
  // Text from standard input has no name and is kept as .md unless TextName says otherwise. A
  // recognised extension is kept in lower case, ASCII letters only, so ".TXT" becomes ".txt".
  if (docs::TextName(name)) {
    ext = std::string(docs::extensionOf(name));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::string entry = docs::OutboxName(base::now_ms(), base::random_hex(4), ext);
  // Takes the extension off again, which relies on OutboxName ending its result in ext. The stem
  // then names the hidden file, and the sidecar is the final name plus ".json", as in
  // "<stem>.md.json".
  std::string stem = entry.substr(0, entry.size() - ext.size());
  std::string final = base::join(dir, stem + ext);
  // The sidecar first, then the text under a dot name, then its final name:
  // the share's outbox never sees half a file.
  const auto side = base::records::write(
      base::wire::DocSidecar{.folder = folder, .name = name, .paneId = pane, .title = title});
  (void)base::write_file(final + ".json",
                         side.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
  std::string hidden = base::join(dir, "." + stem);
  // A failure here ends the command, as fail() does not return: without the text there is nothing
  // to wait in the outbox.
  if (auto s = base::write_file(hidden, content, 0600); !s) fail("  {}", s.error().text());
  // Both names are in one folder, so the rename is a single atomic step on one file system.
  if (::rename(hidden.c_str(), final.c_str()) != 0)
    fail("  {}", base::sys_error(errno, "rename " + hidden).text());
  // With a reason the line reads "<why>; it waits in <dir>"; with a null one it is just "it waits
  // in <dir>".
  out("  📄 " + base::runes::printable(title) + " -- " +
      (why ? std::string(why) + "; it" : std::string("it")) + " waits in " + dir + "\n");
  return 0;
}

// The doc command a word that names no file most likely meant (a slip such
// as "lsit"), by its first name ("ls" for "list"); "" for a path.
std::string nearestDocVerb(const std::string& word) {
  // A slash or a dot marks the word as a path, so a mistyped "notes.md" gets the plain file error
  // and no suggested command.
  if (word.find_first_of("/.") != std::string::npos) return {};
  const auto& subs = docVerbs().front().subs;
  std::vector<std::string_view> names;
  for (const SubVerb& s : subs) names.push_back(s.name);
  std::string meant = nearestWord(word, names);
  for (const SubVerb& s : subs)
    if (s.name == meant)
      for (const SubVerb& first : subs)
        if (first.run == s.run) return std::string(first.name);
  return meant;
}

int send(const Words& w, const std::string& file) {
  std::string folder;
  // The folder is checked before any text is read, so a bad name fails without consuming standard
  // input.
  if (!w.folder.empty()) {
    auto f = docs::CleanFolder(w.folder);
    if (!f) fail("  {} is not a folder name", quoted(w.folder));
    folder = *f;
  }
  std::string content, name, origin;
  if (file.empty() || file == "-") {
    // Holds for "-" as well as for no file: on a terminal the command shows the help and ends with
    // 0 instead of waiting for typed text.
    if (isTTY(stdin)) {
      // Nothing to send: the help, as every family gives it with no word.
      out(withHome(*verbHelp("doc")).c_str());
      std::fflush(stdout);
      return 0;
    }
    // One byte more than the limit, so that longer input is still over the limit when docs::Check
    // sees it, rather than being silently cut to a size that passes. The read is bounded however
    // much is piped in.
    std::vector<char> buf(docs::kMaxText + 1);
    size_t n = std::fread(buf.data(), 1, buf.size(), stdin);
    content.assign(buf.data(), n);
  } else {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      // Saved at once, because the calls made for the suggestion may change errno before the error
      // text is built.
      int err = errno;
      if (std::string meant = nearestDocVerb(file); err == ENOENT && !meant.empty())
        fail("  no file {} here, and no doc command of that name\n  did you mean qv doc {}?",
             quoted(file), meant);
      fail("  {}", base::sys_error(err, "stat " + file).text());
    }
    // Asked of stat before reading, so an oversized file is never loaded into memory.
    if (static_cast<uint64_t>(st.st_size) > docs::kMaxText) fail("  {} is larger than 1 MB", file);
    auto text = base::read_file(file);
    if (!text) fail("  {}", text.error().text());
    content = std::move(*text);
    name = std::string(docs::lastElement(file));
    char real[PATH_MAX];
    // The absolute path with symbolic links resolved. If it cannot be resolved, origin stays empty
    // and the send goes on; text from standard input has neither name nor origin.
    if (::realpath(file.c_str(), real)) origin = real;
  }
  // Comes before every branch that posts or stores, so a text that fails the check does not reach
  // the outbox either.
  if (auto s = docs::Check(content); !s) fail("  not sent: {}", s.error().text());
  std::string title = w.title.empty() ? docs::TitleFor(content, name) : w.title;
  std::string pane = docPaneRef();
  // A share that runs but does not answer takes the text when it answers again.
  state::Found found = state::Look();
  // sayNotAnswering has told the user why already, hence the null reason passed to toOutbox.
  if (found.presence == state::Presence::NotAnswering) {
    sayNotAnswering(found.agent);
    return toOutbox(content, name, title, pane, folder, nullptr);
  }
  if (found.presence == state::Presence::None) return toOutbox(content, name, title, pane, folder);
  // Points into found, which must stay alive until the request is done.
  const state::Agent* share = &found.agent;
  nlohmann::json body = base::records::write<nlohmann::json>(base::wire::DocBody{.title = title,
                                                                                 .content = content,
                                                                                 .name = name,
                                                                                 .paneId = pane,
                                                                                 .source = "cli",
                                                                                 .folder = folder,
                                                                                 .origin = origin});
  ojson answer;
  auto r =
      apiDo(*share, base::wire::routes::docs_new, &body, &answer, std::chrono::seconds(15), 65536);
  if (r.status == 0) {
    // Only a share that never heard the request leaves the text to the
    // outbox; one that may have kept it would keep it twice.
    if (!r.reached) return toOutbox(content, name, title, pane, folder);
    fail("  not sent: {}", r.error);
  }
  // A share without this route is taken to be an older qv. The text was not kept there, so it can
  // wait in the outbox without being stored twice.
  if (r.status == 404) return toOutbox(content, name, title, pane, folder, kTooOld);
  const docs::Meta kept = metaOf(answer);
  // A success status counts only with a document ID. A 200 whose body has neither an ID nor an
  // error falls through to the end and is reported as "not sent: 200 OK".
  bool meta = !kept.ID.empty();
  // 200 means the share had this document already, 201 that it made a new one; both end with exit
  // code 0.
  if (r.status == 200 && meta) {
    out("  📄 " + printable(kept.Title) + folderPart(kept) + " -- kept already (" + printable(name) +
        " has not changed since)\n");
    return 0;
  }
  if (r.status == 201 && meta) {
    std::string from;
    if (std::string s = printable(kept.Session); !s.empty()) {
      from = " from " + s;
      if (std::string a = printable(kept.Agent); !a.empty()) from += " · " + a;
    }
    out("  📄 " + printable(kept.Title) + folderPart(kept) + from +
        " -- in the app, under the machine's Documents\n");
    return 0;
  }
  std::string why = printable(doctext::errorOf(answer));
  if (why.empty()) why = std::to_string(r.status) + " " + reason(r.status);
  fail("  not sent: {}", why);
}

// ---- listing ---------------------------------------------------------------

std::string parentOf(const std::string& folder) {
  // "a/b/c" gives "a/b" and "a" gives "", which stands for the top level. Loops that climb with
  // parentOf stop at that empty string.
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "" : folder.substr(0, slash);
}

std::string lastOf(const std::string& folder) {
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Folders are reached only from their parents, so the list must name every ancestor: "a/b" without
// "a" would not be shown, nor would its documents. Pass the unfiltered lists, since start alone
// decides where the walk begins.
void docTree(const std::vector<ojson>& metas, const std::vector<std::string>& folders,
             const std::string& start, const Palette& c) {
  std::map<std::string, std::vector<docs::Meta>> byFolder;
  for (auto& m : metas) {
    docs::Meta meta = metaOf(m);
    byFolder[meta.Folder].push_back(std::move(meta));
  }
  // A lambda cannot name itself, so it is handed itself as self; the explicit void return type
  // lets it be called inside its own body.
  auto walk = [&](auto& self, const std::string& folder, size_t depth) -> void {
    std::string indent(2 * depth, ' ');
    for (auto& f : folders) {
      // The first test stops endless recursion: the parent of "" is "" again, so an empty name in
      // the list would otherwise be its own child at the top level.
      if (f == folder || parentOf(f) != folder) continue;
      out("  " + indent + base::runes::printable(lastOf(f)) + "/\n");
      self(self, f, depth + 1);
    }
    for (const docs::Meta& m : byFolder[folder])
      out("  " + indent + printable(m.Title) + " " + c.dim + printable(m.ID) + c.reset + "\n");
  };
  // The start folder is printed with its full path as a heading and its contents one level in. An
  // empty one shows just that heading, without "no documents".
  if (!start.empty()) {
    out("  " + base::runes::printable(start) + "/\n");
    walk(walk, start, 1);
    return;
  }
  walk(walk, "", 0);
  if (metas.empty() && folders.empty())
    out(std::string("  ") + c.dim + "no documents" + c.reset + "\n");
}

// The view's nodes carry only document IDs, so titles and times are looked up in a map built from
// the metadata. If an ID occurs twice, the later entry is used.
void docView(const docs::Node& root, const std::vector<ojson>& metas, const Palette& c) {
  std::map<std::string, docs::Meta> byID;
  for (auto& m : metas) {
    docs::Meta meta = metaOf(m);
    byID.insert_or_assign(meta.ID, std::move(meta));
  }
  auto walk = [&](auto& self, const docs::Node& n, size_t depth) -> void {
    std::string indent(2 * depth, ' ');
    for (auto& child : n.Children) {
      out("  " + indent + base::runes::printable(child.Name) + "/ " + c.dim + "(" +
          std::to_string(child.Count) + ")" + c.reset + "\n");
      self(self, child, depth + 1);
    }
    for (auto& id : n.Docs) {
      auto it = byID.find(id);
      // An ID without metadata is left out of the listing, though the count beside its folder
      // comes from the node and does not change.
      if (it == byID.end()) continue;
      const docs::Meta& m = it->second;
      out("  " + indent + printable(m.Title) + " " + c.dim + localTime(m.CreatedAt, "%m-%d %H:%M") +
          " " + base::runes::printable(id) + c.reset + "\n");
    }
  };
  walk(walk, root, 0);
  if (root.Count == 0) out(std::string("  ") + c.dim + "no documents" + c.reset + "\n");
}

int docList(const Words& w) {
  // Checked before a share is required, so a mistyped view name is reported even when nothing is
  // running.
  if (w.hasBy &&
      std::find(std::begin(docs::kViews), std::end(docs::kViews), w.by) == std::end(docs::kViews))
    fail("  --by is one of where, run, date");
  const state::Agent share = requireAgent(w.json);
  KeptList list;
  if (w.here) {
    // Only the documents of this pane's folder, and the folders they name.
    auto here = docHerePlace();
    if (!here.error.empty()) die(w.json, nlohmann::json::object(), here.error);
    std::set<std::string> named;
    // Climbs to the top from each document's folder: "a/b/c" adds "a/b/c", "a/b" and "a". docTree
    // needs those ancestors to reach the document, and the set removes repeats.
    for (auto& m : here.docs)
      for (std::string f = metaOf(m).Folder; !f.empty(); f = parentOf(f)) named.insert(f);
    list.docs = std::move(here.docs);
    list.folders.assign(named.begin(), named.end());
  } else {
    ojson answer;
    auto r = apiDo(share, base::wire::routes::docs, nullptr, &answer, std::chrono::seconds(5));
    list = base::records::read<KeptList>(answer).value_or(KeptList{});
    // An answer without a document list is treated like a failed request; an empty list is a valid
    // answer and goes on to "no documents".
    if (r.status < 200 || r.status > 299 || !list.docs)
      fail("  this qv does not keep documents yet; qv upgrade");
  }
  std::string filter;
  if (w.pos.size() > 1) {
    auto f = docs::CleanFolder(w.pos[1]);
    if (!f) fail("  {} is not a folder name", quoted(w.pos[1]));
    filter = *f;
  }
  // Both lists are kept because the tree walks everything from the filter folder down, while the
  // other forms print only what was selected.
  std::vector<ojson> all, selected;
  for (auto& m : *list.docs)
    if (m.is_object()) all.push_back(m);
  std::vector<std::string> folders = std::move(list.folders), selectedFolders;
  for (auto& m : all)
    if (filter.empty() || docs::inFolder(metaOf(m).Folder, filter)) selected.push_back(m);
  for (auto& f : folders)
    if (filter.empty() || docs::inFolder(f, filter)) selectedFolders.push_back(f);
  const Palette& c = colours(stdout);
  // The order of these branches settles combined flags: --by comes before --tree, and --json
  // before --tree, so "--json --tree" prints the flat JSON list.
  if (w.hasBy) {
    std::vector<docs::Meta> metas;
    // An entry that metaFromJSON cannot read is left out of the view, but the JSON answer still
    // carries it in docs.
    for (auto& m : selected)
      if (auto d = docs::metaFromJSON(nlohmann::json(m))) metas.push_back(*d);
    docs::Sends sends;
    // Only the run view is given the recorded sends; the others get an empty value and skip that
    // lookup.
    if (w.by == "run") sends = orch::DocSends();
    auto root = docs::View(w.by, metas, sends);
    if (w.json) {
      // Here docs has no value when nothing was selected, whereas the plain --json list passes the
      // empty list itself. Keep the difference in mind when changing either answer.
      printJSON(base::records::write(base::wire::DocViewed<ojson, docs::Node>{
          .by = w.by,
          .docs = selected.empty() ? std::nullopt : std::optional(selected),
          .folders = selectedFolders,
          .view = *root}));
    } else {
      docView(*root, selected, c);
    }
    return 0;
  }
  if (w.json) {
    printJSON(base::records::write(base::wire::DocListed<ojson>{selected, selectedFolders}));
    return 0;
  }
  if (w.tree) {
    docTree(all, folders, filter, c);
    return 0;
  }
  for (auto& one : selected) {
    const docs::Meta m = metaOf(one);
    std::string folder = printable(m.Folder);
    std::string who = printable(m.Session);
    if (std::string a = printable(m.Agent); !a.empty()) who += " · " + a;
    // (the title is padded only where a column follows it)
    std::string title = printable(m.Title);
    // With a session or agent to show, a 12-character title gets 28 spaces to reach 40, then one
    // more before the name. Without one, the line ends at the title, with no trailing spaces.
    out("  " + localTime(m.CreatedAt, "%m-%d %H:%M") + "  " + c.dim +
        (folder.empty() ? "" : folder + "/") + c.reset +
        (who.empty() ? title : pad(title, 40) + " " + c.dim + who + c.reset) + "\n");
  }
  if (selected.empty()) out(std::string("  ") + c.dim + "no documents" + c.reset + "\n");
  return 0;
}

int docCat(const Words& w) {
  if (w.pos.size() != 2) fail("  qv doc cat <doc>   (its id, title or folder/title)");
  const state::Agent share = requireAgent(false);
  auto doc = getDoc(share, w.pos[1]);
  if (!doc) fail("  no document {} (qv doc ls)", quoted(w.pos[1]));
  const std::string& content = doc->Content;
  // A pipe or a file gets the text byte for byte; a terminal gets no control
  // sequences from it.
  bool terminal = isTTY(stdout);
  out(terminal ? base::runes::printable(content, true) : content);
  // Puts the shell prompt on a line of its own, also after an empty document. It must stay limited
  // to terminals, or piped output would gain a byte.
  if ((content.empty() || !content.ends_with('\n')) && terminal) out("\n");
  return 0;
}

}  // namespace

// With TMUX_PANE "%3" and PSMUX_SESSION "work" this gives "work:%3", and without the session just
// "%3". A value that does not start with "%" is left alone, and outside a pane the result is "".
std::string docPaneRef() {
  const char* pane = std::getenv("TMUX_PANE");
  std::string ref = pane ? pane : "";
  const char* psmux = std::getenv("PSMUX_SESSION");
  if (psmux && *psmux && ref.starts_with("%")) ref = std::string(psmux) + ":" + ref;
  return ref;
}

namespace {

// A word that names a file here is that file to send, whatever else it is.
bool namesFile(const std::string& word) {
  struct stat st {};
  // "" and "-" are excluded because send() reads them as standard input, even if a file named "-"
  // exists.
  return !word.empty() && word != "-" && ::stat(word.c_str(), &st) == 0;
}

// The words after the sub-verb.
std::vector<std::string> after(const Words& w) {
  // Guards the line below, where begin() + 1 on an empty list would be undefined.
  if (w.pos.size() <= 1) return {};
  return {w.pos.begin() + 1, w.pos.end()};
}

int add(const Words& w) {
  // Without a file the empty string makes send() read standard input, or show the help on a
  // terminal.
  return send(w, w.pos.size() > 1 ? w.pos[1] : "");
}
int move(const Words& w) {
  return docMove(after(w), w.title);
}
int remove(const Words& w) {
  return docRemove(after(w), w.json);
}
int folder(const Words& w) {
  // One handler serves mkdir, mvdir and rmdir, so the word typed is passed on to tell docFolder
  // which is meant.
  return docFolder(w.pos[0], after(w));
}
int here(const Words& w) {
  return docHere(w.json);
}
int migrate(const Words& w) {
  return docMigrate(w.undo, w.json);
}

template <int (*Run)(const Words&)>
int word(const Args& args, bool) {
  // Needs at least one positional word, the sub-verb that brought the call here. The unused bool
  // only fits the handler type; readWords finds --json by itself.
  Words w = readWords(args);
  // Comes before Run, so with a file called "ls" in the current folder, "qv doc ls" sends that
  // file and lists nothing.
  if (namesFile(w.pos[0])) return send(w, w.pos[0]);
  return Run(w);
}

// The one table behind the verb, its sub-verbs and readWords; true marks a flag that takes a
// value. As a static inside a function it is ready whenever docVerbs() first copies it.
const FlagSpec& docFlags() {
  static const FlagSpec t = {{"--title", true}, {"--folder", true}, {"--tree", false},
                             {"--by", true},    {"--here", false},  {"--undo", false}};
  return t;
}

}  // namespace

// A file, "-" for standard input, or a word that names no sub-verb: a send.
int docCommand(const Args& args) {
  Words w = readWords(args);
  // An empty first word sends from standard input, just as "-" does.
  std::string first = w.pos.empty() ? "" : w.pos[0];
  return send(w, first);
}

}  // namespace qv::cli
