// The documents service: the HTTP face of the store under /api/docs (list,
// create from a body or a pane's file, read, raw download, replace under a
// version, move, delete, links, resolve, folders), and the outbox task that
// keeps texts dropped into <home>/outbox. Both roads meet in `add`, which
// fills in where a document came from and tells the share of it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/wire/docs.h"
#include "qv/api/http.h"
#include "qv/docs/coded_runs.h"
#include "qv/docs/store.h"
#include "qv/docs/vault_api.h"

namespace qv::docs {

// Where a pane is and which agent runs in it.
struct Where {
  std::string Session, WindowName;
  int64_t Window = 0, Pane = 0;
  std::string Agent, AgentSession, AgentCwd;
};

// A text file read from a pane's folder.
struct File {
  std::string Content, Origin, Name;
};
struct FileAnswer {
  File file;
  int status = 0;  // 0: read; else the status to answer with `answer`
  nlohmann::json answer;
};

struct ServiceOptions {
  std::shared_ptr<Store> store;  // required
  std::string Outbox;            // empty: no outbox
  std::function<std::optional<Where>(const base::Context&, const std::string& pane)> Locate;
  std::function<void(const Meta&)> Added;
  std::function<bool(const api::Request&)> CanWrite;  // absent: every request may
  std::function<bool(const api::Request&)> IsOwner;   // absent: yes
  std::function<std::string()> Name;
  std::function<void(const std::string&)> Logf;  // absent: standard error
  std::function<FileAnswer(const base::Context&, const std::string& pane, const std::string& path)>
      ReadFile;
  // How a kept outbox file is removed: 0 or an errno value; absent: unlink.
  std::function<int(const std::string& path)> RemoveFile;
  // The clock of read tokens, Unix ms; absent: the wall clock.
  std::function<int64_t()> Now;
  // Which addresses the fetch proxy and plugin downloads may connect to;
  // absent: fetchAllowed (public addresses, none of this machine's own).
  // Tests of loopback fakes set it.
  std::function<bool(std::string_view ip)> AddressAllowed;
  // Where plugins come from.
  PluginSites Plugins;
  // What the vault's reads withhold, as the pane file routes do: whether the
  // owner allowed secrets (absent: no), the user's home (empty: $HOME) and
  // the share's own folder (empty: the home folder).
  std::function<bool()> AllowSecrets;
  std::string UserHome, QvHome;
};

// The pane file routes' refusal (files::Withheld) under the service's
// settings: whether the regular file found at `disk` (named `rel` below the
// vault or the documents folder, `st` its status as read) may hold a secret
// and so is never handed out. Every read of the documents and of the vault
// that hands out a file's bytes asks it.
bool withheldFile(const ServiceOptions& o, const std::string& disk, std::string_view rel,
                  const struct stat& st);

class VaultRoutes;

class Service : public api::Routes {
 public:
  explicit Service(ServiceOptions o);  // NewService
  ~Service() override;

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  // Every route reads or writes files.
  bool Blocks(const api::Request&) const override { return true; }

  // Keeps one document (create with dedupe, the outbox without).
  base::Result<Store::Added> add(const base::Context& ctx, bool dedupe, NewDoc d);

  // The outbox: one pass now, then one when a text is dropped in (every
  // interval while one waits or the folder cannot be watched, once a minute
  // in any case), until stopped.
  void RunOutbox(std::stop_token stop, std::chrono::milliseconds interval);
  // One pass over the outbox folder: how many texts became documents.
  int TakeOutbox(const base::Context& ctx);

  // Whether the store keeps a vault index.
  bool VaultReady() const;
  // A document's path for the vault page, relative to the scope.
  std::optional<std::string> VaultNote(const std::string& scope, const std::string& ref);
  // Whether a read token is known and unexpired.
  bool ReadTokenOK(const std::string& token);
  // Whether the request's read token opens its vault file read (within the
  // folder the token was made for).
  bool ReadTokenReads(const api::Request& r);
  // One scan of the vault: every entry by vault-relative path.
  std::map<std::string, Entry> scanVault() const;

  const ServiceOptions& options() const { return o_; }

 private:
  void listDocs(api::ResponseWriter& w, const api::Request& r);
  void create(api::ResponseWriter& w, api::Request& r);
  void getDoc(api::ResponseWriter& w, api::Request& r, const std::string& id);
  void replace(api::ResponseWriter& w, api::Request& r, const std::string& id);
  void patchDoc(api::ResponseWriter& w, api::Request& r, const std::string& id);
  void deleteDoc(api::ResponseWriter& w, const std::string& id);
  void docLinks(api::ResponseWriter& w, const std::string& id);
  void resolveLink(api::ResponseWriter& w, api::Request& r);
  void makeFolder(api::ResponseWriter& w, api::Request& r);
  void removeFolder(api::ResponseWriter& w, api::Request& r);
  void moveFolder(api::ResponseWriter& w, api::Request& r);
  bool denied(api::ResponseWriter& w, const api::Request& r) const;
  // Moves a file and its sidecar into rejected/ under a free name; false
  // when it could not be moved.
  bool reject(const std::string& path, const std::string& reason);
  void logf(const std::string& line) const;
  // TakeOutbox's pass; `waits` is set when a text was left for a later one.
  int takeOutbox(const base::Context& ctx, bool* waits);

  ServiceOptions o_;
  // The vault's routes and live state (vault_routes.h), on o_.
  std::unique_ptr<VaultRoutes> vault_;
  // Kept outbox files that could be neither removed nor moved aside, by
  // identity, so that they are not kept again (the outbox task's own).
  std::set<std::string> stuck_;
  // The last list's documents in its order, in runs cut where a document's
  // id says (so that one that comes or goes changes only its own run),
  // each run with its records as they were encoded for the list, joined by
  // commas and kept coded (coded_runs.h): a run of the same records is not
  // encoded again.
  struct ListedRun {
    std::vector<std::shared_ptr<const Meta>> metas;
    std::shared_ptr<const CodedRun> json;
  };
  static std::vector<ListedRun> listedRuns(const DocList& docs, std::vector<ListedRun> last);
  std::mutex listMu_;
  std::vector<ListedRun> listed_;
  // The last list's folders, chunk by chunk.
  ListFolders listFolders_;
};

// Whether the request is the owner's and did not come through the tunnel.
bool local(const api::Request& r);
// The text when it is 1 to 32 of a-z, 0-9 and "-", else empty.
std::string cleanWord(std::string_view s);

// The texts waiting in an outbox folder for the next share to take, in name
// order, each as its sidecar's title (else the name it had, else its own).
std::vector<std::string> OutboxWaiting(const std::string& dir);
// Whether a pane id is an optional session, ":", "%" and 1 to 9 digits.
bool validPane(std::string_view pane);
// A store error as (status, message).
std::pair<int, std::string> errStatus(const base::Error& e);

// The keys a document's body may give, each of its type (base/wire/docs.h).
using DocRecord = base::wire::DocBody;

// What readBody gives: the title, the content, the record and an error.
struct Body {
  std::string title, content;
  DocRecord record;
  std::optional<base::Error> error;
};
Body readBody(const api::Request& r);

// The version of an "if-match" header or a body's baseVersion; nothing when
// it is not one.
std::optional<int64_t> baseVersion(const api::Request& r, const DocRecord& record);

}  // namespace qv::docs
