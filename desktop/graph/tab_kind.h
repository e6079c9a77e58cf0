// The graph tab's kind: a machine's session (empty: every session), one tab
// each; its title, and its saved form with the window it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/views/kind_types.h"
#include "desktop/graph/graph_events.h"
#include "desktop/records/saved_target.h"

namespace desktop::core {
class TabHost;
}
namespace desktop::ui {
struct MadeTab;
}

namespace desktop::graph {

struct GraphViewOptions;

struct GraphKey {
  records::SavedTarget target;
  std::string session;
};
struct SavedGraphTab {
  records::SavedTarget target;
  std::string session;
  std::optional<int64_t> window;
  friend bool operator==(const SavedGraphTab&, const SavedGraphTab&) = default;
};

struct GraphKind {
  using Key = GraphKey;
  using Saved = SavedGraphTab;
  static constexpr std::string_view saved_name = "graph";
  // What its view asks of the window, and its view's options as the
  // window's owner sets them.
  using HandsOn = core::Types<GraphViewEvent>;
  using Adjusts = core::Types<GraphViewOptions>;
  static bool same(const Key& a, const Key& b) {
    return a.target == b.target && a.session == b.session;
  }
  // "Graph(Local, \"main\")".
  static std::string debug(const Key& k);
  // "Agents · <machine>", then " › <session>" and " › <window>" when set.
  static std::string title(const Key& k, const records::TabFacts& facts);
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
  // With the window it shows; every session's tab keeps none.
  static std::optional<Saved> save(const Key& k, const records::TabFacts& facts);
  static Key key_of(const Saved& s) { return {s.target, s.session}; }
  // The window the saved tab showed.
  static records::TabFacts facts_of(const Saved& s) { return {{}, s.window, {}}; }
  static void write(records::JsonOut& o, const Saved& s);
  static base::Result<Saved> read(const records::Content& rest);
};

}  // namespace desktop::graph
