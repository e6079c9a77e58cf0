// A map from strings kept in shards that copies share: a copy takes the
// shards' pointers, and a change to it copies only the shard it falls in. So
// a look that differs from the one before in a few keys costs those keys'
// shards, not the whole map, while the look before keeps its own.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/string_hash.h"

namespace qv::docs {

template <class V>
class ShardedMap {
 public:
  using Shard = std::unordered_map<std::string, V, base::StringHash, std::equal_to<>>;
  static constexpr size_t kShards = 256;

  ShardedMap() = default;
  // A copy and the map it was copied from share every shard: a change to
  // either copies the shard first.
  ShardedMap(const ShardedMap& o) : shards_(o.shards_), size_(o.size_) { o.own_.reset(); }
  ShardedMap& operator=(const ShardedMap& o) {
    shards_ = o.shards_;
    size_ = o.size_;
    own_.reset();
    o.own_.reset();
    return *this;
  }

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
      it = s.emplace(std::string(key), V{}).first;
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

 private:
  static size_t shardOf(std::string_view key) {
    // The high bits: the shard's own table buckets by the low ones.
    return (base::StringHash{}(key) >> 48) % kShards;
  }
  Shard& mine(size_t k) {
    if (!own_[k]) {
      shards_[k] = shards_[k] ? std::make_shared<Shard>(*shards_[k]) : std::make_shared<Shard>();
      own_[k] = true;
    }
    return *shards_[k];
  }

  std::array<std::shared_ptr<Shard>, kShards> shards_;
  mutable std::bitset<kShards> own_;  // the shards this copy alone holds
  size_t size_ = 0;
};

}  // namespace qv::docs
