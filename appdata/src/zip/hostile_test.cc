// SPDX-License-Identifier: MIT
// Hostile move files: archives built byte by byte to climb out of the staging
// folder, smuggle entries past the list, share data between entries, inflate
// far past their recorded size, or arrive cut short. Every one must be refused
// with its own reason, leave the user folder as it was and write nothing
// outside the staging folder.
//
// Contents:
//   archives byte by byte (pieces, lists, move files) and the fixture
//   names that climb or carry control bytes; entries the list doesn't name
//   damaged entries, long lists, bombs, shared data, quoted local headers
//   duplicates, every cut, more than 65,535 entries
//   links planted in the staging folder; a hostile backup restored
//   a disk whose library list can't be filtered
#include <appdata/appdata.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace {

using appdata_test::exists;
using appdata_test::le16;
using appdata_test::le32;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::snapshot;

namespace fs = std::filesystem;

// One entry of a hand-built archive. By default a stored entry whose headers
// tell the truth; each field can be bent.
struct Piece {
  std::string name;
  std::string data;  // bytes as they lie in the archive
  std::uint16_t method = 0;
  std::uint16_t flags = 0x0800;
  std::int64_t crc = -1;     // -1: CRC-32 of `plain`
  std::int64_t size = -1;    // -1: plain.size()
  std::string plain;         // what `data` unpacks to; empty: same as data
  std::int64_t offset = -1;  // -1: where its local header really starts
  bool writeLocal = true;    // false: only a central record (shares another's data)
};

std::uint32_t crcOf(const std::string& bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
}

std::string rawDeflate(const std::string& plain) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Local headers and data, then the central directory, then the end record.
// `countOverride` >= 0 writes that entry count instead of the real one.
std::string buildZip(const std::vector<Piece>& pieces, std::int64_t countOverride = -1) {
  std::string out, central;
  std::vector<std::uint32_t> offsets;
  for (const Piece& p : pieces) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    if (!p.writeLocal) continue;
    const std::string& plain = p.plain.empty() ? p.data : p.plain;
    le32(out, 0x04034b50);
    le16(out, 20);
    le16(out, p.flags);
    le16(out, p.method);
    le16(out, 0);
    le16(out, 0x21);
    le32(out, p.crc >= 0 ? static_cast<std::uint32_t>(p.crc) : crcOf(plain));
    le32(out, static_cast<std::uint32_t>(p.data.size()));
    le32(out, static_cast<std::uint32_t>(p.size >= 0 ? p.size
                                                     : static_cast<std::int64_t>(plain.size())));
    le16(out, static_cast<std::uint32_t>(p.name.size()));
    le16(out, 0);
    out += p.name;
    out += p.data;
  }
  const auto centralStart = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    const std::string& plain = p.plain.empty() ? p.data : p.plain;
    le32(central, 0x02014b50);
    le16(central, 20);
    le16(central, 20);
    le16(central, p.flags);
    le16(central, p.method);
    le16(central, 0);
    le16(central, 0x21);
    le32(central, p.crc >= 0 ? static_cast<std::uint32_t>(p.crc) : crcOf(plain));
    le32(central, static_cast<std::uint32_t>(p.data.size()));
    le32(central, static_cast<std::uint32_t>(
                      p.size >= 0 ? p.size : static_cast<std::int64_t>(plain.size())));
    le16(central, static_cast<std::uint32_t>(p.name.size()));
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le32(central, 0);
    le32(central, p.offset >= 0 ? static_cast<std::uint32_t>(p.offset) : offsets[i]);
    central += p.name;
  }
  out += central;
  const auto count = static_cast<std::uint32_t>(
      countOverride >= 0 ? countOverride : static_cast<std::int64_t>(pieces.size()));
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, count & 0xffff);
  le16(out, count & 0xffff);
  le32(out, static_cast<std::uint32_t>(central.size()));
  le32(out, centralStart);
  le16(out, 0);
  return out;
}

struct Listed {
  std::string name;     // as the manifest lists it (without "Saves/")
  std::string content;  // the digest and size in the list are taken from this
};

std::string manifestFor(const std::vector<Listed>& files, const std::string& code = "jp") {
  std::string text = "quillory-move 1\nfrom " + code + "\n";
  for (const Listed& f : files) {
    text += appdata::sha256Bytes(f.content.data(), f.content.size()) + " " +
            std::to_string(f.content.size()) + " " + f.name + "\n";
  }
  return text;
}

// A move file whose manifest lists `files` and whose entries are `pieces`
// after the manifest.
std::string moveFile(const std::vector<Listed>& files, std::vector<Piece> pieces) {
  Piece manifest;
  manifest.name = "quillory-move.txt";
  manifest.data = manifestFor(files);
  pieces.insert(pieces.begin(), manifest);
  return buildZip(pieces);
}

Piece stored(const std::string& name, const std::string& data) {
  Piece p;
  p.name = name;
  p.data = data;
  return p;
}

// Places three folders deep inside the test's folder, so that a climb of a
// few steps out of the staging folder still lands where the test can see it.
class Hostile : public ::testing::Test {
 protected:
  appdata_test::TempDir tmp;
  appdata::Places places;
  std::string moveFile_;
  int refusals_ = 0;  // reported for scripts/reliability.sh

  void TearDown() override { RecordProperty("refusals_checked", refusals_); }

  void SetUp() override {
    places = appdata_test::placesBelow(tmp / "a/b/c");
    put(places.userDir + "/settings.txt", "volume=3\n");
    put(places.userDir + "/x", "mine\n");
    moveFile_ = tmp / "picked/move.zip";
  }

  // Everything below the test's folder except the staging folder.
  std::vector<std::pair<std::string, std::string>> outsideStaging() const {
    std::vector<std::pair<std::string, std::string>> kept;
    const std::string staging = "a/b/c/Staging";
    for (auto& entry : snapshot(tmp.path())) {
      if (entry.first == staging || entry.first.compare(0, staging.size() + 1, staging + "/") == 0)
        continue;
      kept.push_back(entry);
    }
    return kept;
  }

  // Stages `bytes` as the picked move file; expects a refusal with exactly
  // `reason` and checks what must hold after any refusal.
  void expectRefused(const std::string& bytes, const std::string& reason) {
    ++refusals_;
    put(moveFile_, bytes);
    const auto before = outsideStaging();
    const auto userBefore = snapshot(places.userDir);
    appdata::Staged staged;
    std::string err;
    EXPECT_FALSE(appdata::stageImport(places, moveFile_, staged, err));
    EXPECT_EQ(err, reason);
    EXPECT_EQ(snapshot(places.userDir), userBefore) << "the user folder changed";
    EXPECT_EQ(outsideStaging(), before) << "something was written outside the staging folder";
    EXPECT_FALSE(exists(places.stagingDir)) << "a refused move left its staging folder";
    EXPECT_FALSE(exists("/tmp/evil.txt") && slurp("/tmp/evil.txt") == "climbed\n");
  }
};

TEST_F(Hostile, NamesThatClimbOutOrHoldATabOrNulAreRefusedByTheList) {
  const std::string outside = "the move file names a file outside Quillory's folder";
  const std::string cantTake = "the move file names a file Quillory can't take";
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"../x", outside},
      {"a/../../x", outside},
      {"../../../../../../../../tmp/evil.txt", outside},
      {"/abs", outside},
      {"/tmp/evil.txt", outside},
      {"a/..", outside},
      {"./settings.txt", cantTake},
      {"saves//slot1.dat", cantTake},
      {"a/./b", cantTake},
      {std::string("a\0b", 3), cantTake},
      {"a\tb", cantTake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(moveFile({{c.name, "climbed\n"}}, {stored("Saves/" + c.name, "climbed\n")}),
                  c.reason);
  }
}

TEST_F(Hostile, EntriesTheListDoesNotNameAreRefused) {
  struct Case {
    std::string entry;
  } cases[] = {
      {"Saves/../x"},
      {"Saves/../../../../../../../../tmp/evil.txt"},
      {"../x"},
      {"/tmp/evil.txt"},
      {"Saves/extra.txt"},
      {"notes.txt"},
      {"Saves/a\nb"},  // a line feed can't be listed at all
      {"Saves/"},
      {"saves/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    expectRefused(
        moveFile({{"x", "moved\n"}}, {stored("Saves/x", "moved\n"), stored(c.entry, "climbed\n")}),
        "the move file has " + c.entry + ", which its list doesn't");
  }
}

TEST_F(Hostile, DamagedEntriesAreRefusedWithTheReadersReason) {
  const std::string plain = "volume=7\n";
  Piece badCrc = stored("Saves/settings.txt", plain);
  badCrc.crc = crcOf(plain) ^ 1;
  Piece method12 = stored("Saves/settings.txt", plain);
  method12.method = 12;
  // Traditional encryption: a 12-byte header before the data, the CRC and
  // size of the plain text in the headers.
  Piece encrypted = stored("Saves/settings.txt",
                           std::string(12, '\x5a') + "\x13\x37\x42\x99\x01\x02\x03\x04\x05");
  encrypted.flags = 0x0801;
  encrypted.plain = plain;
  Piece sizeLies = stored("Saves/settings.txt", plain);
  sizeLies.size = 3;
  Piece notDeflate = stored("Saves/settings.txt", "\xff\xff\xff\xff garbage");
  notDeflate.method = 8;
  notDeflate.plain = plain;
  Piece cutDeflate = stored("Saves/settings.txt", rawDeflate(plain).substr(0, 3));
  cutDeflate.method = 8;
  cutDeflate.plain = plain;
  const std::string crcDiffers = "Saves/settings.txt doesn't read back whole (its CRC differs)";
  struct Case {
    const char* what;
    Piece piece;
    std::string reason;
  } cases[] = {
      {"crc mismatch", badCrc, crcDiffers},
      {"method 12", method12, "Saves/settings.txt is packed in a way this can't read"},
      {"encrypted flag", encrypted, "Saves/settings.txt is encrypted, which this can't read"},
      {"size smaller than the data", sizeLies, crcDiffers},
      {"not deflate data", notDeflate, "Saves/settings.txt is damaged"},
      {"deflate stream cut off", cutDeflate, "Saves/settings.txt is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefused(moveFile({{"settings.txt", plain}}, {c.piece}), c.reason);
  }
}

// The list arrives in reads of 64 KiB: a line cut by a read's end is still
// one line, whether the list is stored or deflated, and a bad line far into
// the list is still found. Damage to the list is said before what its bytes
// seem to say.
TEST_F(Hostile, AListLongerThanOneReadIsTakenLineByLine) {
  std::vector<Listed> listed;
  std::vector<Piece> pieces;
  for (int i = 0; i < 1500; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%02d/f%04d-%.*s", i / 100, i, i % 23,
                  "abcdefghijklmnopqrstuvw");
    listed.push_back({name, std::to_string(i)});
    pieces.push_back(stored(std::string("Saves/") + name, std::to_string(i)));
  }
  const std::string list = manifestFor(listed);
  ASSERT_GT(list.size(), 2u * 65536);
  ASSERT_NE(list[65535], '\n') << "no line crosses the first read's end";
  for (const bool deflated : {false, true}) {
    SCOPED_TRACE(deflated ? "deflated" : "stored");
    auto withList = [&](const std::string& text) {
      Piece manifest = stored("quillory-move.txt", deflated ? rawDeflate(text) : text);
      if (deflated) {
        manifest.method = 8;
        manifest.plain = text;
      }
      std::vector<Piece> all = pieces;
      all.insert(all.begin(), manifest);
      return all;
    };
    put(moveFile_, buildZip(withList(list)));
    appdata::Staged staged;
    std::string err;
    ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
    EXPECT_EQ(staged.fileCount, 1500);
    EXPECT_EQ(slurp(places.stagingDir + "/d14/f1499-" +
                    std::string("abcdefghijklmnopqrstuvw").substr(0, 1499 % 23)),
              "1499");
    appdata::dropStaging(places);

    const std::string climbs = list + appdata::sha256Bytes("", 0) + " 0 ../x\n";
    expectRefused(buildZip(withList(climbs)),
                  "the move file names a file outside Quillory's folder");

    std::vector<Piece> damaged = withList("quillory-move 2\n" + list.substr(16));
    damaged[0].crc = 7;
    expectRefused(buildZip(damaged),
                  "this isn't a Quillory move file (quillory-move.txt doesn't read back whole (its "
                  "CRC differs))");
  }
}

TEST_F(Hostile, ADeflateBombStopsAtItsRecordedSize) {
  // 64 MiB of zeros deflate to about 64 KiB; the headers claim 9 bytes.
  const std::string huge(64u << 20, '\0');
  Piece bomb;
  bomb.name = "Saves/settings.txt";
  bomb.data = rawDeflate(huge);
  bomb.method = 8;
  bomb.plain = "volume=7\n";
  ASSERT_LT(bomb.data.size(), 200u * 1024);
  expectRefused(moveFile({{"settings.txt", "volume=7\n"}}, {bomb}),
                "Saves/settings.txt doesn't read back whole (its CRC differs)");
}

TEST_F(Hostile, EntriesThatShareTheirDataAreRefusedBeforeAnythingIsInflated) {
  // The non-recursive zip bomb: many central records point at one local
  // header, so a few kilobytes would unpack to many copies of a large file.
  const std::string plain(1u << 20, 'Q');
  Piece first;
  first.name = "Saves/a.txt";
  first.data = rawDeflate(plain);
  first.method = 8;
  first.plain = plain;
  std::vector<Piece> pieces = {first};
  std::vector<Listed> listed = {{"a.txt", plain}};
  for (int i = 0; i < 3; ++i) {
    Piece copy = first;
    copy.name = "Saves/a.txt";  // the same local header, name and all
    copy.writeLocal = false;
    copy.offset = -2;  // filled below
    pieces.push_back(copy);
  }
  Piece manifest;
  manifest.name = "quillory-move.txt";
  manifest.data = manifestFor(listed);
  pieces.insert(pieces.begin(), manifest);
  // Point every copy at the first entry's local header.
  const auto firstOffset =
      static_cast<std::int64_t>(30 + manifest.name.size() + manifest.data.size());
  for (auto& p : pieces) {
    if (p.offset == -2) p.offset = firstOffset;
  }
  put(moveFile_, buildZip(pieces));
  const auto before = outsideStaging();
  appdata::Staged staged;
  std::string err;
  EXPECT_FALSE(appdata::stageImport(places, moveFile_, staged, err));
  // Which entry the reader names depends on the order it compares them in;
  // the manifest's own extraction may already see the overlap.
  const std::string damaged = "the zip is damaged at Saves/a.txt";
  EXPECT_TRUE(err == damaged || err == "this isn't a Quillory move file (" + damaged + ")") << err;
  EXPECT_EQ(outsideStaging(), before);
  EXPECT_FALSE(exists(places.stagingDir));
  EXPECT_EQ(appdata::checkZip(moveFile_, -1), damaged);
}

TEST_F(Hostile, ALocalHeaderInsideAnotherEntrysDataIsRefused) {
  // The second entry's record points into the first entry's data, where a
  // forged local header hides.
  std::string forged;
  le32(forged, 0x04034b50);
  le16(forged, 20);
  le16(forged, 0x0800);
  le16(forged, 0);
  le16(forged, 0);
  le16(forged, 0x21);
  le32(forged, crcOf("hidden\n"));
  le32(forged, 7);
  le32(forged, 7);
  le16(forged, 7);
  le16(forged, 0);
  forged += "Saves/y";
  forged += "hidden\n";
  const std::string outer = "lead " + forged + " tail";
  std::vector<Listed> listed = {{"x", outer}, {"y", "hidden\n"}};
  Piece manifest;
  manifest.name = "quillory-move.txt";
  manifest.data = manifestFor(listed);
  Piece x = stored("Saves/x", outer);
  Piece y = stored("Saves/y", "hidden\n");
  y.writeLocal = false;
  y.offset = static_cast<std::int64_t>(30 + manifest.name.size() + manifest.data.size() + 30 +
                                       x.name.size() + 5);
  put(moveFile_, buildZip({manifest, x, y}));
  const auto before = outsideStaging();
  appdata::Staged staged;
  std::string err;
  EXPECT_FALSE(appdata::stageImport(places, moveFile_, staged, err));
  // Either entry may be the one named: each overlaps the other.
  bool named = false;
  for (const char* which : {"Saves/x", "Saves/y"}) {
    const std::string damaged = std::string("the zip is damaged at ") + which;
    named = named || err == damaged || err == "this isn't a Quillory move file (" + damaged + ")";
  }
  EXPECT_TRUE(named) << err;
  EXPECT_EQ(outsideStaging(), before);
  EXPECT_FALSE(exists(places.stagingDir));
}

TEST_F(Hostile, DuplicateEntriesUnpackOnlyTheFirstAndItMustMatchTheList) {
  // The first "Saves/x" is what staging takes; a second one can't slip in
  // content the list doesn't vouch for.
  expectRefused(
      moveFile({{"x", "listed\n"}}, {stored("Saves/x", "other\n"), stored("Saves/x", "listed\n")}),
      "x didn't arrive whole (its checksum differs)");

  put(moveFile_,
      moveFile({{"x", "listed\n"}}, {stored("Saves/x", "listed\n"), stored("Saves/x", "other\n")}));
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
  EXPECT_EQ(slurp(places.stagingDir + "/x"), "listed\n");
  EXPECT_EQ(staged.fileCount, 1);
}

TEST_F(Hostile, AFileCutAtAnyLengthIsNeverStaged) {
  const std::string whole = moveFile(
      {{"settings.txt", "volume=7\n"}, {"notes/a b.txt", "some notes\n"}},
      {stored("Saves/notes/a b.txt", "some notes\n"), stored("Saves/settings.txt", "volume=7\n")});
  // The list sorts names: "notes/..." before "settings.txt".
  put(moveFile_, whole);
  {
    appdata::Staged staged;
    std::string err;
    ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
    appdata::dropStaging(places);
  }
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    expectRefused(whole.substr(0, length),
                  "this isn't a Quillory move file (it isn't a whole zip file (cut short?))");
    if (HasFailure()) break;
  }
}

TEST_F(Hostile, MoreThan65535EntriesWrapTheCountAndAreRefusedByTheirCount) {
  // 65,537 files: the 16-bit count in the end record reads as 2, so the
  // reader sees only the manifest and the first file; the list's count is
  // the reason, not the first file the reader doesn't see.
  std::vector<Listed> listed;
  std::vector<Piece> pieces;
  for (int i = 0; i < 65537; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    listed.push_back({name, ""});
    pieces.push_back(stored(std::string("Saves/") + name, ""));
  }
  Piece manifest;
  manifest.name = "quillory-move.txt";
  manifest.data = manifestFor(listed);
  pieces.insert(pieces.begin(), manifest);
  expectRefused(buildZip(pieces), "it lists 65537 files, more than a zip can hold");
}

TEST_F(Hostile, ASymbolicLinkPlantedInTheStagingFolderIsNeverFollowed) {
  const std::string outside = tmp / "elsewhere";
  put(outside + "/keep.txt", "untouched\n");
  const std::string bytes = moveFile(
      {{"cards/x.txt", "moved\n"}, {"settings.txt", "volume=7\n"}},
      {stored("Saves/cards/x.txt", "moved\n"), stored("Saves/settings.txt", "volume=7\n")});
  put(moveFile_, bytes);
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
  const auto outsideBefore = snapshot(outside);

  // A link where a staged folder goes, then where the staging folder itself is.
  fs::remove_all(places.stagingDir + "/cards");
  ASSERT_EQ(symlink(outside.c_str(), (places.stagingDir + "/cards").c_str()), 0);
  ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
  EXPECT_EQ(snapshot(outside), outsideBefore);
  struct stat info {};
  ASSERT_EQ(lstat((places.stagingDir + "/cards").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode)) << "the staged folder is still the planted link";
  EXPECT_EQ(slurp(places.stagingDir + "/cards/x.txt"), "moved\n");

  fs::remove_all(places.stagingDir);
  ASSERT_EQ(symlink(outside.c_str(), places.stagingDir.c_str()), 0);
  ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
  EXPECT_EQ(snapshot(outside), outsideBefore);
  ASSERT_EQ(lstat(places.stagingDir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode)) << "the staging folder is still the planted link";

  // And a link planted at a file's own place.
  fs::remove(places.stagingDir + "/settings.txt");
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (places.stagingDir + "/settings.txt").c_str()),
            0);
  ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
  EXPECT_EQ(slurp(outside + "/keep.txt"), "untouched\n");
}

TEST_F(Hostile, ARestoreOfAHostileBackupWritesNothingOutside) {
  // A backup is trusted less than it looks: a request names any file in the
  // backup folder. Names that climb are left out, and said to be; the rest is
  // restored.
  std::vector<Piece> pieces = {stored("quillory-backup.txt", "Quillory backup (manual)\n"),
                               stored("Saves/../../../../escaped.txt", "climbed\n"),
                               stored("Saves/x", "restored\n")};
  put(places.backupDir + "/quillory-backup-20261220-140501-manual.zip", buildZip(pieces));
  put(places.stateDir + "/backup-before-0.7.0.txt", "done");
  std::string err;
  ASSERT_TRUE(appdata::requestRestore(places, "quillory-backup-20261220-140501-manual.zip", err))
      << err;
  const std::string said = appdata::atStart(places);
  EXPECT_EQ(
      said.rfind(
          "Restored the backup from 2026-12-20 14:05, manual, except 1 file whose name can't be "
          "restored. What was there before is in ",
          0),
      0u)
      << said;
  EXPECT_EQ(slurp(places.userDir + "/x"), "restored\n");
  for (const auto& entry : snapshot(tmp.path()))
    EXPECT_EQ(entry.first.find("escaped"), std::string::npos);
}

}  // namespace

namespace {

// Found by the crash harness's disk-full sweep: when the filtered library
// list can't be written, the old app's entries must still stay out.
class HostileDisk : public Hostile {};

TEST_F(HostileDisk, ALibraryListThatCantBeFilteredNeverBringsTheOldAppsEntries) {
  const std::string moved =
      "~/Documents/discs/old.iso\n/var/Containers/Data/Application/X/b.iso\n/discs/shared.iso\n";
  put(places.userDir + "/library.txt", "/discs/mine.iso\n");
  put(places.stateDir + "/backup-before-0.7.0.txt", "done");
  put(moveFile_, moveFile({{"library.txt", moved}}, {stored("Saves/library.txt", moved)}));
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(places, moveFile_, staged, err)) << err;
  ASSERT_TRUE(appdata::requestImport(places, staged, true, err)) << err;
  // A folder where the filtered list's temporary file goes makes its write
  // fail the way a full disk does, even for root.
  fs::create_directories(places.stagingDir + "/.quillory-library.txt.part");
  const std::string said = appdata::atStart(places);
  const std::string list = slurp(places.userDir + "/library.txt");
  EXPECT_EQ(list.find("~/"), std::string::npos) << said << "\n" << list;
  EXPECT_EQ(list.find("/Containers/Data/Application/"), std::string::npos) << said << "\n" << list;
  EXPECT_NE(list.find("/discs/mine.iso"), std::string::npos) << list;
}

}  // namespace
