// Cache keys made of raw bytes: every field that changes what is drawn goes in
// as it lies in memory (formatting numbers into text each frame costs more
// than the lookup the key serves). A string goes in after its length, so two
// keys whose fields differ never come out the same.
#pragma once

#include <string>
#include <type_traits>

#include "desktop/ui/color.h"
#include "desktop/ui/geometry.h"

namespace desktop::ui::key {

template <class T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T>
void put(std::string& k, T v) {
  k.append(reinterpret_cast<const char*>(&v), sizeof v);
}
inline void put(std::string& k, const std::string& s) {
  put(k, s.size());
  k += s;
}
inline void put(std::string& k, const Hsla& c) {
  put(k, c.h), put(k, c.s), put(k, c.l), put(k, c.a);
}
inline void put(std::string& k, const Point& p) {
  put(k, p.x), put(k, p.y);
}
inline void put(std::string& k, const Bounds& b) {
  put(k, b.origin);
  put(k, b.size.width), put(k, b.size.height);
}

}  // namespace desktop::ui::key
