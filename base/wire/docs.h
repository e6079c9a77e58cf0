// The documents routes' records around a document's metadata: the list
// (GET /api/docs) and the refusal of a save that met a newer version (409 on
// PUT /api/docs/<id>). The metadata itself is each side's (the share keeps
// and answers more of it than the desktop reads), so these are templates
// over a small table of each side's types: `N::Meta`, the list of documents
// (`N::Docs`: the command line keeps each whole and tells a list that is
// not one), the folders (`N::Folders`: the share writes a list always, the
// desktop takes none when absent) and the size limit's number.
//
// Then the bodies the clients send (a document made or saved, moved, a
// folder made or moved), the answers of the folder routes and of a
// document's links, and the answers of `qv doc` that print these records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

template <class N>
struct DocListOf {
  typename N::Docs docs;  // newest first
  typename N::Folders folders;
  typename N::Size maxSize = 0;  // the largest text the share takes, in bytes
};

// What the desktop reads of the refusal.
template <class R>
constexpr auto doc_conflict_fields() {
  return std::tuple{base::records::required("doc", &R::doc)};
}

template <class N>
struct DocConflictOf {
  typename N::Meta doc;  // the version the machine has
};

// The refusal as the share writes it: its text, then the document.
template <class N>
struct DocConflictAnswerOf {
  std::string error;
  typename N::Meta doc;
};

// A document's text beside its metadata's keys (GET /api/docs/<id>), and a
// save's body (PUT /api/docs/<id>, the desktop sends the text alone).
template <class B>
constexpr auto doc_text_fields() {
  return std::tuple{base::records::defaulted("content", B::content)};
}
template <class R>
struct DocTextNamesOf {
  static constexpr auto content = &R::content;
};

struct DocText {
  std::string content;
};

// POST /api/docs's body, which PUT's shares (its title, text and version).
// The share takes who sent it and the pane it came from only from its own
// machine. The title and the text are always written; the rest when set.
struct DocBody {
  struct FromFile {  // a pane's file read by the share as the text
    std::string pane, path;
  };
  std::string title, content, name, session, paneId, agent, source, copyOf, folder, origin;
  std::optional<int64_t> baseVersion;
  std::optional<FromFile> fromFile;
};

// PATCH /api/docs/<id>'s body: a folder given (empty is the top) moves the
// document, a title given renames it.
struct DocPatch {
  std::optional<std::string> folder;
  std::optional<std::string> title;
};

// POST /api/docs/folders's body and POST /api/docs/folders/move's.
struct DocFolderPath {
  std::string path;
};
struct DocFolderMove {
  std::string from, to;
};

// The folder routes' answers, written in ascending order of their keys:
// GET's list, a removal's (and a document's deletion's) ok, a folder made
// and a folder moved with the count of documents it took.
template <class N>
struct DocFoldersOf {
  typename N::Folders folders;
};
struct DocOk {
  bool ok = true;
};
struct DocFolderMade {
  bool ok = true;
  std::string path;
};
struct DocFolderMoved {
  int64_t moved = 0;
  bool ok = true;
  std::string path;
};

// GET /api/docs/<id>/links: a link's fields ([[target#heading|alias]], "!"
// for an embed, and the line it stands on), then the document it names when
// one does; a backlink is a document's metadata and then the line of its
// first link here. Each side binds its own records to these fields.
template <class B>
constexpr auto doc_link_fields() {
  using base::records::omit_empty;
  return std::tuple{base::records::defaulted("target", B::target),
                    omit_empty("heading", B::heading), omit_empty("alias", B::alias),
                    omit_empty("embed", B::embed), omit_empty("line", B::line)};
}
template <class R>
struct DocLinkNamesOf {
  static constexpr auto target = &R::target;
  static constexpr auto heading = &R::heading;
  static constexpr auto alias = &R::alias;
  static constexpr auto embed = &R::embed;
  static constexpr auto line = &R::line;
};
template <class B>
constexpr auto doc_link_to_fields() {
  return std::tuple{optional_omit_empty("to", B::to)};
}
template <class R>
struct DocLinkToNamesOf {
  static constexpr auto to = &R::to;
};
template <class B>
constexpr auto doc_backlink_fields() {
  return std::tuple{base::records::defaulted("line", B::line)};
}
template <class R>
struct DocBacklinkNamesOf {
  static constexpr auto line = &R::line;
};

template <class L, class B>
struct DocLinksOf {
  std::vector<L> links;
  std::vector<B> backlinks;
};

// What `qv doc here --json` prints: where a pane's documents go, and how
// many are there. A refusal names the pane's fields alone (`doc_place_pane`).
struct DocPlace {
  std::string session;
  int64_t window = 0;
  std::string windowName;
  int64_t pane = 0;
  std::string paneId;
  std::string agent;
  std::string qvKey;
  std::string vault;
  std::string vaultFolder;
  bool migrated = false;
  int64_t count = 0;
};

// `qv doc ls --json`: the documents, each as the share gave it, and the
// folders; with --by, the view as well (the documents null when none).
template <class M>
struct DocListed {
  std::vector<M> docs;
  std::vector<std::string> folders;
};
template <class M, class V>
struct DocViewed {
  std::string by;
  std::optional<std::vector<M>> docs;
  std::vector<std::string> folders;
  V view;
};

// `qv doc rm --json`: what was removed.
struct DocGone {
  std::string id, title, folder;
};
struct DocRemoved {
  bool ok = true;
  std::vector<DocGone> removed;
};
// Its refusals beside their error: a word that names no document, and a
// removal that failed after the ones before it.
struct DocUnknown {
  std::string doc;
};
struct DocNotRemoved {
  std::string doc;
  std::vector<DocGone> removed;
};

// What a client that keeps only the new document's id reads of POST
// /api/docs's answer (the document's metadata): none unless it is a text.
struct DocAdded {
  std::optional<std::string> id;
};

// `qv doc migrate --json`: the relayout's report and the migration's (or
// the undo's), in ascending order of their keys; a failure writes the
// reports so far beside its error.
template <class R>
struct DocMigrated {
  bool ok = true;
  R relayout;
  R report;
  // The texts still in the outbox, by title: the next share keeps them.
  std::vector<std::string> waiting;
};

// The sidecar of a text in the outbox (<name>.json beside it), which `qv
// doc` writes while no share runs and the share reads when it takes the
// text in: its title and folder, the pane it came from, and the name the
// text had where it came from when the entry's own name is only the
// writer's. The share also takes a session and an agent a local program
// gives; the command line writes neither.
struct DocSidecar {
  std::string agent;
  std::string folder;
  std::string name;
  std::string paneId;
  std::string session;
  std::string title;
};

}  // namespace base::wire

template <class N>
struct base::records::Decl<base::wire::DocListOf<N>> {
  using R = base::wire::DocListOf<N>;
  static constexpr std::string_view name = "DocList";
  static constexpr auto fields =
      std::tuple{defaulted("docs", &R::docs), optional_defaulted("folders", &R::folders),
                 defaulted("maxSize", &R::maxSize)};
};

template <class N>
struct base::records::Decl<base::wire::DocConflictOf<N>> {
  using R = base::wire::DocConflictOf<N>;
  static constexpr std::string_view name = "Conflict";
  static constexpr auto fields = base::wire::doc_conflict_fields<R>();
};

template <class N>
struct base::records::Decl<base::wire::DocConflictAnswerOf<N>> {
  using R = base::wire::DocConflictAnswerOf<N>;
  static constexpr std::string_view name = "DocConflict";
  static constexpr auto fields = std::tuple_cat(std::tuple{defaulted("error", &R::error)},
                                                base::wire::doc_conflict_fields<R>());
};

template <>
struct base::records::Decl<base::wire::DocText> {
  static constexpr std::string_view name = "DocText";
  static constexpr auto fields =
      base::wire::doc_text_fields<base::wire::DocTextNamesOf<base::wire::DocText>>();
};

template <>
struct base::records::Decl<base::wire::DocBody::FromFile> {
  using R = base::wire::DocBody::FromFile;
  static constexpr std::string_view name = "FromFile";
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::pane), defaulted("path", &R::path)};
};

template <>
struct base::records::Decl<base::wire::DocBody> {
  using R = base::wire::DocBody;
  static constexpr std::string_view name = "DocBody";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{defaulted("title", &R::title)},
      base::wire::doc_text_fields<base::wire::DocTextNamesOf<R>>(),
      std::tuple{omit_empty("name", &R::name), omit_empty("session", &R::session),
                 omit_empty("paneId", &R::paneId), omit_empty("agent", &R::agent),
                 omit_empty("source", &R::source), omit_empty("copyOf", &R::copyOf),
                 omit_empty("folder", &R::folder), omit_empty("origin", &R::origin),
                 omit_empty("baseVersion", &R::baseVersion), omit_empty("fromFile", &R::fromFile)});
};

template <>
struct base::records::Decl<base::wire::DocPatch> {
  using R = base::wire::DocPatch;
  static constexpr std::string_view name = "DocPatch";
  static constexpr auto fields =
      std::tuple{omit_empty("folder", &R::folder), omit_empty("title", &R::title)};
};

template <>
struct base::records::Decl<base::wire::DocFolderPath> {
  static constexpr std::string_view name = "DocFolderPath";
  static constexpr auto fields = std::tuple{defaulted("path", &base::wire::DocFolderPath::path)};
};

template <>
struct base::records::Decl<base::wire::DocFolderMove> {
  using R = base::wire::DocFolderMove;
  static constexpr std::string_view name = "DocFolderMove";
  static constexpr auto fields = std::tuple{defaulted("from", &R::from), defaulted("to", &R::to)};
};

template <class N>
struct base::records::Decl<base::wire::DocFoldersOf<N>> {
  using R = base::wire::DocFoldersOf<N>;
  static constexpr std::string_view name = "DocFolders";
  static constexpr auto fields = std::tuple{defaulted("folders", &R::folders)};
};

template <>
struct base::records::Decl<base::wire::DocOk> {
  static constexpr std::string_view name = "DocOk";
  static constexpr auto fields = std::tuple{defaulted("ok", &base::wire::DocOk::ok)};
};

template <>
struct base::records::Decl<base::wire::DocFolderMade> {
  using R = base::wire::DocFolderMade;
  static constexpr std::string_view name = "DocFolderMade";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("path", &R::path)};
};

template <>
struct base::records::Decl<base::wire::DocFolderMoved> {
  using R = base::wire::DocFolderMoved;
  static constexpr std::string_view name = "DocFolderMoved";
  static constexpr auto fields = std::tuple{defaulted("moved", &R::moved), defaulted("ok", &R::ok),
                                            defaulted("path", &R::path)};
};

template <class L, class B>
struct base::records::Decl<base::wire::DocLinksOf<L, B>> {
  using R = base::wire::DocLinksOf<L, B>;
  static constexpr std::string_view name = "DocLinks";
  static constexpr auto fields =
      std::tuple{defaulted("links", &R::links), defaulted("backlinks", &R::backlinks)};
};

namespace base::wire {

// A place's fields in groups: the pane (which a refusal of `qv doc here`
// names, with its key), its agent, its key, and where its documents go.
constexpr auto doc_place_pane_fields() {
  using R = DocPlace;
  using base::records::defaulted;
  return std::tuple{defaulted("session", &R::session), defaulted("window", &R::window),
                    defaulted("windowName", &R::windowName), defaulted("pane", &R::pane),
                    defaulted("paneId", &R::paneId)};
}
constexpr auto doc_place_agent_fields() {
  return std::tuple{base::records::omit_empty("agent", &DocPlace::agent)};
}
constexpr auto doc_place_key_fields() {
  return std::tuple{base::records::omit_empty("qvKey", &DocPlace::qvKey)};
}
constexpr auto doc_place_vault_fields() {
  using R = DocPlace;
  using base::records::defaulted;
  return std::tuple{defaulted("vault", &R::vault), defaulted("vaultFolder", &R::vaultFolder),
                    defaulted("migrated", &R::migrated), defaulted("count", &R::count)};
}

// The pane's fields of a place, which a refusal of `qv doc here` names.
inline constexpr auto doc_place_pane =
    std::tuple_cat(doc_place_pane_fields(), doc_place_key_fields());

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::DocPlace> {
  static constexpr std::string_view name = "DocPlace";
  static constexpr auto fields =
      std::tuple_cat(base::wire::doc_place_pane_fields(), base::wire::doc_place_agent_fields(),
                     base::wire::doc_place_key_fields(), base::wire::doc_place_vault_fields());
};

template <class M>
struct base::records::Decl<base::wire::DocListed<M>> {
  using R = base::wire::DocListed<M>;
  static constexpr std::string_view name = "DocListed";
  static constexpr auto fields =
      std::tuple{defaulted("docs", &R::docs), defaulted("folders", &R::folders)};
};

template <class M, class V>
struct base::records::Decl<base::wire::DocViewed<M, V>> {
  using R = base::wire::DocViewed<M, V>;
  static constexpr std::string_view name = "DocViewed";
  static constexpr auto fields =
      std::tuple{defaulted("by", &R::by), defaulted("docs", &R::docs),
                 defaulted("folders", &R::folders), defaulted("view", &R::view)};
};

template <>
struct base::records::Decl<base::wire::DocGone> {
  using R = base::wire::DocGone;
  static constexpr std::string_view name = "DocGone";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id), defaulted("title", &R::title),
                                            defaulted("folder", &R::folder)};
};

template <>
struct base::records::Decl<base::wire::DocRemoved> {
  using R = base::wire::DocRemoved;
  static constexpr std::string_view name = "DocRemoved";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("removed", &R::removed)};
};

template <>
struct base::records::Decl<base::wire::DocUnknown> {
  using R = base::wire::DocUnknown;
  static constexpr std::string_view name = "DocUnknown";
  static constexpr auto fields = std::tuple{defaulted("doc", &R::doc)};
};

template <>
struct base::records::Decl<base::wire::DocNotRemoved> {
  using R = base::wire::DocNotRemoved;
  static constexpr std::string_view name = "DocNotRemoved";
  static constexpr auto fields =
      std::tuple{defaulted("doc", &R::doc), defaulted("removed", &R::removed)};
};

template <>
struct base::records::Decl<base::wire::DocAdded> {
  using R = base::wire::DocAdded;
  static constexpr std::string_view name = "DocAdded";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id)};
};

template <class M>
struct base::records::Decl<base::wire::DocMigrated<M>> {
  using R = base::wire::DocMigrated<M>;
  static constexpr std::string_view name = "DocMigrated";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("relayout", &R::relayout),
                 defaulted("report", &R::report), omit_empty("waiting", &R::waiting)};
};

template <>
struct base::records::Decl<base::wire::DocSidecar> {
  using R = base::wire::DocSidecar;
  static constexpr std::string_view name = "DocSidecar";
  static constexpr auto fields =
      std::tuple{omit_empty("agent", &R::agent),     defaulted("folder", &R::folder),
                 omit_empty("name", &R::name),       defaulted("paneId", &R::paneId),
                 omit_empty("session", &R::session), defaulted("title", &R::title)};
};

// The documents' routes. Their answers are the page's own types yet (a
// list or a document the share writes in an order of its own).
namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> docs{"GET", "/api/docs", "docs"};
inline constexpr Route<DocBody, NoAnswer> docs_new{"POST", "/api/docs", "docs"};
// ?link=&from=: the document a link names.
inline constexpr Route<NoAsk, NoAnswer> docs_resolve{"GET", "/api/docs/resolve", "docs"};
inline constexpr Route<NoAsk, NoAnswer> docs_folders{"GET", "/api/docs/folders", "docs"};
inline constexpr Route<DocFolderPath, NoAnswer> docs_folder_new{"POST", "/api/docs/folders",
                                                                "docs"};
// ?path=: the folder, removed only when empty.
inline constexpr Route<NoAsk, NoAnswer> docs_folder_remove{"DELETE", "/api/docs/folders", "docs"};
inline constexpr Route<DocFolderMove, NoAnswer> docs_folder_move{"POST", "/api/docs/folders/move",
                                                                 "docs"};
// A document by its id: its record or its text, a save (409 on a version
// that is not the machine's), a move or a new title, its removal, its links.
inline constexpr Route<NoAsk, NoAnswer> doc{"GET", "/api/docs/{id:hex24}", "docs"};
inline constexpr Route<DocText, NoAnswer> doc_save{"PUT", "/api/docs/{id:hex24}", "docs"};
inline constexpr Route<DocPatch, NoAnswer> doc_move{"PATCH", "/api/docs/{id:hex24}", "docs"};
inline constexpr Route<NoAsk, DocOk> doc_remove{"DELETE", "/api/docs/{id:hex24}", "docs"};
inline constexpr Route<NoAsk, NoAnswer> doc_links{"GET", "/api/docs/{id:hex24}/links", "docs"};
}  // namespace base::wire::routes
