// SPDX-License-Identifier: MIT
#include "small_disk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace appdata_test {

// Mounts a tmpfs capped at a given size and detaches it at the end, with an empty why_ telling the
// destructor that there is a mount to detach.
SmallDisk::SmallDisk(const std::string& base, std::uint64_t mebibytes)
    : root_(base + "/small-disk") {
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  const std::string options = "size=" + std::to_string(mebibytes) + "m,mode=0755";
  if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = std::string("a small tmpfs can't be mounted here (") + std::strerror(errno) +
           "): the tests of a full disk need root";
  }
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH lets the unmount go through even while a file there is open.
  if (why_.empty()) ::umount2(root_.c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::freeBytes() const {
  struct statvfs info;
  if (::statvfs(root_.c_str(), &info) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes; the cast makes the product 64-bit.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace appdata_test
