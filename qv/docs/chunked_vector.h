// A vector kept in chunks that copies share: a copy takes the chunks'
// pointers, and a change to it copies only the chunk it falls in (when
// another vector still holds that chunk). So a table by slot that differs
// from the one before in a few slots costs those slots' chunks, made and
// let go, not a copy of every slot.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qv::docs {

template <class T>
class ChunkedVector {
 public:
  static constexpr size_t kChunk = 1024;

  ChunkedVector() = default;
  ChunkedVector(size_t n, const T& v) { assign(n, v); }

  size_t size() const { return size_; }
  const T& operator[](size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
  // The slot to change, its chunk made this vector's own first.
  T& at(size_t i) { return mine(i / kChunk)[i % kChunk]; }
  void set(size_t i, T v) { at(i) = std::move(v); }

  void assign(size_t n, const T& v) {
    chunks_.clear();
    size_ = 0;
    resize(n, v);
  }
  // Slots past the end come as `v`; slots cut off are let go.
  void resize(size_t n, const T& v = T{}) {
    const size_t chunks = (n + kChunk - 1) / kChunk;
    if (n < size_) {
      chunks_.resize(chunks);
      // What stands past the end in the last chunk is let go too.
      if (n % kChunk)
        for (size_t i = n % kChunk; i < kChunk; ++i) mine(chunks - 1)[i] = T{};
      size_ = n;
      return;
    }
    for (size_t i = size_; i < n && i % kChunk; ++i) at(i) = v;
    while (chunks_.size() < chunks) chunks_.push_back(std::make_shared<std::vector<T>>(kChunk, v));
    size_ = n;
  }

 private:
  std::vector<T>& mine(size_t k) {
    // A vector is changed only by the one that made it, before it is handed
    // on: a chunk no other vector holds is changed in place.
    auto& c = chunks_[k];
    if (c.use_count() > 1) c = std::make_shared<std::vector<T>>(*c);
    return *c;
  }

  std::vector<std::shared_ptr<std::vector<T>>> chunks_;
  size_t size_ = 0;
};

}  // namespace qv::docs
