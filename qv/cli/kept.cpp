#include "qv/cli/kept.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "base/random.h"
#include "qv/cli/launch.h"
#include "qv/cli/preflight.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeep = 3;

// The version a kept file's name carries, or "".
std::string versionOf(const std::string& name) {
  if (!name.starts_with("qv-")) return {};
  std::string v = name.substr(3);
  if (v.ends_with(".exe")) v.resize(v.size() - 4);
  return keepableVersion(v) ? v : std::string();
}

}  // namespace

std::string keptDir() {
  return base::join(home::Dir(), "bin");
}

bool keepableVersion(const std::string& version) {
  if (version.empty() || version.front() == '.') return false;
  return std::all_of(version.begin(), version.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
  });
}

base::Status copyFile(const std::string& source, const std::string& target) {
  std::string dir = base::dirname(target);
  if (auto r = base::make_dirs(dir, 0755); !r) return r;
  std::string tmp = base::join(dir, ".qv-" + base::random_hex(8));
  std::error_code ec;
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return base::fail("copying " + source + ": " + ec.message());
  }
  if (::chmod(tmp.c_str(), 0755) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    fs::remove(tmp, ec);
    return base::fail(base::sys_error(err, "putting " + target + " in place"));
  }
  return {};
}

void keepSelf(const std::string& spare) {
  const char* self = std::getenv("QUORVEL_SELF");
  const std::string& version = Version();
  if (!self || !*self || version == "dev" || !keepableVersion(version)) return;
  std::string target = base::join(keptDir(), "qv-" + version);
  if (base::exists(target)) {
    (void)::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
    return;
  }
  auto exe = selfPath();
  if (!exe) return;
  // A second name for the running file where the folder allows it: a running
  // executable is never written in place, and an install renames a new file
  // over it, so the kept name keeps these bytes without a copy of them.
  std::string tmp = base::join(keptDir(), ".qv-" + base::random_hex(8));
  bool linked = base::make_dirs(keptDir(), 0755) && ::link(exe->c_str(), tmp.c_str()) == 0;
  if (linked && ::rename(tmp.c_str(), target.c_str()) != 0) {
    std::remove(tmp.c_str());
    linked = false;
  }
  if (!linked && !copyFile(*exe, target)) return;
  auto kept = keptBinaries();
  for (size_t i = kKeep; i < kept.size(); ++i)
    if (spare.empty() || kept[i].path != spare) std::remove(kept[i].path.c_str());
}

std::vector<Kept> keptBinaries() {
  std::vector<std::pair<fs::file_time_type, Kept>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(keptDir(), ec)) {
    std::string v = versionOf(e.path().filename().string());
    if (v.empty() || !e.is_regular_file(ec)) continue;
    found.push_back({e.last_write_time(ec), {e.path().string(), v}});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Kept> out;
  for (auto& [_, k] : found) out.push_back(std::move(k));
  return out;
}

std::string keptVersion(const std::string& version) {
  if (!keepableVersion(version)) return {};
  for (const char* suffix : {"", ".exe"}) {
    std::string path = base::join(keptDir(), "qv-" + version + suffix);
    if (base::exists(path)) return path;
  }
  return {};
}

Kept previousWorking(const std::string& version) {
  for (const Kept& k : keptBinaries()) {
    if (k.version == version) continue;
    auto check = preflightOf(k.path);
    if (check || check.error().text() == kNoSelfCheck) return k;
  }
  return {};
}

}  // namespace qv::cli
