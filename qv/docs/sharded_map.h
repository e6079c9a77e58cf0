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
#include <unordered_map>
#include <vector>

#include "base/string_hash.h"
#include "qv/docs/few_threads.h"

namespace qv::docs {

// A map's key in one block of its length: 8 bytes in the entry where a
// string takes 32 and often a block besides (the maps of a large vault hold
// hundreds of thousands of paths and ids).
class ShardKey {
 public:
  explicit ShardKey(std::string_view s) : bytes_(new char[sizeof(uint32_t) + s.size()]) {
    const auto n = static_cast<uint32_t>(s.size());
    std::memcpy(bytes_.get(), &n, sizeof n);
    std::memcpy(bytes_.get() + sizeof n, s.data(), s.size());
  }
  ShardKey(const ShardKey& o) : ShardKey(o.view()) {}
  ShardKey(ShardKey&&) noexcept = default;
  ShardKey& operator=(const ShardKey& o) { return *this = ShardKey(o); }
  ShardKey& operator=(ShardKey&&) noexcept = default;
  std::string_view view() const noexcept {
    uint32_t n;
    std::memcpy(&n, bytes_.get(), sizeof n);
    return {bytes_.get() + sizeof n, n};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT

  // (noexcept: the entries keep no hash of their own)
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
    size_t operator()(const ShardKey& k) const noexcept { return (*this)(k.view()); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

 private:
  std::unique_ptr<char[]> bytes_;
};

template <class V>
class ShardedMap {
 public:
  using Shard = std::unordered_map<ShardKey, V, ShardKey::Hash, ShardKey::Equal>;
  static constexpr size_t kShards = 256;

  // A copy and the map it was copied from share every shard: a change to
  // either copies a shard another map still holds before changing it.
  ShardedMap() = default;

  const V* find(std::string_view key) const {
    const auto& s = shards_[shardOf(key)];
    if (!s) return nullptr;
    auto it = s->find(key);
    return it == s->end() ? nullptr : &it->second;
  }
  // The value at the key, made (value-initialised) when there is none.
  V& at(std::string_view key) {
    Shard& s = mine(shardOf(key));
    auto it = s.find(key);
    if (it == s.end()) {
      it = s.emplace(ShardKey(key), V{}).first;
      ++size_;
    }
    return it->second;
  }
  void erase(std::string_view key) {
    size_t k = shardOf(key);
    if (!shards_[k] || !shards_[k]->contains(key)) return;
    Shard& s = mine(k);
    s.erase(s.find(key));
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
            const std::string_view at = held;
            auto it = s->find(at);
            if (it == s->end())
              it = s->emplace(ShardKey(at), V{}).first;
            else
              met[k] = 1;
            put(it->second, i);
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
      if (s)
        for (auto& [k, v] : *s) f(k.view(), v);
  }

 private:
  static size_t shardOf(std::string_view key) {
    // The high bits: the shard's own table buckets by the low ones.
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
