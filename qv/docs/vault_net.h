// The vault's live state inside the documents service: read tokens, who
// changed which path, the listeners of the change stream with their scan
// loop (`VaultLive`), the plugin catalog cache and the file route's locks.
// Private to the package.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/wire/vault.h"
#include "qv/api/http.h"
#include "qv/docs/vault_api.h"
#include "qv/stream/queue.h"

namespace qv::docs {

struct CatalogView;

struct VaultSub {
  std::string rel;
  std::shared_ptr<stream::Queue> ch;
};

using CatalogEntry = base::wire::VaultPluginListed;

struct CatalogCache {
  std::mutex mu;
  int64_t at = 0;
  std::optional<std::vector<CatalogEntry>> entries;
};

// One lock per vault path, held by the file route from its precondition to
// its write, so that of two writers sending the same If-Match one wins and
// the other is told the file changed. An entry lives while someone holds it.
class PathLocks {
 public:
  std::shared_ptr<std::mutex> of(const std::string& rel) {
    std::lock_guard lock(mu_);
    std::erase_if(held_, [](const auto& e) { return e.second.expired(); });
    auto& weak = held_[rel];
    auto m = weak.lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      weak = m;
    }
    return m;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> held_;
};

struct VaultNet {
  std::mutex mu;
  // Each read token's end (Unix ms) and the scope folder it was made for
  // (vault-relative; empty: the whole vault).
  struct ReadToken {
    int64_t until = 0;
    std::string folder;
  };
  std::map<std::string, ReadToken> tokens;
  std::set<std::shared_ptr<VaultSub>> subs;
  std::map<std::string, std::string> marks;
  std::shared_ptr<const CatalogView> seen;
  std::atomic<int64_t> seq{0};
  // The scan loop while someone listens; a stopped loop waits in `retired`
  // to be joined by the next start or the service's end.
  std::unique_ptr<std::jthread> loop;
  std::vector<std::unique_ptr<std::jthread>> retired;
  std::condition_variable_any wake;
  bool kick = false;
};

struct ServiceOptions;

// Read tokens, who changed which path and the change stream, under the
// state's own lock (`VaultNet::mu`). The scan loop runs only while someone
// listens; it is owned here and joined when this ends.
class VaultLive {
 public:
  // `o` outlives this (the service's own options).
  explicit VaultLive(const ServiceOptions& o);
  ~VaultLive();
  VaultLive(const VaultLive&) = delete;
  VaultLive& operator=(const VaultLive&) = delete;

  // Whether a read token is known and unexpired.
  bool ReadTokenOK(const std::string& token);
  // A known, unexpired read token's folder (vault-relative; empty: the
  // whole vault).
  std::optional<std::string> readTokenFolder(const std::string& token);
  // A fresh read token for the scope folder (vault-relative), valid for an
  // hour, that reads only within it.
  std::string readToken(const std::string& folder);
  // Who changed a vault path (vault-relative) through the API.
  void mark(const std::string& rel, const std::string& client);
  // Wakes the change scanner, when one runs.
  void poke();
  // One scan of the vault: every entry by vault-relative path.
  std::map<std::string, Entry> scanVault() const;
  // The change stream of a scope.
  void vaultStream(api::ResponseWriter& w, api::Request& r, const VaultScope& s);
  int64_t nowMs() const;

 private:
  const ServiceOptions& o_;
  std::shared_ptr<VaultNet> vn_;
};

}  // namespace qv::docs
