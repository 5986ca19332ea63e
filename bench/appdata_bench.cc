// SPDX-License-Identifier: MIT
// In-process timings of the library's heavy operations on a generated data set
// (see scripts/bench.sh, which makes the data and puts these next to the
// standard tools).
//
// Usage: appdata_bench --data=DIR --scratch=DIR [--max-staged=N] [Google Benchmark flags]
//   DIR/big/big.bin           one large file
//   DIR/mixed/...             many files of mixed sizes
//   DIR/small-N/...           N small files, for the growth curves
// The scratch folder should be on the same file system as a real export would
// use; it is emptied before each timed run.
#include <appdata/appdata.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "test_places.h"

namespace appdata {
void sha256ForcePortable(bool on);
const char* sha256CompressName();
std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size);
const char* crc32PathName();
void crc32ForceNarrow(bool on);
bool freeSpace(const std::string& path, std::uint64_t& bytes);
}  // namespace appdata

namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string gData;
std::string gScratch;
std::int64_t gMaxStaged = 65535;

bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void emptyFolder(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
}

std::uint64_t folderBytes(const std::string& root, const std::vector<std::string>& names) {
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    std::error_code ec;
    total += fs::file_size(root + "/" + name, ec);
  }
  return total;
}

Pairs zipSources(const std::string& root) {
  Pairs files;
  for (const std::string& name : appdata::listUserFiles(root))
    files.emplace_back("Saves/" + name, root + "/" + name);
  return files;
}

void failed(benchmark::State& state, const std::string& what) { state.SkipWithError(what.c_str()); }

void sha256FileBench(benchmark::State& state, bool portable) {
  const std::string path = gData + "/big/big.bin";
  appdata::sha256ForcePortable(portable);
  state.SetLabel(appdata::sha256CompressName());
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  for (auto _ : state) {
    if (appdata::sha256File(path).empty()) return failed(state, "can't read " + path);
  }
  appdata::sha256ForcePortable(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// zlib's CRC-32 in memory, the bound for the writer's first pass and the check.
void crc32Bench(benchmark::State& state) {
  std::vector<unsigned char> buffer(1 << 20, 0x5a);
  uLong crc = crc32(0, Z_NULL, 0);
  for (auto _ : state) {
    crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// The library's own CRC-32 in memory, on its best path or held to the
// 128-bit folding: what the writer and the read-back pay per byte.
void crc32FastBench(benchmark::State& state, bool narrow) {
  std::vector<unsigned char> buffer(1 << 20, 0x5a);
  appdata::crc32ForceNarrow(narrow);
  state.SetLabel(appdata::crc32PathName());
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = appdata::crc32Update(crc, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(crc);
  }
  appdata::crc32ForceNarrow(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void writeZipBench(benchmark::State& state) {
  const std::string root = gData + "/mixed";
  const Pairs files = zipSources(root);
  const std::uint64_t bytes = folderBytes(root, appdata::listUserFiles(root));
  const std::string out = gScratch + "/write";
  for (auto _ : state) {
    state.PauseTiming();
    emptyFolder(out);
    state.ResumeTiming();
    std::string err;
    if (!appdata::writeZip(out + "/mixed.zip", files, {}, err)) return failed(state, err);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// An archive of the mixed set written once by the library, for the readers.
const std::string& mixedZip() {
  static const std::string path = [] {
    const std::string zip = gScratch + "/mixed-read.zip";
    std::string err;
    if (!appdata::writeZip(zip, zipSources(gData + "/mixed"), {}, err)) {
      std::fprintf(stderr, "can't write %s: %s\n", zip.c_str(), err.c_str());
      return std::string();
    }
    return zip;
  }();
  return path;
}

void checkZipBench(benchmark::State& state) {
  const std::string& zip = mixedZip();
  if (zip.empty()) return failed(state, "no archive");
  std::error_code ec;
  const auto size = fs::file_size(zip, ec);
  for (auto _ : state) {
    const std::string reason = appdata::checkZip(zip, -1);
    if (!reason.empty()) return failed(state, reason);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void extractAllBench(benchmark::State& state) {
  const std::string& zip = mixedZip();
  if (zip.empty()) return failed(state, "no archive");
  std::vector<appdata::ZipItem> items;
  std::string err;
  if (!appdata::listZip(zip, items, err)) return failed(state, err);
  std::uint64_t bytes = 0;
  for (const auto& item : items) bytes += item.size;
  const std::string out = gScratch + "/extract";
  for (auto _ : state) {
    state.PauseTiming();
    emptyFolder(out);
    state.ResumeTiming();
    for (const auto& item : items) {
      if (!appdata::extractZip(zip, item.name, out + "/" + item.name, nullptr, err))
        return failed(state, err);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void writeMoveArchiveBench(benchmark::State& state) {
  const std::string root = gData + "/mixed";
  const std::uint64_t bytes = folderBytes(root, appdata::listUserFiles(root));
  const std::string out = gScratch + "/move";
  for (auto _ : state) {
    state.PauseTiming();
    emptyFolder(out);
    state.ResumeTiming();
    std::string err;
    if (!appdata::writeMoveArchive(root, "jp", out + "/move.zip", nullptr, err))
      return failed(state, err);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// What the disk allows: the same bytes read from the page cache and written
// once into one file, then fsync. No digest, no CRC, no read-back.
void diskFloorBench(benchmark::State& state) {
  const std::string root = gData + "/mixed";
  const std::vector<std::string> names = appdata::listUserFiles(root);
  const std::uint64_t bytes = folderBytes(root, names);
  const std::string out = gScratch + "/floor";
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  for (auto _ : state) {
    state.PauseTiming();
    emptyFolder(out);
    state.ResumeTiming();
    const int target = ::open((out + "/floor.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (target < 0) return failed(state, "can't create the floor file");
    for (const std::string& name : names) {
      const int source = ::open((root + "/" + name).c_str(), O_RDONLY);
      if (source < 0) return failed(state, "can't read " + name);
      for (;;) {
        const ssize_t got = ::read(source, buffer.get(), 1 << 20);
        if (got <= 0) break;
        if (::write(target, buffer.get(), static_cast<std::size_t>(got)) != got) {
          return failed(state, "short write");
        }
      }
      ::close(source);
    }
    if (::fsync(target) != 0) return failed(state, "fsync failed");
    ::close(target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

std::string smallSet(std::int64_t files) { return gData + "/small-" + std::to_string(files); }

void listUserFilesBench(benchmark::State& state) {
  const std::string root = smallSet(state.range(0));
  std::size_t found = 0;
  for (auto _ : state) {
    found = appdata::listUserFiles(root).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["files"] = static_cast<double>(found);
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(found) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A move file of the small set of this size, written once per size.
std::string moveFileOf(std::int64_t files) {
  const std::string zip = gScratch + "/move-" + std::to_string(files) + ".zip";
  std::error_code ec;
  if (fs::is_regular_file(zip, ec)) return zip;
  std::string err;
  if (!appdata::writeMoveArchive(smallSet(files), "jp", zip, nullptr, err)) {
    std::fprintf(stderr, "can't write %s: %s\n", zip.c_str(), err.c_str());
    return std::string();
  }
  return zip;
}

// Fresh places whose first-start work is done, so that a timed start does the
// import alone.
bool freshPlaces(const appdata::Places& places, const std::string& dir) {
  emptyFolder(dir);
  std::error_code ec;
  fs::create_directories(places.userDir, ec);
  fs::create_directories(places.backupDir, ec);
  appdata::atStart(places);
  return !appdata::needsWork(places);
}

void stageImportBench(benchmark::State& state) {
  const std::string zip = moveFileOf(state.range(0));
  if (zip.empty()) return failed(state, "no move file");
  const std::string dir = gScratch + "/stage";
  const appdata::Places places = appdata_test::placesBelow(dir);
  appdata::Staged staged;
  for (auto _ : state) {
    state.PauseTiming();
    if (!freshPlaces(places, dir)) return failed(state, "start-up work left over");
    staged = appdata::Staged();
    state.ResumeTiming();
    std::string err;
    if (!appdata::stageImport(places, zip, staged, err)) return failed(state, err);
  }
  state.counters["files"] = staged.fileCount;
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(staged.fileCount) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The middle entry of the move file of the small set, into memory: the cost
// of finding one entry among all the others.
void extractOneBench(benchmark::State& state) {
  const std::string zip = moveFileOf(state.range(0));
  if (zip.empty()) return failed(state, "no move file");
  std::vector<appdata::ZipItem> items;
  std::string err;
  if (!appdata::listZip(zip, items, err)) return failed(state, err);
  const std::string name = items[items.size() / 2].name;
  std::string text;
  for (auto _ : state) {
    if (!appdata::extractZip(zip, name, "", &text, err)) return failed(state, err);
  }
  state.counters["entries"] = static_cast<double>(items.size());
}

void listZipBench(benchmark::State& state) {
  const std::string zip = moveFileOf(state.range(0));
  if (zip.empty()) return failed(state, "no move file");
  std::size_t listed = 0;
  for (auto _ : state) {
    std::vector<appdata::ZipItem> items;
    std::string err;
    if (!appdata::listZip(zip, items, err)) return failed(state, err);
    listed = items.size();
  }
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(listed) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void importAtStartBench(benchmark::State& state) {
  const std::string zip = moveFileOf(state.range(0));
  if (zip.empty()) return failed(state, "no move file");
  const std::string dir = gScratch + "/import";
  const appdata::Places places = appdata_test::placesBelow(dir);
  for (auto _ : state) {
    state.PauseTiming();
    if (!freshPlaces(places, dir)) return failed(state, "start-up work left over");
    appdata::Staged staged;
    std::string err;
    if (!appdata::stageImport(places, zip, staged, err) ||
        !appdata::requestImport(places, staged, true, err)) {
      return failed(state, "staging failed: " + err);
    }
    state.ResumeTiming();
    const std::string sentence = appdata::atStart(places);
    benchmark::DoNotOptimize(sentence);
  }
  state.counters["files"] = static_cast<double>(state.range(0));
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Pruning a folder of 500 backups by a policy that keeps ten of them: the
// listing, the pins and what waits read once, then 490 removals, each made
// durable before the next.
void pruneBench(benchmark::State& state, bool dryRun) {
  const std::string dir = gScratch + "/prune";
  const appdata::Places places = appdata_test::placesBelow(dir);
  const int count = static_cast<int>(state.range(0));
  appdata::RetentionPolicy policy;
  policy.keepOther = 10;
  const auto fill = [&] {
    emptyFolder(places.backupDir);
    for (int i = 0; i < count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "quillory-backup-2026%04d-000000-nightly.zip", i);
      std::FILE* out = std::fopen((places.backupDir + "/" + name).c_str(), "wb");
      if (out == nullptr) return false;
      std::fputs("a backup", out);
      std::fclose(out);
    }
    return true;
  };
  if (!fill()) return failed(state, "the backups can't be made");
  for (auto _ : state) {
    appdata::Pruned pruned;
    std::string err;
    if (dryRun) {
      if (!appdata::planPruning(places, policy, pruned, err)) return failed(state, err);
    } else {
      state.PauseTiming();
      if (!fill()) return failed(state, "the backups can't be made");
      state.ResumeTiming();
      // Its log lines, one a backup, go nowhere: the results are printed there.
      std::fflush(stdout);
      const int saved = ::dup(STDOUT_FILENO);
      const int nowhere = ::open("/dev/null", O_WRONLY);
      ::dup2(nowhere, STDOUT_FILENO);
      const bool done = appdata::pruneBackups(places, policy, pruned, err);
      std::fflush(stdout);
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
      ::close(nowhere);
      if (!done) return failed(state, err);
    }
    benchmark::DoNotOptimize(pruned);
  }
  state.counters["backups"] = static_cast<double>(count);
}

// One look at the free space of the file system under the scratch folder:
// what every backup, move file, staging and restore adds before it writes.
void freeSpaceBench(benchmark::State& state) {
  const std::string path = gScratch + "/not-there-yet/a.zip";
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    benchmark::DoNotOptimize(appdata::freeSpace(path, bytes));
    benchmark::DoNotOptimize(bytes);
  }
}

bool takeFlag(const char* arg, const char* name, std::string& value) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0) return false;
  value = arg + length;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string maxStaged;
    if (takeFlag(argv[i], "--max-staged=", maxStaged)) {
      gMaxStaged = std::atoll(maxStaged.c_str());
    } else if (!takeFlag(argv[i], "--data=", gData) && !takeFlag(argv[i], "--scratch=", gScratch)) {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (gData.empty() || gScratch.empty()) {
    std::fprintf(stderr, "usage: %s --data=DIR --scratch=DIR [benchmark flags]\n", argv[0]);
    return 2;
  }
  // Work in a folder of our own, so the clean-up can't reach anything else.
  gScratch += "/appdata-bench-" + std::to_string(::getpid());
  std::error_code ec;
  fs::create_directories(gScratch, ec);

  auto timed = [](benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
  };
  if (isDir(gData + "/big")) {
    timed(benchmark::RegisterBenchmark("sha256File/best", sha256FileBench, false));
    timed(benchmark::RegisterBenchmark("sha256File/portable", sha256FileBench, true));
  }
  timed(benchmark::RegisterBenchmark("crc32/memory", crc32Bench))->Unit(benchmark::kMicrosecond);
  timed(benchmark::RegisterBenchmark("crc32/best", crc32FastBench, false))
      ->Unit(benchmark::kMicrosecond);
  timed(benchmark::RegisterBenchmark("crc32/narrow", crc32FastBench, true))
      ->Unit(benchmark::kMicrosecond);
  if (isDir(gData + "/mixed")) {
    timed(benchmark::RegisterBenchmark("writeZip/mixed", writeZipBench));
    timed(benchmark::RegisterBenchmark("checkZip/mixed", checkZipBench));
    timed(benchmark::RegisterBenchmark("extractAll/mixed", extractAllBench));
    timed(benchmark::RegisterBenchmark("writeMoveArchive/mixed", writeMoveArchiveBench));
    timed(benchmark::RegisterBenchmark("diskFloor/mixed", diskFloorBench));
  }
  std::vector<std::int64_t> sizes;
  for (const auto& item : fs::directory_iterator(gData, ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("small-", 0) == 0) sizes.push_back(std::stoll(name.substr(6)));
  }
  std::sort(sizes.begin(), sizes.end());
  for (std::int64_t files : sizes) {
    timed(benchmark::RegisterBenchmark("listUserFiles", listUserFilesBench))->Arg(files);
    // A move file holds at most 65,535 entries (no ZIP64), so staging and
    // import stop below that; --max-staged keeps long runs short.
    if (files > 65535 || files > gMaxStaged) continue;
    timed(benchmark::RegisterBenchmark("extractOne", extractOneBench))
        ->Arg(files)
        ->Unit(benchmark::kMicrosecond);
    timed(benchmark::RegisterBenchmark("listZip", listZipBench))
        ->Arg(files)
        ->Unit(benchmark::kMicrosecond);
    const int repetitions = files >= 10000 ? 1 : 3;
    timed(benchmark::RegisterBenchmark("stageImport", stageImportBench))
        ->Arg(files)
        ->Iterations(1)
        ->Repetitions(repetitions);
    timed(benchmark::RegisterBenchmark("importAtStart", importAtStartBench))
        ->Arg(files)
        ->Iterations(1)
        ->Repetitions(repetitions);
  }
  // The backup policy's costs: a pruning of 500 backups to ten, what it
  // reads without removing anything, and one look at the free space.
  timed(benchmark::RegisterBenchmark("pruneBackups", pruneBench, false))->Arg(500)->Iterations(3);
  timed(benchmark::RegisterBenchmark("planPruning", pruneBench, true))
      ->Arg(500)
      ->Unit(benchmark::kMicrosecond);
  timed(benchmark::RegisterBenchmark("freeSpace", freeSpaceBench))->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(gScratch, ignored);
  return 0;
}
