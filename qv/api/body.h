// An answer's body as the pieces it was written in. Bytes a handler writes
// are copied into a piece of the body's own; a piece a service keeps (a
// list's encoded records) is held, not copied, and goes to the socket as it
// is, in one gathered write with the rest.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::api {

class Body {
 public:
  // Bytes that stay valid while `keep` is held.
  struct Piece {
    std::string_view bytes;
    std::shared_ptr<const void> keep;
  };

  Body() = default;
  explicit Body(std::string bytes) : tail_(std::move(bytes)) {}

  // Copies the bytes.
  void append(std::string_view bytes) { tail_.append(bytes); }
  // Room for `n` more copied bytes, so that copying them grows nothing.
  void reserve(size_t n) { tail_.reserve(tail_.size() + n); }
  // Holds the piece: its bytes are not copied.
  void append(Piece piece);

  size_t size() const { return held_ + tail_.size(); }
  bool empty() const { return size() == 0; }
  void clear();

  // Up to the first `n` bytes (a content type's guess).
  std::string front(size_t n) const;
  // The bytes of each piece in order.
  std::vector<std::string_view> views() const;
  // The pieces in order, the body's own bytes among them; the body is left
  // empty.
  std::vector<Piece> take();
  // Every byte in one string. A body of several pieces is joined once, and
  // is one piece of its own from then on.
  const std::string& str() const;

 private:
  // Makes the bytes written since the last held piece a piece of their own.
  void seal() const;

  mutable std::vector<Piece> pieces_;
  mutable size_t held_ = 0;  // the bytes of pieces_
  // What was written after the last held piece: the body's last bytes.
  mutable std::string tail_;
};

}  // namespace qv::api
