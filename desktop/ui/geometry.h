// Points, sizes, bounds, edges and corners in logical pixels.
#pragma once

#include <algorithm>

namespace desktop::ui {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Bounds {
  Point origin;
  Size size;
  friend bool operator==(const Bounds&, const Bounds&) = default;

  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
  // Half-open: the right and bottom edges are outside.
  bool contains(Point p) const {
    return p.x >= origin.x && p.y >= origin.y && p.x < right() && p.y < bottom();
  }
  Bounds intersect(const Bounds& o) const {
    float l = std::max(left(), o.left()), t = std::max(top(), o.top());
    float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
  }
  bool intersects(const Bounds& o) const { return !intersect(o).empty(); }
  Bounds inset(float top_, float right_, float bottom_, float left_) const {
    return {
        {origin.x + left_, origin.y + top_},
        {std::max(0.f, size.width - left_ - right_), std::max(0.f, size.height - top_ - bottom_)}};
  }
  Bounds translated(Point d) const { return {origin + d, size}; }
};

template <class T>
struct EdgesOf {
  T top{}, right{}, bottom{}, left{};
  friend bool operator==(const EdgesOf&, const EdgesOf&) = default;
};
using Edges = EdgesOf<float>;

struct Corners {
  float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
  friend bool operator==(const Corners&, const Corners&) = default;
  bool zero() const {
    return top_left == 0 && top_right == 0 && bottom_right == 0 && bottom_left == 0;
  }
  static Corners all(float r) { return {r, r, r, r}; }
};

}  // namespace desktop::ui
