// SPDX-License-Identifier: MIT
// Copying files into an archive in two lanes: every file lands where one lane
// puts it, each digest is its own file's, and a file that isn't as listed
// fails the archive naming it, whichever lane holds it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundations/name_list.h"
#include "foundations/read_buffer.h"
#include "foundations/sha256.h"
#include "test_util.h"
#include "zip/writer.h"

using namespace appdata_test;

namespace {

class CopyFiles : public WithTempDir {
 protected:
  // Puts a file of `size` random bytes at Saves/NAME and lists it.
  void add(const std::string& name, std::size_t size, bool listSize = true) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random_());
    put(tmp / ("Saves/" + name), bytes);
    names_.add(name, listSize ? size : appdata::kUnknownSize);
  }

  appdata::ZipSources sources() const {
    appdata::ZipSources files;
    files.names = &names_;
    files.root = tmp / "Saves";
    files.entryPrefix = "Saves/";
    return files;
  }

  appdata::NameList names_;
  std::mt19937 random_{41};
};

// Sizes on both sides of a lane's share of the buffer and of the whole
// buffer, so that pairs of files end together, one long after the other, and
// in the middle of each other's pieces.
TEST_F(CopyFiles, TwoLanesWriteTheArchiveOneLaneWrites) {
  const std::size_t half = appdata::kReadSize / 2;
  const std::size_t sizes[] = {0,
                               1,
                               63,
                               64,
                               4095,
                               half - 1,
                               half,
                               half + 1,
                               5,
                               appdata::kReadSize,
                               3 * half + 17,
                               0,
                               2 * appdata::kReadSize + 1,
                               7};
  for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    add("f" + std::to_string(i) + ".bin", sizes[i]);
  }
  std::string err;
  std::vector<appdata::Sha256Digest> digests;
  // With digests the files go two at a time; without, one after another.
  ASSERT_TRUE(
      appdata::writeZipOf(tmp / "two.zip", sources(), {{"readme", "r"}}, nullptr, &digests, err))
      << err;
  ASSERT_TRUE(
      appdata::writeZipOf(tmp / "one.zip", sources(), {{"readme", "r"}}, nullptr, nullptr, err))
      << err;
  EXPECT_TRUE(slurp(tmp / "two.zip") == slurp(tmp / "one.zip"));
  ASSERT_EQ(digests.size(), names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    EXPECT_EQ(appdata::hexOf(digests[i]),
              appdata::sha256File(tmp / ("Saves/" + std::string(names_[i]))))
        << names_[i];
  }
  if (haveTool("unzip")) {
    EXPECT_EQ(run("unzip -tq " + shellQuote(tmp / "two.zip") + " >/dev/null"), 0);
  }
}

// Sources of unknown size take one lane, digests and all.
TEST_F(CopyFiles, UnknownSizesStillGiveEveryDigest) {
  add("a", 70000, false);
  add("b", 3, false);
  std::string err;
  std::vector<appdata::Sha256Digest> digests;
  ASSERT_TRUE(appdata::writeZipOf(tmp / "out.zip", sources(), {}, nullptr, &digests, err)) << err;
  EXPECT_EQ(appdata::hexOf(digests[0]), appdata::sha256File(tmp / "Saves/a"));
  EXPECT_EQ(appdata::hexOf(digests[1]), appdata::sha256File(tmp / "Saves/b"));
}

// A file in the first or the second lane, long or short, that is gone or
// isn't the size it was listed with fails the archive with its own name.
TEST_F(CopyFiles, AFileNotAsListedFailsNamingItInEitherLane) {
  struct Case {
    const char* label;
    std::size_t which;  // the file that goes wrong
    bool removed;       // gone, or grown by a byte since it was listed
  };
  const Case cases[] = {{"first lane grown", 0, false}, {"second lane grown", 1, false},
                        {"later file grown", 3, false}, {"first lane gone", 0, true},
                        {"second lane gone", 1, true},  {"long file gone", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    names_ = appdata::NameList();
    add("a", 3 * appdata::kReadSize);
    add("b", 100);
    add("c", appdata::kReadSize + 5);
    add("d", 10);
    const std::string path = tmp / ("Saves/" + std::string(names_[c.which]));
    if (c.removed) {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    } else {
      put(path, slurp(path) + "!");
    }
    std::string err;
    std::vector<appdata::Sha256Digest> digests;
    EXPECT_FALSE(appdata::writeZipOf(tmp / "out.zip", sources(), {}, nullptr, &digests, err));
    const std::string name(names_[c.which]);
    EXPECT_EQ(err, c.removed ? "couldn't read " + name + " (no such file or directory)"
                             : name + " changed while it was being read");
    EXPECT_FALSE(exists(tmp / "out.zip"));
    EXPECT_FALSE(exists(tmp / "out.zip.part"));
  }
}

}  // namespace
