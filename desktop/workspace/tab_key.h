// A tab's kind as the window holds it: declared here, defined by the table
// of the kinds (tab_kind.h), so that workspace.h, which every workspace
// file precompiles, includes no family's header.
#pragma once

#include <memory>

namespace desktop::workspace {

// What a tab shows and what it saves as (tab_kind.h: the table of the
// kinds, which only the files that look at kinds include).
struct TabKind;
struct SavedTab;

// A tab's kind, held out of line so that what holds a tab needs no
// family's header: a value (copied; never empty: a terminal tab's
// kind until one is given).
class TabKey {
 public:
  TabKey();
  TabKey(const TabKind& kind);
  TabKey(const TabKey& other);
  TabKey& operator=(const TabKey& other);
  TabKey& operator=(const TabKind& kind);
  ~TabKey();

  const TabKind& operator*() const { return *kind_; }
  const TabKind* operator->() const { return kind_.get(); }
  operator const TabKind&() const { return *kind_; }

 private:
  std::unique_ptr<TabKind> kind_;
};

}  // namespace desktop::workspace
