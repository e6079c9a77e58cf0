// What the operating system commands libvterm leaves to us set: the title
// (OSC 0 and 2 reach us as libvterm's title property), the colours a
// program set (OSC 4, 10-12, 104, 110-112), the hyperlink table with the
// link the pen holds (OSC 8); clipboard writes (OSC 52) and colour queries
// go out as events. A part of its Term, under the same lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/terminal/vt/cell.h"
#include "desktop/terminal/vt/events.h"

namespace desktop::terminal {

struct Hyperlink {
  std::string id;  // the program's id parameter, or empty
  std::string uri;
};

class OscState {
 public:
  explicit OscState(EventListener* listener) : listener_(listener) {}

  // One command (its text between OSC and ST); false for a number this
  // terminal does not follow.
  bool handle(std::string_view command);
  // A full reset: no link open, the program's colours dropped.
  void reset();

  void set_title(std::string title) {
    title_ = std::move(title);
    announce_title();
  }
  // Tells the listener the title (or that there is none).
  void announce_title() const;
  const std::string& title() const { return title_; }

  // A colour the program set, or none.
  std::optional<Rgb> color(uint16_t index) const {
    return index < kPaletteSize ? colors_[index] : std::nullopt;
  }
  // The link of a cell's `link` index, or none for 0.
  const Hyperlink* hyperlink(uint32_t link) const { return link ? &links_[link - 1] : nullptr; }
  // The link new cells get (0: none).
  uint32_t active_link() const { return active_link_; }

 private:
  void emit(TermEvent e) const { listener_->on_event(std::move(e)); }
  void palette_colors(std::string_view rest);
  void dynamic_colors(std::string_view rest, int first);
  void open_link(std::string_view rest);
  uint32_t add_link(std::string id, std::string_view uri, size_t bytes);
  void clipboard(std::string_view rest);

  EventListener* listener_;
  std::string title_;
  std::optional<Rgb> colors_[kPaletteSize];
  std::vector<Hyperlink> links_;
  std::unordered_map<std::string, uint32_t> link_index_;
  size_t link_bytes_ = 0;
  uint32_t active_link_ = 0;
};

}  // namespace desktop::terminal
