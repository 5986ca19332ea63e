// SPDX-License-Identifier: MIT
// Two entries unpacked at once: the same bytes, digests and reasons as one
// entry after the other, on lengths around the pieces they are read in.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundations/files.h"
#include "foundations/sha256.h"
#include "move_fixtures.h"
#include "test_util.h"
#include "zip/directory.h"
#include "zip/extract.h"
#include "zip_fixtures.h"

using namespace appdata_test;

namespace {

// Builds small archives in a temporary folder, unpacks one or two named entries with a single
// unpackToFiles call, and compares files, digests and reasons with what was packed. The tests
// reach that call through unpack(), which reads the directory, opens the archive and makes one
// scratch file for each name. Results follow the order of the names: the first name owns out0 and
// digests[0], wherever its entry lies in the archive.
class UnpackPair : public WithTempDir {
 protected:
  // Unpacks `names` (one or two) of `zip` into files in tmp; their digests
  // into `digests`; the reason into `err`.
  bool unpack(const std::string& zip, const std::vector<std::string>& names,
              std::vector<std::string>& digests, std::string& err) {
    appdata::ZipDirectory directory;
    EXPECT_TRUE(appdata::readZipDirectory(zip, directory, err)) << err;
    appdata::FileHandle archive(std::fopen(zip.c_str(), "rb"));
    // There is room for two entries, so `names` must never hold more.
    appdata::EntryToFile out[2];
    for (std::size_t k = 0; k < names.size(); ++k) {
      out[k].name = names[k];
      out[k].file = appdata::createScratchFile(tmp / ("out" + std::to_string(k)));
    }
    const bool whole =
        appdata::unpackToFiles(archive.get(), directory, out, names.size(), pieces_, err);
    digests.clear();
    // Digests are collected after a failure too, so callers compare them only when the result is
    // true.
    for (std::size_t k = 0; k < names.size(); ++k) digests.push_back(out[k].digest);
    return whole;
  }

  // Handed to each unpackToFiles call of a test, so a later pair runs with whatever the earlier
  // ones left in it.
  std::vector<unsigned char> pieces_;
};

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

TEST_F(UnpackPair, GivesTheBytesAndDigestsOfOneEntryAfterTheOther) {
  // Lengths at the edges of a block (64), of a turn's piece (256 KiB) and
  // past a megabyte, beside short and empty ones.
  const std::size_t piece = 256u << 10;
  // 55 and 56 straddle SHA-256's padding: 55 bytes, the 0x80 byte and the 8-byte length fill one
  // block of 64, while 56 bytes need a second. With 7 and piece * 3 + 9, one entry ends in its
  // first piece while the other needs four.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0},
      {0, 1},
      {1, 0},
      {63, 64},
      {65, 128},
      {55, 56},
      {piece, piece},
      {piece - 1, 1},
      {piece + 1, 4096},
      {7, piece * 3 + 9},
      {(1u << 20) + 17, (1u << 20) - 3},
  };
  // Each string gets its own seed, so two entries of equal length still differ and swapped outputs
  // would show.
  unsigned seed = 1;
  for (const auto& [sizeA, sizeB] : cases) {
    SCOPED_TRACE(std::to_string(sizeA) + " and " + std::to_string(sizeB));
    const std::string a = randomBytes(sizeA, seed++);
    const std::string b = randomBytes(sizeB, seed++);
    ZipBuilder builder;
    builder.add(stored("Saves/a", a));
    // This entry keeps b's header from following directly on a's data.
    builder.add(stored("Saves/between", "x"));
    builder.add(stored("Saves/b", b));
    const std::string zip = tmp / "pair.zip";
    put(zip, builder.finish());
    std::vector<std::string> digests;
    std::string err;
    ASSERT_TRUE(unpack(zip, {"Saves/a", "Saves/b"}, digests, err)) << err;
    EXPECT_EQ(digests[0], digestOf(a));
    EXPECT_EQ(digests[1], digestOf(b));
    // EXPECT_EQ would print both strings on a mismatch, here up to a megabyte of random bytes.
    EXPECT_TRUE(slurp(tmp / "out0") == a);
    EXPECT_TRUE(slurp(tmp / "out1") == b);
    // The other way round, so either lane may finish first.
    ASSERT_TRUE(unpack(zip, {"Saves/b", "Saves/a"}, digests, err)) << err;
    EXPECT_EQ(digests[0], digestOf(b));
    EXPECT_EQ(digests[1], digestOf(a));
    EXPECT_TRUE(slurp(tmp / "out0") == b);
    EXPECT_TRUE(slurp(tmp / "out1") == a);
  }
}

TEST_F(UnpackPair, TellsTheFirstFaultInOrder) {
  // 300000 bytes take two pieces of 256 KiB and b's 5000 only one, so b's fault can come to light
  // first; a's must still be the one told.
  const std::string a = randomBytes(300000, 7);
  const std::string b = randomBytes(5000, 8);
  // Only the recorded CRC changes; the data stays intact.
  const auto badCrc = [](Member m) {
    m.crc ^= 1;
    return m;
  };
  const auto sizeShort = [](Member m) {
    m.size -= 1;  // holds a byte more than it says
    return m;
  };
  const std::string crcA = "Saves/a doesn't read back whole (its CRC differs)";
  const std::string crcB = "Saves/b doesn't read back whole (its CRC differs)";
  // The names stand apart from the members so that a case can ask for an entry the archive lacks.
  struct Case {
    const char* what;
    Member first;
    Member second;
    std::vector<std::string> names;
    std::string reason;  // empty: both whole
  } cases[] = {
      {"the first damaged",
       badCrc(stored("Saves/a", a)),
       stored("Saves/b", b),
       {"Saves/a", "Saves/b"},
       crcA},
      {"the second damaged",
       stored("Saves/a", a),
       badCrc(stored("Saves/b", b)),
       {"Saves/a", "Saves/b"},
       crcB},
      {"both damaged, the second ending first",
       badCrc(stored("Saves/a", a)),
       badCrc(stored("Saves/b", b)),
       {"Saves/a", "Saves/b"},
       crcA},
      {"the second longer than it says",
       stored("Saves/a", a),
       sizeShort(stored("Saves/b", b)),
       {"Saves/a", "Saves/b"},
       crcB},
      {"the first deflated",
       deflated("Saves/a", a),
       stored("Saves/b", b),
       {"Saves/a", "Saves/b"},
       ""},
      {"the second deflated and damaged",
       stored("Saves/a", a),
       badCrc(deflated("Saves/b", b)),
       {"Saves/a", "Saves/b"},
       crcB},
      {"the second not in it",
       stored("Saves/a", a),
       stored("Saves/b", b),
       {"Saves/a", "Saves/c"},
       "Saves/c isn't in it"},
      {"the first not in it",
       stored("Saves/a", a),
       badCrc(stored("Saves/b", b)),
       {"Saves/c", "Saves/b"},
       "Saves/c isn't in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipBuilder builder;
    builder.add(c.first);
    builder.add(c.second);
    const std::string zip = tmp / "faults.zip";
    put(zip, builder.finish());
    std::vector<std::string> digests;
    std::string err;
    const bool whole = unpack(zip, c.names, digests, err);
    EXPECT_EQ(whole, c.reason.empty());
    // `err` starts empty in each case, so a success must also leave it empty.
    EXPECT_EQ(err, c.reason);
    if (whole) {
      EXPECT_EQ(digests[0], digestOf(a));
      EXPECT_EQ(digests[1], digestOf(b));
    }
  }
}

TEST_F(UnpackPair, AnEntryRunningIntoTheNextIsDamaged) {
  const std::string a = randomBytes(1000, 9);
  const std::string b = randomBytes(2000, 10);
  ZipBuilder builder;
  builder.add(stored("Saves/a", a));
  // The second's record claims more data than lies before the directory.
  Member second = stored("Saves/b", b);
  // The local entry is written before the member grows, so 2000 bytes of b are in the archive
  // while its central record claims 2004, reaching 4 bytes into the directory.
  const std::uint32_t offset = builder.addLocal(second);
  second.packed += "more";
  second.size += 4;
  builder.addCentral(second, offset);
  const std::string zip = tmp / "overlong.zip";
  put(zip, builder.finish());
  std::vector<std::string> digests;
  std::string err;
  EXPECT_FALSE(unpack(zip, {"Saves/a", "Saves/b"}, digests, err));
  // The reason is about where the entry lies, not its CRC, and a whole first entry doesn't save
  // the call.
  EXPECT_EQ(err, "the zip is damaged at Saves/b");
}

}  // namespace
