# SPDX-License-Identifier: MIT
# Which of the platform calls that have a fallback the library makes. Each is
# looked for in the compiler's headers, as the code uses it, and each can be
# forced off with -DAPPDATA_FORCE_NO_<NAME>=ON to build and test the path a
# platform without it takes (the apple-paths preset forces off every one that
# an iPhone lacks). The findings go into one header in the build folder,
# platform_features.h, which only the library's platform code includes.
#
#   syncfs           one sync makes a whole file system durable (Linux)
#   fallocate        an archive's blocks set aside before it is written (Linux)
#   o_path           folders opened on a walk with search permission only (Linux)
#   posix_fadvise    the kernel told a file is read from start to end
#   sync_file_range  write-back of an archive started while it is written (Linux)
#   f_fullfsync      F_FULLFSYNC: fsync leaves data in the drive's cache, and
#                    a full flush empties it (Apple)
#   renameat2        a rename that refuses to replace a file (Linux)
#   renamex_np       the same, RENAME_EXCL (Apple)
#
# APPDATA_F_FULLFSYNC_STAND_IN=ON takes Apple's way of syncing where there is
# no F_FULLFSYNC: each file synced to the drive with fsync, and one full flush
# per durability point, made here by fsync and then fdatasync, so that a trace
# tells the full flushes apart (the crash harness's power model then keeps a
# drive's cache). For tests of Apple's paths on Linux; never needed in an app.
include(CheckCXXSourceCompiles)

set(appdata_platform_features syncfs fallocate o_path posix_fadvise sync_file_range f_fullfsync
  renameat2 renamex_np)
foreach(feature IN LISTS appdata_platform_features)
  string(TOUPPER ${feature} upper)
  option(APPDATA_FORCE_NO_${upper} "Build the library as if the platform had no ${feature}" OFF)
endforeach()
option(APPDATA_F_FULLFSYNC_STAND_IN
  "Where there is no F_FULLFSYNC, sync as on Apple's systems with fsync and fdatasync standing in for it (tests)" OFF)

# Declarations are all that is looked for, so the checks only compile (an
# iOS cross build can't link and run a test program).
function(appdata_compiles result source)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${source}" ${result})
endfunction()

function(appdata_check_feature feature source)
  string(TOUPPER ${feature} upper)
  appdata_compiles(APPDATA_FOUND_${upper} "${source}")
  if(APPDATA_FORCE_NO_${upper})
    set(APPDATA_HAVE_${upper} 0 PARENT_SCOPE)
    set(state "forced off")
  elseif(APPDATA_FOUND_${upper})
    set(APPDATA_HAVE_${upper} 1 PARENT_SCOPE)
    set(state "yes")
  else()
    set(APPDATA_HAVE_${upper} 0 PARENT_SCOPE)
    set(state "no")
  endif()
  set(appdata_feature_summary "${appdata_feature_summary} ${feature} ${state};" PARENT_SCOPE)
endfunction()

set(appdata_feature_summary "")
appdata_check_feature(syncfs [[
#include <unistd.h>
int f(int fd) { return ::syncfs(fd); }
]])
appdata_check_feature(fallocate [[
#include <fcntl.h>
int f(int fd) { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096); }
]])
appdata_check_feature(o_path [[
#include <fcntl.h>
int f() { return O_PATH | O_DIRECTORY | O_NOFOLLOW; }
]])
appdata_check_feature(posix_fadvise [[
#include <fcntl.h>
int f(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }
]])
appdata_check_feature(sync_file_range [[
#include <fcntl.h>
int f(int fd) { return ::sync_file_range(fd, 0, 4096, SYNC_FILE_RANGE_WRITE); }
]])
appdata_check_feature(f_fullfsync [[
#include <fcntl.h>
int f(int fd) { return ::fcntl(fd, F_FULLFSYNC); }
]])

appdata_check_feature(renameat2 [[
#include <fcntl.h>
#include <stdio.h>
int f(const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE); }
]])
appdata_check_feature(renamex_np [[
#include <stdio.h>
int f(const char* a, const char* b) { return ::renamex_np(a, b, RENAME_EXCL); }
]])

# Not a call with a fallback but a spelling: the nanosecond times of struct
# stat are st_mtim and st_ctim (POSIX) or st_mtimespec and st_ctimespec (Apple).
appdata_compiles(APPDATA_FOUND_ST_MTIM [[
#include <sys/stat.h>
long f(const struct stat& s) { return s.st_mtim.tv_nsec + s.st_ctim.tv_nsec; }
]])
if(APPDATA_FOUND_ST_MTIM)
  set(APPDATA_HAVE_ST_MTIM 1)
else()
  set(APPDATA_HAVE_ST_MTIM 0)
endif()

# Read by the crash harness's build too (tests/crash), hence the cache.
set(APPDATA_FULL_FLUSH_STAND_IN 0 CACHE INTERNAL "")
if(APPDATA_F_FULLFSYNC_STAND_IN AND NOT APPDATA_HAVE_F_FULLFSYNC)
  set(APPDATA_FULL_FLUSH_STAND_IN 1 CACHE INTERNAL "")
  set(appdata_feature_summary "${appdata_feature_summary} F_FULLFSYNC stood in for by fsync and fdatasync;")
endif()
message(STATUS "appdata platform calls:${appdata_feature_summary}")

# Its folder is named for the tests that build the library's files themselves
# (tests/arm64).
set(APPDATA_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated CACHE INTERNAL "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/platform_features.h.in
  ${APPDATA_GENERATED_DIR}/platform_features.h @ONLY)
