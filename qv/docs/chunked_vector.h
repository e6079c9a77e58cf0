// A vector kept in chunks that copies share: a copy takes the chunks'
// pointers, and a change to it copies only the chunk it falls in (when
// another vector still holds that chunk). So a table by slot that differs
// from the one before in a few slots costs those slots' chunks, made and
// let go, not a copy of every slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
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

namespace qv::docs {

// A list kept in order in chunks that copies share: a copy takes the
// chunks' pointers, and an item put in, taken out or replaced copies only
// its chunk. Two lists that share chunks are compared chunk by chunk
// (`sideBySide`), passing over the chunks both hold. Changed only by the
// one that made it, before it is handed on.
template <class T>
class ChunkedList {
  using Chunk = std::vector<T>;

 public:
  static constexpr size_t kTarget = 512, kMost = 1024;

  ChunkedList() = default;
  explicit ChunkedList(std::vector<T> all) {
    for (size_t i = 0; i < all.size(); i += kTarget) {
      const size_t end = std::min(all.size(), i + kTarget);
      chunks_.push_back(std::make_shared<const Chunk>(std::make_move_iterator(all.begin() + i),
                                                      std::make_move_iterator(all.begin() + end)));
      ends_.push_back(end);
    }
  }

  size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const {
    auto [k, at] = where(i);
    return (*chunks_[k])[at];
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    iterator() = default;
    iterator(const ChunkedList* of, size_t k, size_t at) : of_(of), k_(k), at_(at) {}
    const T& operator*() const { return (*of_->chunks_[k_])[at_]; }
    const T* operator->() const { return &**this; }
    iterator& operator++() {
      if (++at_ == of_->chunks_[k_]->size()) ++k_, at_ = 0;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& o) const { return k_ == o.k_ && at_ == o.at_; }

   private:
    const ChunkedList* of_ = nullptr;
    size_t k_ = 0, at_ = 0;
  };
  iterator begin() const { return {this, 0, 0}; }
  iterator end() const { return {this, chunks_.size(), 0}; }

  // The position of the first item not `less` than the key.
  template <class Key, class Less>
  size_t lowerBound(const Key& key, Less less) const {
    // The first chunk whose last item is not less than the key.
    size_t lo = 0, hi = chunks_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (less(chunks_[mid]->back(), key))
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == chunks_.size()) return size();
    const Chunk& c = *chunks_[lo];
    size_t at = static_cast<size_t>(std::lower_bound(c.begin(), c.end(), key, less) - c.begin());
    return start(lo) + at;
  }

  void set(size_t i, T v) {
    auto [k, at] = where(i);
    auto c = std::make_shared<Chunk>(*chunks_[k]);
    (*c)[at] = std::move(v);
    chunks_[k] = std::move(c);
  }
  void insert(size_t i, T v) {
    if (chunks_.empty()) {
      chunks_.push_back(std::make_shared<const Chunk>(1, std::move(v)));
      ends_.push_back(1);
      return;
    }
    // At the end: into the last chunk.
    auto [k, at] = i == size() ? std::pair{chunks_.size() - 1, chunks_.back()->size()} : where(i);
    auto c = std::make_shared<Chunk>(*chunks_[k]);
    c->insert(c->begin() + static_cast<std::ptrdiff_t>(at), std::move(v));
    if (c->size() > kMost) {
      // Split in two halves.
      auto half = std::make_shared<const Chunk>(std::make_move_iterator(c->begin() + kMost / 2),
                                                std::make_move_iterator(c->end()));
      c->resize(kMost / 2);
      chunks_[k] = std::move(c);
      chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(half));
      ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(k), 0);
    } else {
      chunks_[k] = std::move(c);
    }
    renumber(k);
  }
  void erase(size_t i) {
    auto [k, at] = where(i);
    if (chunks_[k]->size() == 1) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(k));
      ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      auto c = std::make_shared<Chunk>(*chunks_[k]);
      c->erase(c->begin() + static_cast<std::ptrdiff_t>(at));
      chunks_[k] = std::move(c);
    }
    renumber(k);
  }

  // Walks two lists in one order side by side, handing what only the first
  // holds, what only the second holds, and what both hold unless it is the
  // same item; a chunk both hold is passed over whole. False as soon as
  // `step` is.
  template <class Key, class Step>
  static bool sideBySide(const ChunkedList& a, const ChunkedList& b, Key key, Step step) {
    constexpr const T* none = nullptr;
    size_t ka = 0, ia = 0, kb = 0, ib = 0;
    auto more = [](const ChunkedList& l, size_t k) { return k < l.chunks_.size(); };
    auto next = [](const ChunkedList& l, size_t& k, size_t& i) {
      if (++i == l.chunks_[k]->size()) ++k, i = 0;
    };
    while (more(a, ka) || more(b, kb)) {
      if (more(a, ka) && more(b, kb)) {
        if (ia == 0 && ib == 0 && a.chunks_[ka] == b.chunks_[kb]) {
          ++ka, ++kb;
          continue;
        }
        const T& x = (*a.chunks_[ka])[ia];
        const T& y = (*b.chunks_[kb])[ib];
        if (x == y) {
          next(a, ka, ia), next(b, kb, ib);
        } else if (key(x) < key(y)) {
          if (!step(&x, none)) return false;
          next(a, ka, ia);
        } else if (key(y) < key(x)) {
          if (!step(none, &y)) return false;
          next(b, kb, ib);
        } else {
          if (!step(&x, &y)) return false;
          next(a, ka, ia), next(b, kb, ib);
        }
      } else if (more(a, ka)) {
        if (!step(&(*a.chunks_[ka])[ia], none)) return false;
        next(a, ka, ia);
      } else {
        if (!step(none, &(*b.chunks_[kb])[ib])) return false;
        next(b, kb, ib);
      }
    }
    return true;
  }

  // The chunks, shared by the lists a change did not touch them in: what is
  // worked out of a chunk may be kept while its pointer stands.
  const std::vector<std::shared_ptr<const Chunk>>& chunks() const { return chunks_; }

 private:
  size_t start(size_t k) const { return k ? ends_[k - 1] : 0; }
  // The chunk an item is in, and where in it.
  std::pair<size_t, size_t> where(size_t i) const {
    size_t k = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
    return {k, i - start(k)};
  }
  void renumber(size_t from) {
    for (size_t k = from; k < chunks_.size(); ++k) ends_[k] = start(k) + chunks_[k]->size();
  }

  std::vector<std::shared_ptr<const Chunk>> chunks_;
  std::vector<size_t> ends_;  // where each chunk ends, counted from the list's start
};

}  // namespace qv::docs
