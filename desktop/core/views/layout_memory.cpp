/*
 * Weighs one reading of a window against what was seen and saved for it, and answers with an
 * action for the caller to carry out. The decision depends on its three arguments alone.
 */
#include "desktop/core/views/layout_memory.h"

#include "base/fs.h"
#include "desktop/core/local/home.h"

namespace desktop::core {

std::string layouts_json_path() {
  return base::join(desktop_dir(), "layouts.json");
}

LayoutAction decide_layout_action(const WindowLayout& reading,
                                  const std::optional<SeenLayout>& seen,
                                  const std::optional<records::SavedLayout>& saved) {
  using Kind = LayoutAction::Kind;
  if (reading.zoomed || reading.width != reading.client_width) return {};
  // At most 2 rows may be lacking: for a client of 50 rows, heights 48 to 50 pass, 47 and 51
  // don't.
  if (reading.height > reading.client_height || reading.client_height - reading.height >= 3)
    return {};
  LayoutAction remember{Kind::Remember,
                        {reading.layout, reading.width, reading.height, reading.panes}};
  // This comes before the saved layout, so a change made at an unchanged size is remembered and
  // not overwritten by the older text.
  if (seen && seen->width == reading.width && seen->height == reading.height)
    return seen->layout == reading.layout ? LayoutAction{} : remember;
  if (saved && saved->panes == reading.panes)
    return saved->layout == reading.layout ? LayoutAction{} : LayoutAction{Kind::PutBack, *saved};
  return remember;
}

}  // namespace desktop::core
