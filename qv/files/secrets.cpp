// The files a share never hands to its clients: one table of names, and the
// checks that need the disk (a qv home's files, second names of secrets).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/files/files.h"

namespace qv::files {

namespace {

constexpr SecretRow kRows[] = {
    // Keys, tokens and sign-ins of common tools.
    {".ssh/**", Reach::credential},
    {".gnupg/**", Reach::credential},
    {".aws/**", Reach::credential},
    {".git/**", Reach::credential},
    {".docker/**", Reach::credential},
    {".kube/**", Reach::credential},
    {".azure/**", Reach::credential},
    {".config/gcloud/**", Reach::credential},
    {".password-store/**", Reach::credential},
    {".local/share/keyrings/**", Reach::credential},
    {".mozilla/**", Reach::credential},
    {".config/google-chrome/**", Reach::credential},
    {".config/chromium/**", Reach::credential},
    {".env", Reach::credential},
    {".env.*", Reach::credential},
    {".envrc", Reach::credential},
    {"id_*", Reach::credential},
    {".netrc", Reach::credential},
    {"_netrc", Reach::credential},
    {".git-credentials", Reach::credential},
    {".pgpass", Reach::credential},
    {".my.cnf", Reach::credential},
    {".npmrc", Reach::credential},
    {".pypirc", Reach::credential},
    {".credentials.json", Reach::credential},
    {".codex/auth.json", Reach::credential},
    {"gh/hosts.yml", Reach::credential},
    {".vault-token", Reach::credential},
    {".s3cfg", Reach::credential},
    {".boto", Reach::credential},
    {".dockercfg", Reach::credential},
    {"rclone.conf", Reach::credential},
    {"kaggle.json", Reach::credential},
    {".cargo/credentials", Reach::credential},
    {".cargo/credentials.toml", Reach::credential},
    {".gem/credentials", Reach::credential},
    {"huggingface/token", Reach::credential},
    {".huggingface/token", Reach::credential},
    {"application_default_credentials.json", Reach::credential},
    {"credentials.tfrc.json", Reach::credential},
    {".terraformrc", Reach::credential},
    {"*.key", Reach::credential},
    {"*.pem", Reach::credential},
    {"*.p12", Reach::credential},
    {"*.pfx", Reach::credential},
    {"*.ppk", Reach::credential},
    {"*.jks", Reach::credential},
    {"*.gpg", Reach::credential},
    {"*.asc", Reach::credential},
    {"*.age", Reach::credential},
    {"*.keystore", Reach::credential},
    // What was typed into shells and REPLs: passwords and tokens among it.
    {".*_history", Reach::credential},
    {".zhistory", Reach::credential},
    {".histfile", Reach::credential},
    {"fish/fish_history", Reach::credential},
    // The system's password hashes and host keys.
    {"etc/shadow", Reach::never},
    {"etc/shadow-", Reach::never},
    {"etc/gshadow", Reach::never},
    {"etc/gshadow-", Reach::never},
    {"etc/ssh/ssh_host_*_key", Reach::never},
    // A qv home's token and sign-in (this share's or another's).
    {"agent.json", Reach::qvHome},
    {"auth.json", Reach::qvHome},
    {"relay.json", Reach::qvHome},
    {"agents/*.json", Reach::qvHome},
};

}  // namespace

// Constant: nothing is built when qv starts.
constinit const std::span<const SecretRow> kSecretRows = kRows;

namespace {

// A path's elements as names compare: lower case, and without trailing
// spaces and dots, which name the same file where names are read as Windows
// reads them (".env " is ".env", "id_rsa." is "id_rsa") and which a reader
// that trims what it is asked for would find under the plain name.
std::vector<std::string> split(std::string_view path) {
  std::string p = base::ascii_lower(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> parts;
  for (size_t i = 0;;) {
    size_t s = p.find('/', i);
    std::string part = p.substr(i, s == std::string::npos ? s : s - i);
    if (part != "." && part != "..") {
      size_t keep = part.find_last_not_of(" .");
      if (keep != std::string::npos) part.resize(keep + 1);
    }
    parts.push_back(std::move(part));
    if (s == std::string::npos) break;
    i = s + 1;
  }
  return parts;
}

bool elementMatches(std::string_view pattern, std::string_view element) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == element;
  std::string_view before = pattern.substr(0, star), after = pattern.substr(star + 1);
  return element.size() >= before.size() + after.size() && element.starts_with(before) &&
         element.ends_with(after);
}

// The pattern's elements, and whether it names what is inside them ("/**").
std::pair<std::vector<std::string>, bool> patternOf(const SecretRow& row) {
  auto parts = split(row.pattern);
  bool inside = parts.size() > 1 && parts.back() == "**";
  if (inside) parts.pop_back();
  return {parts, inside};
}

bool rowMatches(const SecretRow& row, const std::vector<std::string>& parts) {
  const auto named = patternOf(row);
  const std::vector<std::string>& pattern = named.first;
  const bool inside = named.second;
  auto at = [&](size_t from) {
    for (size_t k = 0; k < pattern.size(); ++k)
      if (!elementMatches(pattern[k], parts[from + k])) return false;
    return true;
  };
  if (inside) {
    // The folder's elements anywhere before the last element.
    for (size_t i = 0; i + pattern.size() < parts.size(); ++i)
      if (at(i)) return true;
    return false;
  }
  return pattern.size() <= parts.size() && at(parts.size() - pattern.size());
}

// What a qv home holds beside its token: a folder with one of these is one.
bool isQvHome(const std::string& dir) {
  static const char* const kMarks[] = {"agent.log", "agents",         "machine-id",
                                       "runtime",   "auth.json.lock", "telemetry-notice"};
  for (const char* mark : kMarks)
    if (base::exists(base::join(dir, mark))) return true;
  return false;
}

using FileID = std::pair<dev_t, ino_t>;

void addFile(const std::string& path, std::set<FileID>& ids) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ids.insert({st.st_dev, st.st_ino});
}

// The regular files of a folder, `depth` levels down at most; bounded, as
// a home can hold anything.
void addFolder(const std::string& dir, int depth, std::set<FileID>& ids, size_t& budget) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (budget == 0) break;
    --budget;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = base::join(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) ids.insert({st.st_dev, st.st_ino});
    if (S_ISDIR(st.st_mode) && depth > 0) addFolder(path, depth - 1, ids, budget);
  }
  ::closedir(d);
}

// The files under `base` that a row's pattern names (its "*" elements read
// from the folder).
void addMatches(const std::string& base, const std::vector<std::string>& pattern, size_t k,
                bool inside, std::set<FileID>& ids, size_t& budget) {
  if (k == pattern.size()) {
    if (inside)
      addFolder(base, 3, ids, budget);
    else
      addFile(base, ids);
    return;
  }
  if (pattern[k].find('*') == std::string::npos) {
    addMatches(base::join(base, pattern[k]), pattern, k + 1, inside, ids, budget);
    return;
  }
  DIR* d = ::opendir(base.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (budget == 0) break;
    --budget;
    std::string name = e->d_name;
    if (name != "." && name != ".." && elementMatches(pattern[k], base::ascii_lower(name)))
      names.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : names)
    addMatches(base::join(base, name), pattern, k + 1, inside, ids, budget);
}

// Where the user's tools keep what the table names: the home, its dot
// folders, and the folders in ~/.config, ~/.cache and ~/.local/share.
std::vector<std::string> toolFolders(const std::string& userHome) {
  std::vector<std::string> out = {userHome};
  auto subfolders = [&](const std::string& dir, bool dotOnly) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    size_t n = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || (dotOnly && name[0] != '.')) continue;
      if (++n > 256) break;
      std::string path = base::join(dir, name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(path);
    }
    ::closedir(d);
  };
  subfolders(userHome, true);
  for (const char* tree : {".config", ".cache", ".local/share"})
    subfolders(base::join(userHome, tree), false);
  return out;
}

// The identities of the files a second name must not reach: the share's
// own home (its top level, agents/ and remote/) always; the user's
// credentials and the system's hashes by the table, credentials only while
// secrets are not allowed.
std::set<FileID> secretIDs(bool secretsAllowed, const std::string& qvHome,
                           const std::string& userHome) {
  std::set<FileID> ids;
  size_t budget = 8192;
  if (!qvHome.empty()) {
    addFolder(qvHome, 0, ids, budget);
    addFolder(base::join(qvHome, "agents"), 0, ids, budget);
    addFolder(base::join(qvHome, "remote"), 0, ids, budget);
  }
  std::vector<std::string> bases;
  if (!secretsAllowed && !userHome.empty() && userHome[0] == '/') bases = toolFolders(userHome);
  for (const auto& row : kSecretRows) {
    if (row.reach == Reach::qvHome) continue;
    auto [pattern, inside] = patternOf(row);
    if (inside && pattern == std::vector<std::string>{".git"}) continue;  // every checkout's
    if (row.reach == Reach::never) {
      addMatches("/", pattern, 0, inside, ids, budget);
      continue;
    }
    for (const auto& b : bases) addMatches(b, pattern, 0, inside, ids, budget);
  }
  return ids;
}

}  // namespace

const SecretRow* SecretRowOf(std::string_view path) {
  auto parts = split(path);
  for (const auto& row : kSecretRows)
    if (rowMatches(row, parts)) return &row;
  return nullptr;
}

bool RefusedName(std::string_view path, bool secretsAllowed) {
  const SecretRow* row = SecretRowOf(path);
  if (!row) return false;
  if (row->reach == Reach::never) return true;
  return row->reach == Reach::credential && !secretsAllowed;
}

bool Secret(std::string_view path) {
  return RefusedName(path, false);
}

bool RefusedFile(const std::string& path, const struct stat& st, bool secretsAllowed,
                 const std::string& qvHome, const std::string& userHome) {
  if (!S_ISREG(st.st_mode)) return false;
  const bool linked = st.st_nlink > 1;
  if (const SecretRow* row = SecretRowOf(path); row && row->reach == Reach::qvHome) {
    // The home is the folder the pattern's first element stands in.
    std::string home = base::dirname(path);
    for (size_t n = split(row->pattern).size(); n > 1; --n) home = base::dirname(home);
    if (linked || isQvHome(home)) return true;
  }
  if (!linked) return false;
  return secretIDs(secretsAllowed, qvHome, userHome).contains({st.st_dev, st.st_ino});
}

bool Withheld(const std::string& resolved, std::string_view rel, const struct stat& st,
              bool secretsAllowed, const std::string& qvHome, const std::string& userHome) {
  if (RefusedName(rel, secretsAllowed) || RefusedName(resolved, secretsAllowed)) return true;
  return RefusedFile(resolved, st, secretsAllowed, qvHome, userHome);
}

Refusal ShareRefusal(const std::string& qvHome) {
  std::string userHome;
  if (const char* h = std::getenv("HOME"); h && *h) userHome = h;
  return [qvHome, userHome, settings = base::join(qvHome, "files.json")](const std::string& path,
                                                                         const struct stat& st) {
    // Judged by where it leads, as the pane file routes judge a path: a
    // link to a token file is the token file.
    char buf[PATH_MAX];
    const std::string resolved = ::realpath(path.c_str(), buf) ? std::string(buf) : path;
    return Withheld(resolved, path, st, ReadSettings(settings), qvHome, userHome);
  };
}

}  // namespace qv::files
