// SPDX-License-Identifier: MIT
// The test file system of tests/testfs mounted over a fresh folder for one
// test: names that compare as on the phone (case-insensitive,
// case-preserving, normalization-insensitive), calls that fail where the
// test says, or both.
#ifndef APPDATA_TESTS_SUPPORT_TEST_MOUNT_H_
#define APPDATA_TESTS_SUPPORT_TEST_MOUNT_H_

#include <sys/types.h>

#include <string>

namespace appdata_test {

// What the file system does besides passing every call through; or-ed.
enum TestMountOption : unsigned {
  kFolding = 1u << 0,  // names fold as on the phone
  kFaults = 1u << 1,   // fail() chooses calls that fail
};

class TestMount {
 public:
  // Mounts below `base`; on a machine without /dev/fuse or fusepy it stays
  // unmounted and unavailable() says why.
  TestMount(const std::string& base, unsigned options);
  // Unmounts even when the test failed; should the test process die instead,
  // the file system unmounts itself once it sees its parent gone.
  ~TestMount();
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  // Empty when mounted; otherwise why not, for the skip note.
  const std::string& unavailable() const { return why_; }
  // The mounted folder.
  const std::string& root() const { return mount_; }
  // The same files, without folding or faults.
  const std::string& backing() const { return backing_; }
  // With kFaults: replaces the failing calls by `rules` (one "CALL SUFFIX
  // ERRNO [after N]" a line, as tests/testfs/testfs.py reads them); "" for none.
  void fail(const std::string& rules);

 private:
  std::string backing_, mount_, rules_, why_;
  pid_t pid_ = -1;
};

}  // namespace appdata_test

#endif  // APPDATA_TESTS_SUPPORT_TEST_MOUNT_H_
