#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/fs.h"
#include "base/record.h"
#include "qv/history/history.h"
#include "qv/usage/env.h"

namespace qv::history {

namespace fs = std::filesystem;

namespace {

std::optional<std::pair<int64_t, int64_t>> sizeAndMod(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair{int64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

Env DefaultEnv() {
  auto u = usage::DefaultEnv("");
  return {u.ClaudeDir, u.CodexDir};
}

nlohmann::ordered_json toJSON(const Session& s) {
  return base::records::write(s);
}

std::vector<File> claudeFiles(const std::string& dir, const std::string& folder) {
  std::vector<std::string> folders;
  std::string projects = base::join(dir, "projects");
  if (!folder.empty()) {
    folders.push_back(base::join(projects, encodeProject(folder)));
  } else {
    std::error_code ec;
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec)) folders.push_back(it->path().string());
  }
  std::vector<File> out;
  for (const auto& f : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(f, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!endsWith(name, ".jsonl") || !validID(name.substr(0, name.size() - 6))) continue;
      std::string path = it->path().string();
      if (auto sm = sizeAndMod(path)) out.push_back({"claude", path, sm->first, sm->second});
    }
  }
  return out;
}

std::vector<File> codexFiles(const std::string& dir) {
  std::vector<File> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(base::join(dir, "sessions"),
                                      fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("rollout-") || !endsWith(name, ".jsonl")) continue;
    std::string path = it->path().string();
    if (auto sm = sizeAndMod(path)) out.push_back({"codex", path, sm->first, sm->second});
  }
  return out;
}

std::map<std::string, std::string> codexTitles(const std::string& dir) {
  std::map<std::string, std::string> out;
  auto text = base::read_file(base::join(dir, "session_index.jsonl"));
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    auto id = j.find("id");
    auto name = j.find("thread_name");
    if (id == j.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    std::string t = name != j.end() && name->is_string() ? titleLine(name->get<std::string>()) : "";
    if (!t.empty()) out[id->get<std::string>()] = t;
  }
  return out;
}

std::optional<Parsed> Lister::read(const std::string& agent, const std::string& path, int64_t size,
                                   int64_t mod) {
  Parsed p;
  if (auto it = got_.find(path); it != got_.end()) {
    if (it->second.size == size && it->second.mod == mod) return it->second;
    // A file that grew is read on from where the last reading stopped.
    if (it->second.size < size) p = it->second;
  }
  if (p.s.agent.empty()) p.s.agent = agent;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (env_.Withheld && (::fstat(fd, &st) != 0 || env_.Withheld(path, st))) {
    ::close(fd);
    return std::nullopt;
  }
  if (::lseek(fd, p.off, SEEK_SET) != p.off) {
    ::close(fd);
    return std::nullopt;
  }
  std::string pending;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view line = chunk.substr(0, nl);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      p.off += int64_t(line.size()) + 1;
      if (agent == "claude")
        claudeLine(p, line);
      else
        codexLine(p, line);
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  ::close(fd);
  // A last line without its line feed waits for a later read.
  p.size = size;
  p.mod = mod;
  p.s.lastActivity = mod / 1'000'000;
  if (agent == "claude" && p.s.id.empty()) {
    std::string name = base::basename(path);
    p.s.id = name.substr(0, name.size() - 6);
  }
  got_[path] = p;
  return p;
}

std::vector<Session> Lister::List(const std::string& agent, const std::string& folder, int limit) {
  if (limit <= 0) limit = 50;
  std::vector<File> files;
  if (agent.empty() || agent == "claude") files = claudeFiles(env_.ClaudeDir, folder);
  if (agent.empty() || agent == "codex") {
    auto c = codexFiles(env_.CodexDir);
    files.insert(files.end(), c.begin(), c.end());
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.mod > b.mod; });

  std::lock_guard lock(mu_);
  std::vector<Session> out;
  std::set<std::pair<std::string, std::string>> listed;
  std::optional<std::map<std::string, std::string>> titles;
  for (const auto& f : files) {
    if (int(out.size()) >= limit) break;
    auto p = read(f.agent, f.path, f.size, f.mod);
    if (!p || p->skip || p->s.id.empty() || listed.contains({f.agent, p->s.id})) continue;
    if (!folder.empty() && !sameDir(p->s.cwd, folder)) continue;
    if (p->s.prompts == 0 && p->custom.empty() && p->generated.empty()) continue;
    if (f.agent == "codex" && p->custom.empty()) {
      if (!titles) titles = codexTitles(env_.CodexDir);
      if (auto t = titles->find(p->s.id); t != titles->end()) {
        p->generated = t->second;
        got_[f.path].generated = t->second;
      }
    }
    Session s = p->s;
    if (!p->custom.empty()) {
      s.title = p->custom;
      s.titleFrom = "name";
    } else if (!p->generated.empty()) {
      s.title = p->generated;
      s.titleFrom = "name";
    } else if (!p->prompt.empty()) {
      s.title = p->prompt;
      s.titleFrom = "prompt";
    }
    s.gone = !s.cwd.empty() && !base::is_dir(s.cwd);
    listed.insert({f.agent, s.id});
    out.push_back(std::move(s));
  }
  if (got_.size() > 4 * files.size() + 64) {
    std::set<std::string> found;
    for (const auto& f : files) found.insert(f.path);
    std::erase_if(got_, [&](const auto& kv) { return !found.contains(kv.first); });
  }
  return out;
}

std::optional<Session> Lister::Find(const std::string& agent, const std::string& id) {
  if (!validID(id)) return std::nullopt;
  for (auto& s : List(agent, "", 1 << 30))
    if (s.id == id) return s;
  return std::nullopt;
}

size_t Lister::cached() {
  std::lock_guard lock(mu_);
  return got_.size();
}

}  // namespace qv::history
