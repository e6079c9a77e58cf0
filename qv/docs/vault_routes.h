// The vault over HTTP under /api/docs/vault: the route table and the file
// routes (`VaultRoutes`: vault_files.cpp, vault_changes.cpp), the fetch
// proxy and the plugins (`VaultFetch`: vault_fetch.cpp, vault_plugins.cpp),
// and the live state (`VaultLive`, vault_net.h). Each keeps its own state
// under its own locks; all read the service's options. Private to the
// package.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "qv/api/http.h"
#include "qv/docs/coded_runs.h"
#include "qv/docs/note_words.h"
#include "qv/docs/vault_api.h"
#include "qv/docs/vault_net.h"

namespace qv::docs {

struct CatalogFile;
struct CatalogView;
class LinkNames;
class SnapBody;

struct ServiceOptions;

// 403 "read-only" to who may not write; false when the request may.
bool writeDenied(const ServiceOptions& o, api::ResponseWriter& w, const api::Request& r);

// The fetch proxy and the plugin routes: the owner's page only, outgoing
// connections to the addresses the options allow; the plugin catalog is
// cached under its own lock.
class VaultFetch {
 public:
  // `o` outlives this (the service's own options).
  explicit VaultFetch(const ServiceOptions& o) : o_(o) {}

  void proxyHTTP(api::ResponseWriter& w, api::Request& r);
  void servePlugins(api::ResponseWriter& w, api::Request& r);

 private:
  bool ownerPage(api::ResponseWriter& w, const api::Request& r) const;
  bool addressAllowed(std::string_view ip) const;
  bool denied(api::ResponseWriter& w, const api::Request& r) const { return writeDenied(o_, w, r); }

  const ServiceOptions& o_;
  CatalogCache catalog_;
};

// The vault's route table, its reads within a scope, its changes and
// settings. The file route holds one lock per path (`writing_`) from its
// precondition to its write.
class VaultRoutes {
 public:
  // `o` outlives this (the service's own options).
  explicit VaultRoutes(const ServiceOptions& o) : o_(o), fetch_(o), live_(o) {}

  void serveVault(api::ResponseWriter& w, api::Request& r);
  // A document's path for the vault page, relative to the scope.
  std::optional<std::string> VaultNote(const std::string& scope, const std::string& ref);
  VaultLive& live() { return live_; }
  // Whether the request's read token (`t`) opens its file read: a known,
  // unexpired token, and a scope and a file within the folder it was made
  // for, confined as every vault path is.
  bool tokenReads(const api::Request& r);

 private:
  std::optional<VaultScope> scopeOf(const api::Request& r) const;
  std::optional<Resolved> resolve(const VaultScope& s, std::string_view path) const;
  void describe(api::ResponseWriter& w, const VaultScope& s);
  void snapshot(api::ResponseWriter& w, const api::Request& r, const VaultScope& s) const;
  void listDir(api::ResponseWriter& w, const api::Request& r, const VaultScope& s) const;
  void search(api::ResponseWriter& w, const api::Request& r, const VaultScope& s) const;
  void tags(api::ResponseWriter& w, const VaultScope& s) const;
  void backlinks(api::ResponseWriter& w, const api::Request& r, const VaultScope& s) const;
  // The notes of a scope the page lists (hidden paths left out), in path
  // order, with their paths relative to the scope.
  struct ScopedNote {
    std::string_view path;                           // into the file's entry
    const std::shared_ptr<const CatalogFile>* file;  // the view's own
    size_t at;                                       // its place in the view's files
  };
  std::vector<ScopedNote> scopedNotes(const CatalogView& view, const VaultScope& s) const;
  // Whether a note may hold a secret, judged once while the catalog keeps
  // the same file (as the snapshot judges it; under snapMu_).
  bool heldKnown(const std::shared_ptr<const CatalogFile>& f, bool allowed) const;
  void pruneHeld(size_t files) const;
  void stat(api::ResponseWriter& w, const api::Request& r, const VaultScope& s) const;
  void file(api::ResponseWriter& w, api::Request& r, const VaultScope& s, std::string_view path);
  void readFile(api::ResponseWriter& w, const api::Request& r, const Resolved& p) const;
  void writeVaultFile(api::ResponseWriter& w, api::Request& r, const Resolved& p,
                      const std::string& shown);
  void removePath(api::ResponseWriter& w, const api::Request& r, const Resolved& p);
  void vaultOp(api::ResponseWriter& w, api::Request& r, const VaultScope& s, std::string_view op);
  void serveSettings(api::ResponseWriter& w, api::Request& r);
  VaultSettings vaultSettings() const;
  base::Status saveVaultSettings(const VaultSettings& v) const;
  std::string settingsFile() const;
  bool owner(const api::Request& r) const;
  // Whether a vault file (on disk, and vault-relative) may hold a secret and
  // so is never handed out.
  bool withheld(const std::string& disk, std::string_view rel) const;
  bool withheld(const std::string& disk, std::string_view rel, const struct stat& st) const;
  bool denied(api::ResponseWriter& w, const api::Request& r) const { return writeDenied(o_, w, r); }

  // Whether a catalog file is withheld from the snapshot, judged once for as long as the catalog
  // keeps that file (the same file is the same pointer), but for a file with other names (whose
  // secret twin may come at any time).
  struct SnapEntry {
    std::shared_ptr<const CatalogFile> file;
    bool allowed = false;  // whether secrets were allowed when it was judged
    bool withheld = false;
  };
  SnapEntry& snapEntry(const std::shared_ptr<const CatalogFile>& f, bool allowed,
                       std::unordered_map<const CatalogFile*, SnapEntry>& kept) const;
  // The whole vault's entries without texts, chunk by chunk of the catalog's
  // files, each chunk's encoded once and kept while it stands (under snapMu_).
  struct SnapRun {
    std::shared_ptr<const void> chunk;  // held, so that its address is not another's
    bool allowed = false;
    // Its entries, each with its digest unless withheld, joined by commas,
    // kept coded (coded_runs.h); none when it has no entries.
    std::shared_ptr<const CodedRun> json;
  };
  // The entries' runs, in order, each non-empty.
  std::vector<std::shared_ptr<const CodedRun>> snapRuns(const CatalogView& view,
                                                        bool allowed) const;
  // Lets go of the entries of files the view no longer holds, once they are many.
  void forgetSnapEntries(const CatalogView& view) const;

  const ServiceOptions& o_;
  PathLocks writing_;
  VaultFetch fetch_;
  VaultLive live_;
  // The snapshot's judgements of the vault's files, by the catalog file judged.
  mutable std::mutex snapMu_;
  mutable std::unordered_map<const CatalogFile*, SnapEntry> snapEntries_;
  mutable std::unordered_map<const void*, std::shared_ptr<const SnapRun>> snapRuns_;
  mutable size_t snapTextBytes_ = 0;  // the last page of texts' size
  // The judgements of the files search, tags and backlinks looked at that
  // the snapshot did not, by the file (under snapMu_).
  struct Held {
    std::shared_ptr<const CatalogFile> file;
    bool allowed = false;
    bool withheld = false;
  };
  mutable std::unordered_map<const CatalogFile*, Held> held_;
  // The scope search last looked at, for the catalog's look it was made of
  // (under snapMu_).
  struct SearchScope {
    std::shared_ptr<const CatalogView> view;
    std::string key;
    std::vector<ScopedNote> notes;
    // every note's path lower-cased, one after another (the asked views
    // point into it)
    std::string lowered;
    std::vector<SearchNote> asked;
  };
  mutable SearchScope searchScope_;
  // The notes by their links' names, for the catalog's last look that
  // backlinks were asked of (made from the one before; under namesMu_).
  std::shared_ptr<const LinkNames> linkNames(const std::shared_ptr<const CatalogView>& view) const;
  mutable std::mutex namesMu_;
  mutable std::shared_ptr<const LinkNames> linkNames_;
  // The tag list's last answer, for the catalog's look it was made of.
  mutable std::shared_ptr<const CatalogView> tagsView_;
  mutable std::string tagsKey_;
  mutable nlohmann::ordered_json tagsAnswer_;
};

}  // namespace qv::docs
