// The vault's records: what the vault routes answer (GET /api/docs/vault,
// the snapshot of a scope, an entry, the change stream's changes, the
// settings, a plugin's fetch through the share, a write's refusal when the
// file changed, the plugins' catalogue and an install), which the share
// writes and the vault page reads; the bodies the page sends (an
// operation's, the settings', a plugin's install); the desktop's theme,
// which the page reads; and the vault's index (<vault>/.qv/index.json),
// which the share keeps and the desktop reads its layout and folders of.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/route_row.h"

namespace base::wire {

// One file or folder of the vault (relative to the scope asked for).
struct VaultEntry {
  std::string path;
  bool folder = false;
  int64_t ctime = 0, mtime = 0, size = 0;  // ms, ms, bytes
  std::string sha256;                      // a note's or a setting's digest
  std::optional<std::string> text;         // the text, when the snapshot inlines it
};

// One change of the vault stream.
struct VaultChange {
  std::string kind;  // "create", "modify", "delete"
  VaultEntry entry;
  std::string client;  // the page that made it, when one said so
};

// The vault's one setting (also its file, <vault>/.qv/settings.json).
struct VaultSettings {
  bool showBriefs = false;
};

// GET /api/docs/vault: the scope and its limits; the folders of the
// sessions and windows only for the whole vault.
struct VaultDescription {
  std::string name;
  std::string scope;
  int64_t layout = 0;
  std::string readToken;
  uint64_t maxNote = 0;
  uint64_t maxFile = 0;
  VaultSettings settings;
  std::optional<std::map<std::string, std::map<std::string, std::string>>> dirs;
};

// GET /api/docs/vault/snapshot: every entry of the scope (null when none)
// and the time it was taken. With text=1, a page of them: the entries after
// the path `after` names, the notes with their texts, up to the first text
// that would pass the page's budget (null past the last one).
struct VaultSnapshot {
  std::string scope;
  std::optional<std::vector<VaultEntry>> entries;
  int64_t at = 0;
};

// GET /api/docs/vault/dir: a folder's files and folders, by name.
struct VaultDirList {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// GET /api/docs/vault/search?q=: one line of a note that holds a word of
// the query (line 0 and no snippet: the note as a whole).
struct VaultSearchHit {
  std::string path;
  int64_t line = 0;
  std::string snippet;
};

// GET /api/docs/vault/search?q=: how many notes hold the query and the
// first hits, best first.
struct VaultSearch {
  std::string query;
  int64_t notes = 0;
  std::vector<VaultSearchHit> hits;
};

// GET /api/docs/vault/tags: a tag (or the head of a nested one) and how
// many notes carry it.
struct VaultTag {
  std::string tag;
  int64_t notes = 0;
};

// GET /api/docs/vault/tags: every tag of the scope's notes, in byte order.
struct VaultTags {
  std::vector<VaultTag> tags;
};

// GET /api/docs/vault/backlinks?path=: a line of another note that links
// to the note.
struct VaultBacklink {
  std::string path;
  std::string text;
};

// GET /api/docs/vault/backlinks?path=: the lines that link to the note, by
// note in path order.
struct VaultBacklinks {
  std::string path;
  std::vector<VaultBacklink> backlinks;
};

// The first event of GET /api/docs/vault/stream: the scope watched and how
// often (ms) it is looked at.
struct VaultHello {
  std::string scope;
  int64_t every = 0;
};

// POST /api/docs/vault/http's body: a plugin's request, its method (GET
// when none), headers and body in base64.
struct VaultFetchAsk {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::string body;
};

// POST /api/docs/vault/http's answer: the far side's status, its headers
// (one value a name, in the order they came) and its body in base64.
struct VaultFetched {
  int64_t status = 0;
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  std::string body;
};

// The desktop's theme as it hands it to the vault page it shows: dark or
// light, and the page's style variables by name, in the desktop's order.
struct VaultTheme {
  bool dark = true;
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
};

// A file write's refusal when the file is no longer the version the page
// read (412): the text and the digest of what is there now.
struct VaultStale {
  std::string error;
  std::string sha256;
};

// A plugin's manifest (its manifest.json, as the share reads it from a
// release and from the vault's plugins folder).
struct VaultPluginManifest {
  std::string id, name, version, minAppVersion, description, author;
  bool isDesktopOnly = false;
};

// A plugin of the community catalogue, with its figures when known.
struct VaultPluginListed {
  std::string id, name, author, description, repo;
  int64_t downloads = 0, updated = 0;
};

// GET /api/docs/vault/plugins: the catalogue, the installed plugins'
// manifests by id (in the order of their folders' names) and when the
// catalogue was read (Unix ms).
struct VaultPlugins {
  std::vector<VaultPluginListed> plugins;
  nlohmann::ordered_json installed = nlohmann::ordered_json::object();
  int64_t at = 0;
};

// POST /api/docs/vault/plugins' body: the plugin's id and the GitHub
// repository of its releases. The share takes each key in any case
// (qv/docs/vault_plugins.cpp).
struct VaultPluginInstall {
  std::string id;
  std::string repo;
};

// The bodies of the vault's operations: the path of POST
// /api/docs/vault/mkdir and /trash, the from and to of /rename and /copy.
// The share reads every operation's body as both, each key in any case
// (qv/docs/vault_changes.cpp).
struct VaultPathAsk {
  std::string path;
};
struct VaultMoveAsk {
  std::string from;
  std::string to;
};

// PUT or PATCH /api/docs/vault/settings' body: a setting given replaces the
// one kept; none keeps it.
struct VaultSettingsAsk {
  std::optional<bool> showBriefs;
};

// POST /api/docs/vault/plugins: the installed plugin's manifest.
struct VaultPluginInstalled {
  bool ok = true;
  VaultPluginManifest manifest;
};

// The index's fields the desktop reads: its layout and the folders of the
// sessions (under the parent "") and of their windows (under the session's
// folder); the share keeps the documents' notes and the names taken beside
// them, in its order.
template <class B>
struct VaultIndexField {
  static constexpr auto layout() { return base::records::defaulted("layout", B::layout); }
  static constexpr auto docs() { return base::records::defaulted("docs", B::docs); }
  static constexpr auto dirs() { return base::records::defaulted("dirs", B::dirs); }
  static constexpr auto names() { return base::records::defaulted("names", B::names); }
};
template <class B>
constexpr auto vault_index_fields() {
  using F = VaultIndexField<B>;
  return std::tuple{F::layout(), F::dirs()};
}
template <class B>
constexpr auto vault_index_share_fields() {
  using F = VaultIndexField<B>;
  return std::tuple{F::layout(), F::docs(), F::dirs(), F::names()};
}

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::VaultEntry> {
  using R = base::wire::VaultEntry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::tuple{defaulted("path", &R::path),   defaulted("folder", &R::folder),
                 defaulted("ctime", &R::ctime), defaulted("mtime", &R::mtime),
                 defaulted("size", &R::size),   omit_empty("sha256", &R::sha256),
                 omit_empty("text", &R::text)};
};

template <>
struct base::records::Decl<base::wire::VaultDirList> {
  using R = base::wire::VaultDirList;
  static constexpr std::string_view name = "DirList";
  static constexpr auto fields =
      std::tuple{defaulted("files", &R::files), defaulted("folders", &R::folders)};
};

template <>
struct base::records::Decl<base::wire::VaultSearchHit> {
  using R = base::wire::VaultSearchHit;
  static constexpr std::string_view name = "SearchHit";
  static constexpr auto fields = std::tuple{
      defaulted("path", &R::path), defaulted("line", &R::line), defaulted("snippet", &R::snippet)};
};

template <>
struct base::records::Decl<base::wire::VaultSearch> {
  using R = base::wire::VaultSearch;
  static constexpr std::string_view name = "Search";
  static constexpr auto fields = std::tuple{
      defaulted("query", &R::query), defaulted("notes", &R::notes), defaulted("hits", &R::hits)};
};

template <>
struct base::records::Decl<base::wire::VaultTag> {
  using R = base::wire::VaultTag;
  static constexpr std::string_view name = "Tag";
  static constexpr auto fields =
      std::tuple{defaulted("tag", &R::tag), defaulted("notes", &R::notes)};
};

template <>
struct base::records::Decl<base::wire::VaultTags> {
  using R = base::wire::VaultTags;
  static constexpr std::string_view name = "Tags";
  static constexpr auto fields = std::tuple{defaulted("tags", &R::tags)};
};

template <>
struct base::records::Decl<base::wire::VaultBacklink> {
  using R = base::wire::VaultBacklink;
  static constexpr std::string_view name = "Backlink";
  static constexpr auto fields =
      std::tuple{defaulted("path", &R::path), defaulted("text", &R::text)};
};

template <>
struct base::records::Decl<base::wire::VaultBacklinks> {
  using R = base::wire::VaultBacklinks;
  static constexpr std::string_view name = "Backlinks";
  static constexpr auto fields =
      std::tuple{defaulted("path", &R::path), defaulted("backlinks", &R::backlinks)};
};

template <>
struct base::records::Decl<base::wire::VaultHello> {
  using R = base::wire::VaultHello;
  static constexpr std::string_view name = "Hello";
  static constexpr auto fields =
      std::tuple{defaulted("scope", &R::scope), defaulted("every", &R::every)};
};

template <>
struct base::records::Decl<base::wire::VaultChange> {
  using R = base::wire::VaultChange;
  static constexpr std::string_view name = "Change";
  static constexpr auto fields = std::tuple{
      defaulted("kind", &R::kind), defaulted("entry", &R::entry), omit_empty("client", &R::client)};
};

template <>
struct base::records::Decl<base::wire::VaultSettings> {
  static constexpr std::string_view name = "VaultSettings";
  static constexpr auto fields =
      std::tuple{defaulted("showBriefs", &base::wire::VaultSettings::showBriefs)};
};

template <>
struct base::records::Decl<base::wire::VaultDescription> {
  using R = base::wire::VaultDescription;
  static constexpr std::string_view name = "Description";
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name),         defaulted("scope", &R::scope),
                 defaulted("layout", &R::layout),     defaulted("readToken", &R::readToken),
                 defaulted("maxNote", &R::maxNote),   defaulted("maxFile", &R::maxFile),
                 defaulted("settings", &R::settings), omit_empty("dirs", &R::dirs)};
};

template <>
struct base::records::Decl<base::wire::VaultSnapshot> {
  using R = base::wire::VaultSnapshot;
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = std::tuple{
      defaulted("scope", &R::scope), defaulted("entries", &R::entries), defaulted("at", &R::at)};
};

template <>
struct base::records::Decl<base::wire::VaultFetchAsk> {
  using R = base::wire::VaultFetchAsk;
  static constexpr std::string_view name = "FetchAsk";
  static constexpr auto fields =
      std::tuple{defaulted("url", &R::url), defaulted("method", &R::method),
                 defaulted("headers", &R::headers), defaulted("body", &R::body)};
};

template <>
struct base::records::Decl<base::wire::VaultFetched> {
  using R = base::wire::VaultFetched;
  static constexpr std::string_view name = "Fetched";
  static constexpr auto fields =
      std::tuple{defaulted("status", &R::status), defaulted("headers", &R::headers),
                 defaulted("body", &R::body)};
};

template <>
struct base::records::Decl<base::wire::VaultTheme> {
  using R = base::wire::VaultTheme;
  static constexpr std::string_view name = "VaultTheme";
  static constexpr auto fields =
      std::tuple{defaulted("dark", &R::dark), defaulted("vars", &R::vars)};
};

template <>
struct base::records::Decl<base::wire::VaultStale> {
  using R = base::wire::VaultStale;
  static constexpr std::string_view name = "Stale";
  static constexpr auto fields =
      std::tuple{base::wire::error_field(&R::error), defaulted("sha256", &R::sha256)};
};

template <>
struct base::records::Decl<base::wire::VaultPluginManifest> {
  using R = base::wire::VaultPluginManifest;
  static constexpr std::string_view name = "PluginManifest";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id),
                                            defaulted("name", &R::name),
                                            defaulted("version", &R::version),
                                            defaulted("minAppVersion", &R::minAppVersion),
                                            defaulted("description", &R::description),
                                            defaulted("author", &R::author),
                                            defaulted("isDesktopOnly", &R::isDesktopOnly)};
};

template <>
struct base::records::Decl<base::wire::VaultPluginListed> {
  using R = base::wire::VaultPluginListed;
  static constexpr std::string_view name = "CatalogEntry";
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id),           defaulted("name", &R::name),
                 defaulted("author", &R::author),   defaulted("description", &R::description),
                 defaulted("repo", &R::repo),       omit_empty("downloads", &R::downloads),
                 omit_empty("updated", &R::updated)};
};

template <>
struct base::records::Decl<base::wire::VaultPlugins> {
  using R = base::wire::VaultPlugins;
  static constexpr std::string_view name = "Plugins";
  static constexpr auto fields =
      std::tuple{defaulted("plugins", &R::plugins), defaulted("installed", &R::installed),
                 defaulted("at", &R::at)};
};

template <>
struct base::records::Decl<base::wire::VaultPluginInstall> {
  using R = base::wire::VaultPluginInstall;
  static constexpr std::string_view name = "PluginInstall";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id), defaulted("repo", &R::repo)};
};

template <>
struct base::records::Decl<base::wire::VaultPathAsk> {
  using R = base::wire::VaultPathAsk;
  static constexpr std::string_view name = "VaultPath";
  static constexpr auto fields = std::tuple{defaulted("path", &R::path)};
};

template <>
struct base::records::Decl<base::wire::VaultMoveAsk> {
  using R = base::wire::VaultMoveAsk;
  static constexpr std::string_view name = "VaultMove";
  static constexpr auto fields = std::tuple{defaulted("from", &R::from), defaulted("to", &R::to)};
};

template <>
struct base::records::Decl<base::wire::VaultSettingsAsk> {
  using R = base::wire::VaultSettingsAsk;
  static constexpr std::string_view name = "VaultSettingsAsk";
  static constexpr auto fields = std::tuple{optional_defaulted("showBriefs", &R::showBriefs)};
};

template <>
struct base::records::Decl<base::wire::VaultPluginInstalled> {
  using R = base::wire::VaultPluginInstalled;
  static constexpr std::string_view name = "PluginInstalled";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("manifest", &R::manifest)};
};

// The routes the page reads the vault by (the scope in the query, `scope`).
namespace base::wire::routes {
inline constexpr Route<NoAsk, VaultDescription> vault{"GET", "/api/docs/vault", "vault"};
inline constexpr Route<NoAsk, VaultSnapshot> vault_snapshot{"GET", "/api/docs/vault/snapshot",
                                                            "vault"};
// ?q=: the words looked for.
inline constexpr Route<NoAsk, VaultSearch> vault_search{"GET", "/api/docs/vault/search", "vault"};
inline constexpr Route<NoAsk, VaultTags> vault_tags{"GET", "/api/docs/vault/tags", "vault"};
// ?path=: the note linked to.
inline constexpr Route<NoAsk, VaultBacklinks> vault_backlinks{"GET", "/api/docs/vault/backlinks",
                                                              "vault"};
// The changes of the scope's files and folders (x-vault-client: the page
// that made it, left out of its own change stream).
inline constexpr Route<VaultPathAsk, OkAnswer> vault_mkdir{"POST", "/api/docs/vault/mkdir",
                                                           "vault"};
inline constexpr Route<VaultMoveAsk, OkAnswer> vault_rename{"POST", "/api/docs/vault/rename",
                                                            "vault"};
inline constexpr Route<VaultMoveAsk, OkAnswer> vault_copy{"POST", "/api/docs/vault/copy", "vault"};
inline constexpr Route<VaultPathAsk, OkAnswer> vault_trash{"POST", "/api/docs/vault/trash",
                                                           "vault"};
// The vault's setting: read, written whole, or changed.
inline constexpr Route<NoAsk, VaultSettings> vault_settings{"GET", "/api/docs/vault/settings",
                                                            "vault"};
inline constexpr Route<VaultSettingsAsk, VaultSettings> vault_settings_put{
    "PUT", "/api/docs/vault/settings", "vault"};
inline constexpr Route<VaultSettingsAsk, VaultSettings> vault_settings_patch{
    "PATCH", "/api/docs/vault/settings", "vault"};
// The plugins: the catalog and what is installed, an install, a removal
// (?id=).
inline constexpr Route<NoAsk, VaultPlugins> vault_plugins{"GET", "/api/docs/vault/plugins",
                                                          "vault"};
inline constexpr Route<VaultPluginInstall, VaultPluginInstalled> vault_plugins_install{
    "POST", "/api/docs/vault/plugins", "vault"};
inline constexpr Route<NoAsk, OkAnswer> vault_plugins_remove{"DELETE", "/api/docs/vault/plugins",
                                                             "vault"};
// A folder's list (?path=), an entry by its path (?path=; null when there
// is none there), the scope's changes as they come (an event stream).
inline constexpr Route<NoAsk, VaultDirList> vault_dir{"GET", "/api/docs/vault/dir", "vault"};
inline constexpr Route<NoAsk, NoAnswer> vault_stat{"GET", "/api/docs/vault/stat", "vault"};
inline constexpr Route<NoAsk, NoAnswer> vault_stream{"GET", "/api/docs/vault/stream", "vault"};
// A file of the scope by its path (escaped): its bytes; a write of the
// body's bytes (If-Match: the digest it was made from; a POST with
// ?append=1 adds them), which answers the entry written; a removal.
inline constexpr Route<NoAsk, NoAnswer> vault_file{"GET", "/api/docs/vault/file/{path...}",
                                                   "vault"};
inline constexpr Route<NoAsk, VaultEntry> vault_file_put{"PUT", "/api/docs/vault/file/{path...}",
                                                         "vault"};
inline constexpr Route<NoAsk, VaultEntry> vault_file_post{"POST", "/api/docs/vault/file/{path...}",
                                                          "vault"};
inline constexpr Route<NoAsk, OkAnswer> vault_file_remove{
    "DELETE", "/api/docs/vault/file/{path...}", "vault"};
// A plugin's request, made by the share for the owner's page.
inline constexpr Route<VaultFetchAsk, VaultFetched> vault_http{"POST", "/api/docs/vault/http",
                                                               "vault"};
}  // namespace base::wire::routes
