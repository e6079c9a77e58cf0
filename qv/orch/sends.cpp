#include "qv/orch/sends.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "base/fs.h"
#include "qv/orch/events.h"
#include "qv/orch/store.h"

namespace qv::orch {

namespace {

bool isRunID(const std::string& s) {
  if (s.size() != 10 || !s.starts_with("r-")) return false;
  return std::all_of(s.begin() + 2, s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The folders whose names begin with "r-", by name.
std::vector<std::string> runFolders(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.starts_with("r-")) out.push_back(base::join(dir, name));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

void readLog(const std::string& path, std::map<std::string, std::vector<Sent>>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    // A line longer than the event reader's buffer ends the file's reading.
    if (line.size() >= kMaxEventLine) return;
    auto ev = decodeEvent(line);
    if (!ev || ev->Kind != "send" || ev->Doc.empty() || !isRunID(ev->Run)) continue;
    const std::string &doc = ev->Doc, &run = ev->Run;
    std::string to = ev->ToName;
    if (to.empty()) {
      to = ev->To;
      if (size_t slash = to.find('/'); slash != std::string::npos)
        to = to.substr(slash + 1) + " on " + to.substr(0, slash);
    }
    if (to.empty()) continue;
    Sent s{run, to};
    auto& list = out[doc];
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
  }
}

}  // namespace

std::map<std::string, std::vector<Sent>> DocSendsIn(const std::string& orchDir) {
  std::map<std::string, std::vector<Sent>> out;
  for (const auto& dir : {orchDir, base::join(orchDir, "archive")})
    for (auto& run : runFolders(dir)) readLog(base::join(run, "events.jsonl"), out);
  return out;
}

std::map<std::string, std::vector<Sent>> DocSends() {
  return DocSendsIn(Dir());
}

}  // namespace qv::orch
