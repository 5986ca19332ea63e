// SPDX-License-Identifier: MIT
// A small file system of its own for one test (tmpfs of a given size), for
// what a full disk does: mounted over a fresh folder, unmounted at the end.
#ifndef APPDATA_TESTS_SUPPORT_SMALL_DISK_H_
#define APPDATA_TESTS_SUPPORT_SMALL_DISK_H_

#include <cstdint>
#include <string>

namespace appdata_test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `mebibytes` MiB at `base` + "/small-disk". Where
  // mounting isn't allowed (not root, no mount namespace rights) it stays
  // unmounted and unavailable() says why.
  SmallDisk(const std::string& base, std::uint64_t mebibytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when mounted; otherwise why not, for the skip note.
  const std::string& unavailable() const { return why_; }
  const std::string& root() const { return root_; }
  // The bytes free on it now.
  std::uint64_t freeBytes() const;

 private:
  std::string root_, why_;
};

}  // namespace appdata_test

#endif  // APPDATA_TESTS_SUPPORT_SMALL_DISK_H_
