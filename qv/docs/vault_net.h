// The vault's live state inside the documents service: read tokens, who
// changed which path, the listeners of the change stream with their scan
// loop, and the plugin catalog cache. Private to the package.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv/docs/vault_api.h"
#include "qv/stream/queue.h"

namespace qv::docs {

struct vaultSub {
  std::string rel;
  std::shared_ptr<stream::Queue> ch;
};

struct CatalogEntry {
  std::string id, name, author, description, repo;
  int64_t downloads = 0, updated = 0;
};

struct catalogCache {
  std::mutex mu;
  int64_t at = 0;
  std::optional<std::vector<CatalogEntry>> entries;
};

struct vaultNet {
  std::mutex mu;
  std::map<std::string, int64_t> tokens;
  std::set<std::shared_ptr<vaultSub>> subs;
  std::map<std::string, std::string> marks;
  std::map<std::string, Entry> seen;
  std::atomic<int64_t> seq{0};
  // The scan loop while someone listens; a stopped loop waits in `retired`
  // to be joined by the next start or the service's end.
  std::unique_ptr<std::jthread> loop;
  std::vector<std::unique_ptr<std::jthread>> retired;
  std::condition_variable_any wake;
  bool kick = false;

  catalogCache catalog;
};

}  // namespace qv::docs
