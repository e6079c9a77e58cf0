// The checkouts behind a pane's folder: the folder's own, or the few
// checkouts directly below it (a folder that holds several projects).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "qv/actions/access_state.h"

namespace qv::actions {

namespace {

constexpr size_t kMostBelow = 8;

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders directly below that hold a .git folder, by name; none when
// the folder cannot be listed.
std::vector<std::string> gitFoldersBelow(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string path = folder + (folder.ends_with("/") ? "" : "/") + name;
    if (isFolder(path) && isFolder(path + "/.git")) out.push_back(path);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::pair<std::vector<Found>, std::string> Actions::checkouts(const base::Context& ctx,
                                                              const std::string& folder) {
  Where own = Locate(ctx, folder);
  if (own.State != "not-git") return {{Found{std::move(own), "cwd"}}, ""};
  auto below = gitFoldersBelow(folder);
  if (below.size() > kMostBelow) return {{}, "too-many"};
  std::vector<Found> out;
  for (const auto& path : below) {
    Where w = Locate(ctx, path);
    if (w.State != "not-git") out.push_back({std::move(w), "below"});
  }
  if (out.empty()) return {{}, "not-git"};
  return {std::move(out), ""};
}

std::pair<Where, bool> Actions::AtRoot(const base::Context& ctx, const std::string& folder,
                                       const std::string& root) {
  struct stat want {};
  if (root.empty() || root[0] != '/' || ::stat(root.c_str(), &want) != 0 ||
      !S_ISDIR(want.st_mode)) {
    return {Where{}, false};
  }
  for (auto& f : checkouts(ctx, folder).first) {
    struct stat st {};
    if (!f.w.Root.empty() && ::stat(f.w.Root.c_str(), &st) == 0 && st.st_dev == want.st_dev &&
        st.st_ino == want.st_ino) {
      return {std::move(f.w), true};
    }
  }
  return {Where{}, false};
}

}  // namespace qv::actions
