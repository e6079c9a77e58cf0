// A map from strings kept in shards that copies share: a copy takes the
// shards' pointers, and a change to it copies only the shard it falls in
// (when another map still holds that shard). So
// a look that differs from the one before in a few keys costs those keys'
// shards, not the whole map, while the look before keeps its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_hash.h"
#include "qv/docs/few_threads.h"

namespace qv::docs {

// One shard: its keys' bytes one after another in one string, and a table
// of slots (open addressing, probed in turn) each holding where its key
// stands and its value. A vault's maps hold hundreds of thousands of paths
// and ids: a node and a block for each key would cost more than the keys.
// A value's place holds until the shard next changes.
template <class V>
class FlatShard {
 public:
  size_t size() const { return size_; }
  void reserve(size_t n) {
    if (n * kLoadDen > slots_.size() * kLoadNum)
      rehash(std::max(size_t{8}, (n * kLoadDen + kLoadNum - 1) / kLoadNum));
  }
  const V* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = next(i)) {
      const Slot& s = slots_[i];
      if (s.free()) return nullptr;
      if (keyOf(s) == key) return &s.value;
    }
  }
  V* find(std::string_view key) {
    return const_cast<V*>(static_cast<const FlatShard&>(*this).find(key));
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value at the key, and whether it was made (value-initialised) now.
  std::pair<V*, bool> emplace(std::string_view key) {
    if (V* v = find(key)) return {v, false};
    if ((size_ + 1) * kLoadDen > slots_.size() * kLoadNum) rehash(roomFor(size_ + 1));
    size_t i = home(key);
    while (!slots_[i].free()) i = next(i);
    Slot& s = slots_[i];
    s.at = static_cast<uint32_t>(keys_.size());
    s.len = static_cast<uint32_t>(key.size());
    s.value = V{};
    keys_.append(key);
    ++size_;
    return {&s.value, true};
  }
  bool erase(std::string_view key) {
    if (slots_.empty()) return false;
    size_t i = home(key);
    for (;; i = next(i)) {
      if (slots_[i].free()) return false;
      if (keyOf(slots_[i]) == key) break;
    }
    dead_ += slots_[i].len;
    --size_;
    // The slots after it that it stood in the way of come back toward
    // their own place: a probe never meets a gap before its key.
    for (size_t j = next(i);; j = next(j)) {
      Slot& s = slots_[j];
      if (s.free()) break;
      const size_t k = home(keyOf(s));
      const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      slots_[i] = std::move(s);
      i = j;
    }
    slots_[i] = Slot{};
    // (the bytes of keys gone, once they are half, let go)
    if (dead_ > 4096 && dead_ * 2 > keys_.size()) rehash(slots_.size());
    return true;
  }
  template <class F>
  void forEach(F&& f) const {
    for (const Slot& s : slots_)
      if (!s.free()) f(keyOf(s), s.value);
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  // At most this share of the slots taken.
  static constexpr size_t kLoadNum = 3, kLoadDen = 4;
  struct Slot {
    uint32_t at = kFree, len = 0;
    V value{};
    bool free() const { return at == kFree; }
  };
  // Room for n keys: just so, for a shard made at once; a shard that grows
  // grows by half again at least, so that each key is moved a few times.
  size_t roomFor(size_t n) const {
    return std::max(
        {size_t{8}, (n * kLoadDen + kLoadNum - 1) / kLoadNum, slots_.size() + slots_.size() / 2});
  }
  std::string_view keyOf(const Slot& s) const { return {keys_.data() + s.at, s.len}; }
  // (the hash's low half scaled to the table, for any number of slots: the
  // map picks the shard by its high bits)
  size_t home(std::string_view key) const {
    const uint64_t low = static_cast<uint32_t>(base::StringHash{}(key));
    return static_cast<size_t>((low * slots_.size()) >> 32);
  }
  size_t next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  // Every key again in a table of `room` slots, their bytes without those
  // of keys gone.
  void rehash(size_t room) {
    std::vector<Slot> old(room);
    old.swap(slots_);
    std::string bytes;
    bytes.reserve(keys_.size() - dead_);
    for (Slot& s : old) {
      if (s.free()) continue;
      const std::string_view key = keyOf(s);
      size_t i = home(key);
      while (!slots_[i].free()) i = next(i);
      slots_[i] = Slot{static_cast<uint32_t>(bytes.size()), s.len, std::move(s.value)};
      bytes.append(key);
    }
    keys_ = std::move(bytes);
    dead_ = 0;
  }

  std::string keys_;
  std::vector<Slot> slots_;
  size_t size_ = 0;
  size_t dead_ = 0;  // the bytes of keys_ of keys gone
};

template <class V>
class ShardedMap {
 public:
  using Shard = FlatShard<V>;
  static constexpr size_t kShards = 256;

  // A copy and the map it was copied from share every shard: a change to
  // either copies a shard another map still holds before changing it.
  ShardedMap() = default;

  const V* find(std::string_view key) const {
    const auto& s = shards_[shardOf(key)];
    return s ? s->find(key) : nullptr;
  }
  // The value at the key, made (value-initialised) when there is none.
  V& at(std::string_view key) {
    auto [v, made] = mine(shardOf(key)).emplace(key);
    if (made) ++size_;
    return *v;
  }
  void erase(std::string_view key) {
    size_t k = shardOf(key);
    if (!shards_[k] || !shards_[k]->contains(key)) return;
    mine(k).erase(key);
    --size_;
  }
  size_t size() const { return size_; }
  // The map of `key(i)` for every i below n, made shard by shard on a few
  // threads: what a start puts in by the hundred thousand. `put(value, i)`
  // is called for each i in order, on the value at its key (as `at` gives
  // it); `twice`, when given, tells whether any key came more than once.
  template <class Key, class Put>
  static ShardedMap made(size_t n, Key&& key, Put&& put, bool* twice = nullptr) {
    constexpr size_t kStep = 4096;
    static_assert(kShards <= 256);
    std::vector<uint8_t> shardAt(n);
    onFew((n + kStep - 1) / kStep,
          [&](size_t c) {
            for (size_t i = c * kStep; i < std::min(n, (c + 1) * kStep); ++i)
              shardAt[i] = static_cast<uint8_t>(shardOf(key(i)));
          },
          1);
    // Each shard's keys in the order they came.
    std::array<size_t, kShards + 1> from{};
    for (uint8_t k : shardAt) ++from[k + 1];
    for (size_t k = 0; k < kShards; ++k) from[k + 1] += from[k];
    std::vector<uint32_t> byShard(n);
    {
      auto next = from;
      for (size_t i = 0; i < n; ++i) byShard[next[shardAt[i]]++] = static_cast<uint32_t>(i);
    }
    ShardedMap out;
    std::array<char, kShards> met{};
    onFew(
        kShards,
        [&](size_t k) {
          if (from[k] == from[k + 1]) return;
          auto s = std::make_shared<Shard>();
          s->reserve(from[k + 1] - from[k]);
          for (size_t j = from[k]; j < from[k + 1]; ++j) {
            const size_t i = byShard[j];
            const auto& held = key(i);
            auto [v, made] = s->emplace(std::string_view(held));
            if (!made) met[k] = 1;
            put(*v, i);
          }
          out.shards_[k] = std::move(s);
        },
        1);
    for (auto& s : out.shards_)
      if (s) out.size_ += s->size();
    if (twice) *twice = std::find(met.begin(), met.end(), 1) != met.end();
    return out;
  }
  // `f(key, value)` for every key, in no order.
  template <class F>
  void forEach(F&& f) const {
    for (auto& s : shards_)
      if (s) s->forEach(f);
  }

 private:
  static size_t shardOf(std::string_view key) {
    // The high bits: the shard's own table places by the low ones.
    return (base::StringHash{}(key) >> 48) % kShards;
  }
  Shard& mine(size_t k) {
    // A map is changed only by the one that made it, before it is handed
    // on: a shard no other map holds is changed in place.
    auto& s = shards_[k];
    if (!s)
      s = std::make_shared<Shard>();
    else if (s.use_count() > 1)
      s = std::make_shared<Shard>(*s);
    return *s;
  }

  std::array<std::shared_ptr<Shard>, kShards> shards_;
  size_t size_ = 0;
};

}  // namespace qv::docs
