// SPDX-License-Identifier: MIT
// What each operation costs in full flushes (foundations/sync.h): a fixed
// number, however many files it writes. A full flush empties the drive's
// cache (F_FULLFSYNC on a phone, tens of milliseconds each); a sync to the
// drive costs little, and where the drive keeps no cache every sync is a
// full flush.
#include <appdata/appdata.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundations/sync.h"
#include "self_trace.h"
#include "test_places.h"
#include "test_util.h"

namespace {

using appdata_test::placesBelow;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::TempDir;

// The full flushes of export, backup, staging, import and restore, in that
// order, as they run one after another below `root`.
struct Costs {
  std::uint64_t exported = 0, backedUp = 0, staged = 0, imported = 0, restored = 0;
};

// `files` small saves in folders of ten.
void putSaves(const std::string& dir, int files, const std::string& content) {
  for (int i = 0; i < files; ++i) {
    put(dir + "/d" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".sav",
        content + std::to_string(i));
  }
}

// An old edition's folder exported, the user folder backed up, the move file
// staged and imported at a start; then the user's own files changed and the
// backup restored at the next start: every one of the `files` files is
// written, moved in or put back at each step.
Costs costsOf(const std::string& root, int files) {
  const appdata::Places places = placesBelow(root);
  putSaves(root + "/old", files, "moved ");
  putSaves(places.userDir + "/mine", files, "mine ");
  put(places.stateDir + "/backup-before-0.7.0.txt", "made earlier");
  Costs costs;
  std::string err;
  auto flushesOf = [](auto&& work) {
    const std::uint64_t before = appdata::fullFlushes();
    work();
    return appdata::fullFlushes() - before;
  };

  const std::string moveFile = root + "/move.zip";
  costs.exported = flushesOf([&] {
    EXPECT_TRUE(appdata::writeMoveArchive(root + "/old", "jp", moveFile, nullptr, err)) << err;
  });
  std::string backup;
  costs.backedUp = flushesOf([&] {
    backup = appdata::backup(places, "kept", err);
    EXPECT_FALSE(backup.empty()) << err;
  });
  appdata::Staged staged;
  costs.staged =
      flushesOf([&] { EXPECT_TRUE(appdata::stageImport(places, moveFile, staged, err)) << err; });
  EXPECT_TRUE(appdata::requestImport(places, staged, false, err)) << err;
  costs.imported = flushesOf([&] { appdata::atStart(places); });
  EXPECT_EQ(slurp(places.userDir + "/d0/f0.sav"), "moved 0");

  putSaves(places.userDir + "/mine", files, "changed ");
  EXPECT_TRUE(appdata::requestRestore(places, backup, err)) << err;
  costs.restored = flushesOf([&] { appdata::atStart(places); });
  EXPECT_EQ(slurp(places.userDir + "/mine/d0/f0.sav"), "mine 0");
  return costs;
}

// The same number for 10 files as for 1,000, and a handful at that: the
// state files each operation writes (a journal, a request, a record), never
// one per file.
TEST(FullFlushes, EachOperationMakesAFixedNumberWhateverItsFiles) {
  TempDir few, many;
  const Costs ten = costsOf(few.path(), 10);
  const Costs thousand = costsOf(many.path(), 1000);
  struct Row {
    const char* operation;
    std::uint64_t ten, thousand, atMost;
  };
  const std::vector<Row> rows = {
      {"export", ten.exported, thousand.exported, 8},
      {"backup", ten.backedUp, thousand.backedUp, 8},
      {"staging", ten.staged, thousand.staged, 12},
      {"import at a start", ten.imported, thousand.imported, 24},
      {"restore at a start", ten.restored, thousand.restored, 24},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.ten, row.thousand) << row.operation;
    EXPECT_GE(row.ten, 1u) << row.operation;
    EXPECT_LE(row.thousand, row.atMost) << row.operation;
    std::printf("full flushes: %-18s %3llu for 10 files, %3llu for 1,000 (%s)\n", row.operation,
                static_cast<unsigned long long>(row.ten),
                static_cast<unsigned long long>(row.thousand),
                appdata::driveKeepsCache() ? "the drive keeps a cache" : "every sync a full flush");
  }
}

// Run under strace by the test below: every operation on 10 files, leaving
// the full flushes it counted in the target's count.txt.
TEST(FullFlushes, DISABLED_EveryOperationForTrace) {
  const std::string root = appdata_test::traceTarget();
  const std::uint64_t before = appdata::fullFlushes();
  costsOf(root + "/work", 10);  // and the requests between them
  put(root + "/count.txt", std::to_string(appdata::fullFlushes() - before));
}

// The count sees every full flush the system is asked for: nothing reaches
// the platform's call but through it.
TEST(FullFlushes, TheCountIsWhatTheSystemWasAskedFor) {
  TempDir dir;
  const appdata_test::Trace trace =
      appdata_test::traceSelf("FullFlushes.DISABLED_EveryOperationForTrace", dir.path(),
                              "-e trace=fsync,fdatasync,syncfs,fcntl");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_EQ(trace.status, 0) << trace.output;
  // Where the drive keeps a cache, fdatasync stands in for F_FULLFSYNC after
  // each fsync that is one; elsewhere every sync empties the drive's cache.
  std::size_t asked = trace.count("syncfs") + trace.count("fdatasync");
  if (!appdata::driveKeepsCache()) asked += trace.count("fsync");
  for (const appdata_test::TracedCall& call : trace.of("fcntl")) {
    if (call.args.size() > 1 && call.args[1] == "F_FULLFSYNC") ++asked;
  }
  EXPECT_EQ(std::to_string(asked), slurp(dir / "count.txt")) << trace.log;
}

}  // namespace
