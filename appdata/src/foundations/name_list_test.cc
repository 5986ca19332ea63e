// SPDX-License-Identifier: MIT
// The compact list of names: its order is std::string's, by unsigned bytes,
// and every size stays with its name.
#include "foundations/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(NameList, SortsByUnsignedBytesKeepingEachSizeWithItsName) {
  appdata::NameList list;
  const std::vector<std::string> names = {"z", "\xc3\xa9t\xc3\xa9", "a/b", "a", "a-b", "", "ab"};
  for (std::size_t i = 0; i < names.size(); ++i) list.add(names[i], 100 + i);
  list.sortByBytes();
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(list.strings(), sorted);
  for (const appdata::NameList::Item& item : list.items()) {
    const std::string name(list.nameOf(item));
    const auto at = std::find(names.begin(), names.end(), name) - names.begin();
    EXPECT_EQ(item.size, 100u + static_cast<std::uint64_t>(at)) << name;
  }
  for (const std::string& name : names) EXPECT_TRUE(list.holds(name)) << name;
  for (const char* absent : {"b", "a/", "\xc3", "zz"}) EXPECT_FALSE(list.holds(absent)) << absent;
}

}  // namespace
