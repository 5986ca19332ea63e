// SPDX-License-Identifier: MIT
// Unpacking one entry: exact names, the first of duplicates, into memory,
// into a file or to a stream, and what a failure leaves.
#include <appdata/appdata.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "zip/extract.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using appdata::checkZip;
using appdata::extractZip;
using appdata::listZip;
using appdata::writeZip;
using appdata::ZipItem;

namespace {

// Builds small archives under the test's temp folder and unpacks one entry at a time from them.
// Three routes are driven: extractZip into a string or a file, readZipDirectory followed by
// unpackEntry on the same path, and extractZipToStream with a scratch file. Damage is made by
// flipping a CRC bit before a member is added, or by overwriting a byte of the finished archive,
// so the exact reason is known beforehand. The tests compare the result and the reason, and also
// what the string, file or stream holds afterwards, since the routes differ in what a failure
// leaves there.
class ZipExtract : public WithTempDir {};

// ---- Extraction ---------------------------------------------------------------

TEST_F(ZipExtract, NamesMatchExactlyAndTheFirstDuplicateWins) {
  ZipBuilder b;
  b.add(stored("Saves/a.txt", "first"));
  b.add(stored("Saves/a.txt", "second"));
  b.add(stored("dir/", ""));
  const std::string zip = tmp / "names.zip";
  put(zip, b.finish());
  struct Case {
    std::string name;
    std::string content;  // "<none>": not in it
  } cases[] = {
      {"Saves/a.txt", "first"},
      {"saves/a.txt", "<none>"},
      {"Saves/a.txt/", "<none>"},
      {"Saves/a.tx", "<none>"},
      {"", "<none>"},
      {"dir/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "before";
    std::string err;
    const bool found = extractZip(zip, c.name, "", &text, err);
    if (c.content == "<none>") {
      EXPECT_FALSE(found);
      // The reason is built from the name as asked for, so the empty name gives " isn't in it"
      // with its leading space.
      EXPECT_EQ(err, c.name + " isn't in it");
      // The name is looked up before the string is emptied, so a name that isn't found costs the
      // caller nothing.
      EXPECT_EQ(text, "before");
    } else {
      EXPECT_TRUE(found) << err;
      // "dir/" is found like any other entry. It has no bytes, so "before" turns into an empty
      // string.
      EXPECT_EQ(text, c.content);
    }
  }
}

TEST_F(ZipExtract, TextStaysUntouchedWhenTheArchiveCantBeRead) {
  const std::pair<std::string, std::string> cases[] = {
      {tmp / "missing.zip", "the file can't be read"},
      {tmp / "short.zip", kNoEnd},
      {tmp / "empty.zip", "a isn't in it"},
  };
  // Two bytes can't hold the 22-byte end record, so the reader finds no end at all.
  put(tmp / "short.zip", "PK");
  // A lone end record is a valid archive of no entries: reading it succeeds, and it is the lookup
  // of "a" that fails.
  put(tmp / "empty.zip", endRecord(0, 0, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string text = "before";
    std::string err;
    EXPECT_FALSE(extractZip(c.first, "a", "", &text, err));
    EXPECT_EQ(err, c.second);
    EXPECT_EQ(text, "before");
    EXPECT_FALSE(extractZip(c.first, "a", tmp / "out/a", nullptr, err));
    EXPECT_EQ(err, c.second);
    // Not even the parent folder is made, because the archive is read and the name found before
    // the destination is touched.
    EXPECT_FALSE(exists(tmp / "out"));
  }
}

// Into memory, piece by piece or into a file on a directory read once: the
// reasons are extractZip's, and memory is emptied first.
TEST_F(ZipExtract, OnADirectoryReadBeforeEverySinkGivesExtractZipsReasons) {
  ZipBuilder b;
  b.add(stored("four", "abcd"));
  b.add(deflated("many", std::string(5000, 'm')));
  Member damaged = stored("damaged", "wxyz");
  // The four bytes stay whole and only the stated CRC is off by one bit. The mismatch can't show
  // until all of them have been delivered, which is why the table expects "wxyz" next to a
  // failure.
  damaged.crc ^= 1;
  b.add(damaged);
  put(tmp / "sizes.zip", b.finish());
  appdata::ZipDirectory directory;
  std::string err;
  // One directory serves all the cases and sinks below; unpackEntry is still given the path, as
  // the directory doesn't hold the entries' data.
  ASSERT_TRUE(appdata::readZipDirectory(tmp / "sizes.zip", directory, err)) << err;
  const struct {
    const char* name;
    bool unpacked;
    std::string text, reason;
  } cases[] = {
      {"four", true, "abcd", ""},
      {"many", true, std::string(5000, 'm'), ""},
      {"damaged", false, "wxyz", "damaged doesn't read back whole (its CRC differs)"},
      {"absent", false, "before", "absent isn't in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "before";
    err.clear();
    appdata::UnpackOptions intoText;
    intoText.into = &text;
    EXPECT_EQ(appdata::unpackEntry(tmp / "sizes.zip", directory, c.name, intoText, err),
              c.unpacked);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(err, c.reason);

    std::string pieces;
    // The options take a pointer to this function, so it is a named object that outlives the call.
    const std::function<void(const char*, std::size_t)> take =
        [&pieces](const char* data, std::size_t size) { pieces.append(data, size); };
    appdata::UnpackOptions toTake;
    toTake.take = &take;
    err.clear();
    EXPECT_EQ(appdata::unpackEntry(tmp / "sizes.zip", directory, c.name, toTake, err), c.unpacked);
    // "before" in the table means the sink was never touched. The pieces start out empty, so for
    // "absent" nothing may have arrived. For "damaged" the callback has already received "wxyz" by
    // the time the call fails.
    EXPECT_EQ(pieces, c.text == "before" ? "" : c.text);
    EXPECT_EQ(err, c.reason);

    std::string digest = "before";
    appdata::UnpackOptions toFile;
    toFile.dest = tmp / ("out/" + std::string(c.name));
    toFile.digest = &digest;
    err.clear();
    EXPECT_EQ(appdata::unpackEntry(tmp / "sizes.zip", directory, c.name, toFile, err), c.unpacked);
    EXPECT_EQ(err, c.reason);
    if (c.unpacked) {
      EXPECT_EQ(slurp(toFile.dest), c.text);
      EXPECT_EQ(digest, appdata::sha256Bytes(c.text.data(), c.text.size()));
    } else {
      // The digest is set only on success: a CRC mismatch leaves it alone, although the bytes were
      // unpacked.
      EXPECT_EQ(digest, "before");
    }
  }
}

// The entry's bytes reach the stream only once all of it is verified: up to
// 1 MiB in memory (no scratch file, so a scratch folder that isn't there
// doesn't matter), above that through the scratch file, which goes again.
TEST_F(ZipExtract, ToAStreamOnlyOnceTheWholeEntryIsVerified) {
  const std::string mebibyte(1u << 20, 'm');
  // One byte over the limit, 1,048,577 in all, which is enough to send this entry through the
  // scratch file.
  std::string larger = mebibyte + "x";
  // Marks every 4099th byte with a value that depends on its position (0, 83, 166, 249, 81 and so
  // on), so that a lost or misplaced block shows up in a comparison that a plain run of one letter
  // would pass.
  for (std::size_t i = 0; i < larger.size(); i += 4099) larger[i] = static_cast<char>(i % 251);
  ZipBuilder b;
  b.add(stored("four", "abcd"));
  b.add(stored("mebibyte", mebibyte));
  b.add(deflated("larger", larger));
  Member damaged = stored("damaged", "wxyz");
  damaged.crc ^= 1;
  b.add(damaged);
  Member damagedLarge = stored("damaged-large", larger);
  damagedLarge.crc ^= 1;
  b.add(damagedLarge);
  const std::string zip = tmp / "stream.zip";
  put(zip, b.finish());
  fs::create_directories(tmp / "scratch");
  const struct {
    const char* name;
    const char* scratchFolder;
    bool unpacked;
    std::string text, reason;
  } cases[] = {
      {"four", "scratch", true, "abcd", ""},
      {"mebibyte", "missing", true, mebibyte, ""},
      {"larger", "scratch", true, larger, ""},
      {"larger", "missing", false, "", "couldn't make " + (tmp / "missing/entry")},
      {"damaged", "scratch", false, "", "damaged doesn't read back whole (its CRC differs)"},
      {"damaged-large", "scratch", false, "",
       "damaged-large doesn't read back whole (its CRC differs)"},
      {"absent", "scratch", false, "", "absent isn't in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.scratchFolder);
    const std::string scratch = tmp / (std::string(c.scratchFolder) + "/entry");
    // Opening with "wb" empties the file, so what is read back comes from this case alone.
    std::FILE* out = std::fopen((tmp / "out").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::string err;
    EXPECT_EQ(appdata::extractZipToStream(zip, c.name, out, scratch, err), c.unpacked);
    std::fclose(out);
    EXPECT_EQ(err, c.reason);
    // Compared inside EXPECT_TRUE so that a mismatch prints a size, not a mebibyte of text.
    EXPECT_TRUE(slurp(tmp / "out") == c.text) << slurp(tmp / "out").size();
    EXPECT_FALSE(exists(scratch));
  }
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));

  // The skip ends the test here, so the checks that need no such device come first.
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // One name for each path: "four" is held in memory, "larger" goes through the scratch file.
  for (const char* name : {"four", "larger"}) {
    SCOPED_TRACE(name);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::string err;
    EXPECT_FALSE(appdata::extractZipToStream(zip, name, full, tmp / "scratch/entry", err));
    // Four bytes fit in the stream's buffer, so this failure can be reported only if the call
    // flushes the stream itself and doesn't leave that to fclose.
    EXPECT_EQ(err, "the output can't be written");
    EXPECT_TRUE(std::ferror(full));
    // A stream's error flag stays set until it is cleared. Without this, the next call could fail
    // on the old error and not on its own write.
    std::clearerr(full);
    // The output may hold part of the entry: the outcome says so.
    appdata::Outcome outcome;
    EXPECT_FALSE(appdata::extractZipToStream(zip, name, full, tmp / "scratch/entry", outcome));
    EXPECT_EQ(outcome.kind, appdata::Kind::failed);
    EXPECT_EQ(outcome.changed, appdata::Changed::some);
    EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::unpackOutputFails);
    std::fclose(full);
    EXPECT_FALSE(exists(tmp / "scratch/entry"));
  }
}

TEST_F(ZipExtract, WritesFilesAndMakesTheirFolders) {
  std::string big;
  // The pattern repeats every 251 bytes, which doesn't divide a power-of-two buffer size, so
  // swapped or repeated blocks would not compare equal.
  for (int i = 0; big.size() < 500000; ++i) big += static_cast<char>(i * 31 % 251);
  ZipBuilder b;
  b.add(stored("zero", ""));
  b.add(deflated("big", big));
  b.add(stored("small", "small"));
  const std::string zip = tmp / "files.zip";
  put(zip, b.finish());
  std::string err = "left alone on success";
  ASSERT_TRUE(extractZip(zip, "big", tmp / "deep/er/big", nullptr, err));
  EXPECT_EQ(err, "left alone on success");
  EXPECT_TRUE(slurp(tmp / "deep/er/big") == big);
  ASSERT_TRUE(extractZip(zip, "zero", tmp / "zero", nullptr, err));
  EXPECT_TRUE(exists(tmp / "zero"));
  EXPECT_EQ(slurp(tmp / "zero"), "");
  std::string text = "before";
  ASSERT_TRUE(extractZip(zip, "zero", "", &text, err));
  EXPECT_EQ(text, "");
  put(tmp / "old", "longer content to be replaced");
  // The new content is shorter than the old, so a file that was overwritten but not cut would keep
  // a tail.
  ASSERT_TRUE(extractZip(zip, "small", tmp / "old", nullptr, err));
  EXPECT_EQ(slurp(tmp / "old"), "small");

  // A bare name is relative to the working folder.
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  const bool bare = extractZip(zip, "small", "bare", nullptr, err);
  // The working folder belongs to the whole process. It is restored before the result is checked,
  // so a failed extraction can't leave later tests running elsewhere.
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_TRUE(bare) << err;
  EXPECT_EQ(slurp(tmp / "bare"), "small");
}

TEST_F(ZipExtract, FailuresLeaveWhatTheyWrote) {
  ZipBuilder b;
  b.add(stored("ok", "fine"));
  Member bad = stored("bad", "abc");
  bad.crc ^= 0x10;
  b.add(bad);
  b.add(stored("big", std::string(200000, 'b')));
  std::string bytes = b.finish();
  std::string damaged = bytes;
  // The central directory is left intact, so the archive still lists and the damage is met only
  // when "ok" is unpacked.
  damaged[0] = 'Q';  // first local header
  const std::string zip = tmp / "f.zip";
  const std::string broken = tmp / "damaged.zip";
  put(zip, bytes);
  put(broken, damaged);

  std::string err;
  std::string text = "junk";
  EXPECT_FALSE(extractZip(zip, "bad", "", &text, err));
  EXPECT_EQ(err, "bad doesn't read back whole (its CRC differs)");
  EXPECT_EQ(text, "abc");  // emptied first, then what was appended
  EXPECT_FALSE(extractZip(zip, "bad", tmp / "bad", nullptr, err));
  // Unlike the stream route, a file destination keeps bytes that failed the CRC check; the caller
  // has to look at the result before using the file.
  EXPECT_EQ(slurp(tmp / "bad"), "abc");

  put(tmp / "was-here", "old content");
  EXPECT_FALSE(extractZip(broken, "ok", tmp / "was-here", nullptr, err));
  EXPECT_EQ(err, "the zip is damaged at ok");
  // The destination is emptied before the local header is checked, so the old content is gone even
  // though nothing was unpacked.
  EXPECT_EQ(slurp(tmp / "was-here"), "");

  fs::create_directories(tmp / "a-folder");
  EXPECT_FALSE(extractZip(zip, "ok", tmp / "a-folder", nullptr, err));
  EXPECT_EQ(err, "couldn't make " + (tmp / "a-folder"));
  put(tmp / "plain-file", "x");
  // The parent here is a plain file, so no folder can be made; the reason names the whole
  // destination, just as when the destination is itself a folder.
  EXPECT_FALSE(extractZip(zip, "ok", tmp / "plain-file/under", nullptr, err));
  EXPECT_EQ(err, "couldn't make " + (tmp / "plain-file/under"));

  // Large writes go straight to the device and fail there; a small entry
  // fails only when it is flushed.
  EXPECT_FALSE(extractZip(zip, "big", "/dev/full", nullptr, err));
  EXPECT_EQ(err, "couldn't write big");
  EXPECT_FALSE(extractZip(zip, "ok", "/dev/full", nullptr, err));
  EXPECT_EQ(err, "the disk is full");
}

// ---- Scratch names ---------------------------------------------------------------

TEST_F(ZipExtract, ALinkAtTheDestinationIsReplacedNotFollowed) {
  const std::string zip = tmp / "z.zip";
  std::string err;
  ASSERT_TRUE(writeZip(zip, {}, {{"Saves/a", "from the zip"}}, err)) << err;
  put(tmp / "elsewhere/kept", "untouched");
  fs::create_directories(tmp / "Staging");
  ASSERT_EQ(::symlink((tmp / "elsewhere/kept").c_str(), (tmp / "Staging/a").c_str()), 0);
  // This link dangles. Its target's folder exists, so writing through the link would succeed and
  // create "new".
  ASSERT_EQ(::symlink((tmp / "elsewhere/new").c_str(), (tmp / "Staging/b").c_str()), 0);
  EXPECT_TRUE(extractZip(zip, "Saves/a", tmp / "Staging/a", nullptr, err)) << err;
  EXPECT_TRUE(extractZip(zip, "Saves/a", tmp / "Staging/b", nullptr, err)) << err;
  EXPECT_EQ(slurp(tmp / "Staging/a"), "from the zip");
  EXPECT_EQ(slurp(tmp / "Staging/b"), "from the zip");
  // Reading Staging/a would give the same text if the link had been followed; only the state of
  // the targets tells the two apart.
  EXPECT_EQ(slurp(tmp / "elsewhere/kept"), "untouched");
  EXPECT_FALSE(exists(tmp / "elsewhere/new"));
}

}  // namespace
