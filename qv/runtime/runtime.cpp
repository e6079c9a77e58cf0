#include "qv/runtime/runtime.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/lock_file.h"
#include "qv/home/home.h"
#include "qv/pack/pack.h"
#include "qv/proc/proc.h"
#include "qv/state/state.h"

namespace qv::runtime {

namespace {

// The shared lock by which a running qv marks its runtime as in use, held
// for the life of the process (not inherited by children). A process uses one
// runtime: ensuring another moves the mark.
int g_in_use_fd = -1;
std::string g_in_use_path;

void hold_in_use(const std::string& id) {
  std::string path = base::join(Cache(), id + ".inuse");
  if (g_in_use_fd >= 0 && path == g_in_use_path) return;
  if (g_in_use_fd >= 0) ::close(g_in_use_fd);
  g_in_use_fd = -1;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT && base::make_dirs(Cache(), 0755))
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  g_in_use_fd = fd;
  g_in_use_path = path;
}

std::vector<std::string> list_names(const std::string& dir, bool* ok = nullptr) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (ok) *ok = d != nullptr;
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> earlier_runtimes(const std::string& id) {
  std::vector<std::string> out;
  for (auto& n : list_names(Cache())) {
    if (n == id || n.find('.') != std::string::npos) continue;
    std::string dir = base::join(Cache(), n);
    if (base::is_dir(dir) && base::exists(base::join(dir, ".ok"))) out.push_back(dir);
  }
  return out;
}

mode_t file_mode(uint32_t entry_mode) {
  return (entry_mode & 0111) ? 0755 : 0644;
}

// Links the target to an identical file of an earlier runtime. A candidate
// with other permission bits is not taken: a link shares them.
bool link_same(const std::vector<std::string>& earlier, const std::string& name,
               std::string_view bytes, mode_t mode, const std::string& target) {
  std::string digest;
  for (auto& dir : earlier) {
    std::string candidate = base::join(dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<uint64_t>(st.st_size) != bytes.size()) continue;
    if ((st.st_mode & 07777) != mode) continue;
    auto content = base::read_file(candidate);
    if (!content) continue;
    if (digest.empty()) digest = base::sha256(bytes);
    if (base::sha256(*content) != digest) continue;
    if (::link(candidate.c_str(), target.c_str()) == 0) return true;
  }
  return false;
}

base::Status write_new(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + path));
  ::fchmod(fd, mode);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(base::sys_error(err, "write " + path));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return base::fail(base::sys_error(errno, "close " + path));
  return {};
}

void set_env(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

bool unset_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return !v || !*v;
}

}  // namespace

std::string Cache() {
  return base::join(home::Dir(), "runtime");
}

std::string PackID(std::string_view compressed) {
  return base::hex_encode(base::sha256(compressed).substr(0, 8));
}

Runtime For(const std::string& id, const std::string& dir) {
  Runtime r;
  r.ID = id;
  r.Dir = dir;
  r.Ttyd = base::join(dir, "bin/ttyd");
  r.Zellij = base::join(dir, "bin/zellij");
  r.Psmux = base::join(dir, "bin/psmux");
  r.ZellijConfig = base::join(dir, "zellij.kdl");
  r.Dist = base::join(dir, "dist");
  return r;
}

bool Complete(const std::string& dir) {
  return base::exists(base::join(dir, ".ok")) && base::exists(base::join(dir, "bin/ttyd")) &&
         base::exists(base::join(dir, "dist"));
}

base::Result<std::optional<Runtime>> Ensure(std::string_view pack, std::string_view stamped_id) {
  if (pack.empty()) return std::nullopt;
  std::string id = stamped_id.empty() ? PackID(pack) : std::string(stamped_id);
  std::string dir = base::join(Cache(), id);
  Runtime rt = For(id, dir);

  hold_in_use(id);
  if (Complete(dir)) return rt;

  if (auto r = base::make_dirs(Cache(), 0755); !r) return base::fail(r.error());
  // The lock serialises unpackers of one id; without it the unpack still goes on.
  auto lock = base::LockFile::acquire(base::join(Cache(), id + ".lock"));
  if (Complete(dir)) return rt;

  if (const char* t = std::getenv("QUORVEL_TRACE"); t && std::string_view(t) == "1")
    std::fprintf(stderr, "  - unpacking the runtime %s\n", id.c_str());
  auto raw = pack::Decompress(pack);
  if (!raw) return base::fail(raw.error().wrap("runtime archive"));
  auto files = pack::Unpack(*raw);
  if (!files) return base::fail(files.error());

  if (auto r = base::make_dirs(Cache(), 0755); !r) return base::fail(r.error());
  std::string tmpl = base::join(Cache(), id + ".XXXXXX");
  if (!::mkdtemp(tmpl.data())) return base::fail(base::sys_error(errno, "mkdir " + tmpl));
  std::string tmp = tmpl;
  ::chmod(tmp.c_str(), 0755);
  std::string random_part = tmp.substr(tmp.rfind('.') + 1);
  // An unpack that fails half way (a full disk) leaves no partial folder:
  // each retry would add one.
  struct Partial {
    const std::string& dir;
    ~Partial() {
      if (base::exists(dir)) (void)base::remove_all(dir);
    }
  } partial{tmp};

  auto earlier = earlier_runtimes(id);
  for (auto& f : *files) {
    std::string target = base::join(tmp, f.Name);
    if (auto r = base::make_dirs(base::dirname(target), 0755); !r) return base::fail(r.error());
    mode_t mode = file_mode(f.Mode);
    if (link_same(earlier, f.Name, f.Bytes, mode, target)) continue;
    if (auto r = write_new(target, f.Bytes, mode); !r) return base::fail(r.error());
  }
  if (auto r = write_new(base::join(tmp, ".ok"), id + "\n", 0644); !r) return base::fail(r.error());

  if (Complete(dir)) return rt;
  std::string stale = dir + ".stale." + random_part;
  bool moved = false;
  if (base::exists(dir)) moved = ::rename(dir.c_str(), stale.c_str()) == 0;
  if (::rename(tmp.c_str(), dir.c_str()) != 0) {
    int err = errno;
    if (!Complete(dir)) return base::fail(base::sys_error(err, "rename " + tmp));
  }
  if (moved) (void)base::remove_all(stale);
  Prune(id);
  return rt;
}

void Runtime::Apply() const {
  set_env("QUORVEL_RUNTIME_ID", ID);
  set_env("QUORVEL_TTYD_BIN", Ttyd);
  if (!Tmux.empty()) set_env("QUORVEL_TMUX_BIN", Tmux);
  if (!Psmux.empty() && base::exists(Psmux)) set_env("QUORVEL_PSMUX_BIN", Psmux);
  set_env("QUORVEL_ZELLIJ_BIN", Zellij);
  set_env("QUORVEL_ZELLIJ_CONFIG", ZellijConfig);
  set_env("QUORVEL_DIST", Dist);
}

void ApplyDev() {
  std::string root;
  if (const char* r = std::getenv("QUORVEL_DEV_ROOT"); r && *r) {
    root = r;
  } else if (char* cwd = ::getcwd(nullptr, 0)) {
    root = cwd;
    std::free(cwd);
  }
  const std::pair<const char*, const char*> paths[] = {
      {"QUORVEL_TTYD_BIN", "third_party/bin/ttyd"},
      {"QUORVEL_PSMUX_BIN", "third_party/bin/psmux"},
      {"QUORVEL_ZELLIJ_BIN", "third_party/bin/zellij"},
      {"QUORVEL_ZELLIJ_CONFIG", "assets/zellij.kdl"},
      {"QUORVEL_DIST", "web/dist"},
  };
  for (auto& [name, rel] : paths) {
    std::string path = root.empty() ? std::string(rel) : base::join(root, rel);
    if (unset_or_empty(name) && base::exists(path)) set_env(name, path);
  }
}

void Prune(const std::string& keep) {
  std::string protected_id;
  if (auto a = state::Read(); a && a->pid > 0 && proc::Probe(a->pid) == proc::State::Running) {
    if (a->runtime.empty()) return;
    protected_id = a->runtime;
  }
  bool ok = false;
  auto names = list_names(Cache(), &ok);
  if (!ok) return;

  auto spared_by = [](const std::string& name, const std::string& id) {
    return !id.empty() && (name == id || name.starts_with(id + "."));
  };
  // A runtime whose in-use file another process holds is still running
  // something; the locks taken here keep a new user out while it goes.
  std::vector<std::string> in_use;
  std::vector<int> held;
  for (auto& n : names) {
    if (!n.ends_with(".inuse")) continue;
    std::string id = n.substr(0, n.size() - 6);
    if (spared_by(n, keep) || spared_by(n, protected_id)) continue;
    int fd = ::open(base::join(Cache(), n).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      in_use.push_back(id);
      ::close(fd);
      continue;
    }
    held.push_back(fd);
  }
  for (auto& n : names) {
    if (spared_by(n, keep) || spared_by(n, protected_id)) continue;
    if (std::any_of(in_use.begin(), in_use.end(),
                    [&](const std::string& id) { return spared_by(n, id); }))
      continue;
    (void)base::remove_all(base::join(Cache(), n));
  }
  for (int fd : held) ::close(fd);
}

}  // namespace qv::runtime
