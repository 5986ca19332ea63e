// SPDX-License-Identifier: MIT
#include "test_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "test_util.h"

namespace appdata_test {
namespace {

// Runs the Python file system as a child process, waits until the kernel lists its mount, and at
// the end unmounts it and reaps the child. The constructor returns early with why_ set when
// something it needs is missing, and the destructor acts only when pid_ names a child. fail()
// reaches the running file system through the rules file given on its command line.
bool mountedAt(const std::string& at) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string skip, point;
    // The mount point is the fifth field of a mountinfo line.
    for (int i = 0; i < 4; ++i) fields >> skip;
    fields >> point;
    if (point == at) return true;
  }
  return false;
}

}  // namespace

TestMount::TestMount(const std::string& base, unsigned options)
    : backing_(base + "/testfs-backing"), mount_(base + "/testfs") {
  std::error_code ec;
  std::filesystem::create_directories(backing_, ec);
  std::filesystem::create_directories(mount_, ec);
  std::vector<std::string> args = {"python3", APPDATA_TESTFS};
  if (options & kFolding) args.push_back("--fold");
  if (options & kFaults) {
    rules_ = base + "/testfs-rules.txt";
    put(rules_, "");
    args.insert(args.end(), {"--faults", rules_});
  }
  args.insert(args.end(), {backing_, mount_});
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_ = "/dev/fuse can't be used here, so there is no test file system to mount";
    return;
  }
  if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) {
    why_ =
        "Debian's python3-fusepy isn't installed (scripts/install-deps.sh), so there is no test "
        "file system to mount";
    return;
  }
  // These pointers lead into `args`, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
    ::execv("/usr/bin/python3", argv.data());
    ::_exit(127);
  }
  // Waits about 10 seconds at most: 200 rounds of 50 ms.
  for (int i = 0; i < 200 && !mountedAt(mount_); ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has ended and been reaped, so the destructor must not signal or wait for this
      // pid.
      pid_ = -1;
      why_ = "the test file system didn't mount";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // pid_ stays set here, so the destructor still stops a child that was too slow.
  if (!mountedAt(mount_)) why_ = "the test file system didn't mount in time";
}

TestMount::~TestMount() {
  if (pid_ <= 0) return;
  const std::string quoted = shellQuote(mount_);
  // The child is signalled only if all three commands fail; otherwise the unmount is what ends it,
  // and the wait below collects it.
  if (std::system(("fusermount3 -u " + quoted + " 2>/dev/null || fusermount -u " + quoted +
                   " 2>/dev/null || umount -l " + quoted + " 2>/dev/null")
                      .c_str()) != 0) {
    ::kill(pid_, SIGTERM);
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void TestMount::fail(const std::string& rules) {
  ASSERT_FALSE(rules_.empty()) << "the test file system was mounted without kFaults";
  put(rules_, rules);
}

}  // namespace appdata_test
