#include "qv/api/body.h"

#include <algorithm>
#include <utility>

namespace qv::api {

void Body::seal() const {
  if (tail_.empty()) return;
  auto own = std::make_shared<const std::string>(std::move(tail_));
  tail_.clear();
  held_ += own->size();
  pieces_.push_back({*own, own});
}

void Body::append(Piece piece) {
  if (piece.bytes.empty()) return;
  seal();
  held_ += piece.bytes.size();
  pieces_.push_back(std::move(piece));
}

void Body::clear() {
  pieces_.clear();
  held_ = 0;
  tail_.clear();
}

std::string Body::front(size_t n) const {
  std::string out;
  for (std::string_view v : views()) {
    if (out.size() >= n) break;
    out.append(v.substr(0, n - out.size()));
  }
  return out;
}

std::vector<std::string_view> Body::views() const {
  std::vector<std::string_view> out;
  out.reserve(pieces_.size() + 1);
  for (const Piece& p : pieces_) out.push_back(p.bytes);
  if (!tail_.empty()) out.push_back(tail_);
  return out;
}

std::vector<Body::Piece> Body::take() {
  seal();
  std::vector<Piece> out = std::exchange(pieces_, {});
  held_ = 0;
  return out;
}

const std::string& Body::str() const {
  if (!pieces_.empty()) {
    std::string all;
    all.reserve(size());
    for (std::string_view v : views()) all.append(v);
    pieces_.clear();
    held_ = 0;
    tail_ = std::move(all);
  }
  return tail_;
}

}  // namespace qv::api
