// SPDX-License-Identifier: MIT
// Reading entry data: faults in it and their reasons, the local headers,
// data descriptors, inflating past the recorded size, and entries that
// overlap; the checker and both modes of extraction agree; the directory the
// check and the writer's read-back hand on.
#include <appdata/appdata.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundations/files.h"
#include "test_util.h"
#include "zip/check.h"
#include "zip/writer.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using appdata::checkZip;
using appdata::extractZip;
using appdata::listZip;
using appdata::writeZip;
using appdata::ZipItem;

namespace {

class ZipReader : public WithTempDir {};

// ---- Entry data -------------------------------------------------------------

// Faults in the entries' data, one archive per case; the checker and both
// modes of extraction must give the same reason.
TEST_F(ZipReader, EntryDataFaultsHaveTheirReasons) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const Member good = stored("good", "fine");

  Member method12 = stored("m12", "data");
  method12.method = 12;
  Member storedShort = stored("short", "abcdef");
  storedShort.size = 7;
  Member storedLong = stored("long", "abcdef");
  storedLong.size = 5;
  Member badCrc = stored("crc", "abcdef");
  badCrc.crc ^= 1;
  Member cutDeflate = deflated("cut", big);
  cutDeflate.packed.resize(cutDeflate.packed.size() / 2);
  Member garbage = deflated("garbage", "some text");
  garbage.packed = std::string("\xff\xff\xff\xff\xff\xff", 6);
  Member wrongDeflatedSize = deflated("dsize", big);
  wrongDeflatedSize.size += 1;
  Member encrypted = stored("secret", "plain");  // flag set, bytes not what the CRC promises
  encrypted.flags |= 1;
  encrypted.packed = "\x12\x34\x56\x78\x9a";
  // Encrypted entries are named as such even when the bytes would pass.
  Member encryptedPlain = deflated("sealed", big);
  encryptedPlain.flags |= 1;

  using appdata::ReasonCode;
  struct Case {
    Member member;
    std::string reason;
    ReasonCode code;
  } cases[] = {
      {stored("plain", "hello"), "", ReasonCode::none},
      {stored("zero", ""), "", ReasonCode::none},
      {deflated("deflated", big), "", ReasonCode::none},
      {deflated("empty-deflated", ""), "", ReasonCode::none},
      {method12, "m12 is packed in a way this can't read", ReasonCode::entryPackedUnknown},
      {storedShort, "short doesn't read back whole (its CRC differs)", ReasonCode::entryCrcDiffers},
      {storedLong, "long doesn't read back whole (its CRC differs)", ReasonCode::entryCrcDiffers},
      {badCrc, "crc doesn't read back whole (its CRC differs)", ReasonCode::entryCrcDiffers},
      {cutDeflate, "cut is cut short", ReasonCode::entryCutShort},
      {garbage, "garbage is damaged", ReasonCode::entryDamaged},
      {wrongDeflatedSize, "dsize doesn't read back whole (its CRC differs)",
       ReasonCode::entryCrcDiffers},
      {encrypted, "secret is encrypted, which this can't read", ReasonCode::entryEncrypted},
      {encryptedPlain, "sealed is encrypted, which this can't read", ReasonCode::entryEncrypted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member.name);
    ZipBuilder builder;
    builder.add(good);
    builder.add(c.member);
    const std::string zip = tmp / "case.zip";
    put(zip, builder.finish());
    EXPECT_EQ(namesIn(zip),
              (std::vector<std::string>{"good", c.member.name}));  // listing never reads data
    EXPECT_EQ(checkZip(zip, 2), c.reason);
    EXPECT_EQ(checkZip(zip, -1), c.reason);
    // The outcome names the reason by its code, and the entry by name.
    appdata::Outcome outcome;
    EXPECT_EQ(checkZip(zip, 2, outcome), c.reason.empty());
    EXPECT_EQ(outcome.kind, c.reason.empty() ? appdata::Kind::nothingToDo : appdata::Kind::failed);
    EXPECT_EQ(outcome.changed, appdata::Changed::nothing);
    EXPECT_EQ(outcome.reason.code, c.code);
    EXPECT_EQ(outcome.sentence(), c.reason);
    if (!c.reason.empty()) {
      ASSERT_NE(outcome.reason.param("entry"), nullptr);
      EXPECT_EQ(outcome.reason.param("entry")->text, c.member.name);
      appdata::Outcome unpacked;
      std::string unpackedText;
      EXPECT_FALSE(extractZip(zip, c.member.name, "", &unpackedText, unpacked));
      EXPECT_EQ(unpacked.reason.code, c.code);
      EXPECT_EQ(unpacked.changed, appdata::Changed::nothing);
    }
    std::string text, err;
    EXPECT_EQ(extractZip(zip, c.member.name, "", &text, err), c.reason.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(err, c.reason);
    }
    err.clear();
    const std::string dest = tmp / ("out/" + c.member.name);
    EXPECT_EQ(extractZip(zip, c.member.name, dest, nullptr, err), c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_EQ(slurp(dest), text);
    } else {
      EXPECT_EQ(err, c.reason);
    }
  }
}

TEST_F(ZipReader, CountAndLocalHeaderChecks) {
  ZipBuilder builder;
  builder.add(stored("a", "1"));
  builder.add(stored("b", "2"));
  builder.add(stored("c", "3"));
  const std::string zip = tmp / "three.zip";
  put(zip, builder.finish());
  EXPECT_EQ(checkZip(zip, 5), "3 entries of 5");
  EXPECT_EQ(checkZip(zip, 0), "3 entries of 0");
  EXPECT_EQ(checkZip(zip, 3), "");
  appdata::Outcome outcome;
  EXPECT_FALSE(checkZip(zip, 5, outcome));
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::zipEntryCount);
  EXPECT_EQ(outcome.reason.param("count")->count, 3);
  EXPECT_EQ(outcome.reason.param("expected")->count, 5);

  std::string bytes = builder.finish();
  const std::size_t second = localRecord(stored("a", "1")).size();
  bytes[second + 2] = 9;  // "PK\9\4"
  put(zip, bytes);
  EXPECT_EQ(checkZip(zip, 3), "the zip is damaged at b");
}

// Sizes and CRC come from the central directory, so a streamed entry (zeros in
// its local header, a descriptor after the data) reads like any other.
TEST_F(ZipReader, EntriesWithDataDescriptorsRead) {
  const std::string content(100000, 'q');
  Member streamed = deflated("streamed", content);
  Member local = streamed;
  local.flags |= 8;
  local.crc = 0;
  local.size = 0;
  ZipBuilder builder;
  std::string localBytes = localRecord(local);
  // Zero compressed size in the local header too.
  for (int i = 18; i < 22; ++i) localBytes[static_cast<std::size_t>(i)] = 0;
  builder.body += localBytes;
  std::string descriptor;
  le32(descriptor, 0x08074b50);
  le32(descriptor, streamed.crc);
  le32(descriptor, static_cast<std::uint32_t>(streamed.packed.size()));
  le32(descriptor, streamed.size);
  builder.body += descriptor;
  streamed.flags |= 8;
  builder.addCentral(streamed, 0);
  builder.add(stored("after", "x"));
  const std::string zip = tmp / "streamed.zip";
  put(zip, builder.finish());
  EXPECT_EQ(checkZip(zip, 2), "");
  std::string text, err;
  ASSERT_TRUE(extractZip(zip, "streamed", "", &text, err)) << err;
  EXPECT_TRUE(text == content);
}

// A small entry that inflates far past its recorded size is stopped at once:
// neither the file nor the text ever holds more than the recorded size.
TEST_F(ZipReader, InflatingPastTheRecordedSizeStopsEarly) {
  Member bomb{"bomb", deflatedZeros(64u << 20), 8, 0, 1000};
  Member storedBomb = stored("stored-bomb", std::string(1 << 20, 's'));
  storedBomb.size = 10;
  for (const Member& m : {bomb, storedBomb}) {
    SCOPED_TRACE(m.name);
    ZipBuilder builder;
    builder.add(m);
    const std::string zip = tmp / "bomb.zip";
    put(zip, builder.finish());
    const std::string reason = m.name + " doesn't read back whole (its CRC differs)";
    EXPECT_EQ(checkZip(zip, 1), reason);
    const std::string dest = tmp / ("out/" + m.name);
    std::string err;
    EXPECT_FALSE(extractZip(zip, m.name, dest, nullptr, err));
    EXPECT_EQ(err, reason);
    EXPECT_LE(sizeOf(dest), m.size);
    std::string text;
    EXPECT_FALSE(extractZip(zip, m.name, "", &text, err));
    EXPECT_EQ(err, reason);
    EXPECT_LE(text.size(), m.size);
  }
}

// Entries that share bytes would each check out alone and still unpack to far
// more than the archive holds; they are refused before any data is read.
TEST_F(ZipReader, OverlappingEntriesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
    std::vector<std::string> victims;  // entries that can't be unpacked
  };
  std::vector<Case> cases;
  {
    // Two records pointing at one local header.
    ZipBuilder b;
    const Member m = stored("a", "shared");
    const std::uint32_t offset = b.add(m);
    Member alias = m;
    alias.name = "a";
    b.addCentral(alias, offset);
    cases.push_back({"same offset, same name", b.finish(), "the zip is damaged at a", {"a"}});
  }
  {
    ZipBuilder b;
    const std::uint32_t offset = b.add(deflated("one", std::string(50000, 'z')));
    Member other = deflated("one", std::string(50000, 'z'));
    other.name = "two";
    b.addCentral(other, offset);
    cases.push_back(
        {"same offset, other name", b.finish(), "the zip is damaged at one", {"one", "two"}});
  }
  {
    // "outer" stores the whole local record of "inner": each is sound alone.
    const Member inner = stored("inner", std::string(1000, 'i'));
    const Member outer = stored("outer", localRecord(inner));
    ZipBuilder b;
    const std::uint32_t outerOffset = b.addLocal(outer);
    const auto innerOffset = static_cast<std::uint32_t>(30 + outer.name.size());
    b.addCentral(outer, outerOffset);
    b.addCentral(inner, innerOffset);
    cases.push_back(
        {"one entry quotes the next", b.finish(), "the zip is damaged at outer", {"outer"}});
  }
  {
    // The same, with the quoted entry listed first: the limit of "outer"
    // comes from a record read before it.
    const Member inner = stored("inner", std::string(1000, 'i'));
    const Member outer = stored("outer", localRecord(inner));
    ZipBuilder b;
    const std::uint32_t outerOffset = b.addLocal(outer);
    b.addCentral(inner, static_cast<std::uint32_t>(30 + outer.name.size()));
    b.addCentral(outer, outerOffset);
    cases.push_back(
        {"the quoted entry listed first", b.finish(), "the zip is damaged at outer", {"outer"}});
  }
  {
    // The last entry's data would run into the central directory.
    ZipBuilder b;
    b.add(stored("first", "1"));
    Member last = stored("last", "abcd");
    const std::uint32_t offset = b.addLocal(last);
    last.packed += "ZZZZ";  // recorded 8 bytes, 4 of them the directory's
    b.addCentral(last, offset);
    cases.push_back({"into the directory", b.finish(), "the zip is damaged at last", {"last"}});
  }
  {
    // A method-12 entry comes first, yet the overlap later on is what is found:
    // nothing is read before every entry's place is known.
    ZipBuilder b;
    Member odd = stored("odd", "x");
    odd.method = 12;
    b.add(odd);
    const std::uint32_t offset = b.add(stored("dup", "y"));
    b.addCentral(stored("dup2", "y"), offset);
    cases.push_back(
        {"found before any data", b.finish(), "the zip is damaged at dup", {"dup", "dup2"}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = tmp / "overlap.zip";
    put(zip, c.bytes);
    EXPECT_EQ(checkZip(zip, -1), c.reason);
    for (const auto& name : c.victims) {
      std::string err;
      const std::string dest = tmp / ("out/" + name);
      EXPECT_FALSE(extractZip(zip, name, dest, nullptr, err));
      EXPECT_EQ(err, "the zip is damaged at " + name);
      EXPECT_EQ(slurp(dest), "");
      std::string text = "junk";
      EXPECT_FALSE(extractZip(zip, name, "", &text, err));
      EXPECT_EQ(text, "");
    }
  }
}

// What real writers do must still pass: gaps between entries, and a central
// directory in another order than the data.
TEST_F(ZipReader, GapsAndReorderedDirectoriesAreNoOverlap) {
  ZipBuilder b;
  const Member a = stored("a", "alpha");
  const Member c = deflated("c", std::string(70000, 'c'));
  const std::uint32_t aOffset = b.addLocal(a);
  b.body += "gap bytes that belong to nobody";
  const std::uint32_t cOffset = b.addLocal(c);
  b.body += "more gap";
  b.addCentral(c, cOffset);
  b.addCentral(a, aOffset);
  const std::string zip = tmp / "gaps.zip";
  put(zip, b.finish());
  EXPECT_EQ(checkZip(zip, 2), "");
  for (const std::string name : {"a", "c"}) {
    std::string err;
    EXPECT_TRUE(extractZip(zip, name, tmp / ("out/" + name), nullptr, err)) << err;
  }
  EXPECT_EQ(slurp(tmp / "out/a"), "alpha");
  EXPECT_EQ(slurp(tmp / "out/c"), std::string(70000, 'c'));
}

// ---- The directory handed on ------------------------------------------------

// The check of an open zip and the writer's read-back hand on the directory
// they read, record for record what a reader reading it again would find:
// a directory in the bytes where the end record is sought, and one larger
// than those. A zip that fails its check hands on nothing.
TEST_F(ZipReader, TheCheckAndTheReadBackHandOnTheDirectoryTheyRead) {
  for (const int files : {3, 2500}) {
    SCOPED_TRACE(files);
    appdata::NameList names;
    for (int i = 0; i < files; ++i) {
      const std::string name = "folder/a save with a long name " + std::to_string(i) + ".sav";
      put(tmp / ("in/" + name), std::string(static_cast<std::size_t>(i % 7), 's'));
      names.add(name);
    }
    appdata::ZipSources sources;
    sources.names = &names;
    sources.root = tmp / "in";
    const std::string zip = tmp / ("out-" + std::to_string(files) + ".zip");
    appdata::Reason err;
    appdata::ZipDirectory readBack;
    ASSERT_TRUE(
        appdata::writeZipOf(zip, sources, {{"readme", "r"}}, nullptr, nullptr, err, &readBack))
        << err.text();
    appdata::ZipDirectory again;
    ASSERT_TRUE(appdata::readZipRecords(zip, again, err)) << err.text();
    appdata::FileHandle in(std::fopen(zip.c_str(), "rb"));
    appdata::ZipDirectory checked;
    EXPECT_TRUE(appdata::checkZipInStep(in.get(), checked).empty());
    for (const appdata::ZipDirectory* handed : {&readBack, &checked}) {
      ASSERT_EQ(handed->count(), static_cast<std::size_t>(files) + 1);
      EXPECT_EQ(handed->names, again.names);
      EXPECT_EQ(handed->sortedOffsets, again.sortedOffsets);
      EXPECT_EQ(handed->centralOffset, again.centralOffset);
      for (std::size_t i = 0; i < again.count(); ++i) {
        const appdata::ZipRecord& a = handed->records[i];
        const appdata::ZipRecord& b = again.records[i];
        EXPECT_TRUE(a.crc == b.crc && a.size == b.size && a.packedSize == b.packedSize &&
                    a.offset == b.offset && a.nameAt == b.nameAt)
            << again.nameOf(i);
      }
    }
  }
  const std::string cut = tmp / "cut.zip";
  std::string made;
  ASSERT_TRUE(writeZip(cut, {}, {{"a", std::string(1000, 'a')}, {"b", "bee"}}, made)) << made;
  fs::resize_file(cut, fs::file_size(cut) - 1);
  appdata::FileHandle in(std::fopen(cut.c_str(), "rb"));
  appdata::ZipDirectory checked;
  EXPECT_FALSE(appdata::checkZipInStep(in.get(), checked).empty());
  EXPECT_EQ(checked.count(), 0u);
}

}  // namespace
