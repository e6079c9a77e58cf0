// The zero-width characters (combining marks, variation selectors) cells
// carry after their first one, each sequence stored once; a cell holds its
// 1-based index. Bounded: past 65535 sequences the marks are dropped. A
// part of its Term.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace desktop::terminal {

class MarkTable {
 public:
  // The index of these marks, 0 when the table is full.
  uint16_t intern(const uint32_t* chars, int count) {
    std::u32string key;
    for (int i = 0; i < count; ++i) key.push_back(char32_t(chars[i]));
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    if (marks_.size() >= 0xffff) return 0;
    marks_.push_back(key);
    uint16_t index = uint16_t(marks_.size());
    index_.emplace(std::move(key), index);
    return index;
  }
  const std::u32string* at(uint16_t index) const { return index ? &marks_[index - 1] : nullptr; }

 private:
  std::vector<std::u32string> marks_;
  std::unordered_map<std::u32string, uint16_t> index_;
};

}  // namespace desktop::terminal
