// The sub-verbs of `qv doc` beyond sending, listing and printing: moving and
// removing documents, folders, migration into the vault and back, and where
// a pane's documents go.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/wire/docs.h"
#include "qv/docs/migrate.h"
#include "qv/docs/store.h"
#include "qv/state/state.h"

namespace qv::cli {

// How the doc verbs print and read texts: a text users typed in Go's %q
// form; a document's metadata as the share answered it (a value of another
// type reads as none, a creation time with a fraction cut), and a refusal's
// text ("" when there is none).
namespace doctext {
std::string quoted(const std::string& s);
docs::Meta metaOf(const nlohmann::ordered_json& j);
std::string errorOf(const nlohmann::ordered_json& j);
}  // namespace doctext

// The pane a document is sent from: TMUX_PANE, or PSMUX_SESSION:TMUX_PANE.
std::string docPaneRef();

// The share's list of documents as the doc verbs read it (base/wire/docs.h):
// each document kept whole as the share wrote it, and a list that is not
// one told from an empty one.
struct DocsKept {
  using Meta = nlohmann::ordered_json;
  using Docs = std::optional<std::vector<Meta>>;
  using Folders = std::vector<std::string>;
  using Size = int64_t;
};
using KeptList = base::wire::DocListOf<DocsKept>;

int docMove(const std::vector<std::string>& words, const std::string& title);
int docRemove(const std::vector<std::string>& words, bool json);
int docFolder(const std::string& verb, const std::vector<std::string>& words);
int docMigrate(bool undo, bool json);
std::string migrateSummary(const std::string& flat, const std::string& vault,
                           const docs::MigrateReport& migration,
                           const docs::MigrateReport& relayout);

// Where a pane's documents go (base/wire/docs.h).
using DocPlace = base::wire::DocPlace;
nlohmann::ordered_json toJSON(const DocPlace& p);

struct HereFound {
  DocPlace place;
  std::optional<state::Agent> share;
  std::vector<nlohmann::ordered_json> docs;  // the share's, in its order
  std::string error;                         // empty when found
};
HereFound docHerePlace();
int docHere(bool json);

}  // namespace qv::cli
