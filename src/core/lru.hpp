#pragma once
// A handful of entries, the least recently used one giving way to a new one.
// Linear search: it is meant for a few entries (a phone or two each asking
// for a display or two), where that beats any index.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kovi {

template <typename Key, typename Value, size_t capacity>
class LruList {
 public:
  // The entry of `key`, now the most recently used; null when there is none.
  Value* find(const Key& key) {
    for (auto& e : entries_)
      if (e.key == key) {
        e.used = ++uses_;
        return &e.value;
      }
    return nullptr;
  }

  // `value` as the entry of `key`, in place of its old one or else of the
  // least recently used entry when all places are taken.
  Value& put(const Key& key, Value value) {
    if (Value* v = find(key)) return *v = std::move(value);
    if (entries_.size() >= capacity)
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const Entry& a, const Entry& b) { return a.used < b.used; }));
    entries_.push_back({key, std::move(value), ++uses_});
    return entries_.back().value;
  }

  // Every entry, in no particular order; using them does not count.
  template <typename F>
  void forEach(F&& f) {
    for (auto& e : entries_) f(e.key, e.value);
  }

 private:
  struct Entry {
    Key key;
    Value value;
    uint64_t used;
  };
  std::vector<Entry> entries_;
  uint64_t uses_ = 0;
};

}  // namespace kovi
