/*
 * Builds the qv command lines for project files, runs them and turns what qv printed into a
 * record, a list of missing folders or a line of text. Each task hands its arguments and time
 * limit to run_project, which awaits run_qv_command and passes both streams and the exit code to
 * read_project_reply. The support check is separate: no task calls it, so a caller has to ask
 * first. The rest are path rules that keep no state and look at the environment and the file
 * system anew on each call.
 */
#include "desktop/core/local/projects.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "desktop/core/local/local.h"
#include "desktop/core/net/child.h"
#include "desktop/records/record.h"

namespace desktop::core {

namespace {

// Held without its dot: slugify puts the dot in front, and is_project_file compares what follows
// the last dot, case included.
constexpr std::string_view kExtension = "quorvel";

// stat follows links, so a link to a folder counts as a folder. An empty path, or one that cannot
// be looked up, does not.
bool is_dir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Anything the file system can tell of the path, a dangling link included.
bool known(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool separator(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return c < 0x20;
  }
}

// All three are ASCII, so testing single bytes can never cut into a multi-byte UTF-8 character.
bool trimmed_char(char c) {
  return c == ' ' || c == '-' || c == '.';
}

std::string_view trim_ends(std::string_view s) {
  while (!s.empty() && trimmed_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && trimmed_char(s.back())) s.remove_suffix(1);
  return s;
}

// Works character by character, then trims, then cuts. "a::b" becomes "a-b"; "tab\there\x01"
// becomes "tab-here-" and loses its last "-" in the trim.
std::string clean_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  while (!name.empty()) {
    base::runes::Rune r = base::runes::decode(name);
    std::string_view raw = name.substr(0, r.len);
    name.remove_prefix(r.len);
    if (separator(r.cp)) {
      // Only separators form a run. A "-" already in the name is an ordinary character, so "a-:b"
      // gives "a--b".
      if (!in_run) out += '-';
      in_run = true;
      continue;
    }
    in_run = false;
    // Valid characters are copied as their own bytes and invalid input becomes U+FFFD, so the name
    // is valid UTF-8.
    if (r.valid)
      out += raw;
    else
      base::runes::append(out, 0xFFFD);
  }
  std::string kept(trim_ends(out));
  // Counts characters, not bytes: 80 Cyrillic letters take 160 bytes and still fit. The cut can
  // lay bare a new blank at the end, so the end is trimmed again: 79 "x" and " y" are 81
  // characters, cut to 80 and then trimmed to 79.
  if (base::runes::count(kept) > 80) {
    kept = std::string(base::runes::prefix(kept, 80));
    while (!kept.empty() && trimmed_char(kept.back())) kept.pop_back();
  }
  return kept;
}

std::string lossy(std::string_view s) {
  return base::runes::sanitize(s);
}

}  // namespace

boost::asio::awaitable<base::Result<QvProgram>> check_project_support_of(
    std::optional<QvProgram> qv) {
  if (!qv) co_return base::fail("qv was not found on this machine");
  auto op = run_qv_command(*qv, {"project", "--help"}, std::chrono::seconds(10));
  auto ran = co_await std::move(op);
  // The help text decides, not the version or the exit code. A run that failed or hit its limit
  // ends in the same message as a help text without the verb.
  if (ran && lossy(ran->out).find("qv project save") != std::string::npos) co_return *qv;
  co_return base::fail(fmt::format("qv {} has no project files: update qv", qv->version));
}

boost::asio::awaitable<base::Result<QvProgram>> check_project_support() {
  // The same PATH value serves the search and goes into the QvProgram, so qv runs with the PATH it
  // was found under.
  std::optional<std::string> path = path_value();
  auto find = resolve_qv(QvPlaces::here(path));
  std::optional<QvCopy> found = co_await std::move(find);
  std::optional<QvProgram> qv;
  if (found) qv = QvProgram{found->path, found->version, path};
  auto op = check_project_support_of(std::move(qv));
  co_return co_await std::move(op);
}

std::optional<std::string> first_text_line(std::string_view bytes) {
  // Has to stay alive for the whole loop, as rest and line are views into it; the line found is
  // returned as a copy.
  std::string text = lossy(bytes);
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim_space(line);
    if (!line.empty()) return std::string(line);
    // Tested only after the line was looked at, so a last line without a newline still counts.
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
}

// The JSON on stdout decides, and the exit code is used only in the message for two blank streams.
// Output that is not one JSON value as a whole, such as a record followed by "more", gives a line
// of stderr, or of stdout when stderr is blank.
template <class T>
ProjectReply<T> read_project_reply(std::string_view out, std::string_view err, int code) {
  auto value = records::parse<records::Json>(out);
  if (!value) {
    if (auto line = first_text_line(err)) return ProjectFailed{*line};
    if (auto line = first_text_line(out)) return ProjectFailed{*line};
    return ProjectFailed{fmt::format("qv stopped with {} and said nothing", code)};
  }
  if (value->is_object()) {
    auto ok = value->find("ok");
    // Only a boolean false is a refusal. With ok absent, true or of another type, as in "ok":"no",
    // the value goes on to be read as the record.
    if (ok != value->end() && ok->is_boolean() && !ok->get<bool>()) {
      auto missing = value->find("missing");
      if (missing != value->end()) {
        // A list that is empty or does not read is passed over, so the error text below still gets
        // its turn.
        auto dirs = records::parse_value<std::vector<records::MissingDir>>(*missing);
        if (dirs && !dirs->empty()) return MissingFolders{std::move(*dirs)};
      }
      auto error = value->find("error");
      if (error != value->end() && error->is_string() && !error->get<std::string>().empty())
        return ProjectFailed{error->get<std::string>()};
      return ProjectFailed{"qv did not say why"};
    }
  }
  auto record = records::parse_value<T>(*value);
  if (!record) return ProjectFailed{"qv's answer did not read: " + record.error().text()};
  return std::move(*record);
}

// The template's body is in this file and the header declares these instances extern, so a further
// record type needs a line in both places to link.
template ProjectReply<records::ProjectSaved> read_project_reply(std::string_view, std::string_view,
                                                                int);
template ProjectReply<records::ProjectShown> read_project_reply(std::string_view, std::string_view,
                                                                int);
template ProjectReply<records::ProjectOpened> read_project_reply(std::string_view, std::string_view,
                                                                 int);

void push_map_args(std::vector<std::string>& args, const FolderPairs& pairs) {
  for (auto& [from, to] : pairs) {
    args.push_back("--map");
    // Joined as it stands, so "/b=c" to "/d" becomes "/b=c=/d". It is one argument, so blanks need
    // no quoting.
    args.push_back(from + "=" + to);
  }
}

std::vector<std::string> project_save_args(const std::string& run, const std::string& file,
                                           bool archive, bool conversations) {
  std::vector<std::string> args = {"project", archive ? "archive" : "save", run, "-o", file};
  if (conversations) args.push_back("--with-conversations");
  args.push_back("--json");
  return args;
}

std::chrono::seconds project_save_limit(bool conversations) {
  return std::chrono::seconds(conversations ? 1800 : 180);
}

std::vector<std::string> project_show_args(const std::string& file) {
  return {"project", "show", file, "--json"};
}

std::vector<std::string> project_open_args(const std::string& file, const FolderPairs& pairs) {
  std::vector<std::string> args = {"project", "open", file};
  push_map_args(args, pairs);
  args.push_back("--json");
  return args;
}

namespace {

// Folds both kinds of failure into the reply: a run without a result gives its error text, and one
// that ran is judged by what it printed.
template <class T>
boost::asio::awaitable<ProjectReply<T>> run_project(QvProgram qv, std::vector<std::string> args,
                                                    std::chrono::seconds limit) {
  auto op = run_qv_command(std::move(qv), std::move(args), limit);
  auto ran = co_await std::move(op);
  if (!ran) co_return ProjectFailed{ran.error().text()};
  // A run with no exit code is passed on as -1, which then shows in "qv stopped with -1 and said
  // nothing".
  co_return read_project_reply<T>(ran->out, ran->err, ran->exit_code.value_or(-1));
}

}  // namespace

boost::asio::awaitable<ProjectReply<records::ProjectSaved>> project_save_task(
    QvProgram qv, std::string run, std::string file, bool archive, bool conversations) {
  auto op = run_project<records::ProjectSaved>(std::move(qv),
                                               project_save_args(run, file, archive, conversations),
                                               project_save_limit(conversations));
  co_return co_await std::move(op);
}

boost::asio::awaitable<ProjectReply<records::ProjectShown>> project_show_task(QvProgram qv,
                                                                              std::string file) {
  auto op = run_project<records::ProjectShown>(std::move(qv), project_show_args(file),
                                               std::chrono::seconds(60));
  co_return co_await std::move(op);
}

boost::asio::awaitable<ProjectReply<records::ProjectOpened>> project_open_task(QvProgram qv,
                                                                               std::string file,
                                                                               FolderPairs pairs) {
  auto op = run_project<records::ProjectOpened>(std::move(qv), project_open_args(file, pairs),
                                                std::chrono::seconds(600));
  co_return co_await std::move(op);
}

// The extension is added after the cut, so a name can reach 88 characters. The fallback is cleaned
// as well: "../../etc/passwd" turns into "..-..-etc-passwd" and is trimmed to "etc-passwd".
std::string slugify(std::string_view name, std::string_view fallback) {
  std::string out = clean_name(name);
  if (out.empty()) out = clean_name(fallback);
  if (out.empty()) out = "project";
  return out + "." + std::string(kExtension);
}

// Only looks and creates nothing, so the answer holds for the moment of the check.
std::string free_file_path(const std::string& folder, const std::string& name) {
  auto join = [&](const std::string& n) {
    if (folder.empty()) return n;
    return folder.back() == '/' ? folder + n : folder + "/" + n;
  };
  std::string candidate = join(name);
  if (!known(candidate)) return candidate;
  size_t dot = name.rfind('.');
  std::string stem = name, ext;
  // Splits at the last dot, so "a.b.quorvel" is followed by "a.b 2.quorvel". A dot in first place
  // starts no extension: ".quorvel" becomes ".quorvel 2".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (uint64_t n = 2;; ++n) {
    candidate = join(fmt::format("{} {}{}", stem, n, ext));
    if (!known(candidate)) return candidate;
  }
}

// Slashes at the end are dropped first, so "/a/x.quorvel/" gives "x.quorvel". "/" keeps its one
// slash and gives an empty name.
std::string path_file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "." || last == "..") return std::string(last);
  return lossy(last);
}

// Unlike path_file_name it keeps a slash at the end: the last part of "/a/x.quorvel/" is empty and
// the answer is no.
bool is_project_file(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") return false;
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return last.substr(dot + 1) == kExtension;
}

namespace {

// XDG_DOCUMENTS_DIR of user-dirs.dirs, "$HOME/..." expanded.
std::string xdg_documents_dir(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over just like an unset one.
  std::string base = config && *config == '/' ? config : home + "/.config";
  std::ifstream in(base + "/user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    std::string_view l = base::trim_space(line);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    // The first line with the key settles it, even when its value is unusable; later lines are not
    // read.
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') return {};
    l = l.substr(1, l.size() - 2);
    // Drops the five characters of "$HOME" and keeps the rest: "$HOME/Papers" becomes home +
    // "/Papers".
    if (l.starts_with("$HOME")) return home + std::string(l.substr(5));
    if (l.starts_with("/")) return std::string(l);
    return {};
  }
  return {};
}

}  // namespace

std::string projects_folder(const std::string& project_dir) {
  // A candidate counts only when it is a folder right now, so a setting that names a deleted
  // folder or a file falls through to the next choice.
  if (is_dir(project_dir)) return project_dir;
  const char* h = std::getenv("HOME");
  std::string home = h ? h : "";
  if (home.empty()) return {};
  std::string xdg = xdg_documents_dir(home);
  // A user-dirs entry that is the home folder itself means "no Documents".
  if (!xdg.empty() && xdg != home && is_dir(xdg)) return xdg;
  if (is_dir(home + "/Documents")) return home + "/Documents";
  if (is_dir(home)) return home;
  return {};
}

std::optional<std::string> project_folder_of(std::string_view file) {
  size_t slash = file.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // A slash in first place is kept, so "/x.quorvel" gives "/" and not an empty path.
  std::string folder(file.substr(0, slash == 0 ? 1 : slash));
  if (!is_dir(folder)) return std::nullopt;
  return lossy(folder);
}

}  // namespace desktop::core
