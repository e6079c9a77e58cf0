// The record of a window's tabs and what the window's parts read of it: the
// tabs in strip order (the parts' reads hand their answers to the panes
// here), the active tab, the tabs closed this run, the pane that flashes
// after it took the focus, and the lookups of the active tab, the focused
// pane and a pane by id or by a `PaneRef`, with the tabs' saved form. The
// parts reach it through their interfaces' `tab_list`; the flows that
// change which tab or pane is where are the tabs' part's (`WindowTabs`,
// window_tabs.h), which holds the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/workspace/pane_ref.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

struct Tab;
struct TermPane;

class TabList {
 public:
  TabList(const TabList&) = delete;
  TabList& operator=(const TabList&) = delete;

  const std::vector<Tab>& all() const { return tabs_; }
  std::vector<Tab>& all() { return tabs_; }
  std::optional<size_t> active() const { return active_; }
  // The tabs closed this run, the newest last.
  const std::vector<SavedTab>& closed() const { return closed_; }
  // The pane that flashes after it took the focus in a tab of several.
  std::optional<uint32_t> flashing() const { return flash_; }

  // The active tab, that tab when it holds terminals, and its focused pane
  // (its first when the focus names none of them).
  Tab* active_tab();
  const Tab* active_tab() const;
  Tab* active_term_tab();
  const Tab* active_term_tab() const;
  TermPane* focused_pane();
  const TermPane* focused_pane() const;
  // The machine and session of the focused pane; none for a local shell.
  std::optional<std::pair<SavedTarget, std::string>> focused_target() const;
  // A pane of any tab by its id.
  TermPane* pane(uint32_t id);
  // What a path that acts on a share pane later captures of it, and the
  // pane such a reference names while it still shows what it did.
  std::optional<PaneRef> pane_ref(uint32_t id) const;
  TermPane* pane_of(const PaneRef& ref);
  const TermPane* pane_of(const PaneRef& ref) const;
  // The client names of the panes that show that session of the machine (a
  // new one takes another).
  std::vector<std::string> client_names(const SavedTarget& target,
                                        const std::string& session) const;

  // The saved forms: of one tab (none for a kind that is not saved or a
  // terminal tab without a saved pane), and of the window's tabs with the
  // active one (else the saved tab before it).
  static std::optional<SavedTab> saved_tab_of(const Tab& tab);
  SavedTabs to_saved() const;

 protected:
  TabList();
  ~TabList();
  TabList(TabList&&) noexcept;
  TabList& operator=(TabList&&) noexcept;

  std::vector<Tab> tabs_;
  std::optional<size_t> active_;
  std::vector<SavedTab> closed_;
  std::optional<uint32_t> flash_;
};

}  // namespace desktop::workspace
