#include "qv/hooks/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>

#include "base/fs.h"

namespace qv::hooks {

Value* groupHandlers(Value& group) {
  if (!group.is_object()) return nullptr;
  Value* hs = group.get("hooks");
  return hs && hs->is_array() ? hs : nullptr;
}
const Value* groupHandlers(const Value& group) {
  if (!group.is_object()) return nullptr;
  const Value* hs = group.get("hooks");
  return hs && hs->is_array() ? hs : nullptr;
}

namespace {

// An event's list whose groups hold qv's handlers and nothing else.
bool onlyOurs(const Value& list) {
  if (!list.is_array() || list.items.empty()) return false;
  for (const auto& group : list.items) {
    const Value* hs = groupHandlers(group);
    if (!hs || hs->items.empty()) return false;
    for (const auto& h : hs->items)
      if (!ourVersion(h).ours) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> madeContainers(const Object& doc, const std::vector<std::string>& events,
                                        const std::vector<std::string>* before) {
  std::set<std::string> made;
  const Value* had = doc.get("hooks");
  if (before) {
    made.insert(before->begin(), before->end());
  } else if (had && had->is_object()) {
    bool all = !had->members.empty();
    for (const auto& m : had->members) {
      if (onlyOurs(m.val))
        made.insert(m.key);
      else
        all = false;
    }
    if (all) made.insert("hooks");
  }
  if (!had) made.insert("hooks");
  if (!had || had->is_object())
    for (const auto& ev : events)
      if (!had || !had->get(ev)) made.insert(ev);
  return {made.begin(), made.end()};
}

namespace {

// Writes through a fresh temporary file in the target's folder (mkostemp, so
// that two writers never share one), then renames it over the target.
base::Status replace_file(const std::string& target, std::string_view bytes, mode_t mode) {
  std::string tmpl = target + ".qv-tmp-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::fail(base::sys_error(errno, "create " + tmpl));
  base::Status st = {};
  if (::fchmod(fd, mode) != 0) st = base::fail(base::sys_error(errno, "chmod " + tmpl));
  if (st) st = base::write_all(fd, bytes);
  if (st && ::fsync(fd) != 0) st = base::fail(base::sys_error(errno, "fsync " + tmpl));
  if (::close(fd) != 0 && st) st = base::fail(base::sys_error(errno, "close " + tmpl));
  if (st && ::rename(tmpl.c_str(), target.c_str()) != 0)
    st = base::fail(base::sys_error(errno, "rename " + tmpl + " " + target));
  if (!st) ::unlink(tmpl.c_str());
  return st;
}

// The file a path finally names, following symbolic links (also one whose
// target does not exist yet).
std::string link_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string to(buf, static_cast<size_t>(n));
    path = to.starts_with("/") ? to : base::join(base::dirname(path), to);
  }
  return path;
}

}  // namespace

base::Result<Loaded> loadSettings(const std::string& path) {
  Loaded out;
  auto text = base::read_file(path);
  if (!text) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return out;
    return std::unexpected(text.error());
  }
  out.raw = *text;
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return out;
  auto doc = parseDoc(*text);
  if (!doc)
    return base::fail(path + " is not valid JSON (" + doc.error().text() + "); it was left alone");
  if (auto dup = duplicateKey(*doc); !dup.empty())
    return base::fail(path + " has the key \"" + dup + "\" twice; it was left alone");
  out.doc = std::move(*doc);
  return out;
}

std::optional<std::string> settingsText(const Object& doc, const std::optional<std::string>& raw) {
  std::string unit = "  ";
  bool final_newline = true;
  std::string nl = "\n";
  if (raw) {
    unit = detectIndent(*raw);
    final_newline = !raw->empty() && raw->back() == '\n';
    // A file whose lines end in CR LF keeps them: the values we leave as
    // they were carry theirs.
    if (auto lf = raw->find('\n'); lf != std::string::npos && lf > 0 && (*raw)[lf - 1] == '\r')
      nl = "\r\n";
  }
  // A document that was not changed leaves its file alone, whatever white
  // space surrounds it there.
  if (raw && pristine(doc)) return std::nullopt;
  std::string text;
  if (size_t from = raw ? raw->find_first_not_of(" \t\r\n") : std::string::npos;
      from != std::string::npos) {
    // The white space around the document stays as the file had it.
    size_t to = raw->find_last_not_of(" \t\r\n") + 1;
    text = raw->substr(0, from) + writeDoc(doc, unit, false, nl) + raw->substr(to);
  } else {
    text = writeDoc(doc, unit, final_newline, nl);
  }
  if (raw && text == *raw) return std::nullopt;
  return text;
}

std::pair<Result, base::Status> saveSettings(const std::string& path, const Object& doc,
                                             const std::optional<std::string>& raw,
                                             const Env& env) {
  Result r;
  r.File = path;
  auto text = settingsText(doc, raw);
  if (!text) return {r, {}};
  if (raw) {
    auto b = backup(path, *raw, env);
    if (!b) return {r, std::unexpected(b.error())};
    r.Backup = *b;
  }
  r.Changed = true;
  return {r, writeKeepingMode(path, *text)};
}

base::Result<std::string> backup(const std::string& path, std::string_view bytes, const Env& env) {
  // The operation's first backup of the file stands for all its writes.
  std::unique_lock<std::mutex> made;
  if (env.Made) {
    made = std::unique_lock(env.Made->mu);
    if (auto it = env.Made->byFile.find(path); it != env.Made->byFile.end()) return it->second;
  }
  time_t secs = static_cast<time_t>(env.now() / 1000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string to = path + ".qv-backup-" + stamp;
  // Another write within the same second (an operation without a record of
  // its own, or another qv at once) keeps the backup there, which holds what
  // the file held before qv touched it.
  if (!base::exists(to)) {
    if (auto st = replace_file(to, bytes, 0600); !st)
      return std::unexpected(st.error().wrap("backup of " + path));
  }
  if (env.Made) env.Made->byFile.emplace(path, to);
  return to;
}

base::Status writeKeepingMode(const std::string& path, std::string_view bytes) {
  std::string target = link_target(path);
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
  if (auto r = base::make_dirs(base::dirname(target), 0755); !r) return r;
  if (auto r = replace_file(target, bytes, mode); !r)
    return std::unexpected(r.error().wrap("writing " + path));
  return {};
}

}  // namespace qv::hooks
