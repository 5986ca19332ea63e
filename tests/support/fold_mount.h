// The test file system of tests/testfs, folding, mounted over a fresh folder for
// one test: names there compare as on the phone (case-insensitive,
// case-preserving, normalization-insensitive).
#ifndef APPDATA_SRC_FOLD_MOUNT_H_
#define APPDATA_SRC_FOLD_MOUNT_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "internal.h"
#include "test_util.h"

namespace appdata_test {

inline bool mountedAt(const std::string& at) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string skip, point;
    for (int i = 0; i < 4; ++i) fields >> skip;
    fields >> point;
    if (point == at) return true;
  }
  return false;
}

class FoldMount {
 public:
  explicit FoldMount(const std::string& base) : backing_(base + "/fold-backing"), mount_(base + "/fold") {
    appdata::makeDirs(backing_);
    appdata::makeDirs(mount_);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse can't be used here, so there is no folding file system to test on";
      return;
    }
    if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) {
      why_ = "Debian's python3-fusepy isn't installed (scripts/install-deps.sh), so there is no folding "
             "file system to test on";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
      ::execl("/usr/bin/python3", "python3", APPDATA_TESTFS, "--fold", backing_.c_str(),
              mount_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !mountedAt(mount_); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "the folding file system didn't mount";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!mountedAt(mount_)) why_ = "the folding file system didn't mount in time";
  }
  // Unmounts even when the test failed; should the test process die instead,
  // the file system unmounts itself once it sees its parent gone.
  ~FoldMount() {
    if (pid_ <= 0) return;
    const std::string quoted = shellQuote(mount_);
    if (std::system(("fusermount3 -u " + quoted + " 2>/dev/null || fusermount -u " + quoted +
                     " 2>/dev/null || umount -l " + quoted + " 2>/dev/null")
                        .c_str()) != 0) {
      ::kill(pid_, SIGTERM);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  FoldMount(const FoldMount&) = delete;
  FoldMount& operator=(const FoldMount&) = delete;

  // Empty when mounted; otherwise why not, for the skip note.
  const std::string& unavailable() const { return why_; }
  // A folder inside the mount.
  const std::string& root() const { return mount_; }

 private:
  std::string backing_, mount_, why_;
  pid_t pid_ = -1;
};

}  // namespace appdata_test

#endif  // APPDATA_SRC_FOLD_MOUNT_H_
