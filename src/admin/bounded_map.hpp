#pragma once
// Keeps an in-memory map of the panel within its bound before a new key goes in.

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tervol::admin {

// Drops every entry that `expired` says is dead; then, while the map still holds `capacity`
// entries or more, the one with the smallest `age`. Call it before inserting a new key.
template <class Map, class Expired, class Age>
void make_room(Map& map, std::size_t capacity, Expired expired, Age age) {
  std::erase_if(map, [&](const auto& item) { return expired(item.second); });
  while (!map.empty() && map.size() >= capacity) {
    auto oldest = std::min_element(map.begin(), map.end(),
                                   [&](const auto& a, const auto& b) { return age(a.second) < age(b.second); });
    map.erase(oldest);
  }
}

}  // namespace tervol::admin
