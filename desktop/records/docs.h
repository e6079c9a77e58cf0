// The share's kept documents (/api/docs): a document's metadata, the list of
// all documents, a document with its text, and its links and backlinks. A
// `Doc` and a `Backlink` carry the metadata's keys at their own level. And
// the machine vault's index as the desktop reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/docs.h"
#include "base/wire/vault.h"
#include "desktop/records/record.h"

namespace desktop::records {

struct DocMeta {
  std::string id;  // 24 lower-case hex digits; one path segment in the routes
  std::string title;
  std::string session;
  std::string windowName;
  std::string agent;
  std::string source;     // how the document came in ("cli", "vault", "app")
  int64_t createdAt = 0;  // Unix ms
  int64_t updatedAt = 0;
  uint64_t version = 0;  // raised by every save
  uint64_t size = 0;     // bytes of the text
  std::string fileName;
  std::string folder;  // levels joined by "/"; empty at the top
  std::string path;    // the folder, "/" and the title
};

template <>
struct Decl<DocMeta> {
  static constexpr std::string_view name = "DocMeta";
  static constexpr auto fields = record_fields(
      required("id", &DocMeta::id), defaulted("title", &DocMeta::title),
      defaulted("session", &DocMeta::session), defaulted("windowName", &DocMeta::windowName),
      defaulted("agent", &DocMeta::agent), defaulted("source", &DocMeta::source),
      defaulted("createdAt", &DocMeta::createdAt), defaulted("updatedAt", &DocMeta::updatedAt),
      defaulted("version", &DocMeta::version), defaulted("size", &DocMeta::size),
      defaulted("fileName", &DocMeta::fileName), defaulted("folder", &DocMeta::folder),
      defaulted("path", &DocMeta::path));
};

// The list and the refusal of a save are declared with the share's
// (base/wire/docs.h), over this reader's metadata.
struct DocsClient {
  using Meta = DocMeta;
  using Docs = std::vector<Meta>;
  using Folders = std::optional<std::vector<std::string>>;
  using Size = uint64_t;
};
using DocList = base::wire::DocListOf<DocsClient>;

// One outgoing link of a document: [[target#heading|alias]], "!" for an embed.
struct DocLink {
  std::string target;
  std::string heading;
  std::string alias;
  bool embed = false;
  std::string line;
  std::optional<DocMeta> to;  // the document the target names, when one does
};

template <>
struct Decl<DocLink> {
  static constexpr std::string_view name = "DocLink";
  static constexpr auto fields = std::apply(
      [](const auto&... f) { return record_fields(f...); },
      std::tuple_cat(base::wire::doc_link_fields<base::wire::DocLinkNamesOf<DocLink>>(),
                     base::wire::doc_link_to_fields<base::wire::DocLinkToNamesOf<DocLink>>()));
};

// GET /api/docs/<id>: the text beside the metadata's keys.
struct Doc {
  std::string content;
  DocMeta meta;
};

template <>
struct Decl<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr auto fields =
      std::apply([](const auto&... f) { return record_fields(f...); },
                 base::wire::doc_text_fields<base::wire::DocTextNamesOf<Doc>>());
  static constexpr auto inner = &Doc::meta;
};

// A document that links to this one, with the line of its first such link.
struct Backlink {
  std::string line;
  DocMeta meta;
};

template <>
struct Decl<Backlink> {
  static constexpr std::string_view name = "Backlink";
  static constexpr auto fields =
      std::apply([](const auto&... f) { return record_fields(f...); },
                 base::wire::doc_backlink_fields<base::wire::DocBacklinkNamesOf<Backlink>>());
  static constexpr auto inner = &Backlink::meta;
};

using DocLinks = base::wire::DocLinksOf<DocLink, Backlink>;

// The 409 body of a save that met a newer version.
using DocConflictReply = base::wire::DocConflictOf<DocsClient>;

// <home>/vault/machine/.qv/index.json, the part the desktop reads: its
// layout and the folders of sessions (under the parent "") and of their
// windows (under the session's folder), relative to the vault root
// (declared with the share's, base/wire/vault.h).
struct VaultIndex {
  uint32_t layout = 0;
  std::map<std::string, std::map<std::string, std::string>> dirs;
  friend bool operator==(const VaultIndex&, const VaultIndex&) = default;
};

template <>
struct Decl<VaultIndex> {
  static constexpr std::string_view name = "VaultIndex";
  struct Names {
    static constexpr auto layout = &VaultIndex::layout;
    static constexpr auto dirs = &VaultIndex::dirs;
  };
  static constexpr auto fields = std::apply([](const auto&... f) { return record_fields(f...); },
                                            base::wire::vault_index_fields<Names>());
};

inline size_t match_doc_meta_key(std::string_view key) {
  return match_key<DocMeta>(key);
}

}  // namespace desktop::records
