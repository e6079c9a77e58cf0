// Where a requested path lies: inside the pane's folder or its checkout, or
// a brief copy; never a link out of them, never the share's own home.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/files/files.h"

namespace qv::files {

namespace {

// Follows every link, and needs the path to exist: a missing element gives nullopt, as does any
// other failure of realpath.
std::optional<std::string> real(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// The path relative to the root, when the root holds it (and is not it).
std::optional<std::string> relTo(const std::string& root, const std::string& path) {
  // Compares text only, so both paths must be resolved already. The root /w holds /w/a as "a" but
  // not /wide/a, and the root "/" gets no second slash.
  if (path == root) return std::nullopt;
  std::string prefix = root.ends_with("/") ? root : root + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

// The first root that holds the path, with the path relative to it.
std::optional<std::pair<std::string, std::string>> under(const std::string& path,
                                                         const std::vector<std::string>& roots) {
  // Order matters when roots nest: with /w before /w/src, the file /w/src/a.cc is answered as
  // src/a.cc under /w.
  for (const auto& root : roots)
    if (auto rel = relTo(root, path)) return std::make_pair(root, *rel);
  return std::nullopt;
}

std::string lastElement(const std::string& path) {
  return base::basename(path);
}

base::Error err(base::ErrorKind kind, std::string_view e) {
  return base::Error(kind, std::string(e));
}

}  // namespace

std::string cleanRel(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  p = base::clean_path(p);
  // A path that still climbs out after cleaning gives an empty string, whereas a name like
  // "..notes" is kept.
  if (p == ".." || p.starts_with("../")) return "";
  return p;
}

// Expects a resolved path, since it is compared as text with the resolved briefs folder. An empty
// or relative folder setting has no brief copies.
bool briefCopy(const std::string& path, const std::string& briefs) {
  if (briefs.empty() || briefs[0] != '/') return false;
  auto dir = real(briefs);
  if (!dir) return false;
  auto rel = relTo(*dir, path);
  if (!rel) return false;
  // r-<8 hex>/<name>.md, r-<8 hex>/tasks/ or sent/<name>.md, or sent/<name>.md.
  std::vector<std::string> parts;
  for (size_t i = 0;;) {
    size_t s = rel->find('/', i);
    parts.push_back(rel->substr(i, s == std::string::npos ? s : s - i));
    if (s == std::string::npos) break;
    i = s + 1;
  }
  const std::string& name = parts.back();
  // The length test refuses a file called just ".md".
  if (name.size() <= 3 || !name.ends_with(".md")) return false;
  auto isRun = [](const std::string& s) {
    // Ten characters are "r-" and eight lower-case hex digits: r-0a1b2c3d passes, r-0A1B2C3D does
    // not.
    if (s.size() != 10 || !s.starts_with("r-")) return false;
    for (size_t i = 2; i < s.size(); ++i)
      if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
  };
  bool shape =
      (parts.size() == 2 && (isRun(parts[0]) || parts[0] == "sent")) ||
      (parts.size() == 3 && isRun(parts[0]) && (parts[1] == "tasks" || parts[1] == "sent"));
  if (!shape) return false;
  struct stat st;
  // With lstat a link is not a regular file, so a link put at the path is no brief copy.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::Result<Resolved> Resolve(const Lookup& l) {
  std::string path(base::trim_space(l.Path));
  // A NUL inside would end the C string early, and the name checked would not be the name opened.
  if (path.empty() || path.size() > 4096 || path.find('\0') != std::string::npos)
    return base::fail(err(base::ErrorKind::Invalid, kBadPath));
  if (!l.Home.empty() && (path == "~" || path.starts_with("~/")))
    path = base::join(l.Home, path.substr(1));

  // Top goes first here, so that under reports paths relative to the checkout. A folder that is
  // not absolute or does not resolve is left out.
  std::vector<std::string> roots;
  for (const auto& r : {l.Top, l.Cwd})
    if (!r.empty() && r[0] == '/')
      if (auto rr = real(r)) roots.push_back(*rr);

  std::optional<std::string> briefs = l.Briefs.empty() ? std::nullopt : real(l.Briefs);
  auto isBrief = [&](const std::string& resolved) {
    return briefs && briefCopy(resolved, l.Briefs) &&
           !RefusedName(lastElement(resolved), l.Secrets);
  };
  // The file found: refused for what it is beyond its name (a qv home's
  // token, a second name of a secret file), else the answer with the
  // identity Read holds it to.
  auto found = [&](const std::string& resolved, std::string_view rel, const std::string& folder,
                   const struct stat& st) -> base::Result<Resolved> {
    if (Withheld(resolved, rel, st, l.Secrets, l.QvHome, l.Home))
      return base::fail(err(base::ErrorKind::Secret, kSecret));
    return Resolved{resolved, folder, st.st_dev, st.st_ino};
  };
  // Call it only after isBrief has said yes, as it reads briefs without testing it.
  auto brief = [&](const std::string& resolved) -> base::Result<Resolved> {
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0)
      return base::fail(err(base::ErrorKind::NotFound, kNoFile));
    return found(resolved, lastElement(resolved), *briefs, st);
  };
  // Runs before the test for roots, so a brief copy can be opened by its absolute path even when
  // the pane has no usable folder.
  if (path[0] == '/' && briefs && !RefusedName(lastElement(path), l.Secrets)) {
    if (auto resolved = real(base::clean_path(path)); resolved && isBrief(*resolved))
      return brief(*resolved);
  }
  if (roots.empty()) return base::fail(err(base::ErrorKind::Outside, kOutside));

  // The reverse of the roots' order: a relative path is tried in the pane's folder first. With Cwd
  // /w/src and Top /w, "src/a.cc" is looked for as /w/src/src/a.cc, then as /w/src/a.cc.
  std::vector<std::string> candidates;
  if (path[0] == '/') {
    candidates.push_back(base::clean_path(path));
  } else {
    for (const auto& r : {l.Cwd, l.Top})
      if (!r.empty() && r[0] == '/') candidates.push_back(base::clean_path(base::join(r, path)));
  }
  std::optional<std::string> qvHome = l.QvHome.empty() ? std::nullopt : real(l.QvHome);
  bool existed = false;
  for (const auto& c : candidates) {
    // Judged before the disk is asked, so a refused last element gets the same answer whether or
    // not the file exists.
    if (RefusedName(lastElement(c), l.Secrets))
      return base::fail(err(base::ErrorKind::Secret, kSecret));
    auto resolved = real(c);
    if (!resolved) continue;
    // The resolved path is tested, so a link inside a root that leads outside is not held by it.
    // The first candidate held by a root settles the answer, even when that is an error.
    if (auto held = under(*resolved, roots)) {
      if (RefusedName(held->second, l.Secrets) || RefusedName(*resolved, l.Secrets))
        return base::fail(err(base::ErrorKind::Secret, kSecret));
      // The share's own folder holds its token and sign-in: only its brief
      // copies are ever served.
      if (qvHome && (*resolved == *qvHome || relTo(*qvHome, *resolved)) && !isBrief(*resolved))
        return base::fail(err(base::ErrorKind::Secret, kSecret));
      struct stat st;
      if (::stat(resolved->c_str(), &st) != 0)
        return base::fail(err(base::ErrorKind::NotFound, kNoFile));
      if (!S_ISREG(st.st_mode)) return base::fail(err(base::ErrorKind::NotRegular, kNotRegular));
      return found(*resolved, held->second, held->first, st);
    }
    if (isBrief(*resolved)) return brief(*resolved);
    // Something is there but no root holds it, which makes the final answer Outside, not NotFound.
    // A lone root asked for itself, as with ".", ends here too, since relTo does not count a root
    // as inside itself.
    existed = true;
  }
  return base::fail(existed ? err(base::ErrorKind::Outside, kOutside)
                            : err(base::ErrorKind::NotFound, kNoFile));
}

std::pair<int, std::string> Status(const base::Error& e) {
  using K = base::ErrorKind;
  static constexpr std::tuple<K, int, std::string_view> table[] = {
      {K::Invalid, 400, ""},      {K::NotRegular, 400, ""}, {K::Outside, 403, "outside"},
      {K::Secret, 403, "secret"}, {K::NotFound, 404, ""},   {K::TooLarge, 413, ""}};
  // The first kind that matches decides. A kind with an empty reason is told by its status alone,
  // and an error of no listed kind becomes 500.
  for (const auto& [kind, status, reason] : table)
    if (e.is(kind)) return {status, std::string(reason)};
  return {500, ""};
}

}  // namespace qv::files
