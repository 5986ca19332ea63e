// SPDX-License-Identifier: MIT
#include "foundations/name_list.h"

#include <algorithm>
#include <cstring>

namespace appdata {

namespace {

// Compares as unsigned bytes whatever the signedness of char.
bool bytesBefore(std::string_view a, std::string_view b) {
  // Compares the shared length first; on a tie the shorter name goes first, so "a" comes before
  // "ab".
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
}

}  // namespace

void NameList::add(std::string_view name, std::uint64_t size) {
  Item item;
  item.size = size;
  // Taken before the append, so it is where this name will start: "ab" then "c" get 0 and 2.
  // Offsets are 32 bits wide, which limits the text to 4 GiB.
  item.at = static_cast<std::uint32_t>(text_.size());
  item.length = static_cast<std::uint32_t>(name.size());
  text_.append(name);
  items_.push_back(item);
}

void NameList::sortByBytes() {
  // Only the records move; the text stays put, so offsets remain valid and sizes follow their
  // names.
  std::sort(items_.begin(), items_.end(),
            [this](const Item& a, const Item& b) { return bytesBefore(nameOf(a), nameOf(b)); });
}

bool NameList::holds(std::string_view name) const {
  const auto found = std::lower_bound(items_.begin(), items_.end(), name,
                                      [this](const Item& item, std::string_view wanted) {
                                        return bytesBefore(nameOf(item), wanted);
                                      });
  // The search yields the first name not before the wanted one, which may be a different name.
  return found != items_.end() && nameOf(*found) == name;
}

std::vector<std::string> NameList::strings() const {
  std::vector<std::string> names;
  names.reserve(items_.size());
  for (const Item& item : items_) names.emplace_back(nameOf(item));
  return names;
}

void NameList::shrink() {
  items_.shrink_to_fit();
  text_.shrink_to_fit();
}

}  // namespace appdata
