// SPDX-License-Identifier: MIT
// A list of names held compactly, for folders of tens of thousands of files:
// every name once in one string, and a fixed record a name with its size.
#ifndef APPDATA_SRC_FOUNDATIONS_NAME_LIST_H_
#define APPDATA_SRC_FOUNDATIONS_NAME_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appdata {

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

class NameList {
 public:
  struct Item {
    std::uint64_t size = kUnknownSize;  // the file's size, when it was measured
    std::uint32_t at = 0;               // where the name starts in the text
    std::uint32_t length = 0;
  };

  void add(std::string_view name, std::uint64_t size = kUnknownSize);
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::string_view operator[](std::size_t index) const { return nameOf(items_[index]); }
  std::string_view nameOf(const Item& item) const {
    return std::string_view(text_.data() + item.at, item.length);
  }
  std::vector<Item>& items() { return items_; }
  const std::vector<Item>& items() const { return items_; }

  // Orders the names by unsigned byte value, as std::string compares.
  void sortByBytes();
  // True when a sorted list holds `name`.
  bool holds(std::string_view name) const;
  // Each name as a string of its own, in order.
  std::vector<std::string> strings() const;
  // Gives back the room that growing left unused.
  void shrink();

  class Iterator {
   public:
    Iterator(const NameList& list, std::size_t index) : list_(&list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    Iterator& operator++() { return ++index_, *this; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const NameList* list_;
    std::size_t index_;
  };
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, items_.size()); }

 private:
  std::vector<Item> items_;
  std::string text_;
};

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_NAME_LIST_H_
