// SPDX-License-Identifier: MIT
// The reader against archives that other projects made to break zip readers:
// each is refused with one of the reader's reasons or read consistently, and
// unpacking writes only where it is told to.
//
// The archives are not part of the repository. The folder that holds them
// (with zip/ inside) is named by the environment variable APPDATA_CORPORA or,
// at configure time, by -DAPPDATA_CORPORA_DIR=DIR (a relative name from the
// repository); without it these tests are
// skipped with a note. APPDATA_REQUIRE_CORPORA=1 makes their absence a failure.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using appdata::checkZip;
using appdata::extractZip;
using appdata::listZip;
using appdata::ZipItem;

namespace {

#ifndef APPDATA_CORPORA_DIR
#define APPDATA_CORPORA_DIR ""
#endif

#ifndef APPDATA_SOURCE_DIR
#define APPDATA_SOURCE_DIR "."
#endif

// A relative name is taken from the repository, as scripts/test.sh runs from
// there: ctest runs this in a build folder, where it would name nothing.
std::string corporaFolder() {
  const char* named = std::getenv("APPDATA_CORPORA");
  const std::string folder =
      named != nullptr && *named != '\0' ? std::string(named) : std::string(APPDATA_CORPORA_DIR);
  if (folder.empty() || folder[0] == '/') return folder;
  return std::string(APPDATA_SOURCE_DIR) + "/" + folder;
}

const std::string kCorpora = corporaFolder() + "/zip";

// Empty when the corpora are here; otherwise what to do about it.
std::string corporaMissing() {
  std::error_code ec;
  if (!corporaFolder().empty() && fs::is_directory(kCorpora, ec)) return "";
  const std::string where = corporaFolder().empty() ? std::string("no corpora folder is named")
                                                    : "there is no folder " + kCorpora;
  return "the public zip corpora aren't here (" + where +
         "): set APPDATA_CORPORA=DIR, or configure with -DAPPDATA_CORPORA_DIR=DIR, where DIR holds "
         "zip/ "
         "(CI uses ../shared/corpora beside the repository)";
}

bool corporaRequired() {
  const char* required = std::getenv("APPDATA_REQUIRE_CORPORA");
  return required != nullptr && std::string(required) == "1";
}

// Skips the test (or fails it, when the corpora are required) without them.
#define NEEDS_CORPORA()                           \
  do {                                            \
    const std::string missing = corporaMissing(); \
    if (!missing.empty()) {                       \
      if (corporaRequired()) FAIL() << missing;   \
      GTEST_SKIP() << missing;                    \
    }                                             \
  } while (false)

std::vector<std::string> corpusArchives() {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(kCorpora, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".zip")
      found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

const std::vector<std::string> kListingReasons = {
    "the file can't be read", "it isn't a whole zip file (cut short?)", "the zip is damaged",
    "the zip is cut short",   "it uses ZIP64, which this can't read",
};

// True when `reason` is one the reader gives about the entry `name`.
bool isEntryReason(const std::string& reason, const std::string& name) {
  static const char* const kSuffixes[] = {
      " is packed in a way this can't read",
      " is cut short",
      " is damaged",
      " doesn't read back whole (its CRC differs)",
      " is encrypted, which this can't read",
  };
  if (reason == "zlib" || reason == "the zip is damaged at " + name) return true;
  for (const char* suffix : kSuffixes) {
    if (reason == name + suffix) return true;
  }
  return false;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Everything below `root`, as relative paths.
std::vector<std::string> everythingBelow(const std::string& root) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(fs::relative(it->path(), root, ec).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ZipCorpora, EveryArchiveIsRefusedOrReadConsistently) {
  NEEDS_CORPORA();
  const std::vector<std::string> archives = corpusArchives();
  ASSERT_FALSE(archives.empty()) << "no archives under " << kCorpora;
  // The Zip Slip samples aim at this file; nothing here may make it.
  const bool evilBefore = exists("/tmp/evil.txt");

  for (const std::string& zip : archives) {
    const std::string label = fs::relative(zip, kCorpora).string();
    SCOPED_TRACE(label);
    TempDir sandbox;
    const std::string out = sandbox / "out";

    std::vector<ZipItem> items;
    std::string err;
    if (!listZip(zip, items, err)) {
      std::cout << "[corpus] " << label << ": refused: " << err << "\n";
      EXPECT_TRUE(contains(kListingReasons, err)) << err;
      EXPECT_EQ(checkZip(zip, -1), err);
      std::string again;
      std::string text = "untouched";
      EXPECT_FALSE(extractZip(zip, "x", out + "/x", &text, again));
      EXPECT_EQ(again, err);
      EXPECT_EQ(text, "untouched");
      EXPECT_TRUE(everythingBelow(sandbox.path()).empty());
      continue;
    }

    const std::string check = checkZip(zip, -1);
    std::cout << "[corpus] " << label << ": " << items.size()
              << " entries, check: " << (check.empty() ? "sound" : check) << "\n";
    EXPECT_EQ(checkZip(zip, static_cast<int>(items.size())), check);

    // How often each name occurs: extraction by name takes the first.
    std::map<std::string, int> uses;
    for (const auto& item : items) ++uses[item.name];
    bool checkNamesAnEntry = check.empty();
    std::vector<std::string> expectedFiles;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ZipItem& item = items[i];
      if (!check.empty() && isEntryReason(check, item.name)) checkNamesAnEntry = true;
      // The first entry of a name is the one extraction finds.
      bool first = true;
      for (std::size_t j = 0; j < i; ++j) first = first && items[j].name != item.name;
      if (!first) continue;

      std::string text;
      std::string why;
      const bool inMemory = extractZip(zip, item.name, "", &text, why);
      const std::string dest = out + "/" + std::to_string(i);
      std::string whyFile;
      const bool onDisk = extractZip(zip, item.name, dest, nullptr, whyFile);
      expectedFiles.push_back("out/" + std::to_string(i));
      EXPECT_EQ(inMemory, onDisk) << item.name;
      EXPECT_EQ(why, whyFile) << item.name;
      if (check.empty()) {
        EXPECT_TRUE(inMemory) << item.name << ": " << why;
      }
      if (inMemory) {
        EXPECT_EQ(text.size(), item.size) << item.name;
        EXPECT_TRUE(slurp(dest) == text) << item.name << ": file and memory differ";
      } else {
        EXPECT_TRUE(isEntryReason(why, item.name)) << item.name << ": " << why;
        EXPECT_LE(slurp(dest).size(), item.size) << item.name;
      }
      // The entry the check blames fails the same way when unpacked alone.
      if (!check.empty() && uses[item.name] == 1 && isEntryReason(check, item.name) &&
          check != "zlib") {
        EXPECT_FALSE(inMemory) << item.name;
        EXPECT_EQ(why, check) << item.name;
      }
    }
    EXPECT_TRUE(checkNamesAnEntry) << check;

    // Only the destinations given were written.
    expectedFiles.push_back("out");
    std::sort(expectedFiles.begin(), expectedFiles.end());
    if (items.empty()) expectedFiles.clear();
    EXPECT_EQ(everythingBelow(sandbox.path()), expectedFiles);
  }
  if (!evilBefore) {
    EXPECT_FALSE(exists("/tmp/evil.txt"));
  }
}

// A few outcomes worth keeping as they are: the reader trusts the central
// directory, refuses data that runs into it, and never judges names.
TEST(ZipCorpora, ChosenArchivesGiveTheirKnownOutcome) {
  NEEDS_CORPORA();
  const std::pair<const char*, const char*> cases[] = {
      {"libzip-inconsistent/incons-local-magic-bad.zip", "the zip is damaged at a"},
      {"libzip-inconsistent/incons-central-crc.zip", "a doesn't read back whole (its CRC differs)"},
      {"libzip-inconsistent/incons-central-compsize-larger.zip", "the zip is damaged at a"},
      {"libzip-inconsistent/incons-eocd-magic-bad.zip", "it isn't a whole zip file (cut short?)"},
      {"libzip-inconsistent/incons-local-crc.zip", ""},
      {"libzip-inconsistent/incons-eocd64.zip", "it uses ZIP64, which this can't read"},
      {"libzip-inconsistent/incons-file-count-overflow.zip",
       "it uses ZIP64, which this can't read"},
      {"libzip-inconsistent/incons-archive-comment-longer.zip",
       "it isn't a whole zip file (cut short?)"},
      {"libzip-inconsistent/incons-archive-comment-shorter.zip", "the zip is damaged"},
      {"libzip-inconsistent/incons-gap-before-eocd.zip", "the zip is damaged"},
      {"libzip-inconsistent/incons-streamed.zip", ""},
      {"zip-slip/zip-slip.zip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string zip = kCorpora + "/" + c.first;
    if (!exists(zip)) {
      ADD_FAILURE() << "missing from the corpus";
      continue;
    }
    EXPECT_EQ(checkZip(zip, -1), c.second);
  }

  // The climbing name is listed as it is and unpacks only where it is sent.
  std::vector<ZipItem> items;
  std::string err;
  ASSERT_TRUE(listZip(kCorpora + "/zip-slip/zip-slip.zip", items, err)) << err;
  bool climbs = false;
  TempDir sandbox;
  for (const auto& item : items) {
    if (item.name.find("../") == std::string::npos) continue;
    climbs = true;
    EXPECT_TRUE(
        extractZip(kCorpora + "/zip-slip/zip-slip.zip", item.name, sandbox / "evil", nullptr, err))
        << err;
    EXPECT_EQ(slurp(sandbox / "evil").size(), item.size);
  }
  EXPECT_TRUE(climbs);
  EXPECT_EQ(everythingBelow(sandbox.path()), std::vector<std::string>{"evil"});
}

// The Zip Slip samples aim at /tmp/evil.txt; staged as move files, they are
// refused and write nothing outside the staging folder.
class ZipCorporaStaging : public WithTempDir {};

TEST_F(ZipCorporaStaging, ZipSlipSamplesAreRefusedAndWriteNothing) {
  NEEDS_CORPORA();
  const bool evilBefore = exists("/tmp/evil.txt");
  const appdata::Places p = places();
  put(p.userDir + "/a", "mine");
  put(p.stateDir + "/lock", "");  // the lock every staging takes; it stays
  for (const char* name : {"zip-slip.zip", "zip-slip-win.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = kCorpora + "/zip-slip/" + name;
    ASSERT_TRUE(exists(path)) << path;
    const auto before = everythingBelow(tmp.path());
    appdata::Staged staged;
    std::string err;
    EXPECT_FALSE(appdata::stageImport(p, path, staged, err));
    EXPECT_EQ(err, "this isn't a Quillory move file (quillory-move.txt isn't in it)");
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_EQ(everythingBelow(tmp.path()), before);
  }
  if (!evilBefore) {
    EXPECT_FALSE(exists("/tmp/evil.txt"));
  }
}

}  // namespace
