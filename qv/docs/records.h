// The JSON forms of the package's records, declared once: a document's
// metadata as answered (the stored form adds the note's digest, store.cpp),
// links, the folder tree and a relayout's report (the vault's entries and
// changes are base/wire/vault.h's).
#pragma once

#include "base/record.h"
#include "base/wire/docs.h"
#include "qv/docs/links.h"
#include "qv/docs/migrate.h"
#include "qv/docs/store.h"
#include "qv/docs/tree.h"
#include "qv/docs/vault_api.h"

template <>
struct base::records::Decl<qv::docs::Meta> {
  using R = qv::docs::Meta;
  static constexpr auto fields = std::tuple{defaulted("id", &R::ID),
                                            defaulted("title", &R::Title),
                                            omit_empty("session", &R::Session),
                                            omit_empty("window", &R::Window),
                                            omit_empty("windowName", &R::WindowName),
                                            omit_empty("pane", &R::Pane),
                                            omit_empty("paneId", &R::PaneID),
                                            omit_empty("agent", &R::Agent),
                                            omit_empty("agentSession", &R::AgentSession),
                                            omit_empty("agentCwd", &R::AgentCwd),
                                            defaulted("source", &R::Source),
                                            omit_empty("name", &R::Name),
                                            defaulted("createdAt", &R::CreatedAt),
                                            omit_empty("updatedAt", &R::UpdatedAt),
                                            defaulted("version", &R::Version),
                                            defaulted("size", &R::Size),
                                            defaulted("fileName", &R::FileName),
                                            omit_empty("folder", &R::Folder),
                                            omit_empty("path", &R::Path),
                                            omit_empty("vaultFolder", &R::VaultFolder),
                                            omit_empty("origin", &R::Origin),
                                            omit_empty("sha256", &R::SHA256)};
};

namespace qv::docs {
// A record's stored form: the answered one and the note's digest.
inline constexpr auto kStoredMeta =
    std::tuple_cat(base::records::Decl<Meta>::fields,
                   std::tuple{base::records::omit_empty("noteSha256", &Meta::noteHash)});
}  // namespace qv::docs

template <>
struct base::records::Decl<qv::docs::Link> {
  using R = qv::docs::Link;
  // Each key's member, by name.
  struct Names {
    static constexpr auto target = &R::Target;
    static constexpr auto heading = &R::Heading;
    static constexpr auto alias = &R::Alias;
    static constexpr auto embed = &R::Embed;
    static constexpr auto line = &R::Line;
  };
  static constexpr auto fields = base::wire::doc_link_fields<Names>();
};

// Written after its link's fields.
template <>
struct base::records::Decl<qv::docs::OutLink> {
  using R = qv::docs::OutLink;
  static constexpr auto fields = base::wire::doc_link_to_fields<base::wire::DocLinkToNamesOf<R>>();
};

// Written after its document's fields.
template <>
struct base::records::Decl<qv::docs::Backlink> {
  using R = qv::docs::Backlink;
  static constexpr auto fields =
      base::wire::doc_backlink_fields<base::wire::DocBacklinkNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::docs::Node> {
  using R = qv::docs::Node;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::Name), omit_empty("docs", &R::Docs),
                 omit_empty("children", &R::Children), defaulted("count", &R::Count)};
};

template <>
struct base::records::Decl<qv::docs::MigrateReport> {
  using R = qv::docs::MigrateReport;
  static constexpr auto fields =
      std::tuple{defaulted("root", &R::Root),      defaulted("moved", &R::Moved),
                 defaulted("dirs", &R::Dirs),      defaulted("numbered", &R::Numbered),
                 omit_empty("record", &R::Record), omit_empty("missing", &R::Missing),
                 omit_empty("copy", &R::Copy)};
};

namespace qv::docs {

// The list and the refusal of a save over this share's metadata
// (base/wire/docs.h).
struct DocsShare {
  using Meta = docs::Meta;
  using Docs = std::vector<Meta>;
  using Folders = std::vector<std::string>;
  using Size = size_t;
};

}  // namespace qv::docs
